// The ABOUT section for the plain theme: everything on black, centred; a
// bordered hero box with the title, an ASCII double helix that turns and,
// from the heart, spreads open round "LOVE IS LOVE"; the backronym, the
// version, a closing note with the heart and the three link buttons.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/utf8.h"
#include "richmail/text.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/settings/info_pages.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

constexpr std::string_view kBlack = "#000000";
constexpr char32_t kRise = U'/', kFall = U'\\', kRung = U'|', kNode = U'o', kCross = U'X', kBand = U'-';

tui::Style onBlack() { return tui::Style().Background(kBlack); }

// Covers frames 8 to 27 inclusive, the stretch where aboutRevealIntensity holds at 1. The helix
// and the heart's colour both switch on this test, so its bounds and the thresholds there have to
// change together.
bool revealBand(bool active, int frame) { return active && frame >= 8 && frame <= 27; }

// Measures the distance round a ring, so a highlight running off the right edge already lights the
// first columns. With width 40 and frame 19 the centre is at 38, and column 1 gets min(37, 3) = 3.
// The modulo needs a positive width, which both callers check first.
int highlightDistance(int width, int column, int frame) {
  const int p = (2 * frame) % width;
  const int d = std::abs(column - p);
  return std::min(d, width - d);
}

}  // namespace

// ---- The helix ----

void setAboutHelixCell(std::vector<std::vector<AboutHelixCell>>& grid, int row, int col, char32_t ch, int priority) {
  // Positions off the grid are dropped silently, so callers need not clip.
  if (row < 0 || row >= static_cast<int>(grid.size())) return;
  auto& line = grid[static_cast<size_t>(row)];
  if (col < 0 || col >= static_cast<int>(line.size())) return;
  auto& cell = line[static_cast<size_t>(col)];
  // Only a strictly higher priority protects a cell. A later write of equal priority wins, while a
  // rung cannot cut through a strand or a letter.
  if (cell.priority > priority) return;
  cell = {ch, priority};
}

// Text longer than the row loses its right end. Spaces are written at the top priority too, so
// they blank whatever lies under them. In a row of 34 cells the 12 runes of "LOVE IS LOVE" start
// at column 11.
void overlayAboutReveal(std::vector<std::vector<AboutHelixCell>>& grid, std::string_view text) {
  if (grid.empty() || grid.front().empty()) return;
  const int row = static_cast<int>(grid.size()) / 2;
  const int rowWidth = static_cast<int>(grid[static_cast<size_t>(row)].size());
  const std::u32string runes = runesOf(text);
  const int count = std::min(static_cast<int>(runes.size()), rowWidth);
  const int start = std::max(0, (rowWidth - count) / 2);
  for (int i = 0; i < count; ++i) setAboutHelixCell(grid, row, start + i, runes[static_cast<size_t>(i)], 4);
}

// Rises from 0.125 at frame 0 to 1 at frame 7, holds, then falls from 1 at frame 28 to 0 at frame
// 40. Past that the quotient is negative, hence the clamp.
double aboutRevealIntensity(bool active, int frame) {
  if (!active) return 0;
  if (frame < 8) return clamp01((frame + 1) * 0.125);
  if (frame >= 28) return clamp01((40 - frame) / 12.0);
  return 1;
}

