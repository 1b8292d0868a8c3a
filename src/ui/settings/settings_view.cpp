/*
 * Draws the settings screen as one block of styled text: a blank header, a split with the section
 * list on the left and the active section on the right, and a row of key hints. viewWithDetail
 * shares out the height and viewSplit the width; viewSectionPane then gets a SettingsBody, which
 * holds lines plus anchors from field to line index, and scrollSectionBody cuts the visible window
 * out of it. Form sections go through SettingsFormBuilder, while the About, Support and Changelog
 * pages come from render functions. Drawing also writes to Settings: viewSectionPane stores the
 * pane height, the changelog page size and a clamped changelog scroll. The changelog text is one
 * process-wide string that setChangelogMarkdown has to fill before the page can show entries.
 */
#include "ui/settings/settings_view.h"

#include <algorithm>
#include <ctime>

#include "base/strings.h"
#include "base/utf8.h"
#include "omarchy/omarchy.h"
#include "tui/style/text.h"
#include "ui/model/display_text.h"
#include "ui/model/settings_screen.h"
#include "ui/panels/form_render.h"
#include "ui/panels/shell_command.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/settings/info_pages.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/theme/color.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_omarchy.h"
#include "ui/theme/themes.h"
#include "ui/triage/tags.h"

namespace lp::ui {

namespace {

tui::Style on(std::string_view bg) { return tui::Style().Background(bg); }

// Joins the half-open range [from, to). The end is clamped to the vector's size, so callers may
// pass a window that runs past the last line, and a range with from at or past the end gives an
// empty string.
std::string joinLines(const std::vector<std::string>& lines, size_t from = 0, size_t to = std::string::npos) {
  std::string out;
  to = std::min(to, lines.size());
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

int lineCount(std::string_view block) { return static_cast<int>(tui::SplitLines(block).size()); }

// A vertical rule: the glyph is styled once and copied per row. A height of zero or less still
// gives one row.
std::string column(std::string_view glyph, int height, const ManagerChrome& c) {
  std::vector<std::string> lines(std::max(height, 1), on(c.baseBg).Foreground(c.border).Render(glyph));
  return joinLines(lines);
}

// The About page sits on pure black, so its back link, the blank row under it and the fill around
// the page must all take the colour from here, or stripes of the theme background would show.
std::string sectionDetailBg(const Settings& s, const ManagerChrome& c) {
  return s.activeSection == SettingsSection::kAbout ? "#000000" : c.baseBg;
}

// Both forms are two columns wide, so a picker keeps its layout when the plain interface is on.
std::string chevrons(const ManagerChrome& c) { return c.plainUI ? "<>" : "‹›"; }

// "Mar 5, 2026".
std::string publishedDate(TimePoint t) {
  // The date is the UTC one, so close to midnight it can differ from the reader's local day.
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_mon runs from 0 to 11 and indexes the table directly; tm_year counts from 1900, so 126
  // prints as 2026.
  return std::string(months[tm.tm_mon]) + " " + std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900);
}

// The name of the desktop palette in force; "" when none can be read.
std::string currentOmarchyThemeName() {
  auto [palette, ok] = cachedOmarchyPalette();
  return ok ? palette.Name : "";
}

}  // namespace

// ---- Hints and labels ----

std::string_view fieldHint(SettingsField field) {
  // A field without a case gives an empty view, which addToggle, addInput and addSelector take as
  // "draw no hint line". The views point at string literals, so they stay valid for as long as the
  // program runs.
  switch (field) {
    case SettingsField::kPaneHeaders: return "show pane titles and shortcuts above content; when off, both move to the status line";
    case SettingsField::kNeedsYou: return "show the Needs You view in the sidebar; when off, only the row is hidden";
    case SettingsField::kWaiting: return "show the Waiting on Them view in the sidebar; when off, only the row is hidden";
    case SettingsField::kFocusLine: return "highlight the current readable line in the content pane";
    case SettingsField::kSupportReminder: return "show a single friendly note about supporting LarkPost after about a week of use; never repeats";
    case SettingsField::kShowSender: return "show the sender's name in a column before the subject in the message list";
    case SettingsField::kThreaded: return "group related replies into one optional conversation row";
    case SettingsField::kActionableLinks: return "enable ctrl+n / ctrl+p to select links in article content; o opens selected link";
    case SettingsField::kFilterLinks: return "strip bare URLs from the article body text";
    case SettingsField::kImages:
      return "Auto shows embedded images where supported; Off uses text placeholders. Remote images stay blocked "
             "until i.";
    case SettingsField::kReadingWidth: return "max columns for article text; 0 = no limit (e.g. 80, 100)";
    case SettingsField::kDensity: return "comfortable adds vertical spacing in lists; compact fits more rows on small terminals";
    case SettingsField::kPaneCorners: return "square or round corners for the pane borders";
    case SettingsField::kShadow: return "draw a soft drop shadow behind modal overlays";
    case SettingsField::kTransparent:
      return "let your terminal's background opacity show through the theme background (kitty, Ghostty and others "
             "with opacity set); off keeps the background solid";
    case SettingsField::kTagStyle:
      return "← → to compare Pills (Square/Round/None), Compact, Plain, Glyph Pills (Round), and Tag icons; Round "
             "and Tag icons need a Nerd Font";
    case SettingsField::kTagsInHeader: return "show a message's tags below its date and sender in the content pane";
    case SettingsField::kBrowser: return "leave blank to use the system default browser";
    case SettingsField::kMaxBody: return "larger bodies need more memory; default is 10 MiB";
    case SettingsField::kOllamaURL: return "Local Ollama endpoint.";
    case SettingsField::kManualCommand: return "enter or c copies the command";
    case SettingsField::kRetroBg: case SettingsField::kRetroFg: case SettingsField::kRetroAccent: return "leave blank to use the built-in palette for this theme";
    case SettingsField::kNotifications: return "show a desktop notification when new mail arrives during background sync";
    case SettingsField::kMouseSupport:
      return "click to select folders, messages, and links; turns off the terminal's native click-drag text "
             "selection while on";
    case SettingsField::kSendDelay: return "grace period to take back a send with ctrl+z; 0 = send immediately";
    case SettingsField::kSendMaxAttempts: return "1–10 total tries, including the first; 1 disables retries; retries wait 1 minute";
    default: return {};
  }
}

// Above 33 columns the label takes half the width plus 4, held between 22 and 28: 40 gives 24, and
// 48 or more gives 28. At 33 and below it takes plain half with a floor of 10, so 30 gives 15 and
// 12 gives 10.
int formLabelWidth(int width) {
  if (width > 33) return std::clamp(width / 2 + 4, 22, 28);
  return std::max(width / 2, 10);
}

// Turns an all-capitals label such as DISPLAY into Display. Labels of one or two characters stay
// as they are, which keeps AI whole, and so do labels that already contain lower case. The first
// character must be an ASCII letter, because the last step shifts that byte from lower to upper
// case.
std::string titleCaseSectionLabel(std::string_view label) {
  if (label.size() <= 2 || ToUpperASCII(label) != label) return std::string(label);
  std::string out = ToLowerASCII(label);
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A dismissed update keeps the phase kAvailable and changes the wording alone. Phases without a
// case fall to the default, where a lastChecked of 0 means that no check has been made yet.
std::string statusLabel(const SettingsUpdateSnapshot& u) {
  switch (u.state) {
    case UpdatePhase::kChecking: return "checking for Larkpost updates...";
    case UpdatePhase::kAvailable: return u.dismissed ? "Larkpost update dismissed" : "Larkpost update available";
    case UpdatePhase::kDownloading: return "downloading Larkpost update...";
    case UpdatePhase::kInstalling: return "installing Larkpost update...";
    case UpdatePhase::kInstalled: return u.installedVersion.empty() ? "Larkpost update installed" : "Larkpost updated to " + u.installedVersion;
    case UpdatePhase::kManual: return "admin permission required";
    case UpdatePhase::kFailed: return u.err.empty() ? "update failed" : u.err;
    default: return u.lastChecked != 0 ? "up to date" : "not checked yet";
  }
}

// ---- Layout ----

std::pair<int, int> settingsSplitWidths(int width) {
  // One column is set aside for the rule between the panes: 80 columns give a list of 18 and a
  // body of 61. Both parts have floors, 14 and 18, so below 33 columns the panes and the rule
  // together are wider than the width passed in.
  int list = std::clamp(width / 4, 14, 18);
  if (width - list - 1 < 32) list = std::max(width - 33, 14);
  return {list, std::max(width - list - 1, 18)};
}

// Puts the anchor line in the middle of the window and stops at both ends. With 50 lines and a
// height of 20, anchor 30 gives offset 20, anchor 5 gives 0, and anchor 48 would give 38 but is
// held at 30. The early return for content that fits also keeps the upper clamp bound above zero.
int settingsScrollOffset(int count, int height, std::optional<int> anchor) {
  if (!anchor || count <= height || height <= 0) return 0;
  const int a = std::clamp(*anchor, 0, count - 1);
  return std::clamp(a - height / 2, 0, count - height);
}

namespace {

// The active section keeps its label as written, in bold accent colour, while the others are muted
// and title-cased. The rail is asked for only when this row is active and the list has the focus,
// so the rail shows where keys go and the colour shows what is open.
std::string renderSectionNavRow(int width, std::string_view label, std::string_view subtitle, bool active,
                                bool listFocused, const ManagerChrome& c) {
  const std::string rail = softRail(active && listFocused, c.baseBg, c);
  const std::string text = active ? std::string(label) : titleCaseSectionLabel(label);
  const tui::Style ts = on(c.baseBg).Foreground(active ? c.accent : c.muted).Bold(active);
  const int area = std::max(width - 3, 1);
  std::string body;
  if (subtitle.empty()) {
    body = ts.Render(padRight(truncate(text, area), area));
  } else {
    // The subtitle keeps its full width and the label gives way. With an area of 15 and a subtitle
    // of 6 columns, the label gets 8 and a blank column parts them; the label never shrinks below
    // one column.
    const int w = std::max(area - tui::Width(subtitle) - 1, 1);
    body = ts.Render(padRight(truncate(text, w), w)) + on(c.baseBg).Render(" ") +
           on(c.baseBg).Foreground(c.muted).Render(subtitle);
  }
  return padStyled(rail + body, width, c.baseBg);
}

// Section numbers are cast straight from the loop counter, so the enum must run without gaps from
// 0 to settingsSectionCount - 1, and its order is the order on screen.
std::string viewSectionsPane(const Settings& s, int width, int height, const ManagerChrome& c) {
  std::vector<std::string> rows;
  for (int i = 0; i < settingsSectionCount; ++i) {
    const auto section = static_cast<SettingsSection>(i);
    std::string subtitle;
    // Provider 0 gets no subtitle, matching aiSection, which has no credential rows for it. The
    // upper bound keeps a stale index from reading past the provider list.
    if (section == SettingsSection::kAI && s.providerIdx >= 1 && s.providerIdx < static_cast<int64_t>(providerOptions().size()))
      subtitle = ToLowerASCII(providerOptions()[s.providerIdx].label);
    // The blank row between entries makes n sections take 2n - 1 rows. The list has no scroll
    // offset of its own, so it starts at the first section whatever the height.
    if (i > 0) rows.push_back(on(c.baseBg).Width(width).Render(""));
    rows.push_back(renderSectionNavRow(width, settingsSectionLabel(section), subtitle, section == s.activeSection,
                                       s.focusedPane == 0, c));
  }
  return clampView(joinLines(rows), width, height, c.baseBg);
}

// Picks the window of the body to show. Form pages follow the focused field through its anchor,
// while the changelog has no fields and uses the stored scroll position instead.
std::string scrollSectionBody(const Settings& s, const SettingsBody& body, int width, int height,
                              std::string_view bg) {
  const int n = static_cast<int>(body.lines.size());
  // With no lines there is nothing to scroll, so the pane is filled with background at its full
  // size.
  if (n == 0) return clampView("", width, height, bg);
  int offset = 0;
  if (s.activeSection == SettingsSection::kChangelog) {
    offset = std::clamp(s.changelogScroll, 0, std::max(n - height, 0));
  } else {
    std::optional<int> anchor;
    // A focused field that this page did not draw has no anchor; the offset is then 0 and the page
    // shows its top.
    if (auto it = body.anchors.find(s.focusedField); it != body.anchors.end()) anchor = it->second;
    offset = settingsScrollOffset(n, height, anchor);
  }
  // The end may lie past the last line, as joinLines clamps it. clampView then brings the text to
  // exactly the size the split layout expects.
  return clampView(joinLines(body.lines, offset, offset + std::max(height, 0)), width, height, bg);
}

// Draws the right pane and records its measurements in s as a side effect, which is why Settings
// is not const here or in the callers above it.
std::string viewSectionPane(Settings& s, int width, int height, const ManagerChrome& c) {
  const std::string bg = sectionDetailBg(s, c);
  // These two pages get no title row, so the body has the whole height and detailHeight is stored
  // without the deduction made below.
  if (s.activeSection == SettingsSection::kSupport || s.activeSection == SettingsSection::kAbout) {
    s.detailHeight = height;
    return scrollSectionBody(s, viewSectionBody(s, width, c), width, height, bg);
  }
  // The title and the blank row under it take two rows. A height of 24 stores 22 and draws a body
  // of 22; bodyHeight has a floor of 1 for very low panes.
  s.detailHeight = height - 2;
  const int bodyHeight = std::max(height - 2, 1);
  SettingsBody body;
  if (s.activeSection == SettingsSection::kChangelog) {
    body.lines = renderChangelogSection(s, width, c);
    s.changelogPage = bodyHeight;
    // This has to follow the rendering, because the number of lines depends on how the text wraps
    // at this width. With 100 lines and a body of 20, the largest scroll is 80. Writing the result
    // back stops the stored position from staying past the end after the pane grows or the text
    // gets shorter.
    s.changelogScroll = std::clamp(s.changelogScroll, 0, std::max(static_cast<int>(body.lines.size()) - bodyHeight, 0));
  } else {
    body = viewSectionBody(s, width, c);
  }
  const std::string title =
      padStyled(softRail(s.focusedPane == 1, c.baseBg, c) +
                    on(c.baseBg).Foreground(c.accent).Bold(true).Render(
                        titleCaseSectionLabel(settingsSectionLabel(s.activeSection))),
                width, c.baseBg);
  return title + "\n" + on(c.baseBg).Width(width).Render("") + "\n" +
         scrollSectionBody(s, body, width, bodyHeight, bg);
}

// A detail callback, when given, replaces the right pane completely. viewSectionPane does not run
// in that case, so detailHeight, changelogPage and changelogScroll keep the values of an earlier
// draw.
std::string viewSplit(Settings& s, int width, int height, const SettingsDetail& detail, const ManagerChrome& c) {
  auto [listW, bodyW] = settingsSplitWidths(width);
  const std::string right = detail ? detail(bodyW, height) : viewSectionPane(s, bodyW, height, c);
  return tui::JoinHorizontal(tui::Top, {viewSectionsPane(s, listW, height, c), column(c.plainUI ? "|" : "│", height, c),
                                        right});
}

}  // namespace

std::string viewHints(const Settings& s, int width, const ManagerChrome& c) {
  // The list alternates key and label, so entries must be added and removed in pairs.
  std::vector<std::string> pairs;
  // The order of these tests matters. Focus on the section list comes first, because focusedField
  // may still name a field of the right pane. A picker field is then recognised before the tests
  // for single sections, so its change hint wins there.
  if (s.focusedPane == 0) {
    pairs = {"↑↓", "section", "→", "edit", "^s", "save", "esc", "cancel", "q", "discard"};
  } else if (s.activeSection == SettingsSection::kPlugins) {
    pairs = {"tab", "sections", "^s", "save settings"};
  } else if (isPickerField(s.focusedField)) {
    pairs = {chevrons(c), "change", "↑↓", "field", "tab", "next", "^s", "save", "esc", "sections"};
  } else if (s.activeSection == SettingsSection::kUpdates && s.focusedField == SettingsField::kManualCommand) {
    pairs = {"enter", "copy", "tab", "next", "^s", "save", "esc", "sections"};
  } else if (s.activeSection == SettingsSection::kSupport) {
    pairs = {"enter", "select", "^c", "copy link", "↑↓", "action", "esc", "sections"};
  } else {
    pairs = {c.plainUI ? "<-" : "←", "sections", "↑↓", "field", "tab", "next", "^s", "save", "esc", "sections"};
  }
  return renderSoftHints(width, pairs, c);
}

// The hints are drawn before the body because their line count decides the body's height. With one
// line each for header and hints, a height of 24 leaves 22. The body gets at least one row, so at
// very small heights the result is taller than asked.
std::string viewWithDetail(Settings& s, int width, int height, const SettingsDetail& detail, const ManagerChrome& c) {
  const std::string header = on(c.baseBg).Width(std::max(width, 0)).Render("");
  const std::string hints = viewHints(s, width, c);
  const int bodyHeight = std::max(height - lineCount(header) - lineCount(hints), 1);
  return tui::JoinVertical(tui::Left, {header, viewSplit(s, width, bodyHeight, detail, c), hints});
}

// An empty detail makes viewSplit draw the active section itself.
std::string View(Settings& s, int width, int height, const ManagerChrome& chrome) {
  return viewWithDetail(s, width, height, {}, chrome);
}

// ---- The form builder ----

SettingsFormBuilder::SettingsFormBuilder(const Settings& s, int width, const ManagerChrome& chrome)
    : s_(s),
      width_(width),
      contentWidth_(std::max(width, 1)),
      labelWidth_(formLabelWidth(contentWidth_)),
      chrome_(chrome),
      lineStyle_(on(chrome.baseBg).Width(std::max(width, 0))) {}

// Fills each line to the pane's width with the base background, so that text already styled by the
// caller leaves no uncoloured gap at the right edge.
void SettingsFormBuilder::addLine(std::string_view text) { body_.lines.push_back(lineStyle_.Render(text)); }
void SettingsFormBuilder::addBlank() { addLine(""); }

void SettingsFormBuilder::addHint(std::string_view text) {
  // A wrapped hint is added as separate entries, one for each row. Anchors are line indices, so a
  // hint stored as one entry would make later anchors point too high.
  for (const auto& l : renderFormHintLines(text, contentWidth_, chrome_)) addLine(l);
}

void SettingsFormBuilder::addHintMarked(std::string_view text, std::string_view mark, std::string_view colour) {
  for (const auto& l : renderFormHintLinesColored(text, contentWidth_, mark, colour, chrome_)) addLine(l);
}

namespace {

// Takes its background from sectionDetailBg and not from the base colour, since prependBackLink
// uses this row on the black About page as well.
std::string renderBackLinkRow(const Settings& s, bool focused, int width, const ManagerChrome& c) {
  const std::string bg = sectionDetailBg(s, c);
  return padStyled(softRail(focused, bg, c) + on(bg).Foreground(focused ? c.text : c.muted).Render(c.plainUI ? "<- Back to sections" : "← Back to sections"),
                   std::max(width, 1), bg);
}

}  // namespace

// Adds two lines, the link and a blank. viewSectionBody calls this before anything else on a form
// page, so the link is the first line. prependBackLink builds the same pair by hand for a page
// made without the builder, and the two should stay alike.
void SettingsFormBuilder::addBackLink() {
  markAnchor(SettingsField::kBack);
  addLine(renderBackLinkRow(s_, focused(SettingsField::kBack), width_, chrome_));
  addBlank();
}

void SettingsFormBuilder::addGroup(std::string_view title) {
  addLine(renderSoftGroupTitle(title, contentWidth_, chrome_));
  addBlank();
}

void SettingsFormBuilder::addControl(std::string_view label, SettingsField field, std::string_view control) {
  // The anchor is marked before the row is added, as in the other methods that take a field.
  // Marking it afterwards would tie the field to the line below its row, and scrolling to the
  // focused field would aim at the wrong place.
  markAnchor(field);
  addLine(renderSoftRow(label, focused(field), control, contentWidth_, labelWidth_, chrome_));
  addBlank();
}

// The hint goes in ahead of the closing blank line, so it reads as part of this row. A field gains
// a hint by getting a case in fieldHint, with no change here.
void SettingsFormBuilder::addToggle(std::string_view label, bool value, SettingsField field) {
  markAnchor(field);
  const bool f = focused(field);
  addLine(renderSoftRow(label, f, renderSoftToggle(value, f, chrome_), width_, formLabelWidth(width_), chrome_));
  if (auto h = fieldHint(field); !h.empty()) addHint(h);
  addBlank();
}

namespace {

// The widest an input may get, in columns. It limits the drawn box and not the length of the text;
// numeric fields get a short box even in a wide pane.
int inputCap(SettingsField field) {
  switch (field) {
    case SettingsField::kReadingWidth: case SettingsField::kMaxBody: case SettingsField::kSendDelay: case SettingsField::kSendMaxAttempts: return 12;
    case SettingsField::kBrowser: return 36;
    case SettingsField::kOllamaURL: case SettingsField::kRetroBg: case SettingsField::kRetroFg: case SettingsField::kRetroAccent: return 44;
    default: return 32;
  }
}

}  // namespace

void SettingsFormBuilder::addInput(std::string_view label, SettingsField field, const tui::TextInput& input) {
  markAnchor(field);
  const bool f = focused(field);
  // With a content width of 61 the label takes 28 and the box 33. Four columns of the box stay
  // outside the text, leaving 29: the reading width is then cut to its cap of 12, while the
  // browser command, with a cap of 36, uses all 29.
  const int box = std::max(contentWidth_ - labelWidth_, 1);
  const int w = std::min(std::max(box - 4, 1), inputCap(field));
  const std::string control = renderInsetControl(renderTextInput(w, f, false, input, chrome_), box, 2, chrome_);
  addLine(renderSoftRow(label, f, control, contentWidth_, labelWidth_, chrome_));
  if (auto h = fieldHint(field); !h.empty()) addHint(h);
  addBlank();
}

// An input without label, hint or cap that spans the row, for long values such as keys and paths.
// A content width of 61 gives 57 columns of text.
void SettingsFormBuilder::addBareInput(SettingsField field, const tui::TextInput& input) {
  markAnchor(field);
  addLine(renderInsetControl(renderTextInput(std::max(contentWidth_ - 4, 1), focused(field), false, input, chrome_),
                             contentWidth_, 2, chrome_));
  addBlank();
}

void SettingsFormBuilder::addValue(std::string_view label, std::string_view value) {
  const std::string v = TrimSpace(value);
  // An empty or blank value adds no row at all, so callers can pass data that may not be known
  // yet, such as the latest version, without testing it first.
  if (v.empty()) return;
  const int lw = formLabelWidth(width_);
  // The value column starts after the row's rail and the label column; its
  // continuation lines start there too.
  const int lead = tui::Width(softRail(false, chrome_.baseBg, chrome_)) + lw;
  const int vw = std::max(width_ - lead, 1);
  const auto lines = wrapShellCommand(v, vw);
  const tui::Style vs = chrome_.body;
  std::string entry;
  if (lines.size() == 1) {
    // A single line is filled to the full value column; wrapped lines are not, and their
    // continuation rows are padded to the pane's width below.
    entry = renderSoftRow(label, false, vs.Width(vw).Render(lines[0]), width_, lw, chrome_);
  } else {
    entry = renderSoftRow(label, false, vs.Render(lines[0]), width_, lw, chrome_);
    // As wide as the rail and label together, so continuation rows line up under the first piece
    // of the value.
    const std::string blank = on(chrome_.baseBg).Width(lead).Render("");
    for (size_t i = 1; i < lines.size(); ++i) entry += "\n" + padStyled(blank + vs.Render(lines[i]), width_, chrome_.baseBg);
  }
  body_.lines.push_back(std::move(entry));
  addBlank();
}

void SettingsFormBuilder::addAction(std::string_view label, std::string_view detail, SettingsField field) {
  markAnchor(field);
  const bool f = focused(field);
  const int lw = formLabelWidth(width_);
  const std::string badge = renderFormBadge("ENTER", f, chrome_);
  const std::string text = detail.empty() ? std::string() : "  " + std::string(detail);
  // The detail text gets what is left after the label, two spare columns and the badge. With a
  // width of 61 and a label of 28 that is 31 less the badge, and at least 1.
  const int status = std::max(std::max(width_ - lw - 2, 1) - tui::Width(badge), 1);
  addLine(renderSoftRow(label, f, badge + renderFormInlineStatus(text, status, chrome_), width_, lw, chrome_));
  addBlank();
}

// Here the picker fills the whole control column: 61 columns less a label of 28 and 2 spare gives
// 31. The picker helper used by the editor and AI pages limits the width instead.
void SettingsFormBuilder::addSelector(std::string_view label, SettingsField field, std::string_view value) {
  markAnchor(field);
  const int lw = formLabelWidth(width_);
  const bool f = focused(field);
  addLine(renderSoftRow(label, f, renderSoftPicker(std::max(width_ - lw - 2, 1), value, f, chrome_), width_, lw,
                        chrome_));
  if (auto h = fieldHint(field); !h.empty()) addHint(h);
  addBlank();
}

void SettingsFormBuilder::addThemeSelector() {
  const auto themes = PickableThemes();
  // An index outside the list shows the first theme, so the list must hold at least one.
  const int i = (s_.themeIdx >= 0 && s_.themeIdx < static_cast<int>(themes.size())) ? s_.themeIdx : 0;
  markAnchor(SettingsField::kTheme);
  const int lw = formLabelWidth(width_);
  const bool f = focused(SettingsField::kTheme);
  addLine(renderSoftRow("Theme", f, renderSoftPicker(std::max(width_ - lw - 2, 1), themes[i].Name, f, chrome_), width_,
                        lw, chrome_));
  // This entry has no colours of its own but follows the desktop palette, so the hint names the
  // palette read at this moment. Without one it names the default theme, so the user can tell why
  // the desktop's colours are missing.
  if (isMatchOmarchy(themes[i].Name)) {
    const std::string name = currentOmarchyThemeName();
    addHint(name.empty() ? "Omarchy theme not found — using " + config::DefaultConfig().Theme
                         : "following Omarchy: " + name + " (updates live, contrast-corrected)");
  }
  addBlank();
}

void SettingsFormBuilder::addTagStyleSelector() {
  markAnchor(SettingsField::kTagStyle);
  const auto& list = tagAppearances();
  // The index is clamped, so one that is out of range shows the nearest end of the list.
  const auto& t = list[std::clamp<int64_t>(s_.tagPickerIdx, 0, static_cast<int64_t>(list.size()) - 1)];
  const int lw = formLabelWidth(width_);
  const int w = std::max(width_ - lw - 2, 1);
  const bool f = focused(SettingsField::kTagStyle);
  const std::string chev = chevrons(chrome_);
  // The example is drawn on the same background as the label beside it, and that background
  // changes with focus; it has to be chosen before the example is rendered.
  const std::string chipBg = f ? chrome_.fieldBg : chrome_.baseBg;
  const std::string example = renderTagExample(std::string(t.style), std::string(t.ends), s_.icons && !chrome_.plainUI,
                                               chipBg);
  std::string chip = on(chipBg).Render(" ") + on(chipBg).Foreground(chrome_.text).Bold(f).Render(t.label) +
                     on(chipBg).Render("  ") + example;
  // Room for the chevrons and two more columns is kept back before cutting. With w at 31 the chip
  // may take 27, which leaves a gap of 1. A chip of 15 gives a gap of 13, and 15 + 13 + 2 + 1
  // fills the 31 again, which holds the chevrons at the right edge.
  chip = truncateStyled(chip, std::max(w - tui::Width(chev) - 2, 1), chipBg);
  const int gap = std::max(w - tui::Width(chip) - tui::Width(chev) - 1, 1);
  const std::string picker = chip + on(chrome_.baseBg).Width(gap).Render("") +
                             on(chrome_.baseBg).Foreground(f ? chrome_.accent : chrome_.muted).Bold(f).Render(chev) +
                             on(chrome_.baseBg).Render(" ");
  addLine(renderSoftRow("Tag style", f, picker, width_, lw, chrome_));
  addHint(fieldHint(SettingsField::kTagStyle));
  addBlank();
}

void SettingsFormBuilder::addImagesRow() {
  markAnchor(SettingsField::kImages);
  const int lw = formLabelWidth(width_);
  const bool f = focused(SettingsField::kImages);
  addLine(renderSoftRow("Images", f,
                        renderSoftPicker(std::max(width_ - lw - 2, 1), s_.imagesOff ? "Off" : "Auto", f, chrome_),
                        width_, lw, chrome_));
  addHint(fieldHint(SettingsField::kImages));
  const bool plain = chrome_.plainUI;
  // The vt52 theme uses placeholders even on a terminal that can show images, so it is tested
  // ahead of the plain "supported" case. The line reports what the terminal and theme allow and
  // does not change when the setting itself is Off.
  if (s_.imagesSupported && s_.themeName == "vt52")
    addHintMarked("Plain theme: using text placeholders.", plain ? "--" : "○", chrome_.accent);
  else if (s_.imagesSupported)
    addHintMarked("Terminal: inline images supported.", plain ? "OK" : "●", chrome_.successFg);
  else
    addHintMarked("Terminal: inline images unsupported; using text placeholders.", plain ? "ERR" : "●",
                  chrome_.errorFg);
  addBlank();
}

namespace {

// The values index the glyph and word tables in addAITestConnection, so a new state or a new order
// must be carried into all three tables.
enum AiState { aiReady, aiChecking, aiOk, aiFailed };

// The order settles which state wins. A running test hides the result of the one before it, and an
// error outranks a success flag that may still be set.
AiState aiConnectionState(const Settings& s) {
  if (s.aiValidatePending) return aiChecking;
  if (!s.aiTestError.empty()) return aiFailed;
  if (s.aiTestOk) return aiOk;
  return aiReady;
}

}  // namespace

void SettingsFormBuilder::addAITestConnection() {
  markAnchor(SettingsField::kAITest);
  const bool f = focused(SettingsField::kAITest);
  const ManagerChrome& c = chrome_;
  const AiState st = aiConnectionState(s_);
  // These are the colours of an unfocused badge in the ready state; the switch below replaces them
  // for the other cases.
  std::string bg = c.accent, fg = c.accentFg;
  bool bold = true;
  switch (st) {
    case aiChecking: fg = contrastFg(bg); break;
    case aiOk: bg = c.successFg; fg = contrastFg(bg); break;
    case aiFailed: bg = c.errorFg; fg = contrastFg(bg); break;
    case aiReady:
      // Focus recolours the badge in the ready state alone. While checking, or after a result, the
      // badge keeps the state's colour, and focus is passed to the row renderer instead.
      if (f) {
        bg = c.highlight;
        fg = c.highlightFg;
      } else {
        bold = false;
      }
      break;
  }
  const std::string badge = renderFormBadgeStyled("TEST", 7, bg, fg, bold);
  // What remains after the label, the 7-column badge and the space behind it: 61 - 28 - 7 - 1
  // gives 25.
  const int width = std::max(contentWidth_ - labelWidth_ - 7 - 1, 1);
  // Success and failure share the same dot, so colour and word tell them apart; the plain set
  // spells the difference out.
  static constexpr std::string_view glyphs[] = {"○", "◔", "●", "●"};
  static constexpr std::string_view plainGlyphs[] = {"o", "...", "OK", "ERR"};
  static constexpr std::string_view words[] = {"ready", "checking", "ok", "failed"};
  const std::string_view glyph = c.plainUI ? plainGlyphs[st] : glyphs[st];
  std::string gc = c.muted, wc = c.muted;
  bool gbold = false;
  switch (st) {
    case aiChecking: gc = c.accent; gbold = true; break;
    case aiOk: gc = c.successFg; wc = c.text; gbold = true; break;
    case aiFailed: gc = c.errorFg; wc = c.errorFg; gbold = true; break;
    case aiReady: if (f) gc = wc = c.text; break;
  }
  std::string status = on(c.baseBg).Foreground(gc).Bold(gbold).Render(glyph);
  const int gw = tui::Width(glyph);
  // The word is dropped when the glyph alone fills the space. Otherwise it is cut to what remains
  // after the glyph and one blank.
  if (gw < width)
    status += on(c.baseBg).Render(" ") +
              on(c.baseBg).Foreground(wc).Render(truncate(words[st], std::max(width - gw - 1, 1)));
  addLine(renderFormControlRow(badge + on(c.baseBg).Render(" ") + status, contentWidth_, f, c));
  addBlank();
  // Tests the error text and not the state, so a message that is still stored stays visible while
  // a new test runs. The row above has space for the word "failed" alone, which is why the full
  // text gets lines of its own.
  if (!s_.aiTestError.empty()) {
    addHintMarked(outsideText(s_.aiTestError), c.plainUI ? "ERR" : "●", c.errorFg);
    addBlank();
  }
}

// ---- Section contents ----

namespace {

// The order of the calls is the order on screen. The option lists are indexed without a check, so
// layoutDensityIdx, paneCornersIdx and dateFormatIdx must be valid positions before the page is
// drawn.
void displaySection(const Settings& s, SettingsFormBuilder& b) {
  b.addGroup("Appearance");
  b.addThemeSelector();
  b.addSelector("Layout density", SettingsField::kDensity, densityOptions()[s.layoutDensityIdx].label);
  b.addSelector("Pane corners", SettingsField::kPaneCorners, paneCornerOptions()[s.paneCornersIdx].label);
  b.addToggle("Icons", s.icons, SettingsField::kIcons);
  b.addToggle("Pane header bars", s.showPaneHeaders, SettingsField::kPaneHeaders);
  b.addToggle("Needs You in sidebar", s.showNeedsYou, SettingsField::kNeedsYou);
  b.addToggle("Waiting on Them in sidebar", s.showWaiting, SettingsField::kWaiting);
  b.addSelector("Dates", SettingsField::kDates, dateFormatOptions()[s.dateFormatIdx].label);
  b.addToggle("Focus line", s.focusLine, SettingsField::kFocusLine);
  b.addToggle("Modal drop shadow", s.shadow, SettingsField::kShadow);
  b.addToggle("Transparent background", s.transparent, SettingsField::kTransparent);
  b.addToggle("Support reminder", s.supportReminder, SettingsField::kSupportReminder);
  b.addGroup("Message tags");
  b.addTagStyleSelector();
  b.addToggle("Show tags in message header", s.showMessageTagsInHeader, SettingsField::kTagsInHeader);
  b.addAction("Tag colors", "unset colors follow the theme", SettingsField::kTagColors);
  b.addAction("Tag names and colors", "rename discovered tags and choose their colors by account", SettingsField::kTagNames);
  // These inputs exist only while a retro theme is selected. With another theme they get no
  // anchors, so they cannot steer the scrolling.
  if (retroThemeSelected(s)) {
    b.addGroup("Terminal colors");
    b.addInput("VT background (#rrggbb)", SettingsField::kRetroBg, s.retroBgInput);
    b.addInput("VT foreground (#rrggbb)", SettingsField::kRetroFg, s.retroFgInput);
    b.addInput("VT accent (#rrggbb)", SettingsField::kRetroAccent, s.retroAccentInput);
  }
  b.addGroup("Message list");
  b.addToggle("Show sender", s.showSender, SettingsField::kShowSender);
  b.addToggle("Threaded conversations", s.threadedConversations, SettingsField::kThreaded);
  b.addToggle("Default to unread only", s.defaultUnreadOnly, SettingsField::kDefaultUnreadOnly);
  b.addToggle("Unread first", s.unreadFirst, SettingsField::kUnreadFirst);
  b.addToggle("Starred first", s.starredFirst, SettingsField::kStarredFirst);
  b.addGroup("Reading");
  b.addInput("Reading width (columns)", SettingsField::kReadingWidth, s.readingWidthInput);
  b.addToggle("Show email headers", s.showHeaders, SettingsField::kShowHeaders);
  b.addToggle("Mark read on open", s.markReadOnOpen, SettingsField::kMarkReadOnOpen);
  b.addToggle("Mark read on focus", s.markReadOnFocus, SettingsField::kMarkReadOnFocus);
  b.addToggle("Actionable article links", s.actionableLinks, SettingsField::kActionableLinks);
  b.addToggle("Filter links from articles", s.filterLinks, SettingsField::kFilterLinks);
  b.addImagesRow();
  b.addGroup("Behavior");
  b.addInput("Browser command", SettingsField::kBrowser, s.browserInput);
  b.addToggle("Confirm before quitting", s.confirmQuit, SettingsField::kConfirmQuit);
  b.addToggle("Desktop notifications", s.notifications, SettingsField::kNotifications);
  b.addToggle("Mouse support", s.mouseSupport, SettingsField::kMouseSupport);
}

std::string picker(const SettingsFormBuilder& b, SettingsField field, std::string_view value, int cap, const ManagerChrome& c) {
  // At least 12 columns but no more than cap. A content width of 61 with a label of 28 leaves 31,
  // which a cap of 18 cuts to 18, so these pickers stay compact in a wide pane.
  const int w = std::min(std::max(b.contentWidth() - b.labelWidth() - 2, 12), cap);
  return renderSoftPicker(w, value, b.focused(field), c);
}

void editorSection(const Settings& s, SettingsFormBuilder& b, const ManagerChrome& c) {
  b.addGroup("Compose");
  b.addToggle("Vim keys in compose", s.composeVim, SettingsField::kComposeVim);
  b.addToggle("Wrap at word boundaries", s.composeWordWrap, SettingsField::kComposeWordWrap);
  b.addHint("Wraps compose text between words instead of mid-word. Display only; your message text is not changed.");
  b.addToggle("Advanced regex search", s.composeSearchRegex, SettingsField::kComposeRegex);
  b.addHint("Shows an optional Regex toggle in compose Find. Searches stay literal until you enable it in the search "
            "bar.");
  b.addToggle("Spell check in compose (F7)", s.composeSpell, SettingsField::kComposeSpell);
  b.addControl("Spell check language", SettingsField::kSpellLang,
               picker(b, SettingsField::kSpellLang, settingsSpellLanguages()[s.spellLangIdx].label, 18, c));
  b.addAction("Personal dictionary", "view, add, or remove words you taught spell check", SettingsField::kDictionary);
  b.addInput("Send delay (seconds)", SettingsField::kSendDelay, s.sendDelayInput);
  b.addInput("Maximum send attempts", SettingsField::kSendMaxAttempts, s.sendMaxAttemptsInput);
}

void cliSection(const Settings& s, SettingsFormBuilder& b) {
  b.addGroup("Interactive CLI");
  b.addToggle("Quit after send or draft", s.cliQuitAfterSend, SettingsField::kCLIQuitAfterSend);
  b.addToggle("Skip review step", s.cliSkipReview, SettingsField::kCLISkipReview);
  b.addToggle("Include signature by default", s.cliSignature, SettingsField::kCLISignature);
  // A second blank row after the last toggle sets the note apart, since it speaks for the whole
  // group.
  b.addBlank();
  b.addHint("Applies to the interactive larkpost cli menu and wizard only. Scripted commands, --json, and agent runs "
            "ignore these.");
}

// The text is padded to 20 columns inside a field of 22, which leaves a gap before the badge that
// follows it.
std::string renderFieldLabel(std::string_view label, bool focused, const ManagerChrome& c) {
  return (focused ? c.sectionLabelActive : c.sectionLabel).Width(22).Render(padRight(label, 20));
}

void updatesSection(const Settings& s, SettingsFormBuilder& b, int width, const ManagerChrome& c) {
  const auto& u = s.update;
  b.addGroup("Updates");
  b.addValue("Current version", u.currentVersion);
  b.addToggle("Check on startup", s.updateCheckOnStartup, SettingsField::kCheckOnStartup);
  // Zero stands for "not checked yet", so the row is left out; converting it would show a time
  // counted from 1970.
  if (u.lastChecked != 0)
    b.addValue("Last checked", relativeTime(Clock::from_time_t(static_cast<std::time_t>(u.lastChecked)), Clock::now()));
  b.addAction("Check now", "", SettingsField::kCheckNow);
  b.addValue("Latest version", u.latestVersion);
  // A default-made time point means that no publishing date is known.
  if (u.publishedAt != TimePoint{}) b.addValue("Published", publishedDate(u.publishedAt));
  b.addValue("Status", statusLabel(u));
  if (!TrimSpace(u.summary).empty()) {
    // Wraps two columns short of the content width because each piece gets a two-space indent: 61
    // columns leave 59 for text.
    for (const auto& piece : wrapShellCommand(outsideText(u.summary), std::max(b.contentWidth() - 2, 1)))
      b.addLine(on(c.baseBg).Foreground(c.muted).Width(b.contentWidth()).Render("  " + piece));
    b.addBlank();
  }
  // The two actions have separate conditions, so one can show without the other. Rows left out
  // here have no anchor, so the fields that can take focus should follow the same two functions.
  if (updateNowActionVisible(s)) b.addAction("Update now", "Update now", SettingsField::kUpdateNow);
  if (updateInstallActionsVisible(s)) b.addAction("Ignore", "", SettingsField::kIgnoreUpdate);
  if (!u.manualCommand.empty()) {
    // This row is built by hand because its control is a box of several rows under the label. The
    // anchor points at the label line, so focus scrolls to the heading of the box.
    b.markAnchor(SettingsField::kManualCommand);
    const bool f = b.focused(SettingsField::kManualCommand);
    b.addLine(renderFieldLabel("Copy Command", f, c) + renderFormBadge("COPY", f, c));
    const std::string box = renderShellCommandBox(std::max(width - 5, 1), u.manualCommand, f, c);
    // The box arrives as one block and is split so that each of its rows counts as a line; the
    // anchor of the restart row below depends on that count.
    for (const auto& l : tui::SplitLines(box)) b.addLine(l);
    b.addHint(fieldHint(SettingsField::kManualCommand));
    b.addBlank();
  }
  if (u.restartable) b.addAction("Restart now", "launch updated Larkpost", SettingsField::kRestartNow);
}

void aiSection(const Settings& s, SettingsFormBuilder& b, const ManagerChrome& c) {
  b.addGroup("Provider credentials");
  b.addControl("Provider", SettingsField::kProvider, picker(b, SettingsField::kProvider, providerOptions()[s.providerIdx].label, 18, c));
  // The cases are positions in providerOptions(), so reordering that list means renumbering them.
  // Providers 1 to 3 share the field kAIKey but each has its own input, so switching provider
  // shows that provider's key and leaves the others untouched. Position 0 adds no rows.
  switch (s.providerIdx) {
    case 1:
      b.addBareInput(SettingsField::kAIKey, s.openaiInput);
      b.addControl("Model", SettingsField::kOpenAIModel, picker(b, SettingsField::kOpenAIModel, openaiModels()[s.openaiModelIdx], 24, c));
      break;
    case 2:
      b.addBareInput(SettingsField::kAIKey, s.claudeInput);
      b.addControl("Model", SettingsField::kClaudeModel, picker(b, SettingsField::kClaudeModel, claudeModels()[s.claudeModelIdx], 24, c));
      break;
    case 3:
      b.addBareInput(SettingsField::kAIKey, s.geminiInput);
      b.addControl("Model", SettingsField::kGeminiModel, picker(b, SettingsField::kGeminiModel, geminiModels()[s.geminiModelIdx], 24, c));
      break;
    case 4:
      b.addInput("Ollama URL", SettingsField::kOllamaURL, s.ollamaURLInput);
      b.addControl("Model", SettingsField::kOllamaModel, picker(b, SettingsField::kOllamaModel, ollamaModels()[s.ollamaModelIdx], 24, c));
      break;
    default: break;
  }
  // The test row is drawn for every provider choice, including the one without credential rows.
  b.addAITestConnection();
  b.addGroup("Summary output");
  b.addBareInput(SettingsField::kSavePath, s.savePathInput);
  b.addControl("Mark read on summarize", SettingsField::kMarkReadOnSummarize,
               renderSoftToggle(s.markReadOnSummarize, b.focused(SettingsField::kMarkReadOnSummarize), c));
}

// Puts a back link above a page that was laid out without the form builder. The page is taken by
// value so that its lines can be moved instead of copied.
SettingsBody prependBackLink(const Settings& s, SettingsBody page, int width, const ManagerChrome& c) {
  SettingsBody out;
  const std::string bg = sectionDetailBg(s, c);
  out.lines.push_back(renderBackLinkRow(s, s.focusedField == SettingsField::kBack, width, c));
  out.lines.push_back(on(bg).Width(std::max(width, 0)).Render(""));
  for (auto& l : page.lines) out.lines.push_back(std::move(l));
  out.anchors[SettingsField::kBack] = 0;
  // The link and the blank row push the page down by two lines, so an anchor at 5 becomes 7. A
  // change in the number of rows added above must be matched here.
  for (auto [f, i] : page.anchors) out.anchors[f] = i + 2;
  return out;
}

}  // namespace

SettingsBody viewSectionBody(const Settings& s, int width, const ManagerChrome& c) {
  // The pages in this first switch bring their own layout and return at once, so the builder
  // below, with its back link, is set up for form pages alone.
  switch (s.activeSection) {
    case SettingsSection::kAbout:
      return prependBackLink(s, c.plainUI ? renderAboutSection(s, width, c) : renderAboutOceanSection(s, width, c),
                             width, c);
    case SettingsSection::kSupport: return renderSupportSection(s, width, c);
    // The changelog has no anchors, since it is scrolled by position and not by field.
    // viewSectionPane renders it directly, so this case serves other callers of the function.
    case SettingsSection::kChangelog: return {renderChangelogSection(s, width, c), {}};
    default: break;
  }
  SettingsFormBuilder b(s, width, c);
  b.addBackLink();
  switch (s.activeSection) {
    case SettingsSection::kDisplay: displaySection(s, b); break;
    case SettingsSection::kEditor: editorSection(s, b, c); break;
    case SettingsSection::kCLI: cliSection(s, b); break;
    case SettingsSection::kUpdates: updatesSection(s, b, width, c); break;
    case SettingsSection::kAI: aiSection(s, b, c); break;
    case SettingsSection::kPlugins:
      // With plugins present this page holds just the back link.
      if (!s.pluginsAvailable) b.addHint("No plugins installed.");
      break;
    case SettingsSection::kAdvanced:
      b.addGroup("Logs");
      b.addAction("View Logs", "review errors and status messages", SettingsField::kViewLogs);
      b.addGroup("Storage");
      b.addInput("Max body size (MiB)", SettingsField::kMaxBody, s.feedMaxBodyInput);
      break;
    default: break;
  }
  // Hands over the finished lines and anchors; the builder is not used after this.
  return b.take();
}

// ---- Changelog ----

namespace {

// Holds the text in a function-local static, which is created on first use and so does not depend
// on the order in which other globals start. Nothing here locks it, so setting and drawing should
// happen on the same thread.
std::string& changelogText() {
  static std::string text;
  return text;
}

}  // namespace

// Replaces the whole text. The renderer parses it anew on each call, so the next draw shows it
// with no cache to clear.
void setChangelogMarkdown(std::string text) { changelogText() = std::move(text); }

// Removes backticks and pairs of asterisks and keeps a single asterisk: "**Fix** `a*b`" becomes
// "Fix a*b". The marks are dropped wherever they stand, without checking that they are balanced.
std::string cleanChangelogInline(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') continue;
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      // Steps over the second asterisk here, and the loop's own increment steps over the first.
      ++i;
      continue;
    }
    out += text[i];
  }
  return TrimSpace(out);
}

