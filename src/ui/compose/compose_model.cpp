// The compose record's constructors, quoting, completion, draft mapping
// and send validation.
#include "ui/compose/compose_model.h"
#include "ui/model/startup_tables.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "base/strings.h"
#include "base/utf8.h"
#include "conversation/conversation.h"
#include "mailapp/prepare.h"
#include "mime/address.h"
#include "tui/style/text.h"


namespace lp::ui {

namespace {

std::string trimmed(std::string_view s) { return TrimSpace(s); }

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty one matches at every position
// and the loop would not end.
std::string replaceEvery(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Quoted text never carries the signature marker.
std::string quoteSafe(const std::string& text) { return replaceEvery(text, kSignatureMarker, kQuotedMarker); }

// Trailing newlines go before the split, so the quote does not end in a run of bare "> " lines.
// Each line that is left, an empty one too, gets the prefix and its own newline: "a\n\nb\n"
// becomes "> a\n> \n> b\n".
std::string quotedLines(const std::string& text) {
  const std::string safe = trimTrailingNewlines(quoteSafe(text));
  std::string out;
  for (const auto line : tui::SplitLines(safe)) out.append("> ").append(line).append("\n");
  return out;
}

std::string formatParticipant(const conversation::Participant& p) {
  if (p.Name.empty()) return p.Addr;
  return mime::FormatAddress(mime::Address{p.Name, p.Addr});
}

// The test must be given in lower case, since it is compared with the lowered subject. With "Re: "
// and "re:", the subject "RE: Plan" stays as it is and "Plan" becomes "Re: Plan", so answers to
// answers do not pile up prefixes.
std::string prefixedSubject(const std::string& subject, std::string_view prefix, std::string_view test) {
  if (ToLowerASCII(subject).starts_with(test)) return subject;
  return std::string(prefix) + subject;
}

// The first extension the system's MIME table gives a content type.
std::string extensionForType(std::string_view contentType) {
  static std::once_flag once;
  static std::map<std::string, std::string> table;
  // The table is built once, on the first call, and only read afterwards, so later lookups need no
  // lock.
  std::call_once(once, [] {
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type >> ext)) continue;
      // emplace keeps an entry that is already there: the first line for a type wins, and the
      // built-in pairs added below only fill gaps. Only the first extension on a line is read.
      table.emplace(ToLowerASCII(type), "." + ext);
    }
    // A few common types for systems without the table.
    for (auto [type, ext] : {std::pair{"application/pdf", ".pdf"}, {"image/png", ".png"}, {"image/jpeg", ".jpg"},
                             {"image/gif", ".gif"}, {"text/plain", ".txt"}, {"text/html", ".html"},
                             {"application/zip", ".zip"}, {"text/calendar", ".ics"}})
      table.emplace(type, ext);
  });
  // Parameters are cut off before the lookup, so "Text/Plain; charset=utf-8" is looked up as
  // "text/plain". An unknown type gives an empty string; a known one gives the extension with its
  // dot.
  std::string type = ToLowerASCII(TrimSpace(contentType.substr(0, contentType.find(';'))));
  auto it = table.find(type);
  return it == table.end() ? "" : it->second;
}

tui::Cmd focusInput(tui::TextInput& in) { return in.Focus(); }

// A line that holds only an image: a Markdown image, an [image ...] stand-in
// or a link straight to a picture.
bool isImageOnlyLine(const std::string& t) { return uiPatterns().imageOnlyLine.Match(t); }

}  // namespace

// ---- Inputs and small helpers ----

tui::TextInput newComposeInput(std::string placeholder) {
  tui::TextInput in;
  in.prompt = "";
  in.placeholder = std::move(placeholder);
  (void)in.cursor.SetMode(tui::CursorMode::kStatic);  // a steady cursor has no blink command to run
  // No length limit: reply-all, drafts and restored compose carry recipient
  // lists of any length, and a cut list would be saved and sent.
  in.charLimit = 0;
  return in;
}