// Works column by column: two mirrored sine strands go into a priority grid, which is then
// flattened to text without colour codes. A row count other than 3 becomes 5, and the width is at
// least 1.
std::vector<std::string> renderPrideDNA(int width, int rows, int frame, bool revealActive, int revealFrame) {
  const int w = std::max(width, 1);
  const int n = rows == 3 ? 3 : 5;
  std::vector<std::vector<AboutHelixCell>> grid(static_cast<size_t>(n), std::vector<AboutHelixCell>(static_cast<size_t>(w)));
  const double t = aboutRevealIntensity(revealActive, revealFrame);
  const bool band = revealBand(revealActive, revealFrame);
  const double g = (n - 1) / 2.0;
  auto row = [n](double v) { return std::clamp(sceneRound(v), 0, n - 1); };
  for (int i = 0; i < w; ++i) {
    // One full turn spans 16 columns. Adding the frame to the column moves the wave one column
    // left per frame.
    const double e = ((frame + i) % 16) * 2 * std::numbers::pi / 16;
    const double s = std::sin(e);
    const double up = g + g * s, down = g - g * s;
    // As t grows, the first strand is drawn to the top row and the second to the bottom row. With
    // 5 rows and a sine of 1 they sit on rows 4 and 0 at t = 0, meet on row 2 at t = 0.5 and end
    // on rows 0 and 4 at t = 1.
    const int r1 = row(up * (1 - t));
    const int r2 = row(down + (n - 1 - down) * t);
    // The integer division lets the rungs drift at half the speed of the strands, one column every
    // two frames.
    const bool rung = (i + frame / 2) % 4 == 0;
    // Rungs fill only the rows strictly between the strands. They are left out during the band,
    // which keeps the middle row free for the letters.
    if (rung && !band)
      for (int r = std::min(r1, r2) + 1; r < std::max(r1, r2); ++r) setAboutHelixCell(grid, r, i, kRung, 1);
    char32_t g1 = kFall, g2 = kRise;
    if (band) {
      g1 = g2 = kBand;
    } else if (rung) {
      g1 = g2 = kNode;
    } else if (std::cos(e) < 0) {
      // Rows count downwards, so with a negative cosine the first strand's row number shrinks and
      // it climbs to the right, while the second falls.
      g1 = kRise;
      g2 = kFall;
    }
    if (r1 != r2) {
      setAboutHelixCell(grid, r1, i, g1, 2);
      setAboutHelixCell(grid, r2, i, g2, 2);
    } else if ((frame + i) % 8 != 0) {
      // Rounding can merge the strands beside a crossing: with 3 rows, one column past it, 1.38
      // and 0.62 both round to row 1. Such a column gets a plain strand glyph, and the X is kept
      // for phases where the sine is zero.
      setAboutHelixCell(grid, r1, i, g1, 2);
    } else {
      setAboutHelixCell(grid, r1, i, kCross, 3);
    }
  }
  if (band) overlayAboutReveal(grid, "LOVE IS LOVE");
  std::vector<std::string> out;
  for (const auto& line : grid) {
    std::string text;
    // Untouched cells hold 0 and must become spaces, or the row would lose columns.
    for (const auto& c : line) AppendRune(text, c.ch == 0 ? U' ' : c.ch);
    out.push_back(std::move(text));
  }
  return out;
}

// ---- Colours of the moving highlight ----

std::string prideDNAColor(int width, int column, int frame) {
  if (width <= 0) return std::string(prideColors()[0]);
  // Rounded up so that six stripes cover the whole width. At width 40 a stripe is 7 columns, so
  // column 8 at frame 0 takes the second colour.
  const int z = std::max(1, (width + 5) / 6);
  const std::string colour(prideColors()[static_cast<size_t>(((column + frame / 2) / z) % 6)]);
  const int d = highlightDistance(width, column, frame);
  // The lift fades from 0.24 at the centre to 0.06 at distance 3.
  if (d <= 3) return adjustLightness(colour, (1 - 0.25 * d) * 0.24);
  return colour;
}

// With pride set, index and intensity have no effect. Otherwise an index outside 0 to 3 takes the
// nearest end of the table.
std::string aboutDNAColor(int index, int width, int column, int frame, bool pride, double intensity) {
  if (pride) return prideDNAColor(width, column, frame);
  static constexpr std::string_view dna[4] = {"#24163A", "#6D4AA2", "#B79AF4", "#E2D6FF"};
  const std::string base(dna[std::clamp(index, 0, 3)]);
  if (width > 0) {
    const int d = highlightDistance(width, column, frame);
    // Above 0.7 intensity the brightest part widens from one column to three. Beyond it the lift
    // tapers: intensity 1 at distance 2 gives 0.3 * 0.5 = 0.15.
    if (d == 0 || (intensity > 0.7 && d <= 1)) return "#F7F1FF";
    if (d <= 3) return adjustLightness(base, (intensity * 0.12 + 0.18) * (1 - 0.25 * d));
  }
  return base;
}

// ---- The hero box ----

