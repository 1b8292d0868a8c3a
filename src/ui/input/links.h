// Which links from received mail the client acts on.
//
// Mail is written by strangers, so a link is opened in the browser only
// when it is a web address (http or https); a "mailto:" link opens compose
// inside the client; anything else (file:, javascript:, custom handlers,
// addresses carrying control characters) is refused. Opening always hands
// the address to the opener as one argument, never through a shell
// (lp::browser).
#pragma once

#include <string_view>

namespace lp::ui {

enum class ReaderLinkKind { web, mailto, refused };

ReaderLinkKind classifyReaderLink(std::string_view url);

}  // namespace lp::ui