// Rewrites a header value as a comma-separated list in one uniform format. If no participant can
// be parsed, the raw value is returned, so the user still sees the text and can correct it.
std::string formatAddressField(std::string_view value) {
  auto parts = conversation::ParseParticipants({std::string(value)});
  if (parts.empty()) return std::string(value);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += formatParticipant(p);
  }
  return out;
}

// Returns a reference to one shared function object, so the renderer is installed by assigning to
// the result. It starts out empty, and calling an empty std::function throws, which is why
// quotableText tests it first.
std::function<std::string(const std::string& html, int width)>& quoteHTMLRenderer() {
  static std::function<std::string(const std::string&, int)> fn;
  return fn;
}

std::string quotableText(const db::Message& msg) {
  std::string text;
  if (!msg.BodyHTML.empty() && quoteHTMLRenderer()) text = tui::Strip(quoteHTMLRenderer()(msg.BodyHTML, 76));
  // The plain body serves when there is no HTML part, when no renderer is installed, or when the
  // rendering comes out blank, as it may for a mail made up of pictures.
  if (blank(text)) text = tui::Strip(msg.BodyText);
  std::vector<std::string> kept;
  for (const auto view : tui::SplitLines(text)) {
    std::string line(view);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    const std::string t = trimmed(line);
    if (isImageOnlyLine(t)) continue;
    // A blank line is kept only after a non-blank one, so leading blanks vanish and runs shrink to
    // one. Image lines are skipped before this test, so the blanks around a dropped image merge
    // too: "a", "", image, "", "b" becomes "a", "", "b".
    if (!t.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(line);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += "\n";
    out += kept[i];
  }
  return trimTrailingNewlines(out);
}

// The two leading newlines matter to setInitialBody, which trims its text before appending the
// quote. The "On ... wrote:" line is also what splitReplyAndQuote looks for, so the two must
// change together.
std::string quoteReply(const std::string& text, const std::string& from) {
  return "\n\nOn " + from + " wrote:\n" + quotedLines(text);
}

std::string quoteForward(const std::string& text, const db::Message& msg) {
  std::string out = "\n\n---------- Forwarded message ----------\n";
  out += "From: " + msg.From + "\n";
  // A default-constructed date means no date is known, and the line is left out instead of showing
  // the epoch. The offset is written as a fixed +0000 because the time is formatted as UTC.
  if (msg.Date != db::Time{}) out += fmt::format("Date: {:%a, %d %b %Y %H:%M:%S} +0000\n", msg.Date);
  out += "Subject: " + msg.Subject + "\n";
  if (!msg.To.empty()) out += "To: " + msg.To + "\n";
  if (!msg.CC.empty()) out += "CC: " + msg.CC + "\n";
  out += "\n";
  out += quotedLines(text);
  return out;
}

// Cuts the body at the first line that looks like a reply header, a forward header or a quoted
// line. Joining the two halves gives back the body unchanged; without such a line the second half
// is empty.
std::pair<std::string, std::string> splitReplyAndQuote(const std::string& body) {
  size_t offset = 0;
  bool found = false;
  // The condition uses <= so that an empty last line is visited as well; the loop then ends
  // because no further newline is found.
  for (size_t start = 0; start <= body.size();) {
    size_t nl = body.find('\n', start);
    std::string_view line(body.data() + start, (nl == std::string::npos ? body.size() : nl) - start);
    const std::string t = TrimSpace(line);
    // The header tests use the trimmed line, but "> " must stand at the very start, so an indented
    // "> " does not begin a quote.
    if ((t.starts_with("On ") && t.ends_with("wrote:")) || t.find("---------- Forwarded message") != std::string_view::npos ||
        line.starts_with("> ")) {
      offset = start;
      found = true;
      break;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!found) return {body, ""};
  while (offset > 0 && body[offset - 1] == '\n') --offset;
  return {body.substr(0, offset), body.substr(offset)};
}

// Returns the finished recipients, with their separator and spaces, and the part still being
// typed: "a@x, bo" gives "a@x, " and "bo". Joining both gives the input back, which lets
// acceptSuggestion replace only the second part.
std::pair<std::string, std::string> splitActiveSegment(const std::string& text) {
  // The separator is the last comma outside a quoted display name and an angle-addr, so
  // `"Smith, John" <john@x>` stays one segment.
  size_t start = 0;
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A backslash inside quotes skips the next character, so an escaped quote mark does not end
      // the quoted name.
      if (c == '\\' && i + 1 < text.size()) ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (c == ',' && angle == 0) {
      start = i + 1;
    }
  }
  while (start < text.size() && text[start] == ' ') ++start;
  return {text.substr(0, start), text.substr(start)};
}

// Finds book entries that contain the typed text, ignoring ASCII case, in book order and at most
// five. Empty input matches nothing; otherwise the whole book would qualify after each comma.
std::vector<std::string> matchAddresses(const std::vector<std::string>& book, const std::string& typed) {
  std::vector<std::string> out;
  if (typed.empty()) return out;
  const std::string q = ToLowerASCII(typed);
  for (const auto& entry : book) {
    const std::string l = ToLowerASCII(entry);
    if (l.find(q) == std::string::npos) continue;
    // An entry that is already typed in full is not offered again.
    if (ToLowerASCII(TrimSpace(entry)) == q) continue;
    if (std::find(out.begin(), out.end(), entry) != out.end()) continue;  // one row per entry
    out.push_back(entry);
    if (out.size() == 5) break;
  }
  return out;
}

// A list that fails to parse gives an empty result, just like one without addresses; use
// validateAddressList where the difference matters.
std::vector<std::string> parseAddressList(std::string_view text) {
  std::vector<std::string> out;
  auto list = mime::ParseAddressList(text);
  if (!list) return out;
  for (const auto& a : *list) out.push_back(a.Addr);
  return out;
}

// An empty result means the list is valid; otherwise it is the text to show the user.
std::string validateAddressList(std::string_view text) {
  auto list = mime::ParseAddressList(text);
  if (!list) return "invalid email: " + list.error().text();
  return "";
}

// setInitialBody puts the signature marker into a fresh body, so a body that trims down to the
// marker alone counts as empty.
bool hasComposeBodyContent(const std::string& body) {
  const std::string t = TrimSpace(body);
  return !t.empty() && t != kSignatureMarker;
}

// Compares the recipients, subject, sender, attachments and body. The PGP switches, focus and
// status do not count as changes.
bool composeChanged(const ComposeModel& a, const ComposeModel& b) {
  return a.toInput.Value() != b.toInput.Value() || a.ccInput.Value() != b.ccInput.Value() ||
         a.bccInput.Value() != b.bccInput.Value() || a.subjectInput.Value() != b.subjectInput.Value() ||
         a.accountIndex != b.accountIndex || a.attachments != b.attachments ||
         a.bodyInput.Value() != b.bodyInput.Value();
}

// ---- Constructors ----

ComposeModel NewCompose(const std::vector<config::AccountConfig>& accounts, const config::AccountConfig& sender,
                        std::vector<std::string> book) {
  ComposeModel c;
  c.accountCfg = sender;
  c.accounts = accounts;
  c.accountIndex = 0;
  if (accounts.size() >= 2) {
    int found = -1;
    // The ID decides first, and host plus user is tried only if that finds nothing. An ID that is
    // empty is not compared, or it would match the first account without one. If both searches
    // fail, the index stays 0.
    if (!sender.ID.empty()) {
      for (size_t i = 0; i < accounts.size() && found < 0; ++i)
        if (accounts[i].ID == sender.ID) found = static_cast<int>(i);
    }
    for (size_t i = 0; i < accounts.size() && found < 0; ++i)
      if (accounts[i].IMAPHost == sender.IMAPHost && accounts[i].User == sender.User) found = static_cast<int>(i);
    if (found >= 0) c.accountIndex = found;
  }
  c.toInput = newComposeInput("name@example.com");
  c.ccInput = newComposeInput("cc (optional)");
  c.bccInput = newComposeInput("bcc (optional)");
  c.subjectInput = newComposeInput("Subject");
  c.bodyInput = newEditorArea();
  c.bodyInput.ed.SetSearchBarExternal(true);
  c.bodyInput.SetPlaceholder("Write your message here...");
  c.setInitialBody("", "");
  c.tmplEd = newEditorArea();
  c.tmplName = newComposeInput("template name");
  c.focusedField = c.firstHeaderField();
  if (c.focusedField == fieldTo) (void)focusInput(c.toInput);  // a steady cursor: no blink to start
  c.addressBook = std::move(book);
  return c;
}

ComposeModel NewComposeFromDraft(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                                 const db::Draft& d) {
  config::AccountConfig acct;
  acct.ID = d.AccountConfigID;
  acct.Name = d.AccountName;
  acct.User = d.AccountUser;
  int64_t index = d.AccountIndex;
  // The index comes from storage and may no longer fit the account list, so it is range-checked
  // before use.
  const auto inside = [&](int64_t i) { return i >= 0 && i < static_cast<int64_t>(accounts.size()); };
  // The stored index is tried first, which settles the choice when several accounts match. If the
  // account there does not match, because the list was reordered for example, the first match is
  // taken and index follows it. Without a match, acct keeps the identity saved in the draft.
  const auto pick = [&](auto&& same) {
    if (inside(index) && same(accounts[static_cast<size_t>(index)])) {
      acct = accounts[static_cast<size_t>(index)];
      return;
    }
    for (size_t i = 0; i < accounts.size(); ++i) {
      if (same(accounts[i])) {
        acct = accounts[i];
        index = static_cast<int64_t>(i);
        return;
      }
    }
  };
  if (!d.AccountConfigID.empty()) {
    pick([&](const config::AccountConfig& a) { return a.ID == d.AccountConfigID; });
  } else {
    pick([&](const config::AccountConfig& a) { return a.Name == d.AccountName && a.User == d.AccountUser; });
  }
  ComposeModel c = NewCompose(accounts, acct, std::move(book));
  c.draftID = d.ID;
  // This replaces the index NewCompose worked out, so the position found by pick wins. When it
  // lies outside the list, selectedAccount falls back to accountCfg, which holds acct.
  c.accountIndex = static_cast<int>(index);
  c.toInput.SetValue(d.To);
  c.ccInput.SetValue(d.CC);
  c.bccInput.SetValue(d.BCC);
  c.subjectInput.SetValue(d.Subject);
  c.bodyInput.SetValue(d.BodyText);
  c.inReplyTo = d.InReplyTo;
  c.references = d.References;
  c.remoteMailboxID = d.MailboxID;
  c.remoteUID = d.RemoteUID;
  c.remoteMessageID = d.RemoteMessageID;
  c.createdAt = d.CreatedAt;
  c.lastRemoteSync = d.LastRemoteSync;
  c.dirty = false;
  for (const auto& a : d.Attachments) c.attachments.push_back({a.Filename, a.Path, a.Data, a.ContentType});
  return c;
}

namespace {

// The store keeps a fetched message's Message-ID as the envelope gives it,
// without its angle brackets; In-Reply-To and References need them, or other
// mail programs cannot thread the reply.
std::string messageIDField(std::string_view id) {
  std::string t = trimmed(id);
  // An empty ID stays empty instead of becoming "<>", and one that already has a bracket is left
  // alone. "a@x" becomes "<a@x>".
  if (t.empty() || t.find_first_of("<>") != std::string::npos) return t;
  return "<" + t + ">";
}

}  // namespace

ComposeModel newReplyBase(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                          const db::Message& msg, const config::AccountConfig& sender) {
  ComposeModel c = NewCompose(accounts, sender, std::move(book));
  c.subjectInput.SetValue(prefixedSubject(msg.Subject, "Re: ", "re:"));
  c.inReplyTo = messageIDField(msg.MessageID);
  // The answered message's ID goes last, after the chain it carried: "<a@x>" and "b@x" give "<a@x>
  // <b@x>". Trimming removes the joining space when either side is empty.
  c.references = trimmed(msg.References + " " + c.inReplyTo);
  const std::string text = quotableText(msg);
  if (!text.empty()) c.setInitialBody("", quoteReply(text, msg.From));
  c.moveBodyCursorToStart();
  return c;
}

ComposeModel NewReply(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                      const db::Message& msg, const config::AccountConfig& sender) {
  ComposeModel c = newReplyBase(accounts, std::move(book), msg, sender);
  c.toInput.SetValue(formatAddressField(msg.ReplyTo.empty() ? msg.From : msg.ReplyTo));
  return c;
}

// The user's own addresses are left out, and each remaining address is used once over both fields.
// A mail from Ann to the user and Bob, with Carl in CC, gives Ann in To, and Bob and Carl in CC.
ComposeModel NewReplyAll(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                         const db::Message& msg, const config::AccountConfig& sender) {
  ComposeModel c = newReplyBase(accounts, std::move(book), msg, sender);
  std::vector<std::string> mine;
  for (const auto& a : accounts) {
    if (!a.User.empty()) mine.push_back(a.User);
    if (!a.From.empty()) mine.push_back(a.From);
  }
  if (!sender.User.empty()) mine.push_back(sender.User);
  if (!sender.From.empty()) mine.push_back(sender.From);
  const auto own = conversation::MyAddresses(mine);
  // Shared by all calls of collect, so the order of the calls matters: whoever is placed in To is
  // skipped when CC is filled.
  std::unordered_set<std::string> used;
  const auto collect = [&](const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& p : conversation::ParseParticipants(values)) {
      if (own.contains(p.Addr) || used.contains(p.Addr)) continue;
      used.insert(p.Addr);
      out.push_back(formatParticipant(p));
    }
    return out;
  };
  auto to = collect({msg.ReplyTo.empty() ? msg.From : msg.ReplyTo});
  // To is empty here when the user answers their own message; the original recipients then take
  // that place.
  if (to.empty()) to = collect({msg.To});
  auto cc = collect({msg.To, msg.CC});
  c.toInput.SetValue(Join(to, ", "));
  c.ccInput.SetValue(Join(cc, ", "));
  return c;
}

