/*
 * Splits the user's own text for the AI grammar check, runs the check in the background and shows
 * the corrected text in a scrollable preview. startGrammarCheck stores the checked text, the
 * unchecked rest and the quote in the drafting state and tags the request with an id.
 * handleGrammarChecked takes just the answer with that id and opens the preview, whose yes key
 * joins the corrected text with the stored pieces. The preview's viewport is resized from the
 * model before scrolling and drawing, so it follows the window size.
 */
#include "ui/compose/grammar.h"

#include <algorithm>

#include "base/utf8.h"
#include "ui/compose/markers.h"
#include "config/keychain.h"

namespace lp::ui {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the signature marker line starts, or the end of the text.
size_t markerLineStart(std::string_view s) {
  // Goes line by line and compares each one trimmed, so blanks around the marker do not matter. In
  // "Hi", marker, "Ann" on three lines, the second pass starts at byte 3 and returns 3.
  for (size_t start = 0; start < s.size();) {
    size_t nl = s.find('\n', start);
    const size_t end = nl == std::string_view::npos ? s.size() : nl;
    if (TrimSpace(s.substr(start, end - start)) == kSignatureMarker) return start;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return s.size();
}

}  // namespace

// With a limit of 10, "one two three four" is looked at up to byte 11, the last blank there is at
// 7, and the result is "one two" and " three four".
GrammarSplit splitForGrammarCheck(std::string_view own, size_t limit) {
  const size_t marker = markerLineStart(own);
  std::string_view head = own.substr(0, marker);
  size_t cut = head.size();
  if (cut > limit) {
    const std::string_view window = head.substr(0, limit + 1);  // a break right at the limit still counts
    size_t at = window.rfind('\n');
    // A break at position 0 is no use, as nothing would be left to check, so the next kind of
    // break is tried.
    if (at == std::string_view::npos || at == 0) at = window.rfind(' ');
    if (at == std::string_view::npos || at == 0) at = TruncateBytes(head, limit).size();
    cut = at;
  }
  while (cut > 0 && blank(head[cut - 1])) --cut;
  GrammarSplit out;
  // Both parts are cut from the same text at one point, so checked plus remainder gives it back
  // byte for byte.
  out.checked = std::string(own.substr(0, cut));
  out.remainder = std::string(own.substr(cut));
  return out;
}

std::string grammarAcceptedBody(std::string_view corrected, const GrammarSplit& split, std::string_view quote) {
  std::string_view fixed = corrected;
  if (TrimSpace(fixed).empty()) fixed = split.checked;
  // The remainder brings its own white space to the joint, so blanks the provider added at the end
  // would double it. If the cut fell inside a word, or nothing remains, the corrected text is kept
  // as it came.
  if (!split.remainder.empty() && blank(split.remainder.front()))
    while (!fixed.empty() && blank(fixed.back())) fixed.remove_suffix(1);
  std::string out(fixed);
  out += split.remainder;
  out += quote;
  return out;
}

std::string grammarFailedStatus(const Error& err, const config::Config& cfg) {
  // Redacted first: a secret whose blanks were collapsed or whose end was cut off might no longer
  // be recognised.
  const std::string redacted = config::RedactSecrets(err.text(), cfg);
  std::string text;
  bool space = false;
  for (char c : redacted) {
    if (blank(c) || c == '\v' || c == '\f') {
      space = true;
      continue;
    }
    // A run of blanks is written as one space when the next character arrives, so leading and
    // trailing blanks vanish.
    if (space && !text.empty()) text += ' ';
    space = false;
    text += c;
  }
  // Counted in characters, not bytes. A longer text keeps 119 of them and the ellipsis makes 120.
  if (RuneCount(text) > 120) {
    std::string cut;
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < 119; ++n) {
      // Advances at least one byte, so the loop ends whatever the decoder reports.
      const size_t len = std::max<size_t>(DecodeRune(std::string_view(text).substr(i)).second, 1);
      cut.append(text, i, len);
      i += len;
    }
    text = cut + "…";
  }
  return "grammar check failed: " + text;
}

}  // namespace lp::ui

