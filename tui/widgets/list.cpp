/*
 * Shows items page by page and narrows them with a typed filter. items_ holds everything, visible_
 * holds the indices that pass the filter, and cursor_ is a position in visible_, not in items_.
 * ApplyFilter rebuilds visible_ whenever the items or the filter text change. Update routes
 * messages by state_: while filtering they go to filterInput, otherwise keys move the cursor. View
 * derives the page from cursor_, so no scroll position is stored.
 */
#include "tui/widgets/list.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "tui/style/text.h"

namespace tui {
namespace {

// Case-folded in full Unicode and composed, so "É" finds "é" whether it
// was typed precomposed or as e + U+0301.
std::string Fold(std::string_view s) {
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &out,
                        static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  // utf8proc_map reports failure as a negative count, so n must be checked before it is used as a
  // length.
  if (n < 0) return lp::ToLowerASCII(s);  // invalid UTF-8: ASCII folding still helps
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // utf8proc allocates the result with malloc and leaves freeing it to the caller.
  std::free(out);
  return r;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      // Runs of blanks give no empty words, so a filter of blanks alone yields no words and
      // matches everything.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

List::List() {
  filterInput.prompt = "Filter: ";
  statusStyle = Style().Faint(true);
  descriptionStyle = Style().Faint(true);
  selectedStyle = Style().Bold(true);
}

void List::SetItems(std::vector<ListItem> items) {
  items_ = std::move(items);
  ApplyFilter();
}

const ListItem* List::SelectedItem() const {
  int i = Index();
  // Points into items_, so it is good only until the items are replaced.
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

int List::Index() const {
  if (cursor_ < 0 || cursor_ >= static_cast<int>(visible_.size())) return -1;
  return visible_[static_cast<size_t>(cursor_)];
}

void List::Select(int visibleIndex) {
  cursor_ = visibleIndex;
  Clamp();
}

void List::Clamp() { cursor_ = std::clamp(cursor_, 0, std::max(0, static_cast<int>(visible_.size()) - 1)); }

void List::ApplyFilter() {
  // Must be read before visible_ is cleared. It is an index into items_, which lets the selection
  // survive a new filter: with visible_ {0, 2, 5} and cursor 1 it is 2, and if {2, 5} remain the
  // cursor becomes 0. After SetItems it keeps the same index, whatever item is there now.
  int keep = Index();
  visible_.clear();
  auto words = Words(Fold(filterInput.Value()));
  for (size_t i = 0; i < items_.size(); ++i) {
    const auto& it = items_[i];
    std::string hay = Fold(it.FilterValue.empty() ? it.Title : it.FilterValue);
    bool ok = std::all_of(words.begin(), words.end(), [&](const std::string& w) { return hay.find(w) != std::string::npos; });
    if (ok) visible_.push_back(static_cast<int>(i));
  }
  auto at = std::find(visible_.begin(), visible_.end(), keep);
  // If the selected item was filtered out, the cursor goes to the first match.
  cursor_ = at == visible_.end() ? 0 : static_cast<int>(at - visible_.begin());
  Clamp();
}

void List::SetFilter(std::string_view text) {
  filterInput.SetValue(text);
  state_ = text.empty() ? FilterState::kUnfiltered : FilterState::kFilterApplied;
  ApplyFilter();
}

void List::ResetFilter() {
  filterInput.Reset();
  filterInput.Blur();
  state_ = FilterState::kUnfiltered;
  ApplyFilter();
}

// Subtracts the rows View adds around the items, so the two must change together. With height 20,
// a title, the status bar, descriptions and no filter, 20 - 2 - 2 = 16 rows hold 8 items. The
// result is at least 1, which View needs because it divides by it.
int List::PerPage() const {
  int h = height;
  if (!title.empty()) h -= 2;
  if (state_ != FilterState::kUnfiltered) h -= 1;
  if (showStatusBar) h -= 2;  // status line and the blank before it
  // Without a height, everything goes on a single page.
  if (height <= 0) return std::max(1, static_cast<int>(visible_.size()));
  return std::max(1, h / ItemHeight());
}

Cmd List::Update(const Msg& msg) {
  auto* k = msg.as<KeyMsg>();
  if (state_ == FilterState::kFiltering) {
    // Cancel and accept are tested before the input sees the key, so keys in those bindings can't
    // edit the filter text.
    if (k && keyMap.CancelFilter.Matches(*k)) {
      ResetFilter();
      return {};
    }
    if (k && keyMap.AcceptFilter.Matches(*k)) {
      filterInput.Blur();
      state_ = filterInput.Value().empty() ? FilterState::kUnfiltered : FilterState::kFilterApplied;
      return {};
    }
    std::string before = filterInput.Value();
    // Gets messages other than keys too, which the input needs for its cursor blink.
    Cmd c = filterInput.Update(msg);
    // Folding and searching all items is skipped when the message only moved the cursor.
    if (filterInput.Value() != before) ApplyFilter();
    return c;
  }
  if (!k) return {};
  int n = static_cast<int>(visible_.size());
  // esc is the default for both ClearFilter and CancelFilter; state_ decides which one applies.
  if (state_ == FilterState::kFilterApplied && keyMap.ClearFilter.Matches(*k)) {
    ResetFilter();
  } else if (filteringEnabled && keyMap.Filter.Matches(*k)) {
    state_ = FilterState::kFiltering;
    // An applied filter is reopened with its text, and typing continues at its end.
    filterInput.CursorEnd();
    return filterInput.Focus();
  } else if (keyMap.Up.Matches(*k)) {
    cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
  } else if (keyMap.Down.Matches(*k)) {
    cursor_ = std::min(cursor_ + 1, std::max(0, n - 1));
  } else if (keyMap.PrevPage.Matches(*k)) {
    cursor_ -= PerPage();
  } else if (keyMap.NextPage.Matches(*k)) {
    cursor_ += PerPage();
  } else if (keyMap.Top.Matches(*k)) {
    cursor_ = 0;
  } else if (keyMap.Bottom.Matches(*k)) {
    // Gives -1 for an empty list, which Clamp raises to 0.
    cursor_ = n - 1;
  }
  Clamp();
  return {};
}

std::string List::View() const {
  std::vector<std::string> rows;
  if (!title.empty()) {
    rows.push_back(titleStyle.Render(title));
    rows.emplace_back();
  }
  if (state_ != FilterState::kUnfiltered) rows.push_back(filterInput.View());
  int per = PerPage();
  // With 8 items per page, cursor 10 is on page 1, which shows positions 8 to 15.
  int page = cursor_ / per;
  int start = page * per;
  int end = std::min(static_cast<int>(visible_.size()), start + per);
  // Without a width, this is wide enough that titles are in practice not cut.
  int w = width > 0 ? width : 1 << 20;
  for (int i = start; i < end; ++i) {
    const ListItem& it = items_[static_cast<size_t>(visible_[static_cast<size_t>(i)])];
    bool sel = i == cursor_;
    if (render) {
      rows.push_back(render(it, sel, w));
      continue;
    }
    std::string marker = sel ? "> " : "  ";
    rows.push_back((sel ? selectedStyle : itemStyle).Render(Truncate(marker + it.Title, w, "…")));
    if (showDescription) rows.push_back(descriptionStyle.Render(Truncate("  " + it.Description, w, "…")));
  }
  if (!showStatusBar) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
    return out;
  }
  rows.emplace_back();
  std::string status;
  if (visible_.empty())
    status = items_.empty() ? "No items." : "Nothing matched.";
  else if (visible_.size() != items_.size())
    status = fmt::format("{} of {} items", visible_.size(), items_.size());
  else
    status = fmt::format("{} {}", items_.size(), items_.size() == 1 ? "item" : "items");
  // Rounds up: 17 items at 8 per page give (17 + 7) / 8 = 3 pages.
  int pages = std::max(1, (static_cast<int>(visible_.size()) + per - 1) / per);
  if (pages > 1) status += fmt::format(" · page {}/{}", page + 1, pages);
  rows.push_back(statusStyle.Render(status));
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i];
  }
  return out;
}

}  // namespace tui
