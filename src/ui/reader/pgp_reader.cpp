/*
 * Decrypts or verifies a message through a PGP plugin and shows the outcome in the reader. The
 * state is one entry per message ID in m.pgp->entries: pending, failed with an error text, or
 * holding a decoded view. startPGPDecode checks the conditions, stores a pending entry and returns
 * the command built by pgpDecodeCmd, which works on its own captured values and not on the Model;
 * handlePGPDecoded then stores the result. The status line, hint and overlay read that entry, so
 * whoever changes it must clear the reader's caches and set the viewport again.
 */
#include "ui/reader/pgp_reader.h"

#include <algorithm>

#include "base/strings.h"
#include "db/db.h"
#include "imap/session_pool.h"
#include "plugin/manager.h"
#include "plugin/pgp.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/sanitize.h"
#include "ui/reader/pgp_state.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

namespace {

// Reading needs the raw message permission; a pointer to any other permission counts as composing.
plugin::PGPUse useOf(bool plugin::Permissions::*perm) {
  return perm == &plugin::Permissions::MessageRaw ? plugin::PGPUse::Read : plugin::PGPUse::Compose;
}

plugin::PGPChoice pgpPluginOf(const Model& m, plugin::PGPUse use) {
  return plugin::PGPPluginFor(m.plugins->manager.get(), m.plugins->pgpChoice, use);
}

// The caches may hold text made from the previous state of an entry and would go on showing it.
// Either cache may be absent.
void clearReaderCaches(Model& m) {
  if (m.reader->bodyCache) m.reader->bodyCache->clear();
  if (m.reader->viewportCache) m.reader->viewportCache->clear();
}

std::string decodeKey(const Model& m) {
  std::string k(TrimASCII(m.keys.PGPDecode.Help().Key));
  // A binding without help text gives "?", so the prompts still name something to press.
  return k.empty() ? "?" : k;
}

// The result points into the map, so it must not be kept across a change of the entries.
const PgpEntry* entryFor(const Model& m, int64_t id) {
  auto it = m.pgp->entries.find(id);
  return it == m.pgp->entries.end() ? nullptr : &it->second;
}

}  // namespace

std::string pgpReaderPlugin(const Model& m) { return pgpPluginOf(m, plugin::PGPUse::Read).ID; }
std::string pgpComposePlugin(const Model& m) { return pgpPluginOf(m, plugin::PGPUse::Compose).ID; }

bool pgpChoiceNeeded(const Model& m, bool plugin::Permissions::*perm) { return pgpPluginOf(m, useOf(perm)).ChoiceNeeded; }

bool pgpOffered(const Model& m, const plugin::Plugin& p) {
  // The plugin already chosen is not offered again, and a choice makes sense only between several
  // capable ones. With A and B capable and A chosen, B is offered; with B alone, nothing is.
  if (!plugin::PGPCapable(p) || m.plugins->pgpChoice == p.Manifest.ID || !m.plugins->manager) return false;
  size_t n = 0;
  for (const auto& q : m.plugins->manager->Plugins()) n += plugin::PGPCapable(q) ? 1 : 0;
  return n > 1;
}

bool pgpChosen(const Model& m, const std::string& pluginID) {
  // The empty ID is ruled out first, because the lookups also give an empty ID when no plugin is
  // available and the two would compare equal.
  return !pluginID.empty() && (pgpReaderPlugin(m) == pluginID || pgpComposePlugin(m) == pluginID);
}
bool pgpPluginLoaded(const Model& m) { return !pgpReaderPlugin(m).empty(); }

// Judges by outward signs, an armor header in the text or an attachment type; nothing is decoded,
// so true doesn't mean that a decode will succeed.
bool pgpLooksProtected(const std::vector<db::Attachment>& atts, const db::Message& msg) {
  if (msg.BodyText.find("-----BEGIN PGP ") != std::string::npos) return true;
  for (const auto& a : atts) {
    std::string t = ToLowerASCII(a.ContentType);
    if (t == "application/pgp-encrypted" || t == "application/pgp-signature") return true;
  }
  return false;
}

pgpmail::Verdict pgpVerdict(const PgpView& v, std::string_view from) {
  // The stored view is flat, so the encryption flag and signature are put back into the type
  // Describe takes; the body is left empty.
  pgpmail::View decoded;
  decoded.Encrypted = v.Encrypted;
  decoded.Signature = plugin::Signature{v.Status, v.Signer, v.Fingerprint};
  return pgpmail::Describe(decoded, from);
}

