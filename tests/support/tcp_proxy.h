// A TCP proxy on 127.0.0.1 in front of a loopback server, for network
// faults a test brings about on purpose: every connection cut at once (a
// reset, as a dropped link gives), a stall (nothing passes either way, the
// connections stay open), a network that is down (connections are taken
// and closed at once) and a server that is gone (the port refuses
// connections) and comes back on the same port. The bytes pass through
// untouched, TLS included.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace lp::test {

class TcpProxy {
 public:
  explicit TcpProxy(int upstreamPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // Resets every open connection; the next ones pass again.
  void CutAll();
  // While on, nothing is passed on (it waits in the kernel's buffers).
  void Stall(bool on) { stalled_ = on; }
  // On: the connections open now pass nothing more, while connections
  // taken later pass as usual; off: the stalled ones pass again.
  void StallOpen(bool on) { stallUpTo_ = on ? lastID_.load() : 0; }
  // Each connection is reset once it has carried this many bytes from the
  // server (the rest is not passed on): `least` bytes, or with `most`
  // given, a number between the two drawn for each connection (the same
  // series in every run); 0: no limit. Takes effect for connections taken
  // after the call.
  void CutEachAfter(long least, long most = 0) {
    budget_ = least;
    budgetMost_ = most;
  }
  // At most this many bytes a second pass each way on each connection; 0:
  // as fast as they come.
  void Throttle(long bytesPerSecond) { rate_ = bytesPerSecond; }
  // While on, new connections are closed as soon as they come.
  void Down(bool on) { down_ = on; }
  // On: every connection is cut and the port stops listening, so
  // connections are refused; off: it listens on the same port again. Both
  // have taken effect when the call returns.
  void Refuse(bool on);
  // Connections taken so far, the ones the byte budget cut, and the bytes
  // passed from the server to the client so far.
  int Connections() const { return connections_; }
  int BudgetCuts() const { return budgetCuts_; }
  long BytesDown() const { return bytesDown_; }

 private:
  void acceptLoop();
  void pump(int client, int upstream, long id, long budget);

  int upstreamPort_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, stalled_{false}, down_{false}, refuse_{false}, listening_{false};
  std::atomic<int> connections_{0}, budgetCuts_{0};
  std::atomic<long> rate_{0}, bytesDown_{0}, budget_{0}, budgetMost_{0}, lastID_{0}, stallUpTo_{0};
  std::mutex mu_;
  std::set<int> open_;  // both ends of every live connection
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace lp::test
