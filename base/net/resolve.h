// Name resolution for TCP connections, bounded by a context.
//
// getaddrinfo cannot be interrupted, so a name that is not a numeric
// address is looked up on a thread of its own while the caller waits for
// the answer, its context's deadline or its cancellation, whichever comes
// first. A caller that stops waiting abandons the look-up: the thread
// finishes on its own and drops the answer.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp::net {

// One address a name resolved to, ready for socket() and connect().
struct ResolvedAddr {
  int Family = 0;
  int Socktype = 0;
  int Protocol = 0;
  sockaddr_storage Addr{};
  socklen_t Len = 0;
};

// The blocking look-up beneath Resolve: host and service (a port number)
// to stream-socket addresses. getaddrinfo by default.
using LookupFunc = std::function<Result<std::vector<ResolvedAddr>>(const std::string& host, const std::string& port)>;

// Replaces the look-up for the whole process and returns the previous one;
// an empty function puts getaddrinfo back. Tests use it for a resolver that
// never answers.
LookupFunc SetLookup(LookupFunc fn);

// The addresses of host:port, in the resolver's order. A numeric address
// needs no look-up. Fails with "lookup <host>: ..." carrying the context's
// error kind when the context ends first.
Result<std::vector<ResolvedAddr>> Resolve(const Context& ctx, std::string_view host, int port);

}  // namespace lp::net
