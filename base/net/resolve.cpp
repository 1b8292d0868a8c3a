/*
 * Turns a host and port into socket addresses. Resolve first tries to read the host as a numeric
 * address, which needs no network, and only then hands the current look-up function to
 * CallAbandonable. That function is process-wide state behind a mutex.
 */
#include "base/net/resolve.h"

#include <netdb.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/abandonable.h"

namespace lp::net {
namespace {

Result<std::vector<ResolvedAddr>> AddrInfo(const std::string& host, const std::string& port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Fail(fmt::format("lookup {}: {}", host, gai_strerror(rc)));
  // Frees the list on every way out; the addresses are copied into the result.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  std::vector<ResolvedAddr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddr a;
    a.Family = ai->ai_family;
    a.Socktype = ai->ai_socktype;
    a.Protocol = ai->ai_protocol;
    std::memcpy(&a.Addr, ai->ai_addr, ai->ai_addrlen);
    a.Len = ai->ai_addrlen;
    out.push_back(a);
  }
  return out;
}

Result<std::vector<ResolvedAddr>> SystemLookup(const std::string& host, const std::string& port) {
  return AddrInfo(host, port, 0);
}

std::mutex g_lookup_mu;  // guards g_lookup
LookupFunc g_lookup;

LookupFunc CurrentLookup() {
  // A copy is returned, so the lock is not held while a slow look-up runs.
  std::lock_guard lk(g_lookup_mu);
  return g_lookup ? g_lookup : LookupFunc(SystemLookup);
}

}  // namespace

LookupFunc SetLookup(LookupFunc fn) {
  std::lock_guard lk(g_lookup_mu);
  LookupFunc old = std::move(g_lookup);
  g_lookup = std::move(fn);
  return old ? old : LookupFunc(SystemLookup);
}

Result<std::vector<ResolvedAddr>> Resolve(const Context& ctx, std::string_view host_view, int port) {
  const std::string host(host_view);
  const std::string service = std::to_string(port);
  if (auto e = ctx.Err()) return Fail(Error::Wrap("lookup " + host, *e));
  // Failure is normal for a host name and is dropped; the real look-up follows.
  if (auto numeric = AddrInfo(host, service, AI_NUMERICHOST | AI_NUMERICSERV)) return numeric;

  LookupFunc lookup = CurrentLookup();
  // The lambda owns copies of its inputs because an abandoned look-up can outlive this call.
  return CallAbandonable<std::vector<ResolvedAddr>>(ctx, "lookup " + host,
                                                    [lookup, host, service] { return lookup(host, service); });
}

}  // namespace lp::net
