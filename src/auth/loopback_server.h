// A small HTTP/1.x server on a loopback listener for the browser sign-in
// callback: one handler, a limit on reading a request's headers, one request
// per connection, graceful shutdown.
//
// Connections are served side by side by one poll loop, each with its own
// header deadline, so a local process that connects and sends nothing
// cannot hold up the browser's callback.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace lp::auth {

inline const ErrorKind kServerClosed{"http: Server closed"};

struct CallbackRequest {
  std::string Method;
  std::string Path;       // decoded path without the query
  std::string RawQuery;  // after "?", as sent
};

struct CallbackResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

using CallbackHandler = std::function<CallbackResponse(const CallbackRequest&)>;

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  static Result<std::unique_ptr<LoopbackServer>> Listen();
  ~LoopbackServer();

  int port() const { return port_; }
  // Serves until Shutdown or Close; returns kServerClosed then, another
  // error when accepting fails.
  Status Serve(const CallbackHandler& handler, std::chrono::milliseconds header_limit);
  // Stops accepting, drops connections whose request has not arrived yet
  // and waits up to `grace` for the answers being sent; false when they
  // did not finish in time.
  bool Shutdown(std::chrono::milliseconds grace);
  // Stops at once, cutting off answers being sent.
  void Close();

  // At most this many connections are open at once; a new one pushes out
  // the oldest that has not sent its request yet.
  static constexpr size_t kMaxConns = 64;

 private:
  LoopbackServer(int fd, int port);

  int listen_fd_;
  int port_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closing_{false};
  std::atomic<bool> hard_close_{false};
  std::atomic<bool> serving_{false};
};

}  // namespace lp::auth
