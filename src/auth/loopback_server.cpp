#include "auth/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "http/http.h"

namespace lp::auth {

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;

}  // namespace

// Both pipe ends are non-blocking: Serve can drain the pipe until it is empty, and a stopping
// thread does not block on a full one.
LoopbackServer::LoopbackServer(int fd, int port) : listen_fd_(fd), port_(port) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

LoopbackServer::~LoopbackServer() {
  Close();
  // Serve has returned by now only if the owner joined its thread; the
  // descriptors are released here.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysError("socket", "tcp", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the system choose, so getsockname has to read back the real port before it can go
  // into a URL.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return Fail(SysError("listen", "tcp 127.0.0.1:0", e));
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(fd, ntohs(addr.sin_port)));
}

namespace {

using Clock = std::chrono::steady_clock;

// One accepted connection: the request read so far, then the answer.
struct Peer {
  int fd = -1;
  // Covers reading the headers first, and is set anew when the answer is ready.
  Clock::time_point deadline;
  std::string in;
  std::string out;  // the answer; sending once not empty
  size_t sent = 0;
};

// Turns %XX into bytes, so "/a%20b" becomes "/a b". A broken escape clears ok, and the caller then
// answers 400 without running the handler.
std::string decodePath(std::string_view raw, bool& ok) {
  std::string path;
  ok = true;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexDigitValue(raw[i + 1]) >= 0 && HexDigitValue(raw[i + 2]) >= 0) {
      path += static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
      i += 2;
    } else if (raw[i] == '%') {
      ok = false;
      return path;
    } else {
      path += raw[i];
    }
  }
  return path;
}

// The answer to a request whose headers have arrived.
std::string answer(const std::string& buf, const CallbackHandler& handler) {
  // Just the request line is used. "GET /cb?code=a HTTP/1.1" gives method GET, path "/cb" and raw
  // query "code=a"; with fewer than two spaces the answer is 400.
  std::string line = buf.substr(0, buf.find("\r\n"));
  CallbackResponse resp;
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  bool ok = sp2 != std::string::npos;
  CallbackRequest req;
  if (ok) {
    req.Method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    if (q != std::string::npos) req.RawQuery = target.substr(q + 1);
    req.Path = decodePath(std::string_view(target).substr(0, q), ok);
  }
  if (ok) {
    resp = handler(req);
  } else {
    resp.Status = 400;
    resp.Body = "400 Bad Request";
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", resp.Status, http::StatusText(resp.Status));
  for (const auto& [k, v] : resp.Headers) out += k + ": " + v + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", resp.Body.size());
  out += resp.Body;
  return out;
}

}  // namespace

Status LoopbackServer::Serve(const CallbackHandler& handler, std::chrono::milliseconds header_limit) {
  serving_ = true;
  std::vector<Peer> peers;
  // When serving ends the listener closes, so later connections are refused.
  struct Done {
    LoopbackServer& s;
    std::vector<Peer>& peers;
    ~Done() {
      for (const Peer& p : peers) ::close(p.fd);
      ::close(s.listen_fd_);
      s.listen_fd_ = -1;
      // Cleared last, so when Shutdown sees it the connections and the listener are already
      // closed.
      s.serving_ = false;
    }
  } done{*this, peers};
  auto drop = [&](size_t i) {
    ::close(peers[i].fd);
    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    // Read once per pass, so that the poll set and the accept step below agree on whether the
    // server is stopping.
    const bool stopping = closing_;
    if (stopping) {
      if (hard_close_) break;
      // Graceful: only answers already being sent may finish.
      for (size_t i = peers.size(); i-- > 0;) {
        if (peers[i].out.empty()) drop(i);
      }
      if (peers.empty()) break;
    }
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    // poll skips a negative descriptor, which keeps the slot in place: 0 is the pipe, 1 the
    // listener, and i + 2 belongs to peers[i].
    fds.push_back({stopping ? -1 : listen_fd_, POLLIN, 0});
    auto now = Clock::now();
    auto next = now + std::chrono::hours(1);
    for (const Peer& p : peers) {
      fds.push_back({p.fd, static_cast<short>(p.out.empty() ? POLLIN : POLLOUT), 0});
      next = std::min(next, p.deadline);
    }
    // The extra millisecond makes up for truncation: 0.4 ms left would become 0 and make the loop
    // spin until the deadline.
    int timeout = static_cast<int>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("accept", "tcp", errno));
    }
    if (fds[0].revents & POLLIN) {
      char tmp[64];
      while (::read(wake_[0], tmp, sizeof tmp) > 0) {
      }
      continue;  // closing_ decides
    }
    // Existing connections first (indexes shift as they close).
    now = Clock::now();
    // Going backwards, a drop moves just the entries already handled, so i + 2 still finds the
    // right poll result.
    for (size_t i = peers.size(); i-- > 0;) {
      Peer& p = peers[i];
      short ev = fds[i + 2].revents;
      if (p.out.empty() && (ev & (POLLIN | POLLHUP | POLLERR))) {
        char tmp[4096];
        ssize_t r = ::recv(p.fd, tmp, sizeof tmp, 0);
        if (r <= 0) {
          if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          drop(i);
          continue;
        }
        p.in.append(tmp, static_cast<size_t>(r));
        if (p.in.find("\r\n\r\n") != std::string::npos) {
          // The handler runs on this thread, so a slow one holds up the other connections.
          p.out = answer(p.in, handler);
          p.deadline = now + header_limit;  // the answer gets as long to leave
        } else if (p.in.size() > kMaxHeaderBytes) {
          drop(i);
          continue;
        }
      }
      // An answer made just now is sent at once; a longer one when the
      // socket takes more.
      bool fresh = fds[i + 2].events == POLLIN;
      if (!p.out.empty() && (fresh || (ev & (POLLOUT | POLLHUP | POLLERR)))) {
        ssize_t w = ::send(p.fd, p.out.data() + p.sent, p.out.size() - p.sent, MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A partial send moves the offset on: if 200 of 300 bytes went out, the next round starts
        // at byte 200. A failed or complete send closes the connection.
        if (w <= 0 || (p.sent += static_cast<size_t>(w)) == p.out.size()) {
          drop(i);
          continue;
        }
      }
      if (now >= p.deadline) drop(i);
    }
    if (!stopping && (fds[1].revents & POLLIN)) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return Fail(SysError("accept", "tcp", errno));
      }
      // Peers are kept in order of arrival, so the first without an answer is the oldest one
      // waiting. If all 64 are sending, the newcomer is closed instead.
      if (peers.size() >= kMaxConns) {
        auto waiting = std::find_if(peers.begin(), peers.end(), [](const Peer& p) { return p.out.empty(); });
        if (waiting == peers.end()) {
          ::close(c);
          continue;
        }
        drop(static_cast<size_t>(waiting - peers.begin()));
      }
      Peer p;
      p.fd = c;
      p.deadline = Clock::now() + header_limit;
      peers.push_back(std::move(p));
    }
  }
  return Fail(kServerClosed);
}

bool LoopbackServer::Shutdown(std::chrono::milliseconds grace) {
  closing_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  auto until = std::chrono::steady_clock::now() + grace;
  // If Serve is not running, this returns true at once; closing_ stays set, so a later Serve ends
  // on its first pass.
  while (serving_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !serving_;
}

void LoopbackServer::Close() {
  // Set before closing_, so a loop that sees closing_ through this call also sees that it must not
  // wait for answers.
  hard_close_ = true;
  closing_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

}  // namespace lp::auth