ComposeModel NewForward(const std::vector<config::AccountConfig>& accounts, std::vector<std::string> book,
                        const db::Message& msg, const config::AccountConfig& sender) {
  ComposeModel c = NewCompose(accounts, sender, std::move(book));
  c.isForward = true;
  c.subjectInput.SetValue(prefixedSubject(msg.Subject, "Fwd: ", "fwd:"));
  const std::string text = quotableText(msg);
  if (!text.empty()) {
    c.setInitialBody("", quoteForward(text, msg));
    c.moveBodyCursorToStart();
  }
  for (size_t i = 0; i < msg.AttachmentData.size(); ++i) {
    const auto& a = msg.AttachmentData[i];
    std::string name = a.Filename;
    // A nameless attachment is numbered by its place in the message, counting from 1, so a
    // nameless second one of type image/png is typically called "attachment-2.png".
    if (name.empty()) name = fmt::format("attachment-{}{}", i + 1, extensionForType(a.ContentType));
    // The path stays empty because the bytes come from the message itself and not from a file on
    // disk.
    c.attachments.push_back({name, "", a.Data, a.ContentType});
  }
  return c;
}

// ---- Body ----

void ComposeModel::setInitialBody(std::string text, const std::string& quote) {
  if (text.empty() || text.back() != '\n') text += "\n";
  if (!text.ends_with("\n\n")) text += "\n";
  text += std::string(kSignatureMarker) + "\n";
  // The newline after the marker is trimmed because the quote brings its own leading newlines;
  // keeping it would add another blank line.
  if (!quote.empty()) text = trimTrailingNewlines(std::move(text)) + quote;
  bodyInput.SetValue(text);
  moveBodyCursorToStart();
}

