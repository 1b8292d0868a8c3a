// Opening a link of the shown message: a mailto: link opens compose filled
// from it (after a strict parse), a web link goes to the browser opener as
// one argument (never through a shell); anything else is refused.
#include <fmt/format.h>

#include "base/strings.h"
#include "browser/browser.h"
#include "ui/input/feature_calls.h"
#include "ui/input/links.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/start_services.h"
#include "ui/reader/mailto.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

namespace {

// The account of the shown message's folder when it can send, else the
// default account when that can.
std::optional<config::AccountConfig> mailtoSender(const Model& m) {
  for (const auto& msg : m.list->filteredMessages) {
    if (msg.ID != m.reader->contentMessageID || msg.ID == 0) continue;
    if (auto acct = mailboxAccountConfig(m, msg.MailboxID); acct && usableMailtoAccount(*acct)) return *acct;
    break;
  }
  if (auto def = m.cfg.DefaultAccount(); def && usableMailtoAccount(*def)) return def;
  return std::nullopt;
}

}  // namespace

tui::Cmd openReaderLink(Model& m, const std::string& link) {
  if (link.size() > 7 && EqualFoldASCII(std::string_view(link).substr(0, 7), "mailto:")) {
    auto fields = parseComposeMailto(link);
    if (!fields) return m.statusAndClear("cannot compose: " + fields.error().text(), true);
    auto sender = mailtoSender(m);
    if (!sender) return m.statusAndClear("cannot compose: no usable sending account; configure a sender and SMTP server", true);
    return openMailtoCompose(m, *sender, fields->to, fields->cc, fields->bcc, fields->subject, fields->body);
  }
  if (classifyReaderLink(link) != ReaderLinkKind::web)
    return m.statusAndClear("not opened: only http and https links open in the browser", true);
  return openBrowserCmd(m, link);
}

}  // namespace lp::ui
