// The HTML body of a message as terminal text: clean-up, conversion to
// Markdown, rendering, newsletter rules, image labels, hard wrap.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"
#include "richmail/links.h"
#include "richmail/markdown_convert.h"

namespace lp::richmail {

// Where inline images plug in: the image code numbers a document's img
// elements and plans them; without it images become "[image: …]" labels.
class ImageHooks {
 public:
  virtual ~ImageHooks() = default;
  // Numbers the images of the body (attribute "data-larkpost-image") and
  // returns their plans.
  virtual ImagePlans plan(Node& body) = 0;
  // Replaces the marker lines of the rendered text.
  virtual std::string expandMarkers(std::string_view text, int width) = 0;
};

struct HtmlRenderResult {
  std::string Text;  // empty: nothing a reader would want; use the text body
  bool HadImages = false;
};

// With links given, the body's links are gathered from the same parse.
HtmlRenderResult renderHTMLBody(std::string_view html, int width, bool plain, bool filterLinks,
                                const larkkit::Theme& theme, ImageHooks* images = nullptr,
                                LinkList* links = nullptr);

bool hasMeaningfulRenderedHTML(std::string_view rendered);
std::string styleImagePlaceholders(std::string_view text, bool plain, const larkkit::Theme& theme);
std::string filterLinksFromMarkdown(std::string_view md);

}  // namespace lp::richmail
