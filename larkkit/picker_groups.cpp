/*
 * Turns a flat theme list and a filter string into the rows of the picker, and finds positions in
 * both. pickerEntries keeps the themes whose search text holds all the filter's words, then groups
 * what is left; entryPos and VisibleRange pick the part to draw.
 */
#include <algorithm>
#include <sstream>

#include "base/utf8.h"
#include "larkkit/internal/color.h"
#include "larkkit/picker.h"

namespace larkkit {

// Filter words hold no whitespace, so the spaces between the fields keep a match from running
// across two of them.
std::string themeSearchText(const Theme& t) {
  return lp::ToLowerASCII(t.Family + " " + t.Variant + " " + t.Name + " " +
                          (luminance(t.Bg) < kDarkLuminance ? "dark" : "light"));
}

int themeIndex(const std::vector<Theme>& themes, std::string_view name) {
  for (size_t i = 0; i < themes.size(); ++i)
    if (themes[i].Name == name) return static_cast<int>(i);
  return 0;
}

// Counts headings in the position but never returns one.
int entryPos(const std::vector<PickerEntry>& entries, int idx) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Header.empty() && entries[i].Idx == idx) return static_cast<int>(i);
  return -1;
}

std::vector<PickerEntry> pickerEntries(const std::vector<Theme>& themes, std::string_view filter) {
  std::vector<std::string> words;
  std::istringstream in{lp::ToLowerASCII(filter)};
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<int> matched;
  for (size_t i = 0; i < themes.size(); ++i) {
    const std::string text = themeSearchText(themes[i]);
    // An empty filter has no words and so matches every theme.
    if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; }))
      matched.push_back(static_cast<int>(i));
  }
  std::vector<PickerEntry> out;
  for (size_t i = 0; i < matched.size();) {
    const Theme& first = themes[static_cast<size_t>(matched[i])];
    size_t j = i + 1;
    // Runs are formed after filtering: families A, A, B give a heading, two themes and a solo, but
    // if only one A matches it becomes a solo too. A theme without a family stays alone.
    while (!first.Family.empty() && j < matched.size() && themes[static_cast<size_t>(matched[j])].Family == first.Family)
      ++j;
    if (j - i == 1) {
      out.push_back({"", matched[i], true});
    } else {
      out.push_back({first.Family, -1, false});
      for (size_t k = i; k < j; ++k) out.push_back({"", matched[k], false});
    }
    i = j;
  }
  return out;
}

std::pair<int, int> VisibleRange(int total, int visible, int cursor) {
  if (total <= visible) return {0, total};
  // Centres the cursor, then clamps: 20 rows with 5 visible give {8, 13} for cursor 10 and {15,
  // 20} for cursor 19. A cursor of -1 counts as 0.
  int start = std::max(cursor, 0) - visible / 2;
  start = std::clamp(start, 0, total - visible);
  return {start, start + visible};
}

}  // namespace larkkit
