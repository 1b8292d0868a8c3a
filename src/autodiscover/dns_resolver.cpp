// The system resolver: SRV and MX look-ups through res_nquery and ns_parse.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <netdb.h>
#include <resolv.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "autodiscover/autodiscover.h"
#include "base/abandonable.h"

namespace lp::autodiscover {

namespace {

// Both look-ups take the same path: Query fetches the raw answer, Walk picks out records of the
// wanted type, a lambda decodes each one, and the list is sorted. One malformed record fails the
// whole look-up.
class SystemResolver : public Resolver {
 public:
  explicit SystemResolver(std::string nameserver) : nameserver_(std::move(nameserver)) {}

  lp::Result<std::vector<MX>> ResolveMX(const Context& ctx, std::string_view name) override {
    LP_ASSIGN(auto answer, Query(ctx, std::string(name), ns_t_mx));
    std::vector<MX> out;
    LP_TRY(Walk(answer, ns_t_mx, [&](const ns_msg& msg, const ns_rr& rr) -> Status {
      // Two bytes of preference and at least one for the name, since the root name is a single
      // zero byte.
      if (ns_rr_rdlen(rr) < 3) return Fail("dns: short MX record");
      const unsigned char* rd = ns_rr_rdata(rr);
      MX mx;
      mx.Pref = static_cast<uint16_t>((rd[0] << 8) | rd[1]);
      char host[NS_MAXDNAME];
      // The name may be compressed, with pointers to earlier parts of the message, so the bounds
      // of the whole message are passed and not just the record's data.
      if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rd + 2, host, sizeof host) < 0) {
        return Fail("dns: malformed MX record");
      }
      mx.Host = std::string(host) + ".";
      out.push_back(std::move(mx));
      return Ok();
    }));
    // Lower preference comes first; the stable sort keeps equal ones in answer order.
    std::stable_sort(out.begin(), out.end(), [](const MX& a, const MX& b) { return a.Pref < b.Pref; });
    return out;
  }

