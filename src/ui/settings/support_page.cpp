// The SUPPORT section: the cafe scene, or for the plain theme the support
// form inside a dotted frame round which a runner "C" chases a cup "[_]".
#include <algorithm>
#include <utility>

#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/form_render.h"
#include "ui/panels/shell_command.h"
#include "ui/panels/text.h"
#include "ui/settings/info_pages.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

tui::Style onBackground(std::string_view bg) { return tui::Style().Background(bg); }

// The frame keeps this many columns on each side, room for the cup.
constexpr std::string_view kCupSprite = "[_]";
constexpr std::string_view kRunner = "C";
// The margin must hold the three-column cup, because on the side rows a sprite replaces the whole
// margin.
int frameMargin() { return std::max(2, tui::Width(kCupSprite)); }

// Falls back to the accent when the theme sets no error colour.
std::string alertColour(const ManagerChrome& c) { return c.errorFg.empty() ? c.accent : c.errorFg; }

}  // namespace

const std::array<std::string_view, 6>& prideColors() {
  static constexpr std::array<std::string_view, 6> colours{"#E40303", "#FF8C00", "#FFED00",
                                                           "#008026", "#004DFF", "#750787"};
  return colours;
}

// Focus swaps the roles of the colours: the accent becomes the fill, and the label gets a colour
// that readableText derives from it. A width below 1 is raised to 1, and a label too long for the
// width is cut.
std::string renderSettingsLinkButton(std::string_view label, int width, bool focused, std::string_view bg,
                                     const ManagerChrome& c) {
  const int w = std::max(width, 1);
  tui::Style st = tui::Style()
                      .Border(c.plainUI ? tui::ASCIIBorder() : tui::RoundedBorder())
                      .BorderForeground(c.accent)
                      .BorderBackground(bg)
                      .Width(w)
                      .Align(tui::Center);
  if (focused)
    st = st.Background(c.accent).Foreground(readableText(c.accent, c.accent, 4.5)).Bold(true);
  else
    st = st.Background(bg).Foreground(c.accent);
  return st.Render(truncate(label, w));
}

// ---- The plain form ----

void SettingsFormBuilder::addSupportCentered(std::string_view text, std::string_view colour, bool bold) {
  // Empty text adds no line at all, not even a blank one, so a link without an address takes up no
  // row.
  if (text.empty()) return;
  const tui::Style st = onBackground(chrome_.baseBg).Foreground(colour).Bold(bold).Width(contentWidth_).Align(tui::Center);
  for (const auto& l : wrapShellCommand(text, contentWidth_)) addLine(st.Render(l));
}

// Adds the rows in order and returns the indexes of the lines after which padding may go. An index
// can occur twice, when nothing was added between two gap() calls, so the caller has to add up the
// padding rather than assign it. One link gives seven gaps.
std::vector<int> SettingsFormBuilder::addSupportSection() {
  std::vector<int> gaps;
  auto gap = [&] { gaps.push_back(lineCount() - 1); };
  const ManagerChrome& c = chrome_;
  addSupportCentered("Support Larkpost", c.accent, true);
  gap();
  addSupportCentered("Larkpost is free and open source.", c.text, false);
  gap();
  addSupportCentered("If it makes email a little better for you,", c.muted, false);
  addSupportCentered("you can support continued development.", c.muted, false);
  gap();
  const auto& links = supportLinks();
  for (int i = 0; i < static_cast<int>(links.size()); ++i) {
    const auto& link = links[i];
    std::string heading = link.label;
    if (!link.icon.empty() && !themeUsesASCII(s_.themeName)) heading = link.icon + " " + heading;
    addSupportCentered(heading, c.accent, true);
    gap();
    // Both anchors are set before the button lines are added, while lineCount() is still the index
    // of the first of them. The copy button's offset is 0 when the buttons share a row.
    markAnchor(supportOpenField(i));
    auto [buttons, offset] = renderSupportButtons(s_, link, i, width_, c);
    setAnchor(supportCopyField(i), lineCount() + offset);
    // The rendered block is split so that each entry is one terminal line, which the frame needs
    // because it puts one entry between its borders per row.
    for (auto piece : tui::SplitLines(buttons)) addLine(piece);
    gap();
    addSupportCentered(link.address, c.muted, false);
    gap();
  }
  addLine(renderSupportThanks(contentWidth_, c));
  gap();
  addLine(renderSupportHeart(contentWidth_, c));
  addBlank();
  return gaps;
}

