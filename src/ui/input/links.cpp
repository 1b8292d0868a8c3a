/*
 * Sorts a link address by its prefix, ignoring ASCII case, after turning away empty addresses and
 * those holding control or line-separator code points.
 */
#include "ui/input/links.h"

#include "base/utf8.h"

namespace lp::ui {

namespace {

bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeRune(s.substr(i));
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) return true;
    // A decoded size of zero still advances one byte, so the loop always ends.
    i += n == 0 ? 1 : n;
  }
  return false;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

}  // namespace

ReaderLinkKind classifyReaderLink(std::string_view url) {
  if (url.empty() || hasControl(url)) return ReaderLinkKind::refused;
  if (startsWithFold(url, "mailto:")) return ReaderLinkKind::mailto;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (startsWithFold(url, scheme) && url.size() > scheme.size() && url.find(' ') == std::string_view::npos) {
      return ReaderLinkKind::web;
    }
  }
  return ReaderLinkKind::refused;
}

}  // namespace lp::ui
