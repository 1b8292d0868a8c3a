// Markdown bodies to HTML through cmark-gfm (CommonMark, no extensions,
// every line break of the text a break in the HTML).
#include <cmark-gfm.h>

#include <cstdlib>

#include "smtp/outgoing.h"

static_assert(lp::smtp::kMarkdownHTMLOptions == (CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS));

namespace lp::smtp {

std::string MarkdownToHTML(std::string_view markdown) {
  char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), kMarkdownHTMLOptions);
  if (!html) return "";
  std::string out(html);
  std::free(html);
  return out;
}

}  // namespace lp::smtp
