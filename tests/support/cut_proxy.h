// A TCP proxy on 127.0.0.1 in front of a loopback server, for the faults of
// a real network: it cuts every connection at once (reset), stalls them
// (bytes are held, nothing is closed), or goes away entirely (the port
// refuses connections) and comes back on the same port. Bytes pass through
// untouched, so TLS runs end to end between the client and the server.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lp::test {

class CutProxy {
 public:
  explicit CutProxy(int upstreamPort);
  ~CutProxy();
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  int port() const { return port_; }
  // Resets every open connection; new ones are taken as before.
  void Cut();
  // Holds every byte in both directions (true) or lets them flow (false).
  void Stall(bool on);
  // Down: cuts every connection and stops listening, so connections are
  // refused. Up: listens on the same port again.
  void Down();
  void Up();
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  struct Pair;
  void listen();
  void acceptLoop();
  static void pump(const std::shared_ptr<Pair>& p, const std::atomic<bool>& stalled);

  int upstream_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // wakes the acceptor for Down and the destructor
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;  // guards pairs_, threads_, listen_fd_
  std::vector<std::shared_ptr<Pair>> pairs_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace lp::test
