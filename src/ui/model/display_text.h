// Pure text helpers of the client's screens: widths, cleaning of header
// text, labels, reader line helpers, folder names. None keeps state; all
// are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/types.h"
#include "ui/model/records.h"
#include "ui/panels/text.h"

namespace lp::ui {

struct Model;
struct Styles;

// ---- Width-aware text ----
int viewLineCount(const std::vector<std::string>& blocks);
std::string indentBlock(std::string_view text, int n);

// ---- Cleaning ----
// One clean line: character references decoded, controls (C0, DEL, C1)
// and bidirectional overrides blanked, white space collapsed.
std::string unescapeDisplayText(std::string_view s);
std::string normalizeHardBreaks(std::string_view s);
std::string messageListDisplayText(std::string_view s);
std::string stripEmojiGraphemes(std::string_view s);
bool isEmojiGrapheme(const std::u32string& cps, int width);
std::string sanitizePaste(std::string_view s);
std::string deleteLastRune(std::string_view s);

// ---- Labels ----
std::string formatFileSize(int64_t n);
std::string fileTypeIcon(std::string_view name, std::string_view mimeType);
std::string formatTime(const Model& m, TimePoint t);
std::string formatTime(const Model& m, db::Time t);
std::string relativeTime(TimePoint t, TimePoint now);
std::string safeFilename(std::string_view s);
std::string summaryFilename(std::string_view subject);

// ---- Reader lines ----
std::vector<int> collectSearchMatches(std::string_view content, std::string_view query);
std::vector<bool> focusableFromLines(const std::vector<std::string>& lines);
int nextContentFocusLine(int current, int step, const std::vector<bool>& flags, int count);
std::string collapseQuoteBlocks(std::string_view text, bool collapse);
bool isCollapsibleQuoteLine(std::string_view line);

// ---- Folder names ----
std::string cleanDisplayName(std::string_view path);
// A folder's name as the accounts pane's tree shows its place: its path
// elements (the server name split at its delimiter, a leading "INBOX"
// element of a longer path dropped, as servers that keep every folder
// under the inbox name them) joined with "/", then cleaned as above:
// INBOX.Work.Reports with "." reads Work/Reports. Without a delimiter the
// name as it is. displayNameForDelimiter is what the store keeps as the
// folder's display name.
std::string displayNameForDelimiter(std::string_view path, std::string_view delimiter);
std::string folderDisplayName(const db::Mailbox& mb);
bool isInboxMailbox(const db::Mailbox& mb);
bool isGmailSystemFolder(std::string_view path);
// Sort rank 0 (inbox) to 6 (any other); the special-use flags decide first,
// then the last path element under the folder's own delimiter.
int mailboxRank(std::string_view path, std::string_view delimiter = "/",
                const std::vector<std::string>& flags = {});
std::string sectionKey(int64_t accountID, bool system);

// ---- Glyphs with an ASCII form for plain themes ----
std::string StatusBarSepText(const Styles& s);
std::string InlineMidDot(const Styles& s);
std::string ThemePickerCursor(const Styles& s);

}  // namespace lp::ui
