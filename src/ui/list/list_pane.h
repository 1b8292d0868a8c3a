// The message list pane: title, search row, message, conversation and
// draft rows, empty states and the outbox preview.
#pragma once

#include <string>
#include <vector>

#include "db/types.h"
#include "larkkit/theme.h"
#include "ui/list/message_list.h"
#include "tui/style/style.h"

namespace lp::ui {

struct Model;

struct MessageRowStyleSet {
  tui::Style unread, read, selected, header;
  std::string border, focusBorder;
};

MessageRowStyleSet messageRowStyles(const Model& m);
std::string renderArticleRow(const std::string& marker, const std::string& star, const std::string& subject,
                             const std::string& right, int width);
std::string renderArticleRowWithSender(const std::string& marker, const std::string& star, const std::string& sender,
                                       const std::string& subject, int width, const std::string& right,
                                       int senderWidth);
std::string starredRowBackground(const larkkit::Theme& t);
tui::Style applyMessageRowState(bool starred, bool cursor, const tui::Style& row, const tui::Style& selected,
                                const larkkit::Theme& t);
std::string renderMessageSearchRow(const Model& m, int width);
std::vector<std::string> outboxPreviewRows(const Model& m, int width, const tui::Style& style);
// The colour of the account owning the folder under the accounts-pane
// cursor; empty for other rows.
std::string selectedMailboxAccountColor(const Model& m);
std::string messageAccountColor(const Model& m, const ListMessage& msg);

}  // namespace lp::ui
