/*
 * Keeps two positions in one theme list, the row under the cursor and the confirmed theme, and
 * turns keys into moves of the two. Open puts both on a named theme; Update then moves the cursor,
 * hands keys to the filter while it is being typed, and closes on confirm or revert. Moving and
 * drawing both start from the same filtered entries, so they agree on the order. The preview and
 * drawing methods work on a copy that is clamped first, which leaves the picker itself unchanged.
 */
#include "larkkit/picker.h"

#include <algorithm>

#include "base/utf8.h"
#include "larkkit/color.h"
#include "larkkit/internal/color.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/internal/text.h"
#include "larkkit/layout.h"
#include "larkkit/themes.h"
#include "tui/style/text.h"

namespace larkkit {

using internal::paint;

namespace {

// Three lines showing the theme's colours on the panel surface.
std::string renderPickerSample(const Theme& t, bool plain, std::string_view surface, int width) {
  // Only the theme and the plain flag are filled in, because newSoftChromeOn reads nothing else
  // from the styles. The colours come from the sampled theme but are fitted to the surface of the
  // panel around it.
  Styles only;
  only.Theme = t;
  only.PlainUI = plain;
  const SoftChrome c = newSoftChromeOn(only, surface);
  auto in = [&](std::string_view text, const std::string& colour) {
    return paint(text, Legible(colour, surface, 4.5), surface);
  };
  auto chip = [&](std::string_view text, const std::string& colour) {
    return paint(text, contrastFg(colour), colour);
  };
  const std::string gap = paint("  ", "", surface);
  std::string l1 = padStyled(paint(" selected row", c.SelectionText, c.Selection, true), width, c.Selection);
  std::string l2 = in("text", c.Text) + gap + in("muted", c.Muted) + gap + in("link", t.LinkColor().String()) + gap +
                   in("│ quote", t.QuoteColor().String());
  // The longest line: 2+2+4+2+5+2+5+2+7 = 31 cells, so a narrower width cuts into the match chip.
  std::string l3 = in("ok", t.SuccessColor().String()) + gap + in("warn", t.WarningColor().String()) + gap +
                   in("error", t.ErrorColor().String()) + gap + chip(" tag ", t.TagColor().String()) + gap +
                   chip(" match ", t.MatchColor().String());
  return l1 + "\n" + padStyled(l2, width, surface) + "\n" + padStyled(l3, width, surface);
}

}  // namespace

ThemePicker NewThemePicker(std::vector<Theme> themes, std::string_view current, std::string_view title,
                           std::function<bool(const Theme&)> hideSwatch) {
  ThemePicker p;
  p.themes_ = themes.empty() ? BuiltinThemes() : std::move(themes);
  p.title_ = title.empty() ? "THEME" : std::string(title);
  // Needs themes_ in place, since the index is looked up in the final list; an unknown name gives
  // 0.
  p.cursor_ = p.confirmed_ = themeIndex(p.themes_, current);
  p.hideSwatch_ = std::move(hideSwatch);
  return p;
}

// A default-constructed picker has no themes. It is replaced as a whole, title and filter
// included, so callers run this before they set anything of their own.
void ThemePicker::ensureInitialized() {
  if (themes_.empty()) *this = NewThemePicker({}, "", "", {});
}

void ThemePicker::Open(std::string_view name) {
  ensureInitialized();
  cursor_ = confirmed_ = themeIndex(themes_, name);
  opened_ = true;
  filter_.clear();
  filtering_ = false;
}

void ThemePicker::SetTitle(std::string_view title) {
  ensureInitialized();
  title_ = title.empty() ? "THEME" : std::string(title);
}

void ThemePicker::ensureReadable() {
  ensureInitialized();
  // std::clamp needs a lower bound no greater than the upper one, so the list must hold at least
  // one theme by now.
  const int last = static_cast<int>(themes_.size()) - 1;
  cursor_ = std::clamp(cursor_, 0, last);
  confirmed_ = std::clamp(confirmed_, 0, last);
}

// Uses a copy because ensureReadable may fill the list and move the positions, which a const
// method cannot do to itself. Each call therefore copies the whole theme list.
Theme ThemePicker::PreviewTheme() const {
  ThemePicker c = *this;
  c.ensureReadable();
  return c.themes_[static_cast<size_t>(c.cursor_)];
}

Theme ThemePicker::ConfirmedTheme() const {
  ThemePicker c = *this;
  c.ensureReadable();
  return c.themes_[static_cast<size_t>(c.confirmed_)];
}

std::vector<PickerEntry> ThemePicker::entries() const { return pickerEntries(themes_, filter_); }

// Theme indices without the headings, so that a step goes from theme to theme.
std::vector<int> ThemePicker::visibleThemes() const {
  std::vector<int> ids;
  for (const auto& e : entries())
    if (e.Header.empty()) ids.push_back(e.Idx);
  return ids;
}

// Stops at either end without wrapping: with ids {2, 5, 7} and the cursor on 5, one step down
// gives 7 and the next stays there. A cursor that the filter hides jumps to the first match.
void ThemePicker::step(int delta) {
  std::vector<int> ids = visibleThemes();
  if (ids.empty()) return;
  auto it = std::find(ids.begin(), ids.end(), cursor_);
  if (it == ids.end()) {
    cursor_ = ids.front();
    return;
  }
  int p = std::clamp(static_cast<int>(it - ids.begin()) + delta, 0, static_cast<int>(ids.size()) - 1);
  cursor_ = ids[static_cast<size_t>(p)];
}

// Run after each edit of the filter text. A theme that still matches keeps the cursor, otherwise
// the first match takes it. With no match the cursor keeps its old index, which is why Update
// looks it up before confirming.
void ThemePicker::keepCursorVisible() {
  auto e = entries();
  if (entryPos(e, cursor_) != -1) return;
  for (const auto& x : e) {
    if (x.Header.empty()) {
      cursor_ = x.Idx;
      return;
    }
  }
}

void ThemePicker::updateFilter(const tui::KeyMsg& key) {
  switch (key.Type) {
    case tui::KeyType::kEscape:
      // Escape works in two stages: the first press empties the text and typing goes on, the next
      // one leaves the filter.
      if (filter_.empty()) {
        filtering_ = false;
      } else {
        filter_.clear();
        keepCursorVisible();
      }
      return;
    case tui::KeyType::kEnter: filtering_ = false; return;
    case tui::KeyType::kBackspace:
      if (!filter_.empty()) {
        filter_ = internal::dropLastCodePoint(filter_);
        keepCursorVisible();
      }
      return;
    case tui::KeyType::kRunes:
    case tui::KeyType::kSpace:
      if (key.Alt) return;
      // A space key can arrive without runes, so the blank is then added by hand.
      filter_ += key.Type == tui::KeyType::kSpace && key.Runes.empty() ? " " : key.Text();
      keepCursorVisible();
      return;
    case tui::KeyType::kUp: step(-1); return;
    case tui::KeyType::kDown: step(1); return;
    default: return;
  }
}

ThemePickerAction ThemePicker::Update(const tui::KeyMsg& key) {
  ensureInitialized();
  if (!opened_) return ThemePickerNone;
  // While the filter is typed, j, k and / are text and only the arrows move. Enter here just ends
  // typing and keeps the filter; it takes a second enter to confirm.
  if (filtering_) {
    updateFilter(key);
    return ThemePickerNone;
  }
  const std::string k = key.String();
  if (k == "/") {
    filtering_ = true;
  } else if (k == "j" || k == "down") {
    step(1);
  } else if (k == "k" || k == "up") {
    step(-1);
  } else if (k == "esc") {
    // With the cursor back on the confirmed theme, PreviewTheme returns that theme again, so a
    // live preview is undone too.
    cursor_ = confirmed_;
    opened_ = false;
    return ThemePickerReverted;
  } else if (k == "enter") {
    // When nothing matches the filter, enter is ignored and the picker stays open.
    if (entryPos(entries(), cursor_) < 0) return ThemePickerNone;
    confirmed_ = cursor_;
    opened_ = false;
    return ThemePickerConfirmed;
  }
  return ThemePickerNone;
}

std::string ThemeSwatch(bool plain, const Theme& t) {
  std::string out;
  for (const std::string& c : {t.BorderFocus, t.SuccessColor().String(), t.WarningColor().String(), t.Error,
                               t.TagColor().String()})
    out += paint(plain ? "#" : " ", c, c);
  return out;
}

// The width leaves out the side borders: 40 gives rows of 36 cells and an overlay of 42. The
// overlay is marked Visible even for a closed picker, so the caller has to check Opened().
Overlay ThemePicker::SoftModal(const Renderer& r, int width, int height, std::string_view prefix) const {
  ThemePicker p = *this;
  p.ensureReadable();
  const SoftChrome chrome = newSoftChrome(r.Styles);
  const bool plain = r.Styles.PlainUI;
  const int W = width < 1 ? 40 : width;
  const int inner = std::max(W - 4, 1);
  const std::string emptyRow = padStyled("", inner, chrome.Surface);

  std::vector<std::string> lines;
  SoftRow search;
  search.Prefix = "/ ";
  search.Text = p.filtering_ ? p.filter_ + "▏" : p.filter_.empty() ? "to search" : p.filter_;
  search.Muted = !p.filtering_;
  lines.push_back(r.RenderSoftRow(search, inner));

  // The 4 rows taken off are the body's two blank edges and the panel's top and bottom border. The
  // sample needs 4 more, a blank and three lines, and appears from H = 11: height 15 leaves up to
  // 5 list rows, while height 14 has no sample and leaves up to 8.
  const int H = std::max(height - 4, 1);
  const int sampleLines = H - 6 >= 5 ? 4 : 0;
  // Counted without the filter, so the panel keeps its height while typing shortens the list.
  const int all = static_cast<int>(pickerEntries(p.themes_, "").size());
  const int L = std::max(std::min(all, H - sampleLines - 2), 1);

  const auto entries = p.entries();
  int drawn = 0;
  if (entries.empty()) {
    SoftRow none;
    none.Text = "no matching themes";
    none.Muted = true;
    lines.push_back(r.RenderSoftRow(none, inner));
    ++drawn;
  } else {
    auto [from, to] = VisibleRange(static_cast<int>(entries.size()), L, entryPos(entries, p.cursor_));
    for (int i = from; i < to; ++i) {
      const PickerEntry& e = entries[static_cast<size_t>(i)];
      SoftRow row;
      if (!e.Header.empty()) {
        row.Prefix = " ";
        row.Text = e.Header;
        row.Muted = true;
      } else {
        const Theme& t = p.themes_[static_cast<size_t>(e.Idx)];
        // Under a heading the variant alone is enough, indented one cell further; a solo theme has
        // no heading and shows its full label.
        bool variantRow = !e.Solo && !t.Variant.empty() && !t.Family.empty();
        row.Prefix = variantRow ? "  " : " ";
        row.Text = variantRow ? t.Variant : t.Label();
        if (e.Idx == p.confirmed_) row.Text += plain ? " *" : " ●";
        // An empty std::function throws when called, so it is tested first.
        if (!(p.hideSwatch_ && p.hideSwatch_(t))) row.Suffix = ThemeSwatch(plain, t);
        row.Selected = e.Idx == p.cursor_;
      }
      lines.push_back(r.RenderSoftRow(row, inner));
      ++drawn;
    }
  }
  for (; drawn < L; ++drawn) lines.push_back(emptyRow);
  if (sampleLines > 0) {
    lines.push_back(emptyRow);
    // One element holding three lines; the join below and RenderSoftBody's split make them
    // separate rows.
    lines.push_back(renderPickerSample(p.themes_[static_cast<size_t>(p.cursor_)], plain, chrome.Surface, inner));
  }
  if (p.filtering_) {
    lines.push_back(r.RenderSoftHints(inner, {{"type", "filter"}, {"enter", "done"}, {"esc", "clear"}}));
  } else {
    lines.push_back(r.RenderSoftHints(inner, {{"/", "search"}, {"enter", "confirm"}, {"esc", "revert"}}));
  }
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) body += '\n';
    body += lines[i];
  }
  SoftPanel panel;
  panel.Prefix = prefix.empty() ? "lark" : std::string(prefix);
  panel.Title = lp::ToLowerASCII(p.title_);
  panel.Content = r.RenderSoftBody(W, body);
  panel.Width = W;
  return r.SoftPanelOverlay(panel);
}

