#include "base/net/resolve.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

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
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  std::vector<ResolvedAddr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddr a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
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
  std::lock_guard lk(g_lookup_mu);
  return g_lookup ? g_lookup : LookupFunc(SystemLookup);
}

// The answer of one look-up, shared by the waiting caller and the thread
// that may outlive the wait.
struct Pending {
  std::mutex mu;  // guards answer
  std::condition_variable cv;
  std::optional<Result<std::vector<ResolvedAddr>>> answer;
};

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
  auto ended = [&](Error e) { return Fail(Error::Wrap("lookup " + host, std::move(e))); };
  if (auto e = ctx.Err()) return ended(*e);
  if (auto numeric = AddrInfo(host, service, AI_NUMERICHOST | AI_NUMERICSERV)) return numeric;

  LookupFunc lookup = CurrentLookup();
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, lookup, host, service] {
      auto r = lookup(host, service);
      std::lock_guard lk(pending->mu);
      pending->answer = std::move(r);
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(fmt::format("lookup {}: cannot start the resolver: {}", host, e.what()));
  }
  auto token = ctx.OnCancel([pending] {
    std::lock_guard lk(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lk(pending->mu);
  auto deadline = ctx.Deadline();
  while (!pending->answer && !ctx.Done()) {
    if (deadline) {
      pending->cv.wait_until(lk, *deadline);
    } else {
      pending->cv.wait(lk);
    }
  }
  std::optional<Result<std::vector<ResolvedAddr>>> answer = std::move(pending->answer);
  lk.unlock();
  ctx.RemoveOnCancel(token);
  if (!answer) return ended(ctx.Err().value_or(Error(kCanceled)));
  return std::move(*answer);
}

}  // namespace lp::net