// Leaves the body without focus, which suits a new message whose focus is on a header field.
// focusBodyAtStart is the variant that leaves the body ready for typing.
void ComposeModel::moveBodyCursorToStart() {
  bodyInput.Focus();
  (void)bodyInput.ed.Update(tui::KeyFromName("ctrl+home"));  // a cursor move starts no command
  bodyInput.Blur();
}

void ComposeModel::focusBodyAtStart() {
  toInput.Blur();
  ccInput.Blur();
  bccInput.Blur();
  subjectInput.Blur();
  focusedField = fieldBody;
  bodyInput.Focus();
  (void)bodyInput.ed.Update(tui::KeyFromName("ctrl+home"));  // a cursor move starts no command
  bodyInput.EnterInsert();
}

void ComposeModel::focusBodyField() {
  // Returning early keeps the editor's mode when the body already has the focus; going on would
  // force insert mode again.
  if (focusedField == fieldBody) return;
  focusedField = fieldBody;
  toInput.Blur();
  ccInput.Blur();
  bccInput.Blur();
  subjectInput.Blur();
  bodyInput.Focus();
  bodyInput.EnterInsert();
}

// ---- Completion and sender ----

tui::TextInput* ComposeModel::focusedRecipientInput() {
  switch (focusedField) {
    case fieldTo: return &toInput;
    case fieldCC: return &ccInput;
    case fieldBCC: return &bccInput;
    default: return nullptr;
  }
}

