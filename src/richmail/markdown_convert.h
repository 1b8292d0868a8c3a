// Conversion of cleaned mail HTML to Markdown, with the mail rules for
// spans, links, images, preformatted text and tables.
#pragma once

#include <map>
#include <string>

#include "richmail/dom.h"

namespace lp::richmail {

// What the image code decided for one numbered image ("data-larkpost-image").
struct ImagePlan {
  bool Emit = false, Blocked = false, Loading = false;
};
using ImagePlans = std::map<int, ImagePlan>;

struct ConvertOptions {
  int Width = 80;
  const ImagePlans* Plans = nullptr;  // none: images become labels
};

// Markdown of the children of n.
std::string convertToMarkdown(const Node& n, const ConvertOptions& opt);

// The image marker of a plan: U+E000, the kind letter (I, B or L), the number, U+E001.
std::string imageMarker(int index, const ImagePlan& plan);
bool planMarkerForImage(const Node& img, const ImagePlans* plans, std::string& marker);
bool anchorImageMarker(const Node& a, const ImagePlans* plans, std::string& marker);
std::string firstUsefulImageLabel(const Node& n);
bool looksLikeButtonLink(const Node& a);
bool isVisualOnlyLinkText(std::string_view text, const Node& a);

}  // namespace lp::richmail
