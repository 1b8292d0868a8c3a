// HTML of a message made safe to open in a desktop browser: no scripts,
// frames, plug-ins, media, refreshes or event handlers, no remote content
// unless it is asked for (and then only from addresses the remote-image
// guard accepts), and a restrictive Content-Security-Policy in the head.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "richmail/dom.h"

namespace lp::richmail {

inline constexpr std::string_view kExportPolicyLocal =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; "
    "form-action 'none'";
inline constexpr std::string_view kExportPolicyRemote =
    "default-src 'none'; img-src data: https: http:; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; "
    "form-action 'none'";

struct SanitizedHTML {
  std::string HTML;
  int Blocked = 0;  // img elements that lost a remote source
  // Of those, the ones lost even with remote content allowed: the address
  // guard refuses their source (loopback, private, not http or https).
  int Refused = 0;
};

// Empty, data: and cid: values (trimmed, any case).
bool isInlineSource(std::string_view value);
bool isMetaRefresh(const Node& el);
// Cleans the element's attributes; 1 when it is an img that lost a remote
// source attribute, else 0.
int stripRemoteAttrs(Node& el, bool allowRemote);
// Drops @import rules; url() arguments that are not inline become "none"
// unless remote content is allowed and the URL passes the guard.
std::string stripCSSRemote(std::string_view css, bool allowRemote);
Result<SanitizedHTML> sanitizeEmailHTML(std::string_view html, bool allowRemote);

}  // namespace lp::richmail
