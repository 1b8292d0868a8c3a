#include "auth/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"

namespace lp::auth {

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    default: return "Status";
  }
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(SysError("listen", "tcp 127.0.0.1:0", e));
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(fd, ntohs(addr.sin_port)));
}

Status LoopbackServer::Serve(const CallbackHandler& handler, std::chrono::milliseconds header_limit) {
  serving_ = true;
  // When serving ends the listener closes, so later connections are refused.
  struct Done {
    LoopbackServer& s;
    ~Done() {
      ::close(s.listen_fd_);
      s.listen_fd_ = -1;
      s.serving_ = false;
    }
  } done{*this};
  while (!closing_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("accept", "tcp", errno));
    }
    if (closing_) break;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return Fail(SysError("accept", "tcp", errno));
    }
    {
      std::lock_guard lock(mu_);
      conn_fd_ = c;
    }
    HandleConn(c, handler, header_limit);
    {
      std::lock_guard lock(mu_);
      conn_fd_ = -1;
    }
    ::close(c);
  }
  return Fail(kServerClosed);
}

void LoopbackServer::HandleConn(int fd, const CallbackHandler& handler, std::chrono::milliseconds header_limit) {
  auto deadline = std::chrono::steady_clock::now() + header_limit;
  std::string buf;
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHeaderBytes || closing_) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(left.count()));
    if (n <= 0 || (p[1].revents & POLLIN)) return;
    char tmp[4096];
    ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) return;
    buf.append(tmp, static_cast<size_t>(r));
  }
  std::string line = buf.substr(0, buf.find("\r\n"));
  CallbackResponse resp;
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) {
    resp.status = 400;
    resp.body = "400 Bad Request";
  } else {
    CallbackRequest req;
    req.method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    std::string raw_path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    bool ok = true;
    for (size_t i = 0; i < raw_path.size(); ++i) {
      if (raw_path[i] == '%' && i + 2 < raw_path.size() && hexVal(raw_path[i + 1]) >= 0 && hexVal(raw_path[i + 2]) >= 0) {
        req.path += static_cast<char>(hexVal(raw_path[i + 1]) * 16 + hexVal(raw_path[i + 2]));
        i += 2;
      } else if (raw_path[i] == '%') {
        ok = false;
        break;
      } else {
        req.path += raw_path[i];
      }
    }
    if (!ok) {
      resp.status = 400;
      resp.body = "400 Bad Request";
    } else {
      resp = handler(req);
    }
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", resp.status, reason(resp.status));
  for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", resp.body.size());
  out += resp.body;
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t w = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (w <= 0) return;
    rest.remove_prefix(static_cast<size_t>(w));
  }
}

bool LoopbackServer::Shutdown(std::chrono::milliseconds grace) {
  closing_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  auto until = std::chrono::steady_clock::now() + grace;
  while (serving_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !serving_;
}

void LoopbackServer::Close() {
  closing_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  std::lock_guard lock(mu_);
  if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
}

}  // namespace lp::auth