// Returns the rendered buttons and the line within them at which the copy button starts. They sit
// side by side if the joined row fits; otherwise they are stacked with a blank line between, so
// three-line buttons put the second at offset 4. Under 4 columns a plain text stands in for both.
std::pair<std::string, int> renderSupportButtons(const Settings& s, const SupportLink&, int index, int width,
                                                 const ManagerChrome& c) {
  if (width < 4) return {truncate("Open / Copy", width), 0};
  const int b = width - 2;
  const std::string open = renderSettingsLinkButton("Buy me a coffee", std::min(b, 18),
                                                    s.focusedField == supportOpenField(index), c.baseBg, c);
  const std::string copy =
      renderSettingsLinkButton("Copy link", std::min(b, 11), s.focusedField == supportCopyField(index), c.baseBg, c);
  const std::string spacer = onBackground(c.baseBg).Width(2).Height(tui::Height(open)).Render("");
  const std::string row = tui::JoinHorizontal(tui::Center, {open, spacer, copy});
  const tui::Style centred = onBackground(c.baseBg).Width(width).Align(tui::Center);
  if (tui::Width(row) <= width) return {centred.Render(row), 0};
  const std::string stacked =
      tui::JoinVertical(tui::Left, {centred.Render(open), onBackground(c.baseBg).Width(width).Render(""), centred.Render(copy)});
  return {stacked, tui::Height(open) + 1};
}

std::string renderSupportThanks(int width, const ManagerChrome& c) {
  const std::string signature(c.plainUI ? kPlainMakerSignature : kMakerSignature);
  std::string text = "Thank you for supporting Larkpost " + signature;
  // The short wording is tried before any cutting, so the signature survives at more widths.
  if (width < tui::Width(text)) text = "Thanks " + signature;
  return onBackground(c.baseBg).Foreground(c.muted).Width(std::max(width, 0)).Align(tui::Center).Render(truncate(text, width));
}

std::string renderSupportHeart(int width, const ManagerChrome& c) {
  return onBackground(c.baseBg).Foreground(alertColour(c)).Width(std::max(width, 0)).Align(tui::Center).Render("<3");
}

// ---- The frame ----

std::pair<int, int> supportBorderPointAt(int position, int width, int rows, int margin) {
  const int c = width - margin;
  const int period = 2 * (rows + c - 1);
  if (period <= 0) return {0, 0};
  int p = position % period;
  // C++ keeps the sign of the dividend in a remainder, so a negative position is moved up into the
  // period here.
  if (p < 0) p += period;
  if (p <= c) return {0, p};
  if (p <= rows + c - 2) return {p - c, c};
  if (p <= rows + 2 * c - 1) return {rows - 1, rows + 2 * c - 1 - p};
  return {2 * rows + 2 * c - 2 - p, 0};
}

namespace {

struct FrameSprite {
  int col = 0;
  std::string glyph;
};

}  // namespace

