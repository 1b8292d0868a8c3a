/*
 * Keeps a window size and a chosen screen, and turns them into one framed page of text per frame.
 * Update changes only those two things or asks to quit; the form values are literals in the page
 * functions. View builds the palette and calls render, which draws the top bar and action rows
 * first, gives the rows left over to one page function, and frames the stack. The page functions
 * stack one-line row helpers and fit the result to the height they were given, so a helper that
 * grows by a row upsets the height sums in render and renderPrototypeCompose.
 */
#include "ui/panels/prototype_forms.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/runtime/key.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/compositing.h"
#include "ui/panels/text.h"
#include "ui/theme/theme_merge.h"

namespace lp::ui {

namespace {

// A block of n lines without a trailing newline counts as n - 1, one less than its height. The
// height sums that use this have to allow for it.
int newlines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// No newline follows the last part, so a joined block can be joined again without leaving a blank
// row.
std::string joinLines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\n';
    out += parts[i];
  }
  return out;
}

// Only the bytes a to z change, so multi-byte UTF-8 characters pass through intact.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The padding takes one cell on each side, which is why text is cut to w - 2 cells before it goes
// into a row of width w.
tui::Style row(int width, const std::string& fg, const std::string& bg) {
  return tui::Style().Foreground(fg).Background(bg).Width(std::max(width, 0)).Padding(0, 1);
}

}  // namespace

// The theme and its display settings are resolved once, here; View reads only the stored styles
// and never goes back to cfg.
PrototypeFormsModel newPrototypeFormsModel(const config::Config& cfg) {
  PrototypeFormsModel m;
  m.styles = BuildStyles(MergedThemeFromConfig(cfg).first, cfg.Display.Density, cfg.Display.PaneCorners);
  return m;
}

tui::Cmd PrototypeFormsModel::Update(const tui::Msg& msg) {
  if (const auto* ws = msg.as<tui::WindowSizeMsg>()) {
    width = ws->Width;
    height = ws->Height;
    return {};
  }
  if (const auto* k = msg.as<tui::KeyMsg>()) {
    // Lowercasing lets Q quit as q does. A key that matches nothing falls through and leaves the
    // model as it was.
    const std::string name = ToLowerASCII(k->String());
    if (name == "1") screen = 0;
    if (name == "2") screen = 1;
    if (name == "3") screen = 2;
    if (name == "q" || name == "esc" || name == "ctrl+c") return tui::QuitCmd();
  }
  return {};
}

std::string PrototypeFormsModel::View() const {
  // Without a positive size there is no screen to fill, and the width and height sums below would
  // have nothing to work from.
  if (width <= 0 || height <= 0) return "";
  const ManagerChrome chrome = newManagerChrome(std::max(std::min(width - 4, 92), 1), styles.PlainUI, styles.Theme);
  const std::string& bg = styles.Theme.Bg;
  // The page is cut to the screen before the style fills it, so a page wider than a narrow
  // terminal, which render allows, does not spill over.
  return tui::Style().Width(width).Height(height).Background(bg).Render(clampView(render(chrome), width, height, bg));
}

std::string PrototypeFormsModel::render(const ManagerChrome& chrome) const {
  // The page keeps a margin of 4 columns and 2 rows but stays between 36 and 92 cells wide and at
  // least 10 rows high. A width of 96 gives 92; a width of 30 still gives 36, and View trims the
  // excess.
  const int w = std::max(std::min(width - 4, 92), 36);
  const int h = std::max(height - 2, 10);
  const std::string top = prototypeTopBar(w, chrome);
  // The index is clamped because screen is a plain public int that a caller can set to anything.
  static constexpr const char* kMain[] = {"save", "test", "send"};
  const std::string actions =
      joinLines({renderManagerActions(w, {"enter", kMain[std::clamp(screen, 0, 2)]}, chrome),
                 renderManagerActions(w, {"1", "settings", "2", "account", "3", "compose"}, chrome),
                 renderManagerActions(w, {"q", "quit", "esc", "cancel"}, chrome)});
  // The page gets what the top bar and actions leave. At height 28, h is 26; a two-row bar and
  // three one-row action lines give 26 - 1 - 2 - 4 = 19 body rows, 24 rows in all, within h.
  const int bodyH = std::max(h - newlines(top) - newlines(actions) - 4, 1);
  std::string body = screen == 1   ? renderPrototypeAccount(w, bodyH, chrome)
                     : screen == 2 ? renderPrototypeCompose(w, bodyH, chrome)
                                   : renderPrototypeSettings(w, bodyH, chrome);
  // Fitting the stack to w by h gives the frame the same size on all three screens, so it does not
  // jump when switching.
  std::string page = clampView(tui::JoinVertical(tui::Left, {top, body, actions}), w, h, chrome.baseBg);
  std::string box = renderChromeOverlayBox(page, w, chrome.accent, chrome);
  return overlayOnBase("", box, width, height, styles.Theme.Bg, false);
}