std::string pgpStatusLine(const Model& m, int width, const db::Message& msg) {
  std::string text;
  pgpmail::Tone tone = pgpmail::Tone::Normal;
  const PgpEntry* e = entryFor(m, msg.ID);
  // The first state that applies wins: pending, then error, then verdict, then the prompt for a
  // message not tried yet. A failed message therefore shows its error instead of the prompt.
  if (e && e->pending) {
    text = "PGP: working…";
  } else if (e && !e->err.empty()) {
    text = "PGP: " + e->err;
    tone = pgpmail::Tone::Alert;
  } else if (e && e->view) {
    auto verdict = pgpVerdict(*e->view, msg.From);
    // The plugin's name goes in after the prefix, whose five characters are cut off: "PGP: signed"
    // from plugin x becomes "PGP (x): signed".
    text = std::move(verdict.Text);
    // The verdict says whose it is.
    if (!e->plugin.empty() && text.starts_with("PGP: ")) text = "PGP (" + e->plugin + "): " + text.substr(5);
    tone = verdict.Tone;
  } else if (msg.ID == m.reader->contentMessageID && pgpLooksProtected(m.reader->contentAttachments, msg) &&
             pgpPluginLoaded(m)) {
    // The prompt is limited to the shown message because the reader's attachment list, which the
    // test looks at, belongs to that message.
    text = "PGP-protected message. Press " + decodeKey(m) + " to decrypt or verify.";
  }
  if (text.empty()) return "";
  tui::Style st = m.styles.ContentMeta;
  if (tone == pgpmail::Tone::Alert) st = st.Foreground(m.styles.Theme.ErrorColor());
  if (tone == pgpmail::Tone::Warning) st = st.Foreground(m.styles.Theme.WarningColor());
  // The text can carry error messages and signer names from outside, so it is sanitized before it
  // is cut. The style's frame takes part of the width: 80 columns with a frame of 2 leave 78, and
  // at least 1 is kept.
  text = truncate(sanitizePluginLine(text), std::max(width - st.GetHorizontalFrameSize(), 1));
  return " " + st.Width(std::max(width, 1)).Render(text);
}

bool pgpEncryptedUnread(const Model& m, const db::Message& msg) {
  if (!msg.HasAttachment || !m.db) return false;
  // The tests on the message itself come first, so the database is asked only about messages with
  // an attachment and no body text.
  if (!TrimASCII(msg.BodyText).empty() || !TrimASCII(msg.BodyHTML).empty()) return false;
  // A failed attempt doesn't count as read, so the message is still reported after an error.
  if (const PgpEntry* e = entryFor(m, msg.ID); e && (e->pending || e->view)) return false;
  auto atts = m.db->GetAttachmentsMeta(msg.ID);
  // When the attachments can't be loaded, the message is treated as not encrypted.
  if (!atts) return false;
  for (const auto& a : *atts)
    if (EqualFoldASCII(a.ContentType, "application/pgp-encrypted")) return true;
  return false;
}

std::string pgpCallout(const Model& m) {
  if (pgpPluginLoaded(m)) return "This message is PGP-encrypted. Press " + decodeKey(m) + " to decrypt it.";
  // Plugins that could read it are there: the user has to pick one.
  if (pgpChoiceNeeded(m, &plugin::Permissions::MessageRaw))
    return "This message is PGP-encrypted. " + std::string(kPGPChooseText) + ".";
  // A plugin that could read it waits for the user's acceptance.
  if (std::string waiting = pgpPluginOf(m, plugin::PGPUse::Read).Unaccepted; !waiting.empty())
    return "This message is PGP-encrypted. Accept its plugin (" + waiting + ") in the plugin list (g) to read it.";
  // Comes last, when no plugin is ready, waiting for a choice or waiting to be accepted.
  return "This message is PGP-encrypted. Install a PGP plugin to read it: Settings → Plugins → b.";
}

db::Message pgpOverlay(const Model& m, const db::Message& msg) {
  const PgpEntry* e = entryFor(m, msg.ID);
  if (!e || !e->view) return msg;
  // Works on a copy, so the listed message keeps its own body. Both bodies are replaced even if
  // the decoded one is empty; otherwise the original HTML could appear beside the decoded text.
  db::Message out = msg;
  out.BodyText = e->view->BodyText;
  out.BodyHTML = e->view->BodyHTML;
  if (!e->view->AttachmentNames.empty())
    out.BodyText += "\n\n[Attachments inside the protected message are not available yet: " +
                    Join(e->view->AttachmentNames, ", ") + "]";
  return out;
}

bool pgpHintApplies(const Model& m) {
  const int64_t id = m.reader->contentMessageID;
  if (id == 0 || !pgpPluginLoaded(m)) return false;
  auto it = std::find_if(m.list->filteredMessages.begin(), m.list->filteredMessages.end(),
                         [&](const ListMessage& x) { return x.ID == id; });
  if (it == m.list->filteredMessages.end() || !pgpLooksProtected(m.reader->contentAttachments, db::MessageOf(*it)))
    return false;
  const PgpEntry* e = entryFor(m, id);
  // After a failed attempt the hint applies again, since the user may retry; while one is pending
  // or decoded it doesn't.
  return !e || (!e->pending && !e->view);
}

PgpView pgpViewOf(const pgpmail::View& v) {
  PgpView out;
  out.BodyText = v.Message.BodyText;
  out.BodyHTML = v.Message.BodyHTML;
  out.Encrypted = v.Encrypted;
  out.Status = v.Signature.Status;
  out.Signer = v.Signature.Signer;
  out.Fingerprint = v.Signature.Fingerprint;
  // Just the file names are kept, which pgpOverlay lists below the text; the attachment data is
  // not carried into the view.
  for (const auto& a : v.Message.AttachmentData) out.AttachmentNames.push_back(a.Filename);
  return out;
}