// Draws one finished row of the frame, working out both sprites from the pulse frame each time.
// The cup runs at most 8 steps ahead of the runner, or a third of the way round on a very small
// frame. fill must be one column wide, since it is repeated once per column.
std::string renderSupportFrameRow(const Settings& s, int width, int rows, int margin, int row, std::string_view text,
                                  std::string_view fill, const ManagerChrome& chrome) {
  const std::string& surface = chrome.baseBg;
  const tui::Style dot = onBackground(surface).Foreground(readableText("#ffffff", surface, 3));
  const tui::Style runner = onBackground(surface).Foreground(accentReadableOn("#f2cf45", surface, 3));
  const tui::Style plain = onBackground(surface);
  const int c = width - margin;
  const int period = 2 * (rows + c - 1);
  const int u = period > 0 ? s.supportPulseFrame % period : 0;
  const auto runnerAt = supportBorderPointAt(u, width, rows, margin);
  const auto cupAt = supportBorderPointAt(period > 0 ? (u + std::min(period / 3, 8)) % period : 0, width, rows, margin);
  std::vector<FrameSprite> sprites;
  if (runnerAt.first == row) sprites.push_back({runnerAt.second, runner.Render(kRunner)});
  if (cupAt.first == row) sprites.push_back({cupAt.second, plain.Render(kCupSprite)});

  if (row == 0 || row == rows - 1) {
    // At most the runner and the cup; the runner first when they share a column.
    if (sprites.size() == 2 && sprites[1].col < sprites[0].col) std::swap(sprites[0], sprites[1]);
    std::string out;
    int x = 0;
    auto dots = [&](int upTo) {
      std::string run;
      for (; x < upTo; ++x) run += fill;
      if (!run.empty()) out += dot.Render(run);
    };
    for (const auto& sp : sprites) {
      // A sprite that starts inside the one just written is dropped, which keeps the row at its
      // proper width.
      if (sp.col < x) continue;
      dots(sp.col);
      out += sp.glyph;
      x = sp.col + tui::Width(sp.glyph);
    }
    dots(width);
    return out;
  }
  // The side margins are a dot and blanks, the dot on the outer edge. A sprite on this row
  // replaces its whole margin, dot included, so the row's width stays the same.
  const std::string gap(static_cast<size_t>(std::max(margin - 1, 0)), ' ');
  std::string left = dot.Render(fill) + plain.Render(gap);
  std::string right = plain.Render(gap) + dot.Render(fill);
  for (const auto& sp : sprites) {
    if (sp.col == 0)
      left = padStyled(sp.glyph, margin, surface);
    else
      right = padStyled(sp.glyph, margin, surface);
  }
  return left + padStyled(text, std::max(width - 2 * margin, 0), surface) + right;
}

SettingsBody renderSupportSection(const Settings& s, int width, const ManagerChrome& c) {
  if (!c.plainUI && !themeUsesASCII(s.themeName)) return renderSupportCafeSection(s, width, c);
  const int m = frameMargin();
  // With a margin of 3 the frame needs at least 14 columns; below that the form is shown bare,
  // without padding.
  if (width < 2 * m + 8) {
    SettingsFormBuilder b(s, width, c);
    b.addSupportSection();
    return b.take();
  }
  SettingsFormBuilder b(s, width - 2 * m, c);
  const std::vector<int> gaps = b.addSupportSection();
  // This refers to the body inside b, so b must not be emptied with take() while form is in use.
  const SettingsBody& form = b.body();
  const int n = static_cast<int>(form.lines.size());

  // Spread the room the pane has to spare over the gaps, earlier gaps first.
  std::vector<int> padAfter(static_cast<size_t>(n), 0);
  // The 2 are the frame's top and bottom rows. With 16 spare rows and 7 gaps, each gap gets 2 and
  // the first two get one more: 14 + 2 = 16. An unset or too small height gives no padding.
  const int extra = std::max(0, std::max(0, s.detailHeight) - n - 2);
  if (!gaps.empty()) {
    const int each = extra / static_cast<int>(gaps.size());
    const int rest = extra % static_cast<int>(gaps.size());
    for (size_t i = 0; i < gaps.size(); ++i)
      if (gaps[i] >= 0 && gaps[i] < n) padAfter[gaps[i]] += each + (static_cast<int>(i) < rest ? 1 : 0);
  }
  std::vector<std::string> content;
  for (int i = 0; i < n; ++i) {
    content.push_back(form.lines[i]);
    for (int k = 0; k < padAfter[i]; ++k) content.push_back(b.blankLine());
  }

  SettingsBody out;
  const int rows = static_cast<int>(content.size()) + 2;
  for (int r = 0; r < rows; ++r) {
    const std::string_view text = r >= 1 && r <= rows - 2 ? std::string_view(content[r - 1]) : std::string_view();
    out.lines.push_back(renderSupportFrameRow(s, width, rows, m, r, text, ".", c));
  }
  for (auto [field, line] : form.anchors) {
    int shift = 0;
    for (int i = 0; i < std::min(line, n); ++i) shift += padAfter[i];
    out.anchors[field] = line + shift + 1;
  }
  return out;
}

}  // namespace lp::ui
