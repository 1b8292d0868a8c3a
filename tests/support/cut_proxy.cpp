/*
 * Runs an acceptor thread that dials the upstream for each client it takes and gives the two
 * sockets, as a Pair, to a pump thread of their own. The public calls never touch those sockets:
 * they set flags that the pumps poll, or swap the listening socket and wake the acceptor through a
 * pipe. A pump closes its own pair, so a cut takes effect shortly after Cut returns, not within
 * it.
 */
#include "support/cut_proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace lp::test {

struct CutProxy::Pair {
  int client = -1, server = -1;
  std::atomic<bool> cut{false};
};

namespace {

int DialLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closing with a zero linger sends a reset, as a cut network path does.
void Reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

CutProxy::CutProxy(int upstreamPort) : upstream_(upstreamPort) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  listen();
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CutProxy::~CutProxy() {
  // The flag is set before the wake byte, so the acceptor finds it on waking. The acceptor is
  // joined before Down, so no new pair can slip in behind the cut. The pumps hold a reference to
  // stalled_ and must end before the object goes.
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  Down();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void CutProxy::listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // port_ is 0 on the first call, so the kernel picks a port; getsockname then gives the number to
  // keep, and Up binds that same one again.
  a.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("cut proxy: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  std::lock_guard lk(mu_);
  listen_fd_ = fd;
}

void CutProxy::acceptLoop() {
  for (;;) {
    int lfd;
    {
      std::lock_guard lk(mu_);
      lfd = listen_fd_;
    }
    // A listener of -1 means Down: only the pipe is polled, until Up writes a byte and the loop
    // reads listen_fd_ afresh.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {lfd, POLLIN, 0}};
    ::poll(fds, lfd >= 0 ? 2 : 1, -1);
    if (stopping_) return;
    if (fds[0].revents) {
      char buf[16];
      (void)!::read(wake_[0], buf, sizeof buf);
      continue;
    }
    int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    int s = DialLoopback(upstream_);
    if (s < 0) {
      ::close(c);
      continue;
    }
    ++accepted_;
    auto p = std::make_shared<Pair>();
    p->client = c;
    p->server = s;
    std::lock_guard lk(mu_);
    pairs_.push_back(p);
    threads_.emplace_back([p, this] { pump(p, stalled_); });
  }
}

void CutProxy::pump(const std::shared_ptr<Pair>& p, const std::atomic<bool>& stalled) {
  char buf[16384];
  while (!p->cut) {
    if (stalled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd fds[2] = {{p->client, POLLIN, 0}, {p->server, POLLIN, 0}};
    // The 50 ms limit lets an idle pair notice a cut or a stall.
    if (::poll(fds, 2, 50) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of stream on one side ends both directions; a half-closed connection is not kept.
      if (n <= 0) {
        closed = true;
        break;
      }
      int to = i == 0 ? p->server : p->client;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) {
          closed = true;
          break;
        }
        off += w;
      }
    }
    if (closed) break;
  }
  Reset(p->client);
  Reset(p->server);
  ::close(p->client);
  ::close(p->server);
}

void CutProxy::Cut() {
  std::lock_guard lk(mu_);
  for (auto& p : pairs_) p->cut = true;
  pairs_.clear();
}

void CutProxy::Stall(bool on) { stalled_ = on; }

void CutProxy::Down() {
  int fd;
  {
    std::lock_guard lk(mu_);
    fd = listen_fd_;
    // A second Down, such as the destructor's after an explicit one, finds -1 and closes nothing.
    listen_fd_ = -1;
  }
  (void)!::write(wake_[1], "x", 1);
  if (fd >= 0) ::close(fd);
  Cut();
}

void CutProxy::Up() {
  listen();
  (void)!::write(wake_[1], "x", 1);
}

}  // namespace lp::test
