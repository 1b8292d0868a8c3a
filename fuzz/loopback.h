// A scripted peer for the fuzz targets of network clients: a connection on
// loopback whose other end has already sent the fuzz input and closed its
// sending side, so the client reads exactly those bytes and then EOF. What
// the client writes is left unread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/net/conn.h"

namespace lp::fuzz {

// Inputs longer than this are skipped: they all fit in the socket buffers.
inline constexpr size_t kMaxPeerBytes = 64 * 1024;

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPeer() { ::close(listen_); }

  // A connection that will read `script`, then EOF; null when it cannot
  // be made (the input is skipped).
  std::unique_ptr<net::Conn> Connect(std::string_view script) {
    auto conn = net::Conn::Dial(Context::Background(), "127.0.0.1", port_);
    if (!conn) std::abort();
    int peer = ::accept(listen_, nullptr, nullptr);
    if (peer < 0) std::abort();
    int size = static_cast<int>(2 * kMaxPeerBytes);
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    while (!script.empty()) {
      ssize_t n = ::send(peer, script.data(), script.size(), MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      script.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(peer, SHUT_WR);
    // Closing now would reset the connection once the client writes; the
    // peer lives as long as the client's connection does.
    peer_fd_.reset(new int(peer));
    return std::move(*conn);
  }

  void Hangup() { peer_fd_.reset(); }

 private:
  struct CloseFd {
    void operator()(int* fd) const {
      ::close(*fd);
      delete fd;
    }
  };
  int listen_ = -1;
  int port_ = 0;
  std::unique_ptr<int, CloseFd> peer_fd_;
};

}  // namespace lp::fuzz