// ---- The check and its preview in the client ----

#include <atomic>

#include "ui/compose/compose_model.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/send_state.h"
#include "ui/filters/ai_state.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// Ids start at 1, which leaves 0 to mean that no check is running.
std::atomic<uint64_t> grammarRequests{0};

// An 80 column window gives 70; the result stays between 20 and 100.
int previewWidth(const Model& m) { return std::clamp(m.width - 10, 20, 100); }

void leaveGrammarPreview(Model& m) {
  m.drafting->grammarQuoteSuffix.clear();
  m.overlay = Overlay::kCompose;
  m.compose->focusBodyAtStart();
}

}  // namespace

tui::Cmd startGrammarCheck(Model& m) {
  auto& c = *m.compose;
  // The quoted tail is split off here and is not sent to the provider.
  auto [own, quote] = splitReplyAndQuote(c.bodyInput.Value());
  const GrammarSplit split = splitForGrammarCheck(own);
  if (TrimSpace(split.checked).empty()) {
    m.setComposeStatus("nothing to check", false);
    return {};
  }
  auto ai = m.ai->summarizer;
  if (!ai) {
    m.setComposeStatus("AI not configured \u2014 press S to open settings", true);
    return {};
  }
  auto& d = *m.drafting;
  // The pieces are kept as they were sent, so accepting joins the answer to exactly the text it
  // was made from.
  d.grammarChecked = split.checked;
  d.grammarRest = split.remainder;
  d.grammarQuoteSuffix = quote;
  c.busy = true;
  m.setComposeStatus("checking grammar...", false);
  // The cancel handle is kept in the compose session as well as in the command, so a running check
  // can be stopped from either side.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(30)).WithCancel();
  const uint64_t id = grammarRequests.fetch_add(1) + 1;
  c.grammarRequest = id;
  c.grammarCancel = cancel;
  return [ai, ctx, cancel, id, text = split.checked]() -> tui::Msg {
    GrammarCheckedMsg out;
    out.Request = id;
    auto fixed = ai->CheckGrammar(ctx, text);
    if (fixed) {
      out.Corrected = std::move(*fixed);
    } else {
      out.Err = fixed.error();
    }
    cancel();  // releases the deadline
    return out;
  };
}

tui::Cmd handleGrammarChecked(Model& m, const GrammarCheckedMsg& r) {
  auto& c = *m.compose;
  // Drops the answer of a replaced or finished check, and one that arrives while another overlay
  // is shown.
  if (r.Request == 0 || r.Request != c.grammarRequest || m.overlay != Overlay::kCompose) return {};
  if (c.grammarCancel) c.grammarCancel();
  c.grammarCancel = nullptr;
  c.grammarRequest = 0;
  c.busy = false;
  if (r.Err) {
    m.setComposeStatus(grammarFailedStatus(*r.Err, m.cfg), true);
    return {};
  }
  // Clears just the progress text; a status set by something else in the meantime stays.
  if (m.statusMsg == "checking grammar...") m.setStatus("", false);
  m.drafting->grammarCorrected = r.Corrected;
  openGrammarPreview(m);
  return {};
}

void syncGrammarVP(const Model& m, tui::Viewport& vp) {
  const int p = previewWidth(m);
  const auto& theme = m.styles.Theme;
  const std::string surface = modalSurface(theme);
  const std::string& text = m.drafting->grammarCorrected;
  // The scroll position is read before the content is replaced and set again after it, so a resize
  // does not jump to the top.
  const int offset = vp.YOffset();
  vp.width = p - 4;
  vp.height = std::max(m.height - 8, 4);
  vp.style = tui::Style().Background(surface);
  vp.SetContent(tui::Style()
                    .Foreground(theme.Fg)
                    .Background(surface)
                    .Width(p - 4)
                    .Render(TrimSpace(text).empty() ? "(no changes)" : text));
  vp.SetYOffset(offset);
}

