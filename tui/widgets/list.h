// A list of items with a cursor, paging and filtering.
//
// Keys (KeyMap): up/k, down/j; pgup/left/h and pgdown/right/l by a page;
// home/g and end/G; "/" starts filtering. While filtering, typed text goes
// to the filter input, enter/tab applies the filter, esc cancels it; with a
// filter applied, esc clears it. A filter matches an item when every word
// of it (blank-separated, ignoring case) occurs in the item's filter value.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/runtime/msg.h"
#include "tui/style/style.h"
#include "tui/widgets/keybinding.h"
#include "tui/widgets/textinput.h"

namespace tui {

struct ListItem {
  std::string Title;
  std::string Description;
  std::string FilterValue;  // "" = the title
};

enum class FilterState { kUnfiltered, kFiltering, kFilterApplied };

struct ListKeyMap {
  Binding Up{{"up", "k"}, {"↑/k", "up"}};
  Binding Down{{"down", "j"}, {"↓/j", "down"}};
  Binding PrevPage{{"pgup", "left", "h"}, {"←/h/pgup", "prev page"}};
  Binding NextPage{{"pgdown", "right", "l"}, {"→/l/pgdn", "next page"}};
  Binding Top{{"home", "g"}, {"g/home", "go to start"}};
  Binding Bottom{{"end", "G"}, {"G/end", "go to end"}};
  Binding Filter{{"/"}, {"/", "filter"}};
  Binding ClearFilter{{"esc"}, {"esc", "clear filter"}};
  Binding CancelFilter{{"esc"}, {"esc", "cancel"}};
  Binding AcceptFilter{{"enter", "tab", "shift+tab", "ctrl+k", "up", "ctrl+j", "down"}, {"enter", "apply filter"}};
};

class List {
 public:
  List();

  int width = 0, height = 0;
  std::string title;
  bool showDescription = true;
  bool filteringEnabled = true;
  bool showStatusBar = true;  // the item count (and page) line under the items
  tui::Style titleStyle, itemStyle, selectedStyle, descriptionStyle, statusStyle;
  ListKeyMap keyMap;
  TextInput filterInput;
  // Draws one item; the default draws the title (and description) with a
  // "> " marker on the selected item.
  std::function<std::string(const ListItem&, bool selected, int width)> render;

  void SetItems(std::vector<ListItem> items);
  const std::vector<ListItem>& Items() const { return items_; }
  // Indices into Items() of the items shown (after the filter).
  const std::vector<int>& VisibleIndices() const { return visible_; }
  // The item under the cursor, or nullptr when none is shown.
  const ListItem* SelectedItem() const;
  // Index into Items() of the selected item, or -1.
  int Index() const;
  // Cursor position among the shown items.
  int Cursor() const { return cursor_; }
  void Select(int visibleIndex);

  FilterState State() const { return state_; }
  std::string FilterValue() const { return filterInput.Value(); }
  void SetFilter(std::string_view text);
  void ResetFilter();
  bool SettingFilter() const { return state_ == FilterState::kFiltering; }

  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  int ItemHeight() const { return showDescription ? 2 : 1; }
  int PerPage() const;
  void ApplyFilter();
  void Clamp();
  std::vector<ListItem> items_;
  std::vector<int> visible_;
  int cursor_ = 0;
  FilterState state_ = FilterState::kUnfiltered;
};

}  // namespace tui
