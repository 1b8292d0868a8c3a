// Markdown bodies to HTML through cmark-gfm (CommonMark, no extensions).
#include <cmark-gfm.h>

#include <cstdlib>

#include "smtp/outgoing.h"

namespace lp::smtp {

std::string MarkdownToHTML(std::string_view markdown) {
  char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  if (!html) return "";
  std::string out(html);
  std::free(html);
  return out;
}

}  // namespace lp::smtp