void openGrammarPreview(Model& m) {
  // The size is a placeholder; the sync below sets the real one.
  m.drafting->grammarVP = tui::Viewport(1, 1);
  syncGrammarVP(m, m.drafting->grammarVP);
  m.drafting->grammarVP.GotoTop();
  m.overlay = Overlay::kGrammarPreview;
}

tui::Cmd handleGrammarPreviewKey(Model& m, const tui::KeyMsg& k) {
  auto& d = *m.drafting;
  if (keyMatches(k, m.keys.Yes)) {
    // With a blank answer the preview shows "(no changes)", and accepting it leaves the body, the
    // dirty flag and the stored draft alone.
    const bool accepted = !TrimSpace(d.grammarCorrected).empty();
    if (accepted) {
      m.compose->bodyInput.SetValue(
          grammarAcceptedBody(d.grammarCorrected, GrammarSplit{d.grammarChecked, d.grammarRest}, d.grammarQuoteSuffix));
      m.compose->dirty = true;
    }
    m.compose->setStatus("grammar checked", false);
    leaveGrammarPreview(m);
    // The corrected text is an edit like any other: the draft is saved.
    return accepted ? saveDraftCmd(m) : tui::Cmd();
  }
  if (keyMatches(k, m.keys.No) || keyMatches(k, m.keys.Cancel)) {
    m.compose->setStatus("", false);
    leaveGrammarPreview(m);
    return {};
  }
  // Brings the viewport to the current window size first, so that the scroll keys work with the
  // right page height and end.
  syncGrammarVP(m, d.grammarVP);
  const std::string name = k.String();
  if (name == "G" || name == "end") {
    d.grammarVP.GotoBottom();
    return {};
  }
  if (name == "g" || name == "home") {
    d.grammarVP.GotoTop();
    return {};
  }
  return d.grammarVP.Update(k);
}

std::string renderGrammarPreview(const Model& m) {
  const int p = previewWidth(m);
  const int h = std::max(m.height - 4, 8);
  const auto& theme = m.styles.Theme;
  const std::string surface = modalSurface(theme);
  // A copy, because the model is const here; it is resized for this drawing alone.
  tui::Viewport vp = m.drafting->grammarVP;
  syncGrammarVP(m, vp);
  const tui::Style on = tui::Style().Background(surface);
  const int inner = p - 2;
  const std::string title =
      on.Foreground(theme.BorderFocus).Bold(true).Width(inner).Padding(0, 1).Render("Grammar Preview");
  std::string hint = "y  accept    n  cancel";
  const bool fits = vp.TotalLineCount() <= vp.height;
  // The scroll help appears when there is something to scroll, or when the view is not at the top.
  if (!fits || !vp.AtTop())
    hint += "    \u2191\u2193/pgup/pgdn  scroll    " + std::to_string(static_cast<int>(vp.ScrollPercent() * 100)) + "%";
  const std::string hintLine = on.Foreground(readableText(theme.Dimmed, surface, 3))
                                   .Width(inner)
                                   .Padding(0, 1)
                                   .Render(truncate(hint, inner - 2));
  const std::string blank = on.Width(inner).Render("");
  const std::string view = on.Width(inner).Padding(0, 0, 0, 2).Render(vp.View());
  const std::string border = theme.OverlayBorder.empty() ? theme.BorderFocus : theme.OverlayBorder;
  return on.Border(m.styles.PlainUI ? tui::ASCIIBorder() : tui::NormalBorder())
      .BorderForeground(border)
      .BorderBackground(surface)
      .Width(inner)
      .Height(h - 2)
      .Render(title + "\n" + blank + "\n" + view + "\n" + blank + "\n" + hintLine);
}

}  // namespace lp::ui
