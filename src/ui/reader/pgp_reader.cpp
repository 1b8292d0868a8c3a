#include "ui/reader/pgp_reader.h"

#include "base/strings.h"
#include "db/db.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

std::string decodeKey(const Model& m) {
  std::string k(TrimASCII(m.keys.PGPDecode.Help().key));
  return k.empty() ? "?" : k;
}

const pgpEntry* entryFor(const Model& m, int64_t id) {
  auto it = m.pgp.entries.find(id);
  return it == m.pgp.entries.end() ? nullptr : &it->second;
}

}  // namespace

bool pgpLooksProtected(const std::vector<db::Attachment>& atts, const db::Message& msg) {
  if (msg.BodyText.find("-----BEGIN PGP ") != std::string::npos) return true;
  for (const auto& a : atts) {
    std::string t = ToLowerASCII(a.ContentType);
    if (t == "application/pgp-encrypted" || t == "application/pgp-signature") return true;
  }
  return false;
}

std::pair<std::string, bool> describePGP(const pgpView& v) {
  std::string text = "PGP: ";
  if (v.Encrypted) text += "decrypted · ";
  const std::string signer = !v.Signer.empty() ? v.Signer : v.Fingerprint;
  const std::string named = signer.empty() ? "" : " (" + signer + ")";
  if (v.Status == "bad") return {text + "BAD SIGNATURE: the message may have been altered", true};
  if (v.Status == "good") return {text + "good signature from " + signer, false};
  if (v.Status == "expired") return {text + "signature from an expired key" + named, true};
  if (v.Status == "unknown_key") return {text + "signed with a key you don't have" + named, false};
  return {text + "not signed", false};
}

std::string pgpStatusLine(const Model& m, int width, const db::Message& msg) {
  std::string text;
  bool alert = false;
  const pgpEntry* e = entryFor(m, msg.ID);
  if (e && e->pending) {
    text = "PGP: working…";
  } else if (e && !e->err.empty()) {
    text = "PGP: " + e->err;
    alert = true;
  } else if (e && e->view) {
    std::tie(text, alert) = describePGP(*e->view);
  } else if (msg.ID == m.reader.contentMessageID && pgpLooksProtected(m.reader.contentAttachments, msg) &&
             pgpPluginLoaded(m)) {
    text = "PGP-protected message. Press " + decodeKey(m) + " to decrypt or verify.";
  }
  if (text.empty()) return "";
  tui::Style st = m.styles.ContentMeta;
  if (alert) st = st.Foreground(m.styles.Theme.ErrorColor());
  text = truncate(outsideText(text), std::max(width - st.GetHorizontalFrameSize(), 1));
  return " " + st.Width(std::max(width, 1)).Render(text);
}

bool pgpEncryptedUnread(const Model& m, const db::Message& msg) {
  if (!msg.HasAttachment || !m.db) return false;
  if (!TrimASCII(msg.BodyText).empty() || !TrimASCII(msg.BodyHTML).empty()) return false;
  if (const pgpEntry* e = entryFor(m, msg.ID); e && (e->pending || e->view)) return false;
  auto atts = m.db->GetAttachmentsMeta(msg.ID);
  if (!atts) return false;
  for (const auto& a : *atts)
    if (EqualFoldASCII(a.ContentType, "application/pgp-encrypted")) return true;
  return false;
}

std::string pgpCallout(const Model& m) {
  if (pgpPluginLoaded(m)) return "This message is PGP-encrypted. Press " + decodeKey(m) + " to decrypt it.";
  return "This message is PGP-encrypted. Install a PGP plugin to read it: Settings → Plugins → b.";
}

db::Message pgpOverlay(const Model& m, const db::Message& msg) {
  const pgpEntry* e = entryFor(m, msg.ID);
  if (!e || !e->view) return msg;
  db::Message out = msg;
  out.BodyText = e->view->BodyText;
  out.BodyHTML = e->view->BodyHTML;
  if (!e->view->AttachmentNames.empty())
    out.BodyText += "\n\n[Attachments inside the protected message are not available yet: " +
                    Join(e->view->AttachmentNames, ", ") + "]";
  return out;
}

}  // namespace lp::ui
