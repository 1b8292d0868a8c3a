/*
 * Prepares text for the terminal and assembles each form's screen. Outside text goes through safe
 * or oneLine first, styling is added afterwards, and frame hands the joined screen to bounded as
 * the last step. That order matters: safe drops the escape character, so filtering styled text
 * would destroy its colours. frame therefore filters only the title, and callers must pass a body
 * that is already filtered.
 */
#include "cliform/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "tui/style/text.h"

namespace lp::cliform {

Appearance styles() {
  const char* nc = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if ((nc != nullptr && *nc != '\0') || (term != nullptr && std::string_view(term) == "dumb")) {
    tui::Style plain = tui::Style().WithProfile(tui::Profile::kAscii);
    return {plain, plain, plain, plain};
  }
  tui::Style base = tui::Style().WithProfile(tui::Profile::kTrueColor);
  return {base.Foreground("#7C3AED").Bold(true), base.Foreground("#06B6D4"), base.Foreground("#9CA3AF"),
          base.Foreground("#EF4444")};
}

// Dropping the escape character leaves the rest of a sequence as plain text: ESC "[31m" comes out
// as "[31m". A carriage return goes too, so CR LF becomes a single line feed.
std::string safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [cp, n] = DecodeRune(text);
    text.remove_prefix(n);
    // Line and paragraph separators break the line as a line feed does;
    // printed raw, a terminal shows them as it likes.
    if (cp == 0x2028 || cp == 0x2029) {
      out.push_back('\n');
      continue;
    }
    // Format characters can reorder or hide what a line shows.
    if (cp == '\n' || cp == '\t' ||
        (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F) &&
         utf8proc_category(static_cast<utf8proc_int32_t>(cp)) != UTF8PROC_CATEGORY_CF)) {
      AppendRune(out, cp);
    }
  }
  return out;
}

std::string oneLine(std::string_view text) {
  std::string clean = safe(text);
  std::string out;
  out.reserve(clean.size());
  std::string_view s = clean;
  bool pending_space = false;
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    std::string_view piece = s.substr(0, n);
    s.remove_prefix(n);
    if (IsSpaceRune(cp)) {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing white space vanish: "  a \n b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += piece;
  }
  return out;
}

std::string bounded(std::string_view text, int width, int height) {
  auto lines = tui::SplitLines(text);
  size_t keep = std::min(lines.size(), static_cast<size_t>(std::max(height, 1)));
  std::string out;
  // Line feeds go between lines only, so the result never ends with an added one.
  for (size_t i = 0; i < keep; ++i) {
    if (i > 0) out += '\n';
    out += tui::Truncate(lines[i], std::max(width, 1));
  }
  return out;
}

std::string frame(std::string_view title, std::string_view body, std::string_view help, int width, int height,
                  const Appearance& a) {
  std::string screen;
  // A short terminal gives up the product name, the blank lines and the help to leave room for the
  // body.
  if (height < 6) {
    screen = a.Title.Render(safe(title));
    screen += '\n';
    screen += body;
  } else {
    screen = a.Title.Render("LarkPost  " + safe(title));
    screen += "\n\n";
    screen += body;
    screen += "\n\n";
    screen += a.Muted.Render(help);
  }
  // Cutting works from the bottom, so a body of more than height - 4 rows loses the help line
  // first.
  return bounded(screen, width, height);
}

std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace lp::cliform