std::string aboutCenterText(std::string_view text, int width) {
  const std::u32string runes = runesOf(text);
  const int n = static_cast<int>(runes.size());
  std::string out;
  if (n < width) {
    const int before = (width - n) / 2;
    out.append(static_cast<size_t>(before), ' ');
    out += text;
    out.append(static_cast<size_t>(width - n - before), ' ');
    return out;
  }
  // Reached only when the text has at least width runes, so the index stays in range. A negative
  // width gives an empty string.
  for (int i = 0; i < std::max(width, 0); ++i) AppendRune(out, runes[static_cast<size_t>(i)]);
  return out;
}

// Kind 0 uses its colour as it stands, whatever bg is; the other kinds adapt it to bg through
// readableText.
std::string aboutHeroTextForeground(std::string_view bg, int kind, char32_t rune) {
  if (rune == U' ') return readableText("#b3b1ad", bg, 4.5);
  if (kind == 0) return "#84c5d4";
  return readableText("#84c5d4", bg, 3.5);
}

std::string renderAboutHeroCell(char32_t rune, std::string_view bg, std::string_view fg, bool bold) {
  return tui::Style().Background(bg).Foreground(fg).Bold(bold).Render(EncodeRune(rune));
}

// Renders rune by rune because spaces take their own colour and are never bold.
std::string renderAboutHeroTextLine(std::string_view text, int width, int kind, bool bold) {
  std::string out;
  int i = 0;
  for (char32_t r : runesOf(text)) {
    if (i++ >= width) break;
    out += renderAboutHeroCell(r, kBlack, aboutHeroTextForeground(kBlack, kind, r), bold && r != U' ');
  }
  return out;
}

std::string renderAboutHero(const Settings& s, int width) {
  const int W = std::max(1, width);
  const int box = std::max(1, W - 4);
  const int inner = std::max(1, box - 2);
  // Five helix rows need an inner width of 32, which means a page width of at least 38. A
  // detailHeight of 0 or less counts as no height limit.
  const int helixRows = inner >= 32 && (s.detailHeight <= 0 || s.detailHeight >= 23) ? 5 : 3;
  std::vector<std::string> content;
  content.push_back(renderAboutHeroTextLine(aboutCenterText("LARKPOST", inner), inner, 0, true));
  for (auto& r : renderPrideDNA(inner, helixRows, s.aboutGradientFrame, s.aboutRevealActive, s.aboutRevealFrame))
    content.push_back(std::move(r));
  content.push_back(renderAboutHeroTextLine(aboutCenterText("your mail, your rules", inner), inner, 1, false));
  std::string joined;
  for (size_t i = 0; i < content.size(); ++i) joined += (i ? "\n" : "") + content[i];
  const std::string framed = onBlack()
                                 .Width(box)
                                 .Border(tui::ASCIIBorder())
                                 .BorderForeground("#143a4a")
                                 .BorderBackground(kBlack)
                                 .Padding(0, 1)
                                 .Render(joined);
  return onBlack().Width(W).Align(tui::Center).Render(framed);
}

// ---- Closing note and links ----

std::string renderAboutClosingNote(const Settings& s, int width, const ManagerChrome&) {
  const int R = std::max(1, width);
  const bool focused = s.focusedField == SettingsField::kAboutHeart;
  const std::string thanks = onBlack()
                                 .Foreground("#ffffff")
                                 .Italic(true)
                                 .Width(R)
                                 .Align(tui::Center)
                                 .Render("Thanks for taking a look " + std::string(kPlainMakerSignature));
  // All three forms are four cells wide, so the centred heart does not shift when its state
  // changes.
  const std::string heart = s.aboutRevealActive ? "*<3*" : focused ? ".<3." : " <3 ";
  std::string colour = "#e64553";
  // The band takes precedence over focus. With focus alone the intensity is 0, which gives the
  // narrower, weaker highlight.
  if (revealBand(s.aboutRevealActive, s.aboutRevealFrame))
    colour = prideDNAColor(R, width / 2, s.aboutGradientFrame);
  else if (focused || s.aboutRevealActive)
    colour = aboutDNAColor(3, R, width / 2, s.aboutGradientFrame, false,
                           aboutRevealIntensity(s.aboutRevealActive, s.aboutRevealFrame));
  const std::string heartLine =
      onBlack().Render(onBlack().Foreground(colour).Bold(focused).Width(R).Align(tui::Center).Render(heart));
  // The heart has to stay last, since renderAboutSection takes the final line of this block as its
  // anchor.
  const std::string note = tui::JoinVertical(tui::Left, {thanks, onBlack().Width(R).Render(""), heartLine});
  return onBlack().PaddingTop(1).Render(note);
}