tui::Cmd pgpDecodeCmd(Context pluginCtx, std::shared_ptr<imap::SessionPool> pool, config::AccountConfig account,
                      std::string mailbox, uint32_t uid, int64_t messageID, std::shared_ptr<plugin::Manager> manager,
                      std::string pluginID) {
  // Everything is captured by value, as the command runs after the caller has returned and the
  // Model may have changed by then.
  return [pluginCtx = std::move(pluginCtx), pool = std::move(pool), account = std::move(account),
          mailbox = std::move(mailbox), uid, messageID, manager = std::move(manager),
          pluginID = std::move(pluginID)]() -> tui::Msg {
    // One deadline covers both the fetch and the plugin's work, so a slow fetch leaves less time
    // for decoding.
    Context ctx = pluginCtx.WithTimeout(kPGPDeadline);
    PGPDecodedMsg out;
    // Set before anything can fail, so that an error also reaches the entry of the right message.
    out.MessageID = messageID;
    std::string raw;
    Status fetched = pool ? pool->Do(ctx, account,
                                     [&](imap::Client& c) -> Status {
                                       LP_ASSIGN(raw, c.FetchRaw(ctx, mailbox, uid));
                                       return Ok();
                                     })
                          : Status(Fail("no server session"));
    if (!fetched) {
      out.Err = Error::Wrap("couldn't fetch the message", fetched.error());
      return out;
    }
    // The callback is how the mail decoder reaches the plugin. A missing manager is reported as an
    // unknown plugin instead of being dereferenced.
    auto view = pgpmail::Decode(raw, messageID, [&](const plugin::DecodeRequest& req) -> Result<plugin::DecodeResult> {
      if (!manager) return Fail(plugin::UnknownPlugin(pluginID));
      return plugin::Decode(*manager, ctx, pluginID, req);
    });
    if (!view) {
      out.Err = view.error();
      return out;
    }
    out.View = std::make_shared<const PgpView>(pgpViewOf(*view));
    return out;
  };
}

tui::Cmd startPGPDecode(Model& m, const db::Message& msg) {
  const plugin::PGPChoice choice = pgpPluginOf(m, plugin::PGPUse::Read);
  const std::string& pluginID = choice.ID;
  // The refusals go from the plugin to the message: a choice is needed, the plugin is not
  // accepted, none is installed, and last the message has no server copy to fetch.
  if (choice.ChoiceNeeded) return m.statusAndClear(std::string(kPGPChooseText), true);
  if (pluginID.empty() && !choice.Unaccepted.empty())
    return m.statusAndClear("The PGP plugin (" + choice.Unaccepted +
                                ") is not accepted yet: accept it in the plugin list (g)",
                            true);
  if (pluginID.empty())
    return m.statusAndClear("No PGP plugin installed (it must declare the message_raw permission)", true);
  // A second press during a running decode returns an empty command, so the message isn't fetched
  // twice.
  if (const PgpEntry* e = entryFor(m, msg.ID); e && e->pending) return {};
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  auto account = mb ? mailboxAccountConfig(m, msg.MailboxID) : Result<config::AccountConfig>(Fail("no mailbox"));
  // The raw message is fetched by mailbox and UID, so a UID of 0 or an account without an IMAP
  // host can't work.
  if (!mb || !account || TrimASCII(account->IMAPHost).empty() || msg.UID == 0)
    return m.statusAndClear("PGP: this message can't be fetched from a server", true);
  // Replaces an earlier result or error. It is stored before the command is returned, so the
  // redraw below already shows the working state and the check above catches a second press.
  m.pgp->entries[msg.ID] = PgpEntry{true, "", std::nullopt, choice.Place};
  clearReaderCaches(m);
  m.setViewportForCurrentRow();
  return pgpDecodeCmd(m.plugins->ctx, m.sessions, *account, mb->Name, msg.UID, msg.ID, m.plugins->manager, pluginID);
}

tui::Cmd handlePGPDecoded(Model& m, int64_t messageID, const std::shared_ptr<const PgpView>& view,
                          const std::optional<Error>& err) {
  PgpEntry e;
  // The new entry replaces the pending one completely, and the plugin's name isn't among the
  // arguments, so it is carried over from the old entry.
  if (auto it = m.pgp->entries.find(messageID); it != m.pgp->entries.end()) e.plugin = it->second.plugin;
  if (view) e.view = *view;
  if (err) e.err = err->text();
  // Stored under the message's own ID, so a result that arrives after the user moved on is there
  // when the message is opened again.
  m.pgp->entries[messageID] = std::move(e);
  clearReaderCaches(m);
  // With no message in the reader there is nothing to draw again.
  if (m.reader->contentMessageID != 0) m.setViewportForCurrentRow();
  return {};
}

}  // namespace lp::ui
