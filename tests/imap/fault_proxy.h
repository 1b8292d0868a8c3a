// An IMAP proxy on 127.0.0.1 in front of the loopback Dovecot, for faults a
// real server will not produce on request: the client speaks implicit TLS to
// the proxy (certificate of SharedTestCA), the proxy speaks plain IMAP to
// Dovecot, and a rule decides for each command line of the client whether it
// is passed on, refused with a tagged NO, or held unanswered.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <functional>
#include <memory>
#include <string>

#include "imap/script_peer.h"
#include "support/http_server.h"
#include "support/testsupport.h"

namespace lp::imap::test {

struct ProxyVerdict {
  enum Kind { Pass, Refuse, Hold };
  ProxyVerdict::Kind Kind = Pass;
  std::string Text;  // Refuse: the text after "NO"
};

// Decides on one command line (without CRLF) of the client signed in as
// `user` (empty before LOGIN). Called on the connection's own thread.
using ProxyRule = std::function<ProxyVerdict(const std::string& user, const std::string& line)>;

class FaultProxy {
 public:
  FaultProxy(int upstreamPort, ProxyRule rule)
      : peer_(
            [upstreamPort, rule = std::move(rule)](PeerConn& c) { Serve(c, upstreamPort, rule); },
            lp::test::SharedTestCA().CertFile, lp::test::SharedTestCA().KeyFile) {}
  int port() const { return peer_.port(); }
  // The CA file the client must trust to reach the proxy.
  static const std::string& CAFile() { return lp::test::SharedTestCA().CAFile; }

 private:
  // The size of the literal a command line announces at its end ("{12}" or
  // "{12+}"), else 0.
  static size_t LiteralAtEnd(const std::string& line) {
    if (line.empty() || line.back() != '}') return 0;
    size_t open = line.rfind('{');
    if (open == std::string::npos) return 0;
    std::string_view digits(line.data() + open + 1, line.size() - open - 2);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    size_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc{} && p == digits.data() + digits.size() ? n : 0;
  }

  // The user of a LOGIN line: its first argument without quotes.
  static std::string LoginUser(const std::string& line) {
    size_t at = line.find(" LOGIN ");
    if (at == std::string::npos) return "";
    std::string rest = line.substr(at + 7);
    if (rest.starts_with('"')) {
      size_t end = rest.find('"', 1);
      return end == std::string::npos ? "" : rest.substr(1, end - 1);
    }
    return rest.substr(0, rest.find(' '));
  }

  static void Serve(PeerConn& c, int upstreamPort, const ProxyRule& rule) {
    const int up = lp::test::DialLoopback(upstreamPort);
    if (up < 0) return;
    std::string user, in;
    size_t literalLeft = 0;
    bool holding = false;  // a held command: nothing more goes up
    auto sendUp = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = ::send(up, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    };
    auto fromClient = [&]() -> bool {
      while (!in.empty() && !holding) {
        if (literalLeft > 0) {
          size_t n = std::min(literalLeft, in.size());
          if (!sendUp(std::string_view(in).substr(0, n))) return false;
          in.erase(0, n);
          literalLeft -= n;
          continue;
        }
        size_t nl = in.find('\n');
        if (nl == std::string::npos) return true;
        std::string raw = in.substr(0, nl + 1);
        in.erase(0, nl + 1);
        std::string line = raw.substr(0, raw.size() - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (user.empty()) user = LoginUser(line);
        ProxyVerdict v = rule(user, line);
        if (v.Kind == ProxyVerdict::Refuse) {
          c.Send(PeerConn::Tag(line) + " NO " + v.Text + "\r\n");
        } else if (v.Kind == ProxyVerdict::Hold) {
          holding = true;
        } else {
          if (!sendUp(raw)) return false;
          literalLeft = LiteralAtEnd(line);
        }
      }
      return true;
    };
    char buf[16384];
    while (!c.stopping()) {
      pollfd p[2] = {{c.fd(), POLLIN, 0}, {up, POLLIN, 0}};
      if (!c.HasBuffered() && ::poll(p, 2, 50) <= 0) continue;
      if (c.HasBuffered() || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!c.ReadAvailable(in) || !fromClient()) break;
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(up, buf, sizeof buf, 0);
        if (n <= 0) break;
        c.Send(std::string(buf, static_cast<size_t>(n)));
      }
    }
    ::close(up);
  }

  ScriptPeer peer_;
};

}  // namespace lp::imap::test