std::string renderAboutLinks(const Settings& s, int width, const ManagerChrome& c) {
  const int W = std::max(1, width);
  const std::string support =
      renderSettingsLinkButton("Support Larkpost", 16, s.focusedField == SettingsField::kAboutSupport, kBlack, c);
  const std::string repo = renderSettingsLinkButton("Repository", 14, s.focusedField == SettingsField::kRepository, kBlack, c);
  const std::string issues = renderSettingsLinkButton("Issues", 14, s.focusedField == SettingsField::kIssues, kBlack, c);
  // Takes its height from a rendered button so that black fills the gap on every line.
  const std::string spacer = onBlack().Width(2).Height(tui::Height(repo)).Render("");
  const std::string row = tui::JoinHorizontal(tui::Center, {support, spacer, repo, spacer, issues});
  const tui::Style centred = onBlack().Width(W).Align(tui::Center);
  // Compares the measured width of the finished row; when it does not fit, the support button
  // moves above the other two.
  if (W < tui::Width(row)) {
    const std::string pair = tui::JoinHorizontal(tui::Center, {repo, spacer, issues});
    return tui::JoinVertical(tui::Left,
                             {centred.Render(support), onBlack().Width(W).Render(""), centred.Render(pair)});
  }
  return centred.Render(row);
}

SettingsBody renderAboutSection(const Settings& s, int width, const ManagerChrome& c) {
  const int W = std::max(1, width);
  const tui::Style page = onBlack().Width(std::max(width, 0));
  const std::string blank = page.Render("");
  SettingsBody body;
  auto& lines = body.lines;
  auto addBlock = [&](std::string_view block) {
    for (auto& l : richmail::splitLinesOwned(page.Render(block))) lines.push_back(std::move(l));
  };

  addBlock(renderAboutHero(s, W));
  lines.push_back(blank);
  // Remembers the spot below the hero box where spare lines are inserted later.
  const size_t insertAt = lines.size();
  const tui::Style quiet = onBlack().Foreground(c.muted).Width(W).Align(tui::Center);
  lines.push_back(quiet.Italic(true).Render("local archive reading kit"));
  lines.push_back(blank);
  lines.push_back(quiet.Render(s.update.currentVersion));
  lines.push_back(blank);
  addBlock(renderAboutClosingNote(s, W, c));
  int heartRow = static_cast<int>(lines.size()) - 1;
  lines.push_back(blank);

  // Rendered ahead of the spacing because the number of link lines decides how much room is left.
  const std::vector<std::string> links = richmail::splitLinesOwned(page.Render(renderAboutLinks(s, W, c)));
  const int F = s.detailHeight;
  const int L = static_cast<int>(links.size());
  if (F >= 3) {
    // Two lines of the height stay unused. With F = 40, 25 lines so far and 3 link lines, spare is
    // 10: three blanks go below the hero, seven more above the links, and the page ends at 38
    // lines.
    const int spare = F - static_cast<int>(lines.size()) - L - 2;
    if (spare > 0) {
      const int n = std::min(spare, 3);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), static_cast<size_t>(n), blank);
      // The blanks went in above the heart, so its recorded row moves down by as many.
      heartRow += n;
    }
    while (static_cast<int>(lines.size()) + L < F - 2) lines.push_back(blank);
  }
  // Taken only after the filling, when the links' position is final.
  const int linksRow = static_cast<int>(lines.size());
  for (const auto& l : links) lines.push_back(l);
  body.anchors[SettingsField::kAboutHeart] = heartRow;
  body.anchors[SettingsField::kAboutSupport] = linksRow;
  body.anchors[SettingsField::kRepository] = linksRow;
  body.anchors[SettingsField::kIssues] = linksRow;
  return body;
}

}  // namespace lp::ui
