/*
 * Builds an smtp::OutgoingMessage from a draft in steps that build on each other. Prepare parses
 * the recipient lists, refuses line breaks in header values and renders the Markdown body.
 * PrepareCompose first lets composeBody resolve the signature marker, then runs Prepare on a copy
 * with an empty body and puts the composed text and HTML into the result. Protect takes a finished
 * message and swaps its readable content for the PGP result, so it has to come last. Failures come
 * back as values, and no state is kept between calls.
 */
#include "mailapp/prepare.h"

#include <cmark-gfm.h>
#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdlib>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "mime/address.h"

namespace lp::mailapp {

namespace {

// Folds by Unicode rules, so that names differing in case outside ASCII also match. The call is
// given no terminator option, so the result is built from the returned length. Input utf8proc
// rejects, such as invalid UTF-8, falls back to ASCII lower case.
std::string caseFold(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  if (n < 0 || !out) {
    std::free(out);
    return ToLowerASCII(s);
  }
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string trimSpacesTabs(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// Counts occurrences that do not overlap. The needle must not be empty, because the search moves
// forward by its length.
size_t countOf(std::string_view s, std::string_view needle) {
  size_t n = 0;
  for (size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + needle.size())) ++n;
  return n;
}

struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

}  // namespace

// An ID match wins over a name match, so an account stays reachable by ID when names collide.
// Names compare case-folded: with accounts "Work" and "WORK", asking for "work" is refused as
// ambiguous instead of picking the first.
Result<config::AccountConfig> ResolveAccount(const config::Config& cfg, std::string_view nameOrID) {
  if (nameOrID.empty()) {
    auto a = cfg.DefaultAccount();
    if (!a) return Fail("no configured account; add an account in LarkPost");
    return *a;
  }
  if (auto a = cfg.AccountByID(nameOrID)) return *a;
  const std::string want = caseFold(nameOrID);
  std::vector<const config::AccountConfig*> found;
  for (const auto& a : cfg.Accounts) {
    if (caseFold(a.Name) == want) found.push_back(&a);
  }
  if (found.empty()) return Fail("account not found; run larkpost accounts list");
  if (found.size() > 1) return Fail("account name is ambiguous; use its stable ID");
  return *found.front();
}

// A blank list is a success with no addresses; callers decide whether that is acceptable. One bad
// address fails the whole list, so no recipient is dropped silently.
Result<std::vector<std::string>> addresses(std::string_view list) {
  if (TrimSpace(list).empty()) return std::vector<std::string>{};
  if (hasLineBreak(list)) return Fail("recipient headers cannot contain newlines");
  auto parsed = mime::ParseAddressList(list);
  if (!parsed) return Fail("invalid recipient address");
  std::vector<std::string> out;
  for (const auto& a : *parsed) {
    // The last @ is the separator, since a quoted local part may contain one itself. Its index
    // equals the byte length of the local part: 64 passes, 65 fails.
    const size_t at = a.Addr.rfind('@');
    if (at == std::string::npos) return Fail("recipient must contain a domain");
    // The limits every server holds addresses to (RFC 5321 4.5.3.1).
    if (at > 64) return Fail("recipient address is too long: at most 64 characters before the @");
    if (a.Addr.size() > 254) return Fail("recipient address is too long: at most 254 characters");
    out.push_back(mime::DisplayAddress(a));
  }
  return out;
}

Status ValidateRecipients(std::string_view list, bool required) {
  LP_ASSIGN(auto addrs, addresses(list));
  if (required && addrs.empty()) return Fail("at least one recipient is required");
  return Ok();
}

Result<smtp::OutgoingMessage> Prepare(const config::AccountConfig& account, const db::Draft& draft,
                                      bool appendSignature) {
  LP_ASSIGN(auto to, addresses(draft.To));
  LP_ASSIGN(auto cc, addresses(draft.CC));
  LP_ASSIGN(auto bcc, addresses(draft.BCC));
  // One recipient in any of the three lists is enough, so a message with Bcc alone is accepted.
  if (to.empty() && cc.empty() && bcc.empty()) return Fail("at least one recipient is required");
  const std::string sender = account.From.empty() ? account.User : account.From;
  // A line break inside one of these values would end its header and start another one. The
  // recipient lists had the same check in addresses.
  if (hasLineBreak(sender) || hasLineBreak(draft.Subject) || hasLineBreak(draft.InReplyTo) ||
      hasLineBreak(draft.References)) {
    return Fail("message headers cannot contain newlines");
  }
  auto from = mime::ParseAddress(sender);
  if (!from || from->Addr.find('@') == std::string::npos) {
    return Fail("configure a valid sender address for this account");
  }
  smtp::OutgoingMessage m;
  // The sender goes in as configured, display name included; the parsed form above serves just to
  // check it.
  m.From = sender;
  m.To = std::move(to);
  m.CC = std::move(cc);
  m.BCC = std::move(bcc);
  m.Subject = draft.Subject;
  m.InReplyTo = draft.InReplyTo;
  m.References = draft.References;
  m.Body = draft.BodyText;
  // The HTML is rendered before the signature joins the text, so the signature is never read as
  // Markdown. SignatureHTML supplies its HTML part separately.
  m.HTMLBody = smtp::MarkdownToHTML(draft.BodyText);
  if (appendSignature) {
    const std::string sig = TrimSpace(account.Signature);
    if (!sig.empty()) {
      // Trailing newlines go first so that exactly one blank line precedes the separator:
      // "Hi\n\n\n" with signature "Ann" becomes "Hi\n\n-- \nAnn\n". The space after the two dashes
      // belongs to the conventional signature separator.
      std::string body = m.Body;
      while (!body.empty() && body.back() == '\n') body.pop_back();
      m.Body = body + "\n\n-- \n" + sig + "\n";
      m.HTMLBody += smtp::SignatureHTML(sig);
    }
  }
  for (const auto& a : draft.Attachments) {
    if (hasLineBreak(a.Filename)) return Fail("attachment filename cannot contain newlines");
    m.Attachments.push_back({a.Filename, a.Data, a.ContentType});
  }
  return m;
}

// Without a marker the body goes out unsigned. With one, the marker's line is checked twice, as
// text and as a top-level Markdown paragraph, because the signature replaces it in both the plain
// text and the HTML.
Result<ComposedBody> composeBody(std::string_view body, std::string_view signature) {
  const size_t markers = countOf(body, kSignatureMarker);
  ComposedBody out;
  if (markers == 0) {
    out.Text = std::string(body);
    out.HTML = smtp::MarkdownToHTML(body);
  } else if (markers > 1) {
    return Fail("keep only one ⁂ signature marker, or delete all markers to send unsigned");
  } else {
    // Line ends become LF first, so that byte offsets, the newline count and cmark's line numbers
    // agree.
    const std::string b = LFLineEnds(body);
    const size_t p = b.find(kSignatureMarker);
    const size_t line_start = b.rfind('\n', p) == std::string::npos ? 0 : b.rfind('\n', p) + 1;
    const size_t line_end = b.find('\n', p);  // npos: the marker's line ends the text
    const std::string line = b.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
    if (trimSpacesTabs(line) != kSignatureMarker) {
      return Fail("place ⁂ alone on a line, or delete it to omit the signature");
    }
    const int line_no = 1 + static_cast<int>(countOf(std::string_view(b).substr(0, line_start), "\n"));

    std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parse_document(b.data(), b.size(), CMARK_OPT_DEFAULT));
    if (!doc) return Fail("render message body: parse failed");
    cmark_node* found = nullptr;
    for (cmark_node* n = cmark_node_first_child(doc.get()); n; n = cmark_node_next(n)) {
      if (cmark_node_get_type(n) != CMARK_NODE_PARAGRAPH) continue;
      if (cmark_node_get_start_line(n) != line_no || cmark_node_get_end_line(n) != line_no) continue;
      cmark_node* child = cmark_node_first_child(n);
      if (!child || cmark_node_next(child) || cmark_node_get_type(child) != CMARK_NODE_TEXT) continue;
      const char* lit = cmark_node_get_literal(child);
      if (lit && TrimSpace(lit) == kSignatureMarker) {
        found = n;
        break;
      }
    }
    if (!found) {
      return Fail("put ⁂ in its own paragraph outside quotes, lists, and code blocks (add blank lines), or delete it");
    }
    const std::string g = TrimSpace(signature);
    // A custom block's enter text is written to the output verbatim, which keeps the signature's
    // HTML from being escaped. cmark copies the string, so the temporary may go.
    cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_set_on_enter(block, smtp::SignatureHTML(g).c_str());
    cmark_node_set_on_exit(block, "");
    if (!cmark_node_replace(found, block)) {
      cmark_node_free(block);
      return Fail("render message body: cannot place the signature");
    }
    // Replacing unlinks the old paragraph without freeing it. The new block now belongs to the
    // document and is freed with it.
    cmark_node_free(found);
    char* html = cmark_render_html(doc.get(), smtp::kMarkdownHTMLOptions, nullptr);
    if (!html) return Fail("render message body: rendering failed");
    out.HTML = html;
    std::free(html);
    // The text is cut at the marker's whole line. With signature "Ann" the example above gives
    // "Hi\n\n-- \nAnn\n\nBye"; an empty signature just removes the line.
    out.Text = b.substr(0, line_start);
    if (!g.empty()) out.Text += "-- \n" + g + "\n";
    if (line_end != std::string::npos) out.Text += b.substr(line_end + 1);
  }
  // The one permitted marker has been replaced by now. Another can still come from the signature,
  // or from a character reference such as &#8258; that turns into the symbol during rendering.
  if (out.Text.find(kSignatureMarker) != std::string::npos || out.HTML.find(kSignatureMarker) != std::string::npos) {
    return Fail("remove the reserved ⁂ symbol from message text or the configured signature");
  }
  return out;
}

Result<smtp::OutgoingMessage> PrepareCompose(const config::AccountConfig& account, const db::Draft& draft) {
  LP_ASSIGN(auto composed, composeBody(draft.BodyText, account.Signature));
  db::Draft d = draft;
  // The body is already composed, so Prepare gets none to render, and the false below keeps it
  // from adding a second signature.
  d.BodyText.clear();
  LP_ASSIGN(auto m, Prepare(account, d, false));
  m.Body = std::move(composed.Text);
  m.HTMLBody = std::move(composed.HTML);
  return m;
}

// Works on its own copy of the draft and overwrites whatever account it named before.
Result<int64_t> SaveDraft(db::DB& store, const config::AccountConfig& account, db::Draft draft) {
  draft.AccountConfigID = account.ID;
  draft.AccountName = account.Name;
  draft.AccountUser = account.User;
  draft.Dirty = true;
  return store.SaveDraft(draft);
}

ProtectResult Protect(const Context& ctx, const PGPCall& call, bool sign, bool encrypt,
                      const smtp::OutgoingMessage& m) {
  // The result starts as a copy of the input, so each early return below hands back the unchanged
  // message, with or without an error.
  ProtectResult r{m, std::nullopt};
  if (!sign && !encrypt) return r;
  if (m.Protected) {
    r.Err = Error("message is already protected");
    return r;
  }
  auto from = mime::ParseAddress(m.From);
  if (!from) {
    r.Err = Error::Wrap("sender", from.error());
    return r;
  }
  PrepareRequest req;
  req.From = from->Addr;
  req.Sign = sign;
  req.Encrypt = encrypt;
  if (encrypt) {
    // Bcc recipients are included, since they too must be able to decrypt the message.
    for (const auto* list : {&m.To, &m.CC, &m.BCC}) {
      for (const auto& rcpt : *list) {
        auto a = mime::ParseAddress(rcpt);
        if (!a) {
          r.Err = Error::Wrap(fmt::format("recipient {}", Quote(rcpt)), a.error());
          return r;
        }
        req.Recipients.push_back(a->Addr);
      }
    }
  }
  std::string entity = smtp::BuildEntity(m, !encrypt);
  // In a multipart/signed message the CRLF before the next boundary belongs to the boundary, not
  // to the signed part. One trailing CRLF is therefore dropped before signing.
  if (!encrypt && entity.size() > 1 && entity.ends_with("\r\n")) entity.resize(entity.size() - 2);
  req.Entity = entity;
  auto res = call(ctx, req);
  if (!res) {
    r.Err = res.error();
    return r;
  }
  smtp::OutgoingMessage p = m;
  // The readable parts are removed so that they do not travel beside the protected content. They
  // are already inside the entity.
  p.Body.clear();
  p.HTMLBody.clear();
  p.Attachments.clear();
  smtp::Protection prot;
  if (encrypt) {
    prot.Encrypted = res->Encrypted;
    prot.Signed = sign;
  } else {
    // These must be the very bytes handed to the PGP call; any change to them would invalidate the
    // signature.
    prot.Entity = entity;
    prot.Signature = res->Signature;
    prot.MicAlg = res->MicAlg;
  }
  p.Protected = std::move(prot);
  r.Message = std::move(p);
  return r;
}

}  // namespace lp::mailapp
