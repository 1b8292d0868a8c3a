// Desktop notifications of newly arrived mail, through notify-send.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

// The sender as a person reads it: the display name, else the bare address,
// else the trimmed text; white space collapsed.
std::string senderDisplay(std::string_view from);
// The subject with white space collapsed; "(no subject)" when empty.
std::string subjectOrDefault(std::string_view subject);
// &, < and > as entities, so the notification's markup shows them literally.
std::string notifyEscape(std::string_view text);
// Summary and body for the messages of one account.
std::pair<std::string, std::string> composeNotification(const std::string& accountName,
                                                        const std::vector<db::Message>& messages);
// Runs notify-send (argv, never a shell) for the new messages of a folder;
// yields no message, and a failure is not reported.
tui::Cmd notifyCmd(std::shared_ptr<db::DB> store, int64_t mailboxID, std::vector<db::Message> messages);

}  // namespace lp::ui