std::string PrototypeFormsModel::prototypeTopBar(int w, const ManagerChrome& chrome) const {
  static constexpr const char* kTitles[] = {"Settings", "Manage Account", "Compose"};
  const int left = w / 2 < 2 ? 1 : w / 2;
  std::string lab = chrome.header.Width(left).Render("FORM LAB");
  // The title takes what the label really used, measured after styling, so an odd cell goes to the
  // title: w = 37 gives a label of 18 and a title of 19.
  const int rest = w - tui::Width(lab) < 2 ? 1 : w - tui::Width(lab);
  std::string title = tui::Style()
                          .Foreground(chrome.accentFg)
                          .Background(chrome.accent)
                          .AlignHorizontal(tui::Right)
                          .Padding(0, 1)
                          .Width(rest)
                          .Render(upper(kTitles[std::clamp(screen, 0, 2)]));
  return tui::JoinHorizontal(tui::Top, {lab, title}) + "\n" +
         row(w, chrome.muted, chrome.baseBg).Render("static terminal prototypes");
}

std::string PrototypeFormsModel::renderPrototypeSettings(int w, int b, const ManagerChrome& chrome) const {
  // The sidebar takes a third of the page within 16 to 24 cells. For w = 92 a third is 30, cut to
  // 24, which leaves 92 - 24 - 1 = 67 cells for the rows; the 1 is the blank column between them.
  const int sw = std::clamp(w / 3, 16, 24);
  std::string sidebar = prototypeSidebar(sw, b, {"Display", "Mail", "Updates", "AI", "About"}, 0, chrome);
  const int c = std::max(w - sw - 1, 20);
  std::string rows = joinLines({
      prototypeSectionTitle(c, "Settings", "Tune the reading experience without hunting through rows.", chrome),
      prototypeToggleRow(c, "Reading density", "Compact", true, chrome),
      prototypeToggleRow(c, "Actionable links", "On", false, chrome),
      prototypeInputRow(c, "Browser command", "xdg-open", chrome),
      prototypeSliderRow(c, "Reading width", "92 columns", chrome),
      prototypeStatusRow(c, "Saved locally", "No restart required", chrome),
      prototypeButtonRail(c, {"SAVE", "RESET", "PREVIEW"}, chrome),
  });
  return tui::JoinHorizontal(tui::Top, {sidebar, " ", clampView(rows, c, b, chrome.baseBg)});
}

std::string PrototypeFormsModel::renderPrototypeAccount(int w, int b, const ManagerChrome& chrome) const {
  std::string out = joinLines({
      prototypeSectionTitle(w, "Manage Account", "Connection first. Server details stay compact.", chrome),
      prototypeAccountCard(w, "example.com", "you@example.com", "imap.example.com:993", "smtp.example.com:587",
                           "10 mailboxes discovered", chrome),
      prototypeAccountCard(w, "HR", "hr@example.org", "imap.example.org:993", "smtp.example.org:587",
                           "5 mailboxes discovered", chrome),
  });
  return clampView(out, w, b, chrome.baseBg);
}

std::string PrototypeFormsModel::renderPrototypeCompose(int w, int b, const ManagerChrome& chrome) const {
  std::string rail = prototypeButtonRail(w, {"SEND", "SAVE DRAFT", "CANCEL"}, chrome);
  // The title takes two rows, To and Subject one each, and the rail one more than its newlines,
  // hence the 5. With b = 19 and a one-row rail the text gets 14 rows, and 2 + 2 + 14 + 1 fills b
  // exactly. Adding a row above the rail means raising the 5.
  const int bodyH = std::max(b - newlines(rail) - 5, 1);
  std::string body = tui::Style()
                         .Width(w)
                         .Height(bodyH)
                         .Foreground(chrome.text)
                         .Background(chrome.fieldBg)
                         .Padding(0, 2)
                         .Render("Hey team,\n\nHere is the clean version of the rollout note. The body owns the "
                                 "space; actions never drift away.");
  std::string out = joinLines({
      prototypeSectionTitle(w, "Compose", "A writing surface with commands pinned in place.", chrome),
      prototypeInputRow(w, "To", "ana@example.com  ben@example.net", chrome),
      prototypeInputRow(w, "Subject", "Friday launch notes", chrome),
      clampView(body, w, bodyH, chrome.fieldBg),
      rail,
  });
  return clampView(out, w, b, chrome.baseBg);
}

// A card is five rows. The TLS and STARTTLS notes are fixed text added here, not worked out from
// the port in imap or smtp.
std::string PrototypeFormsModel::prototypeAccountCard(int w, const std::string& name, const std::string& email,
                                                      const std::string& imap, const std::string& smtp,
                                                      const std::string& detail, const ManagerChrome& chrome) const {
  return joinLines({prototypeInputRow(w, "Name", name, chrome), prototypeInputRow(w, "Email", email, chrome),
                    prototypeInputRow(w, "IMAP", imap + "  TLS on", chrome),
                    prototypeInputRow(w, "SMTP", smtp + "  STARTTLS on", chrome),
                    prototypeStatusRow(w, "Connected", detail, chrome)});
}