// Unchanged text leaves the list, its cursor and a dismissal alone, so moving the cursor does not
// reopen a list the user closed. The next edit does.
void ComposeModel::refreshSuggestions(const std::string& now, const std::string& before) {
  if (now == before) return;
  suggestDismissed = false;
  suggestCursor = 0;
  suggestions = matchAddresses(addressBook, splitActiveSegment(now).second);
}

// The list may outlive a change of focus, so the focused field is tested here as well as the list
// itself.
bool ComposeModel::suggestionsVisible() const {
  return !suggestDismissed && !suggestions.empty() &&
         (focusedField == fieldTo || focusedField == fieldCC || focusedField == fieldBCC);
}

void ComposeModel::acceptSuggestion() {
  tui::TextInput* in = focusedRecipientInput();
  if (!in || suggestCursor < 0 || suggestCursor >= static_cast<int>(suggestions.size())) return;
  // Only the segment being typed is replaced: with "a@x, bo" and the entry "Bob <bob@x>" the field
  // becomes "a@x, Bob <bob@x>".
  in->SetValue(splitActiveSegment(in->Value()).first + suggestions[static_cast<size_t>(suggestCursor)]);
  in->CursorEnd();
  suggestions.clear();
  suggestCursor = 0;
  dirty = true;
}

