#include "support/tcp_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "support/testsupport.h"

namespace lp::test {

namespace {

// Closes with a reset rather than a FIN.
void resetClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// A listener on the given loopback port again (the one it had before).
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TcpProxy::TcpProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  listenFd_ = ListenOnLoopback(port_);
  listening_ = listenFd_ >= 0;
  if (listenFd_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
}

void TcpProxy::CutAll() {
  std::lock_guard lock(mu_);
  // shutdown wakes the pump, which closes both ends with a reset.
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void TcpProxy::Refuse(bool on) {
  refuse_ = on;
  // The acceptor closes or opens the listener; wait until it has, so that
  // a client the cut below sends back finds the port closed.
  for (int i = 0; i < 200 && listening_ == on && acceptor_.joinable(); ++i) ::usleep(10000);
  if (on) CutAll();
}

void TcpProxy::acceptLoop() {
  while (!stop_) {
    // The listener follows Refuse; only this thread touches it.
    if (refuse_ && listenFd_ >= 0) {
      ::close(listenFd_);
      listenFd_ = -1;
      listening_ = false;
    } else if (!refuse_ && listenFd_ < 0) {
      listenFd_ = listenOn(port_);
      listening_ = listenFd_ >= 0;
    }
    if (listenFd_ < 0) {
      ::usleep(10000);
      continue;
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    if (down_ || refuse_) {
      resetClose(client);
      continue;
    }
    int upstream = DialLoopback(upstreamPort_);
    if (upstream < 0) {
      resetClose(client);
      continue;
    }
    std::lock_guard lock(mu_);
    open_.insert(client);
    open_.insert(upstream);
    const long id = ++lastID_;
    long budget = budget_;
    if (const long most = budgetMost_; budget > 0 && most > budget) {
      std::minstd_rand draw(static_cast<unsigned>(id));
      budget += static_cast<long>(draw() % static_cast<unsigned long>(most - budget + 1));
    }
    threads_.emplace_back([this, client, upstream, id, budget] { pump(client, upstream, id, budget); });
  }
}

void TcpProxy::pump(int client, int upstream, long id, long budget) {
  char buf[4096];
  pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  bool alive = true;
  long carried = 0;  // bytes from the server on this connection
  while (alive && !stop_) {
    if (stalled_ || id <= stallUpTo_) {
      ::usleep(20000);
      // A cut during a stall still ends the connection.
      pollfd q[2] = {{client, 0, 0}, {upstream, 0, 0}};
      if (::poll(q, 2, 0) > 0 && ((q[0].revents | q[1].revents) & (POLLHUP | POLLERR))) break;
      continue;
    }
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && alive; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      long rate = rate_;
      // A slow link hands on small pieces, each after its share of time.
      size_t want = rate > 0 ? std::min(sizeof buf, static_cast<size_t>(std::max(rate / 20, 1L))) : sizeof buf;
      ssize_t n = ::read(p[i].fd, buf, want);
      if (n > 0 && rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000L / rate));
      if (n <= 0) {
        alive = false;
        break;
      }
      int to = i == 0 ? upstream : client;
      bool cut = false;
      if (i == 1 && budget > 0 && carried + n >= budget) {
        n = budget - carried;  // what fits; the link dies after it
        cut = true;
      }
      if (i == 1) {
        bytesDown_ += n;
        carried += n;
      }
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          alive = false;
          break;
        }
        off += w;
      }
      if (cut) {
        ++budgetCuts_;
        alive = false;
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    open_.erase(client);
    open_.erase(upstream);
  }
  resetClose(client);
  resetClose(upstream);
}

}  // namespace lp::test