// Reads a small part of Markdown line by line: "## " opens a version, "### " a section and "- " a
// bullet. Anything ahead of the first version is skipped, and plain paragraphs are dropped, so an
// introduction in the source does not reach the screen.
std::vector<ChangelogBlock> parseChangelog(std::string_view markdown) {
  std::vector<ChangelogBlock> blocks;
  bool inside = false;
  size_t at = 0;
  // The last line ends at size(), which sets at to size() + 1. That ends the loop even when the
  // line is skipped by the continue below, which passes over the break at the bottom.
  while (at <= markdown.size()) {
    size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(at, end - at);
    // Moved on before the line is examined, so a skipped line cannot be read again.
    at = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // The space is part of the test, so a "### " line does not match here.
    if (line.starts_with("## ")) {
      blocks.push_back({changelogVersion, cleanChangelogInline(line.substr(3))});
      inside = true;
    } else if (!inside || TrimSpace(line).empty()) {
      continue;
    } else if (line.starts_with("### ")) {
      blocks.push_back({changelogSection, cleanChangelogInline(line.substr(4))});
    } else if (line.starts_with("- ")) {
      blocks.push_back({changelogBullet, cleanChangelogInline(line.substr(2))});
    } else if (line.front() == ' ' && !blocks.empty() && blocks.back().kind == changelogBullet) {
      // An indented line continues the bullet above it and is joined with a space. An indented "-
      // " is not a bullet of its own, as the test above wants the dash in the first column; its
      // text, dash included, joins the parent bullet.
      blocks.back().text += " " + cleanChangelogInline(TrimSpace(line));
    }
    if (end == markdown.size()) break;
  }
  std::vector<ChangelogBlock> kept;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // A version directly followed by another version, or by the end, has nothing under it and is
    // dropped, for example a heading opened for changes still to come. A version with just a
    // section heading is kept.
    const bool empty = blocks[i].kind == changelogVersion &&
                       (i + 1 == blocks.size() || blocks[i + 1].kind == changelogVersion);
    if (!empty) kept.push_back(std::move(blocks[i]));
  }
  return kept;
}

