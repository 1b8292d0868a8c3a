// Remote images: a guarded fetch that reaches public addresses only. The
// guard is applied to the URL (scheme, host name, IP literal), to every
// redirect target, and to the address actually connected after the name was
// resolved, so a public name that resolves into a private network is
// refused too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp::richmail {

inline const ErrorKind ErrRemoteBlocked{"richmail: remote image blocked"};
inline const ErrorKind ErrRemoteTooLarge{"richmail: remote image too large"};
inline const ErrorKind ErrRemoteContentType{"richmail: remote image has unsupported content type"};
inline const ErrorKind ErrTooManyRedirects{"richmail: too many redirects"};
inline const ErrorKind ErrRemoteFetchFailed{"richmail: remote fetch failed"};

// Refuses loopback, unspecified, link-local, multicast, private, shared
// (100.64/10), protocol (192.0.0/24), benchmarking (198.18/15), reserved
// (240/4, broadcast included) and "this network" (0/8) addresses. IPv6 forms
// that carry an IPv4 address are judged by that address (IPv4-mapped), or
// refused outright because the host behind them cannot be told
// (IPv4-compatible, NAT64 64:ff9b::/96, 6to4 2002::/16). Takes the numeric
// text of an address; anything that is not one is refused.
Status CheckPublicIP(std::string_view ip);

// The URL's scheme (http, https) and host: IP literals must be public, and
// localhost and the .localhost, .local and .internal names are refused.
Status ValidateRemoteURL(std::string_view url);

struct RemoteOptions {
  std::chrono::milliseconds Timeout{0};
  int64_t MaxBytes = 0;
  int MaxRedirects = 0;
  std::string UserAgent;
  // Seams for tests: host name overrides ("host:port:address") and the check
  // of each connected address (CheckPublicIP when empty).
  std::vector<std::string> Resolve;
  std::function<Status(std::string_view ip)> checkAddress;

  RemoteOptions withDefaults() const;
};

// 8 s, 8 MiB, 4 redirects, "LarkPost/1.0 (image fetch)".
RemoteOptions DefaultRemoteOptions();

struct RemoteImage {
  std::string Bytes;
  std::string MediaType;  // one of image/png, image/jpeg, image/gif, image/webp
};

Result<RemoteImage> Fetch(const RemoteOptions& opts, const Context& ctx, std::string_view url);

}  // namespace lp::richmail
