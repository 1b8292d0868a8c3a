// A small HTTP/1.x server on a loopback listener for the browser sign-in
// callback: one handler, a limit on reading a request's headers, one request
// per connection, graceful shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace lp::auth {

inline const ErrorKind kServerClosed{"http: Server closed"};

struct CallbackRequest {
  std::string method;
  std::string path;       // decoded path without the query
  std::string raw_query;  // after "?", as sent
};

struct CallbackResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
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
  // Stops accepting and waits up to `grace` for the request being served;
  // false when it did not finish in time.
  bool Shutdown(std::chrono::milliseconds grace);
  // Stops at once, cutting off a request being served.
  void Close();

 private:
  LoopbackServer(int fd, int port);
  void HandleConn(int fd, const CallbackHandler& handler, std::chrono::milliseconds header_limit);

  int listen_fd_;
  int port_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closing_{false};
  std::atomic<bool> serving_{false};
  std::mutex mu_;  // guards conn_fd_
  int conn_fd_ = -1;
};

}  // namespace lp::auth
