// Markdown bodies to HTML through cmark-gfm (CommonMark, no extensions,
// every line break of the text a break in the HTML).
#include <cmark-gfm.h>

#include <cstdlib>

#include "base/utf8.h"
#include "smtp/outgoing.h"

static_assert(lp::smtp::kMarkdownHTMLOptions == (CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS));

namespace lp::smtp {

std::string MarkdownToHTML(std::string_view markdown) {
  // The part is declared UTF-8: a body that is not (bytes of another
  // charset, a broken paste) has each invalid sequence replaced first, and
  // what the renderer gives back is held to the same.
  const std::string valid = ToValidUTF8(markdown);
  char* html = cmark_markdown_to_html(valid.data(), valid.size(), kMarkdownHTMLOptions);
  if (!html) return "";
  std::string out(html);
  std::free(html);
  if (!ValidUTF8(out)) out = ToValidUTF8(out);
  return out;
}

}  // namespace lp::smtp
