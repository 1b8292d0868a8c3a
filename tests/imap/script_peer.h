// A scripted IMAP peer on 127.0.0.1 for faults Dovecot will not produce:
// stalls, plaintext-only servers, malformed responses. Each accepted
// connection runs the script on its own thread.
#pragma once

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lp::imap::test {

class PeerConn {
 public:
  PeerConn(int fd, std::atomic<bool>* stop, SSL_CTX* tls) : fd_(fd), stop_(stop) {
    if (tls) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd_);
      if (SSL_accept(ssl_) != 1) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        ok_ = false;
      }
    }
  }
  ~PeerConn() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  void Send(const std::string& s) {
    if (ssl_) {
      SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
      return;
    }
    [[maybe_unused]] auto n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
  }
  // One line without CRLF; "" on EOF or when `wait` passed.
  std::string ReadLine(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || stop_->load()) return "";
      char tmp[4096];
      if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50))) <= 0) continue;
      }
      ssize_t n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return "";
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // The tag of a command line ("A1 NOOP" -> "A1").
  static std::string Tag(const std::string& line) { return line.substr(0, line.find(' ')); }
  // Waits until the client closes or the peer stops.
  void Hold() {
    while (!stop_->load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char tmp[256];
        if (::recv(fd_, tmp, sizeof tmp, 0) <= 0) return;
      }
    }
  }
  // For a caller that waits on the socket beside other descriptors (a
  // proxy): the socket, whether bytes are at hand without waiting, and one
  // read of what is there (the bytes ReadLine left first). False on EOF.
  int fd() const { return fd_; }
  bool stopping() const { return stop_->load(); }
  bool HasBuffered() const { return !buf_.empty() || (ssl_ && SSL_pending(ssl_) > 0); }
  bool ReadAvailable(std::string& out) {
    if (!buf_.empty()) {
      out += buf_;
      buf_.clear();
      return true;
    }
    char tmp[16384];
    ssize_t n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    out.append(tmp, static_cast<size_t>(n));
    return true;
  }
  std::vector<std::string> LinesSeen;

 private:
  int fd_;
  std::atomic<bool>* stop_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
  std::string buf_;
};

class ScriptPeer {
 public:
  using Script = std::function<void(PeerConn&)>;
  // With cert and key files the peer speaks implicit TLS.
  explicit ScriptPeer(Script script, const std::string& cert_file = "", const std::string& key_file = "")
      : script_(std::move(script)) {
    if (!cert_file.empty()) {
      tls_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_chain_file(tls_, cert_file.c_str());
      SSL_CTX_use_PrivateKey_file(tls_, key_file.c_str(), SSL_FILETYPE_PEM);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        ++accepted_;
        std::lock_guard lk(mu_);
        conns_.emplace_back([this, c] {
          // Writes to a client that went away must not end the test run.
          sigset_t set;
          sigemptyset(&set);
          sigaddset(&set, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &set, nullptr);
          PeerConn pc(c, &stop_, tls_);
          if (pc.ok()) script_(pc);
        });
      }
    });
  }
  ~ScriptPeer() {
    stop_.store(true);
    accept_.join();
    std::lock_guard lk(mu_);
    for (auto& t : conns_) t.join();
    ::close(fd_);
    if (tls_) SSL_CTX_free(tls_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  Script script_;
  SSL_CTX* tls_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread accept_;
  std::mutex mu_;  // guards conns_
  std::vector<std::thread> conns_;
};

// Reads the client's LOGIN and accepts it; returns false when the next
// line is no LOGIN.
inline bool AcceptLogin(PeerConn& p, const std::string& caps = "IMAP4rev1 IDLE UIDPLUS MOVE") {
  p.Send("* OK [CAPABILITY " + caps + "] ready\r\n");
  std::string line = p.ReadLine();
  if (line.find(" LOGIN ") == std::string::npos) return false;
  p.Send(PeerConn::Tag(line) + " OK [CAPABILITY " + caps + "] Logged in\r\n");
  return true;
}

}  // namespace lp::imap::test