// Gives finished rows of equal width, so the length of the result is the count that scrolling
// works with. An empty changelog still gives one row with a message.
std::vector<std::string> renderChangelogSection(const Settings&, int width, const ManagerChrome& c) {
  const int w = std::max(width, 1);
  auto line = [&](std::string_view text, std::string_view fg, bool bold) {
    return padStyled(on(c.baseBg).Foreground(fg).Bold(bold).Render(text), w, c.baseBg);
  };
  const auto blocks = parseChangelog(changelogText());
  if (blocks.empty()) return {line("No changelog is bundled with this build.", c.muted, false)};
  std::vector<std::string> lines;
  for (const auto& b : blocks) {
    switch (b.kind) {
      case changelogVersion:
        // Parts a version from the one above it; the first version gets no blank, so the page does
        // not start with an empty row.
        if (!lines.empty()) lines.push_back(line("", c.text, false));
        lines.push_back(line("  " + b.text, c.accent, true));
        break;
      case changelogSection:
        lines.push_back(line("", c.text, false));
        lines.push_back(line("  " + b.text, c.muted, true));
        break;
      default: {
        // The bullet prefix and the indent of continuation rows are both 6 columns wide, so a
        // width of 61 leaves 55 for text and wrapped rows line up. At a width of 7 or less there
        // is no useful room to wrap in, and the text goes in as one piece.
        const auto pieces = width - 6 > 1 ? wrapShellCommand(b.text, width - 6) : std::vector<std::string>{b.text};
        for (size_t i = 0; i < pieces.size(); ++i)
          lines.push_back(line((i == 0 ? "    • " : "      ") + pieces[i], c.text, false));
      }
    }
  }
  return lines;
}

}  // namespace lp::ui
