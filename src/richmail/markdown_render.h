// Markdown to styled terminal text: paragraphs wrapped to a width, headings,
// emphasis, links, lists with task boxes, block quotes, tables, rules and
// code blocks, in colours taken from the theme (or plain ASCII).
#pragma once

#include <string>
#include <string_view>

#include "larkkit/theme.h"
#include "tui/style/style.h"

namespace lp::richmail {

// The colours of the themed style.
struct MarkdownStyle {
  std::string Bg, Fg, Rule, Accent, Muted, CodeFg, CodeBg, Link;
};
MarkdownStyle larkpostMarkdownStyle(const larkkit::Theme& theme);
// The same style as JSON, one key per line (for export and inspection).
std::string larkpostDarkStyle(const larkkit::Theme& theme);

std::string messageImageColor(const larkkit::Theme& theme);
std::string messageCodeBg(const larkkit::Theme& theme);
std::string messageCodeFg(const larkkit::Theme& theme);

// Renders Markdown at width cells; empty for blank input. plain: no colours,
// headings keep their "#" marks, code is not highlighted.
std::string renderMarkdown(std::string_view text, int width, bool plain, const larkkit::Theme& theme);

// One line of a code block in the block's colours (the text colour on the
// background, the same for every token).
std::string codeBlockLine(std::string_view line, const MarkdownStyle& st);

// A style for runs of text. Render of a text without escapes, tabs and line
// ends only puts the style's opening sequence before it and the reset after
// it, so such runs are written with the open and close taken from one Render.
struct RunStyle {
  explicit RunStyle(tui::Style st);
  // What Style.Render(text) gives, appended to out.
  void append(std::string& out, std::string_view text) const;
  tui::Style Style;
  std::string Open, Close;
};

// True when target may go into an OSC 8 hyperlink: http(s), 1..2048 bytes,
// no control or line-separator characters.
bool safeOSC8URI(std::string_view target);

}  // namespace lp::richmail