  lp::Result<std::vector<SRV>> ResolveSRV(const Context& ctx, std::string_view service, std::string_view proto,
                                          std::string_view name) override {
    std::string qname = fmt::format("_{}._{}.{}", service, proto, name);
    LP_ASSIGN(auto answer, Query(ctx, qname, ns_t_srv));
    std::vector<SRV> out;
    LP_TRY(Walk(answer, ns_t_srv, [&](const ns_msg& msg, const ns_rr& rr) -> Status {
      // Priority, weight and port take 6 bytes, and the shortest name takes 1.
      if (ns_rr_rdlen(rr) < 7) return Fail("dns: short SRV record");
      const unsigned char* rd = ns_rr_rdata(rr);
      SRV srv;
      srv.Priority = static_cast<uint16_t>((rd[0] << 8) | rd[1]);
      srv.Weight = static_cast<uint16_t>((rd[2] << 8) | rd[3]);
      // Fields are in network byte order: 0x03 0xE1 gives 3 * 256 + 225 = 993.
      srv.Port = static_cast<uint16_t>((rd[4] << 8) | rd[5]);
      char host[NS_MAXDNAME];
      if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rd + 6, host, sizeof host) < 0) {
        return Fail("dns: malformed SRV record");
      }
      // The root name "." says the service is not offered.
      srv.Target = std::strcmp(host, ".") == 0 || host[0] == '\0' ? "." : std::string(host) + ".";
      out.push_back(std::move(srv));
      return Ok();
    }));
    // Weight serves as a fixed order, larger first, not as a random share, so firstSRV tries the
    // heaviest record of the lowest priority first.
    std::stable_sort(out.begin(), out.end(), [](const SRV& a, const SRV& b) {
      if (a.Priority != b.Priority) return a.Priority < b.Priority;
      return a.Weight > b.Weight;
    });
    return out;
  }

 private:
  // res_nquery cannot be interrupted: it runs abandonable, so a name server
  // that never answers holds the caller no longer than its deadline or its
  // cancellation.
  lp::Result<std::string> Query(const Context& ctx, const std::string& name, int type) {
    if (auto e = ctx.Err()) return Fail(*e);
    // The wait of each try: what the context leaves of 5 s, at least 1 s.
    int secs = 5;
    if (auto rem = ctx.Remaining()) {
      // The cast rounds down: 3.7 s left gives 3, while 0.4 s gives 0 and is raised to 1.
      secs = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*rem).count());
      secs = std::clamp(secs, 1, 5);
    }
    // Everything is captured by value and BlockingQuery is static, because an abandoned call may
    // still be running after this resolver is gone.
    return CallAbandonable<std::string>(ctx, "lookup " + name, [nameserver = nameserver_, name, type, secs] {
      return BlockingQuery(nameserver, name, type, secs);
    });
  }

  static lp::Result<std::string> BlockingQuery(const std::string& nameserver, const std::string& name, int type,
                                               int secs) {
    struct __res_state st;
    // res_ninit expects a zeroed state.
    std::memset(&st, 0, sizeof st);
    if (res_ninit(&st) != 0) return Fail("dns: resolver initialisation failed");
    // Releases the resolver state on each return below. It is declared only after res_ninit has
    // succeeded, so a failed start is not closed.
    struct Closer {
      struct __res_state* s;
      ~Closer() { res_nclose(s); }
    } closer{&st};
    if (!nameserver.empty()) {
      // host:port; parsed without exceptions, which would end the process
      // on this thread.
      auto colon = nameserver.rfind(':');
      uint16_t port = 0;
      const char* digits = colon == std::string::npos ? nullptr : nameserver.data() + colon + 1;
      const char* end = nameserver.data() + nameserver.size();
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      // A number above 65535 is reported as out of range, and the ptr comparison refuses trailing
      // text such as "53x". The inet_pton call then accepts IPv4 addresses only.
      auto parsed = digits ? std::from_chars(digits, end, port) : std::from_chars_result{};
      if (!digits || parsed.ec != std::errc{} || parsed.ptr != end || port == 0 ||
          inet_pton(AF_INET, nameserver.substr(0, colon).c_str(), &sa.sin_addr) != 1) {
        return Fail("dns: bad name server address");
      }
      sa.sin_port = htons(port);
      // Replaces the first server that res_ninit loaded; a count of 1 keeps the others from being
      // asked. This must follow res_ninit, which would overwrite it.
      st.nsaddr_list[0] = sa;
      st.nscount = 1;
    }
    st.retrans = secs;
    // A single try, so that secs is not multiplied by repeats.
    st.retry = 1;
    // The length of a DNS message fits in 16 bits, so this holds the largest one.
    std::string buf(65536, '\0');
    int n = res_nquery(&st, name.c_str(), ns_c_in, type, reinterpret_cast<unsigned char*>(buf.data()),
                       static_cast<int>(buf.size()));
    if (n < 0) {
      // The error comes from this state, not the global h_errno. A missing name and a name without
      // such records both become kNotFound, which Discover treats as an empty answer and not as a
      // DNS failure.
      switch (st.res_h_errno) {
        case HOST_NOT_FOUND:
        case NO_DATA:
          return Fail(Error(kNotFound, fmt::format("lookup {}: no such host", name)));
        case TRY_AGAIN:
          return Fail(fmt::format("lookup {}: server misbehaving", name));
        default:
          return Fail(fmt::format("lookup {}: DNS query failed", name));
      }
    }
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  // Stops at the first error from the callback. The parsed message points into answer, so that
  // string must stay alive and unchanged during the walk.
  template <class F>
  Status Walk(const std::string& answer, int type, F&& each) {
    ns_msg msg;
    if (ns_initparse(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<int>(answer.size()), &msg) < 0) {
      return Fail("dns: malformed answer");
    }
    int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
      ns_rr rr;
      if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) return Fail("dns: malformed answer");
      // An answer can also carry other types, such as the CNAME records that led to the name.
      if (ns_rr_type(rr) != type) continue;
      LP_TRY(each(msg, rr));
    }
    return Ok();
  }

  std::string nameserver_;
};

}  // namespace

std::unique_ptr<Resolver> NewSystemResolver(std::string nameserver) {
  return std::make_unique<SystemResolver>(std::move(nameserver));
}

}  // namespace lp::autodiscover
