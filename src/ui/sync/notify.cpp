/*
 * Turns newly arrived messages into a summary and body and passes them to notify-send.
 * composeNotification first reduces each header to one line of text and escapes it afterwards, so
 * markup in a mail shows literally. The store lookup and the process run happen inside the command
 * notifyCmd returns, on data that command holds itself.
 */
#include "ui/sync/notify.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/context.h"
#include "base/ignore.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "mime/address.h"

namespace lp::ui {

namespace {
// Controls become blanks and every run of white space one blank.
std::string collapseSpace(std::string_view text) {
  // A blank is only remembered, then written before the next kept byte, so none appears at either
  // end: " a\t\n b " gives "a b".
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool space = c < 0x20 || c == 0x7f || c == ' ';
    // C1 controls in UTF-8: C2 80..9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      // Only this range counts as a control; other characters that start with C2, such as the
      // no-break space C2 A0, are kept whole.
      if (d >= 0x80 && d <= 0x9f) {
        space = true;
        ++i;
      }
    }
    if (space) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}
}  // namespace

std::string senderDisplay(std::string_view from) {
  std::string trimmed = TrimSpace(from);
  auto shown = [](const mime::Address& a, std::string name) {
    name = TrimSpace(name);
    return collapseSpace(name.empty() ? a.Addr : name);
  };
  if (auto a = mime::ParseAddress(trimmed)) return shown(*a, a->Name);
  // Senders stored before names were quoted read "Doe, Jane <a@b>": the
  // pieces before the last one are no addresses but the start of its name.
  auto pieces = mime::SplitAddressList(trimmed);
  // "Doe, Jane <a@b>" splits at the comma; the last piece parses with the name Jane, and joining
  // the pieces gives "Doe, Jane". If an earlier piece is itself an address, this is a real list
  // and the whole text is shown.
  if (pieces.size() >= 2) {
    auto last = mime::ParseAddress(pieces.back());
    bool nameOnly = std::none_of(pieces.begin(), pieces.end() - 1, [](const std::string& p) {
      return mime::HasBareAddressShape(p) || mime::ParseAddress(p).has_value();
    });
    if (last && nameOnly) {
      // In "Doe, <a@b>" the last piece adds no name, so it is dropped and "Doe" remains.
      if (TrimSpace(last->Name).empty()) pieces.pop_back();
      else pieces.back() = last->Name;
      return shown(*last, Join(pieces, ", "));
    }
  }
  return collapseSpace(trimmed);
}

std::string subjectOrDefault(std::string_view subject) {
  std::string s = collapseSpace(subject);
  return s.empty() ? "(no subject)" : s;
}

// Notification daemons read a markup subset: the same escaping as HTML text.
std::string notifyEscape(std::string_view text) { return EscapeHTMLText(text); }

std::pair<std::string, std::string> composeNotification(const std::string& accountName,
                                                        const std::vector<db::Message>& messages) {
  std::string suffix = accountName.empty() ? "" : " · " + notifyEscape(accountName);
  if (messages.size() == 1) {
    return {notifyEscape(senderDisplay(messages[0].From)) + suffix, notifyEscape(subjectOrDefault(messages[0].Subject))};
  }
  std::string body;
  // Seven messages give five lines and "…and 2 more"; exactly five give no extra line.
  size_t shown = std::min<size_t>(messages.size(), 5);
  for (size_t i = 0; i < shown; ++i) {
    if (i) body += "\n";
    body += notifyEscape(senderDisplay(messages[i].From)) + " — " + notifyEscape(subjectOrDefault(messages[i].Subject));
  }
  if (messages.size() > 5) body += fmt::format("\n…and {} more", messages.size() - 5);
  return {fmt::format("{} new messages", messages.size()) + suffix, body};
}

tui::Cmd notifyCmd(std::shared_ptr<db::DB> store, int64_t mailboxID, std::vector<db::Message> messages) {
  if (messages.empty()) return {};
  return [store = std::move(store), mailboxID, messages = std::move(messages)]() -> tui::Msg {
    std::string account;
    // Without a store, folder or account the name stays empty, and the summary has no account
    // suffix.
    if (store) {
      if (auto mb = store->GetMailbox(mailboxID)) {
        if (auto a = store->GetAccount(mb->AccountID)) account = a->Name;
      }
    }
    auto [summary, body] = composeNotification(account, messages);
    // The limit keeps a notification service that hangs from holding this command for good.
    auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
    // The "--" ends the options, so a sender or subject that begins with a dash is still taken as
    // text.
    LP_IGNORE(RunCommand(ctx, {"notify-send", "-a", "larkpost", "-i", "mail-unread", "--", summary, body}),
              "not shown is not an error: the desktop may have no notification service");
    return tui::Msg();
  };
}

}  // namespace lp::ui