std::string PrototypeFormsModel::prototypeSidebar(int s, int b, const std::vector<std::string>& labels, int selected,
                                                  const ManagerChrome& chrome) const {
  std::vector<std::string> lines{row(s, chrome.muted, chrome.baseBg).Render("Sections")};
  for (size_t i = 0; i < labels.size(); ++i) {
    // selected counts from 0, and an index outside the list highlights nothing. Both prefixes are
    // two cells wide, so labels stay aligned when the selection moves.
    if (static_cast<int>(i) == selected)
      lines.push_back(row(s, chrome.accentFg, chrome.accent).Render("> " + labels[i]));
    else
      lines.push_back(row(s, chrome.text, chrome.baseBg).Render("  " + labels[i]));
  }
  return clampView(joinLines(lines), s, b, chrome.baseBg);
}

// renderPrototypeCompose counts this as two rows. Only the subtitle is cut to fit, so the title
// itself must be short enough for one row.
std::string PrototypeFormsModel::prototypeSectionTitle(int w, const std::string& title, const std::string& subtitle,
                                                       const ManagerChrome& chrome) const {
  return row(w, chrome.text, chrome.baseBg).Bold(true).Render(title) + "\n" +
         row(w, chrome.muted, chrome.baseBg).Render(truncate(subtitle, std::max(w - 2, 1)));
}

std::string PrototypeFormsModel::prototypeInputRow(int w, const std::string& label, const std::string& value,
                                                   const ManagerChrome&) const {
  // The palette is rebuilt for this row's own width, so the chrome passed in is left unnamed and
  // has no effect here.
  const ManagerChrome c = newManagerChrome(w, styles.PlainUI, styles.Theme);
  // The label column is a third of the row within 10 to 18 cells. For w = 67 a third is 22, cut to
  // 18, and the value gets 49 cells, 47 of them for text.
  const int lw = std::clamp(w / 3, 10, 18);
  int vw = w - lw;
  // The value column never drops below 8 cells, so truncate gets at least 6.
  if (vw < 9) vw = 8;
  return tui::JoinHorizontal(tui::Top, {row(lw, c.muted, c.baseBg).Render(label),
                                        row(vw, c.text, c.fieldBg).Render(truncate(value, vw - 2))});
}

std::string PrototypeFormsModel::prototypeToggleRow(int w, const std::string& label, const std::string& value,
                                                    bool focused, const ManagerChrome& chrome) const {
  const std::string v = ToLowerASCII(value);
  // The tick is read from the value's wording: "on" and "compact" in any letter case give [x],
  // other values [ ]. A new kind of enabled value has to be added here.
  const std::string mark = v == "on" || v == "compact" ? "[x]" : "[ ]";
  return row(w, chrome.text, focused ? chrome.fieldBg : chrome.baseBg).Render(mark + " " + label + "  " + value);
}

std::string PrototypeFormsModel::prototypeSliderRow(int w, const std::string& label, const std::string& value,
                                                    const ManagerChrome& chrome) const {
  // The 8 covers the two double gaps, the row's padding and two spare cells. With w = 67, a
  // 13-cell label and a 10-cell value, n is 67 - 13 - 10 - 8 = 36.
  const int n = std::max(w - tui::Width(label) - tui::Width(value) - 8, 4);
  // The handle sits at the middle whatever the value says. The right part gives one cell to the
  // ">", so the bar is n cells long: n = 36 gives 18 "=", the handle and 17 "-".
  const int r = n - n / 2;
  std::string bar = std::string(static_cast<size_t>(n / 2), '=') + ">" +
                    std::string(static_cast<size_t>(r < 3 ? 1 : r - 1), '-');
  return row(w, chrome.text, chrome.baseBg).Render(label + "  " + bar + "  " + value);
}

std::string PrototypeFormsModel::prototypeStatusRow(int w, const std::string& label, const std::string& detail,
                                                    const ManagerChrome& chrome) const {
  // The text is cut as a whole, so in a narrow row the detail is shortened before the label.
  return row(w, chrome.successFg, chrome.baseBg).Render(truncate("OK  " + label + " - " + detail, std::max(w - 2, 1)));
}

std::string PrototypeFormsModel::prototypeButtonRail(int w, const std::vector<std::string>& labels,
                                                     const ManagerChrome& chrome) const {
  // renderManagerActions takes a flat list of key, label, key, label, so each button adds two
  // entries in that order: SAVE and RESET become f1, save, f2, reset.
  std::vector<std::string> pairs;
  for (size_t i = 0; i < labels.size(); ++i) {
    pairs.push_back("f" + std::to_string(i + 1));
    pairs.push_back(ToLowerASCII(labels[i]));
  }
  return renderManagerActions(w, pairs, chrome);
}

}  // namespace lp::ui