Overlay ThemePicker::Modal(const Renderer& r, int width, int height) const {
  ThemePicker p = *this;
  p.ensureReadable();
  const Styles& s = r.Styles;
  const std::string footer = "enter confirm  esc revert";
  const bool searching = p.filtering_ || !p.filter_.empty();
  // The constants cancel out, leaving the height less the frame, the title's rows and the footer's
  // rows. With a frame of 2 and one row each for title and footer, height 20 gives L = 16, or 15
  // with the search row.
  int L = height - s.Overlay.GetVerticalFrameSize() - (tui::Height(s.OverlayTitle.Render(p.title_)) - 1) -
          (tui::Height(s.OverlayHint.Render(footer)) - 1) - 2;
  L = std::max(L, 1);
  if (searching) L = std::max(L - 1, 1);
  const std::vector<int> ids = p.visibleThemes();
  auto pos = std::find(ids.begin(), ids.end(), p.cursor_);
  // Headings are not drawn here, so the window is counted in themes and not in entries.
  auto [from, to] = VisibleRange(static_cast<int>(ids.size()), L,
                                 pos == ids.end() ? -1 : static_cast<int>(pos - ids.begin()));
  const int W = width < 1 ? 40 : width;
  const int inner = std::max(W - s.Overlay.GetHorizontalFrameSize(), 1);
  std::vector<std::string> rows;
  if (searching) rows.push_back(s.OverlayBody.Width(inner).Render(alignRow("/ " + p.filter_ + (p.filtering_ ? "▏" : ""), "", "", inner)));
  const Theme& T = s.Theme;
  const std::string markBg = T.BorderFocus.empty() ? T.OverlayBorder : T.BorderFocus;
  for (int i = from; i < to; ++i) {
    int idx = ids[static_cast<size_t>(i)];
    bool current = idx == p.cursor_;
    std::string marker = current ? (s.PlainUI ? "> " : "▶ ") : "  ";
    std::string row = alignRow(marker + p.themes_[static_cast<size_t>(idx)].Label(), "", "", inner);
    tui::Style st = current ? tui::Style()
                                  .Background(markBg)
                                  .Foreground(readableText(T.Fg, markBg, 4.5))
                                  .Bold(true)
                                  .Width(inner)
                            : s.OverlayBody.Width(inner);
    rows.push_back(st.Render(row));
  }
  Overlay o;
  o.Visible = p.opened_;
  o.Title = p.title_;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) o.Content += '\n';
    o.Content += rows[i];
  }
  o.Footer = footer;
  o.Width = W;
  o.Raw = false;
  return o;
}

}  // namespace larkkit