// An index outside the list, as with no accounts or a draft whose account is gone, falls back to
// the configuration the compose was opened with.
config::AccountConfig ComposeModel::selectedAccount() const {
  if (accountIndex >= 0 && accountIndex < static_cast<int>(accounts.size()))
    return accounts[static_cast<size_t>(accountIndex)];
  return accountCfg;
}

std::string ComposeModel::selectedAccountLabel() const {
  const auto a = selectedAccount();
  if (!a.From.empty()) return a.From;
  if (!a.User.empty()) return a.User;
  return a.Name;
}

// ---- Content, draft, send ----

bool ComposeModel::hasContent() const {
  return !blank(toInput.Value()) || !blank(ccInput.Value()) || !blank(subjectInput.Value()) ||
         hasComposeBodyContent(bodyInput.Value()) || !attachments.empty();
}

db::Draft ComposeModel::toDraftRecord() const {
  db::Draft d;
  const auto acct = selectedAccount();
  d.ID = draftID;
  d.AccountConfigID = acct.ID;
  d.AccountName = acct.Name;
  d.AccountUser = acct.User;
  // Saved along with the ID, name and user, because NewComposeFromDraft tries this position first
  // and uses the others to check it.
  d.AccountIndex = accountIndex;
  // The server copy stays linked: without it the next sync would import the
  // server copy as a second draft, and sending or deleting would leave it.
  d.MailboxID = remoteMailboxID;
  d.RemoteUID = remoteUID;
  d.RemoteMessageID = remoteMessageID;
  d.LastRemoteSync = lastRemoteSync;
  d.CreatedAt = createdAt;
  d.To = trimmed(toInput.Value());
  d.CC = trimmed(ccInput.Value());
  d.BCC = trimmed(bccInput.Value());
  d.Subject = subjectInput.Value();
  d.BodyText = bodyInput.Value();
  d.InReplyTo = inReplyTo;
  d.References = references;
  d.Dirty = true;
  for (size_t i = 0; i < attachments.size(); ++i) {
    db::DraftAttachment a;
    a.Filename = attachments[i].Name;
    a.Path = attachments[i].Path;
    a.Data = attachments[i].Data;
    a.ContentType = attachments[i].ContentType;
    // The size is that of the bytes held in memory, and the position records the order of the
    // list.
    a.Size = static_cast<int64_t>(attachments[i].Data.size());
    a.Position = static_cast<int64_t>(i);
    d.Attachments.push_back(std::move(a));
  }
  return d;
}

