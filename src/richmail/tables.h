// Tables and newsletter layouts in mail HTML: which tables carry data
// (receipts, tables with header cells or a caption) and which only place
// content, the text grid data tables are drawn as, and the groups that
// become rules between the items of a newsletter.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"
#include "richmail/dom.h"

namespace lp::richmail {

inline constexpr int kMaxTableCells = 32;

struct TableRows {
  std::vector<std::vector<std::string>> Rows;
  bool OK = true;
};

std::string tableCellText(const Node& cell);
TableRows emailTableRows(const Node& table);
bool tableNumber(std::string_view text);
bool receiptHeader(const std::vector<std::string>& row);
bool emailTableHasHeader(const Node& table, const TableRows& rows);
std::vector<bool> tableNumericColumns(const std::vector<std::vector<std::string>>& rows, bool header);
bool isReceiptTable(const Node& table);
bool isDataTable(const Node& table);
bool isRenderedDataTable(const Node& table);

std::vector<std::string> renderTextTable(const std::vector<std::vector<std::string>>& rows, int width, bool header);
std::vector<std::string> renderStackedTable(const std::vector<std::vector<std::string>>& rows, int width, bool header);

void markNewsletterGroups(Node& root);
void normalizeEmailTables(Node& root);
void insertGroupSentinels(Node& root);

std::string groupRule(std::string_view indent, int width, bool plain, const larkkit::Theme& theme);
std::string expandGroupSeparators(std::string_view text, int width, bool plain, const larkkit::Theme& theme);
// The lines of expandGroupSeparators' result, as views of text or of owned
// (lines made here); joined with "\n" they are that result.
std::vector<std::string_view> groupSeparatedLines(std::string_view text, int width, bool plain,
                                                  const larkkit::Theme& theme, std::deque<std::string>& owned);

}  // namespace lp::richmail
