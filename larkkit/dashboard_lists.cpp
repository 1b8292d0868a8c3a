// Headlines, tasks, notes, repository activity and markets widgets.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"
#include "larkkit/dashboard_models.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/soft_panel.h"
#include "tui/style/text.h"

namespace larkkit {

using namespace internal;

namespace {

// Splits at ASCII blanks; runs of blanks and blanks at either end yield no empty words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (lp::IsSpaceASCII(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it must be cleared before the next word is
      // gathered.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Word wrap at blanks and after hyphens; a word is never broken, so a word
// longer than the width keeps a line of its own at its whole length.
std::vector<std::string> wordWrap(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  for (const auto& word : words(text)) {
    // The pieces of a word: each ends after a hyphen (the last may not).
    std::vector<std::string> pieces;
    // Cutting after each hyphen keeps the hyphen with the text before it: "well-known" becomes
    // "well-" and "known".
    std::string p;
    for (char c : word) {
      p += c;
      if (c == '-') {
        pieces.push_back(std::move(p));
        p.clear();
      }
    }
    if (!p.empty()) pieces.push_back(std::move(p));
    for (size_t i = 0; i < pieces.size(); ++i) {
      // A blank goes before the first piece of a word alone, so hyphenated pieces on one line join
      // up again unchanged.
      const std::string joint = i == 0 && !line.empty() ? " " : "";
      // At width 10, "well-" plus "known" is exactly 10 and stays together; " fact" would make 15
      // and starts a new line, without its blank. The test for an empty line lets an overlong
      // piece through without first emitting a blank line.
      if (!line.empty() && tui::Width(line) + tui::Width(joint) + tui::Width(pieces[i]) > width) {
        lines.push_back(std::move(line));
        line.clear();
        line = pieces[i];
      } else {
        line += joint + pieces[i];
      }
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// One screen row of the headline list. Story indexes the stories vector, or is -1 for the blank
// row between stories; Source is empty on rows that continue a title.
struct HeadlineRow {
  int Story = -1;
  std::string Source;
  std::string Text;
};

// Lays out the rows without any styling, so RenderHeadlinesRows can paint them and map them back
// to stories from the same plan.
std::vector<HeadlineRow> headlinePlan(const std::vector<Headline>& stories, int width, bool detail) {
  const size_t limit = detail ? 12 : 6;
  std::vector<HeadlineRow> rows;
  for (size_t i = 0; i < stories.size() && i < limit; ++i) {
    const auto& h = stories[i];
    const int idx = static_cast<int>(i);
    if (i > 0) rows.push_back({-1, "", ""});
    std::string label = cleanLine(h.Source);
    if (label.empty()) label = "news";
    const std::string age = cleanLine(h.Age);
    if (!age.empty()) label += " · " + age;
    const std::string title = cleanLine(h.Title);
    // The 2 is the gap painted between label and title. At width 40 a label 9 wide leaves 29 for
    // the title; at width 18 it leaves 7, under the minimum of 8, and the label gets a row of its
    // own.
    const int room = width - tui::Width(label) - 2;
    if (room >= 8) {
      // The title's first row has just the room beside the label, while the remaining words wrap
      // at the full width underneath.
      auto [first, rest] = wrapFirst(title, room);
      rows.push_back({idx, label, first});
      if (!rest.empty())
        for (auto& l : wordWrap(rest, width)) rows.push_back({idx, "", std::move(l)});
    } else {
      rows.push_back({idx, label, ""});
      auto lines = wordWrap(title, width);
      // An empty title still yields one row, so the label is followed by a text row in this layout
      // too.
      if (lines.empty()) lines.emplace_back();
      for (auto& l : lines) rows.push_back({idx, "", std::move(l)});
    }
  }
  return rows;
}

}  // namespace

namespace internal {

// Takes as many whole words as fit and returns the others joined by single blanks. The first word
// is taken whatever its width, so the first part can exceed width; hyphens are no break points
// here, unlike in wordWrap.
std::pair<std::string, std::string> wrapFirst(std::string_view text, int width) {
  const auto ws = words(text);
  if (ws.empty()) return {"", ""};
  std::string line = ws[0];
  size_t i = 1;
  for (; i < ws.size(); ++i) {
    if (tui::Width(line) + 1 + tui::Width(ws[i]) > width) break;
    line += " " + ws[i];
  }
  std::string rest;
  for (size_t k = i; k < ws.size(); ++k) rest += (k > i ? " " : "") + ws[k];
  return {line, rest};
}

// Keeps the start and end of the text, where w = 10 gives 4 code points, "…" and 5 more:
// "feature/login-page" becomes "feat…-page". A w of 0 or less means no limit.
std::string elideMiddle(std::string_view text, int w) {
  if (w <= 0 || tui::Width(text) <= w) return std::string(text);
  if (w < 4) return tui::Truncate(text, w);
  std::vector<std::string> cps;
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = lp::DecodeRune(text.substr(i));
    (void)cp;
    // Advancing by at least one byte guarantees that the loop ends whatever length the decoder
    // reports.
    n = std::max<size_t>(n, 1);
    cps.emplace_back(text.substr(i, n));
    i += n;
  }
  // The head gets the smaller half when w - 1 is odd, so the end of the text keeps the extra code
  // point.
  const size_t h = static_cast<size_t>((w - 1) / 2);
  const size_t tail = static_cast<size_t>(w) - h - 1;
  // Widths were compared above, but the cut counts code points. This test keeps head and tail from
  // overlapping and the unsigned subtraction below from wrapping round.
  if (cps.size() <= h + tail) return std::string(text);
  std::string out;
  for (size_t i = 0; i < h; ++i) out += cps[i];
  out += "…";
  for (size_t i = cps.size() - tail; i < cps.size(); ++i) out += cps[i];
  return out;
}

}  // namespace internal

// The second result runs parallel to the lines built here: entry i names the story on line i, or
// -1 for a separator, so a caller can turn a row into a story.
std::pair<std::string, std::vector<int>> Renderer::RenderHeadlinesRows(const std::vector<Headline>& stories,
                                                                       int width, bool detail) const {
  if (stories.empty() || width < 1) return {"", {}};
  const WorkspaceStyles& w = Styles.Workspace;
  std::vector<std::string> lines;
  std::vector<int> index;
  for (const auto& row : headlinePlan(stories, width, detail)) {
    // Recorded before the branches below, each of which adds exactly one line; a new branch must
    // do the same or the index drifts from the lines.
    index.push_back(row.Story);
    if (row.Story < 0) {
      lines.emplace_back();
      continue;
    }
    const Headline& h = stories[static_cast<size_t>(row.Story)];
    // A selected row is rendered as one plain text in one style, so the selection colours cover
    // label, title and padding alike, and Unread makes no difference to it.
    if (h.Selected) {
      std::string text = row.Source;
      if (!row.Text.empty()) text += (row.Source.empty() ? "" : "  ") + row.Text;
      lines.push_back(tui::Style()
                          .Foreground(w.SelectionFg)
                          .Background(w.SelectionBg)
                          .Width(width)
                          .Render(tui::Truncate(text, width, "…")));
      continue;
    }
    std::string line;
    // The two blanks are added when a title follows on the same row, matching the 2 taken off in
    // headlinePlan.
    if (!row.Source.empty()) line = paint(row.Source + (row.Text.empty() ? "" : "  "), w.SubtitleFg, w.Bg);
    if (!row.Text.empty()) line += paint(row.Text, h.Unread ? w.BodyFg : w.BodyDimmedFg, w.Bg);
    lines.push_back(line);
  }
  return {RenderLines(lines, width, w.Bg), index};
}

std::string Renderer::RenderHeadlines(const std::vector<Headline>& h, int width) const {
  return RenderHeadlinesRows(h, width, false).first;
}
std::string Renderer::RenderHeadlinesDetail(const std::vector<Headline>& h, int width) const {
  return RenderHeadlinesRows(h, width, true).first;
}

std::string Renderer::RenderTasks(const std::vector<Task>& tasks, int width) const {
  if (tasks.empty() || width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  std::vector<std::string> lines;
  for (const auto& t : tasks) {
    const std::string mark = Styles.PlainUI ? (t.Done ? "[x]" : "[ ]") : (t.Done ? "✓" : "□");
    // Done outranks the task's own tone, and a neutral open task is shown muted.
    const Tone tone = t.Done ? ToneGood : t.Tone == ToneNeutral ? ToneMuted : t.Tone;
    std::string left = paint(mark, ToneColor(tone), w.Bg) + blanksOn(1, w.Bg) +
                       paint(cleanLine(t.Title), t.Done ? w.BodyDimmedFg : w.BodyFg, w.Bg);
    // Tags are the part given up in the dense layout; mark, title and due text remain.
    if (!t.Tags.empty() && !Styles.Density.IsDense()) {
      std::string tags;
      for (size_t i = 0; i < t.Tags.size(); ++i) tags += (i ? " " : "") + cleanLine(t.Tags[i]);
      left += blanksOn(2, w.Bg) + paint(tags, w.SubtitleFg, w.Bg);
    }
    std::string right;
    // "today" in any letter case gets the warning colour, but not once the task is done.
    const std::string due = cleanLine(t.Due);
    if (!due.empty())
      right = paint(due, !t.Done && lp::EqualFoldASCII(due, "today") ? w.MetricWarning : w.BodyMutedFg, w.Bg);
    lines.push_back(alignRow(left, "", right, width));
  }
  return RenderLines(lines, width, w.Bg);
}

std::string Renderer::RenderNotes(const std::vector<Note>& notes, int width) const {
  if (notes.empty() || width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  std::vector<std::string> lines;
  for (size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    if (i > 0) lines.emplace_back();
    const std::string heading = (n.Pinned ? "★ " : "") + cleanLine(n.Title);
    // A note with neither title nor pin gets no heading line, and its body follows directly.
    if (!heading.empty()) lines.push_back(paint(heading, w.BodyFg, w.Bg, true));
    const std::string body = cleanText(n.Body);
    for (auto piece : tui::SplitLines(body)) {
      std::string_view p = piece;
      // Drops a list dash the note already has, so it does not show next to the bullet. The test
      // precedes trimming, so an indented dash is kept.
      if (p.starts_with("- ")) p.remove_prefix(2);
      lines.push_back(paint("  • " + lp::TrimSpace(cleanLine(p)), w.BodyMutedFg, w.Bg));
    }
  }
  return RenderLines(lines, width, w.Bg);
}

// ---- repositories and markets ----

namespace {

// Builds a short status: one leading icon for overall condition, then the details that apply. With
// Changes 3 and Ahead 1 on a named branch it gives the Attention icon, Ahead with 1 and Changed
// with 3, joined by blanks.
std::string repoState(const Renderer& r, const RepoActivity& a) {
  const RepoIcons& ic = r.Styles.RepoIcons;
  const std::string state = cleanLine(a.State), branch = cleanLine(a.Branch);
  std::vector<std::string> parts;
  // The order sets the priority: a non-empty State beats a missing branch, which beats pending
  // work. Behind is not part of this choice and shows up just as a count further down.
  if (!state.empty()) parts.push_back(ic.Conflict);
  else if (branch.empty()) parts.push_back(ic.Missing);
  else if (a.Changes != 0 || a.Ahead != 0 || a.Stashes != 0 || a.NoUpstream) parts.push_back(ic.Attention);
  else parts.push_back(ic.Clean);
  if (!state.empty()) parts.push_back(ic.Conflict + upperText(state));
  if (a.NoUpstream && !branch.empty()) parts.push_back(ic.NoUpstream);
  if (a.Ahead > 0) parts.push_back(fmt::format("{}{}", ic.Ahead, a.Ahead));
  if (a.Behind > 0) parts.push_back(fmt::format("{}{}", ic.Behind, a.Behind));
  if (a.Changes > 0) parts.push_back(fmt::format("{}{}", ic.Changed, a.Changes));
  if (a.Stashes > 0) parts.push_back(fmt::format("{}{}", ic.Stash, a.Stashes));
  // A single part means the icon stands alone with no details, so the repository's summary takes
  // their place.
  if (parts.size() == 1) return lp::TrimSpace(parts[0] + "  " + cleanLine(a.Summary));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

// Gives at most one line, or none when there is nothing to say, so the caller can append the
// result without a test.
std::vector<std::string> repoDetailLines(const Renderer& r, const RepoActivity& a, std::string_view bg) {
  std::vector<std::string> parts;
  if (a.Commits > 0) parts.push_back(fmt::format("{} commit(s) today", a.Commits));
  // Either count brings in both, so 2 ahead and none behind reads "2 ahead, 0 behind".
  if (a.Ahead > 0 || a.Behind > 0) parts.push_back(fmt::format("{} ahead, {} behind", a.Ahead, a.Behind));
  if (a.NoUpstream && !a.Branch.empty()) parts.push_back("no upstream");
  if (parts.empty()) return {};
  std::string text = "   ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? " · " : "") + parts[i];
  return {paint(text, r.Styles.Workspace.SubtitleFg, bg)};
}

std::string renderRepoActivity(const Renderer& r, const std::vector<RepoActivity>& repos, int width, bool detail) {
  if (repos.empty() || width < 1) return "";
  const WorkspaceStyles& w = r.Styles.Workspace;
  int N = 0;
  for (const auto& a : repos) N = std::max(N, tui::Width(cleanLine(a.Name)));
  // The name column is as wide as the longest name but at most a third of the width, with a floor
  // of 4: width 60 caps it at 20, width 9 at 4.
  N = std::min(N, std::max(width / 3, 4));
  std::vector<std::string> lines;
  for (const auto& a : repos) {
    const std::string name = paint(padRight(cleanLine(a.Name), N), r.ToneColor(a.Tone), w.Bg, true);
    std::string info = repoState(r, a);
    const std::string branch = cleanLine(a.Branch);
    if (!r.Styles.Density.IsDense() && !branch.empty()) {
      // The branch is shortened to a third of the width, or 6 if that is more, and put before the
      // status.
      const std::string fuller =
          lp::TrimSpace(r.Styles.RepoIcons.Branch + elideMiddle(branch, std::max(width / 3, 6)) + " " + info);
      // The 1 is the blank after the name. With N = 20 and width 60 the longer text may take 39
      // columns; beyond that the status stands without its branch.
      if (width >= N + tui::Width(fuller) + 1) info = fuller;
    }
    const std::string left = name + blanksOn(1, w.Bg) + paint(info, w.BodyMutedFg, w.Bg);
    std::string right;
    if (a.Commits > 0) {
      const std::string today = fmt::format("{} today", a.Commits);
      // Today's commits are shown if they fit with one blank to spare; otherwise the right side
      // stays empty and the status keeps its room.
      if (width >= tui::Width(left) + tui::Width(today) + 1) right = paint(today, w.BodyFg, w.Bg);
    }
    lines.push_back(alignRow(left, "", right, width));
    if (detail)
      for (auto& l : repoDetailLines(r, a, w.Bg)) lines.push_back(std::move(l));
  }
  return r.RenderLines(lines, width, w.Bg);
}

std::string renderMarkets(const Renderer& r, const std::vector<MarketQuote>& quotes, int width, bool detail) {
  if (quotes.empty() || width < 1) return "";
  const WorkspaceStyles& w = r.Styles.Workspace;
  // Symbols are padded to the widest one so that they form a column; unlike repository names, this
  // column has no cap.
  int S = 0;
  for (const auto& q : quotes) S = std::max(S, tui::Width(cleanLine(q.Symbol)));
  std::vector<std::string> lines;
  for (const auto& q : quotes) {
    const std::string sym = paint(padRight(cleanLine(q.Symbol), S), w.BodyFg, w.Bg, true);
    std::string price = fmt::format("{:.2f}", q.Price);
    const std::string cur = cleanLine(q.Currency);
    if (!cur.empty()) price += " " + cur;
    const std::string right = paint(price, w.BodyFg, w.Bg) + blanksOn(2, w.Bg) + r.RenderTrend(q.ChangePct, "%", w.Bg);
    // Zero stands for an absent high or low. With both absent the quote takes a single row at any
    // width, even in the detail view.
    if (q.High == 0 && q.Low == 0) {
      lines.push_back(alignRow(sym, "", right, width));
      continue;
    }
    std::string range;
    if (q.High != 0) range = fmt::format("H {:.2f}", q.High);
    // High and low are tested one by one, so a quote with just a low starts with "L" and no
    // leading gap.
    if (q.Low != 0) range += (range.empty() ? "" : "  ") + fmt::format("L {:.2f}", q.Low);
    // The range moves to a line of its own in the detail view or below 52 columns; from 52 on, the
    // compact view appends it after the change.
    if (detail || width < 52) {
      lines.push_back(alignRow(sym, "", right, width));
      lines.push_back(paint("  " + range, w.BodyMutedFg, w.Bg));
    } else {
      lines.push_back(alignRow(sym, "", right + blanksOn(2, w.Bg) + paint(range, w.BodyMutedFg, w.Bg), width));
    }
  }
  return r.RenderLines(lines, width, w.Bg);
}

}  // namespace

std::string Renderer::RenderRepoActivity(const std::vector<RepoActivity>& repos, int width) const {
  return renderRepoActivity(*this, repos, width, false);
}
std::string Renderer::RenderRepoActivityDetail(const std::vector<RepoActivity>& repos, int width) const {
  return renderRepoActivity(*this, repos, width, true);
}
std::string Renderer::RenderMarkets(const std::vector<MarketQuote>& quotes, int width) const {
  return renderMarkets(*this, quotes, width, false);
}
std::string Renderer::RenderMarketsDetail(const std::vector<MarketQuote>& quotes, int width) const {
  return renderMarkets(*this, quotes, width, true);
}

}  // namespace larkkit