// The checks run in order, and the first failure shows its message and leaves the compose open and
// editable. busy is set only after all of them pass, since Update ignores keys from then on.
tui::Cmd ComposeModel::send() {
  const std::string to = trimmed(toInput.Value());
  if (to.empty()) {
    setStatus("TO is required", true);
    return {};
  }
  for (const std::string& list : {to, trimmed(ccInput.Value()), trimmed(bccInput.Value())}) {
    if (list.empty()) continue;
    if (std::string err = validateAddressList(list); !err.empty()) {
      setStatus(err, true);
      return {};
    }
  }
  const auto acct = selectedAccount();
  auto prepared = mailapp::PrepareCompose(acct, toDraftRecord());
  if (!prepared) {
    setStatus(prepared.error().text(), true);
    return {};
  }
  if ((pgpSign || pgpEncrypt) && !pgpAvailable) {
    setStatus("PGP is on but no PGP plugin is installed; turn it off or install one", true);
    return {};
  }
  busy = true;
  setStatus("Sending...", false);
  SendQueuedMsg out{acct, std::move(*prepared), {}, pgpSign, pgpEncrypt};
  // The command holds its own copy of the message, so it does not depend on this model when it
  // runs later.
  return [out = std::move(out)]() -> tui::Msg { return out; };
}

// Any kind other than "encrypt" switches signing. Without a plugin neither switch changes, but
// send still checks, as the switches and the availability are separate fields.
void ComposeModel::togglePGP(std::string_view kind) {
  if (!pgpAvailable) {
    setStatus("No PGP plugin installed (it must declare the message_compose permission)", true);
    return;
  }
  bool on = false;
  if (kind == "encrypt") {
    pgpEncrypt = !pgpEncrypt;
    on = pgpEncrypt;
  } else {
    pgpSign = !pgpSign;
    on = pgpSign;
  }
  std::string text = fmt::format("PGP {}: {}", kind == "encrypt" ? "encrypt" : "sign", on ? "on" : "off");
  if (kind == "encrypt" && on) text += " \u2014 subject not encrypted";
  setStatus(std::move(text), false);
}

void ComposeModel::clearRoutedStatus() {
  // The status line is cleared only while it still shows the routed text; a newer message set by
  // compose itself stays. The routed copy is forgotten in either case.
  if (!routedStatus.empty() && routedStatus == statusMsg) {
    statusMsg.clear();
    isErr = false;
  }
  routedStatus.clear();
}

}  // namespace lp::ui
