// A loopback HTTP(S) server for tests, and a private test CA.
//
// The server listens on 127.0.0.1 at a port the kernel picks, serves each
// connection on its own thread (one request per connection, then it
// closes), and hands every request to one handler function:
//
//   lp::test::HttpServer srv([](const lp::test::HttpRequest& req, lp::test::HttpResponder& w) {
//     if (req.path == "/feed") return w.Reply(200, R"({"ok":true})", {{"Content-Type", "application/json"}});
//     if (req.path == "/old") return w.Redirect(302, "/feed");
//     if (req.path == "/slow") {            // headers, 10 bytes, then nothing
//       w.WriteHead(200, {{"Content-Length", "100"}});
//       w.Write("0123456789");
//       return w.Stall();                   // until the client goes or Stop()
//     }
//     w.Reply(404, "not found");
//   });
//   std::string base = srv.url();           // "http://127.0.0.1:PORT"
//
// TLS: pass cert and key files (for example those of SharedTestCA()) and
// trust the CA in the client (lp::http::Options::extra_ca_file):
//
//   const auto& ca = lp::test::SharedTestCA();
//   lp::test::HttpServer srv(handler, {.CertFile = ca.CertFile, .KeyFile = ca.KeyFile});
//   opts.extra_ca_file = ca.ca_file;        // srv.url() is "https://localhost:PORT"
//
// The CA's server certificate names localhost, 127.0.0.1 and the names in
// kTestCertHosts, so a client can use realistic host names with
// lp::http::Options::resolve ("example.test:PORT:127.0.0.1").
//
// Every request is also recorded (requests()) for assertions. A handler that
// returns without writing anything gives "500 handler wrote nothing".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lp::test {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;
  std::string Target;  // as sent: path and query
  std::string Path;    // before "?"
  std::string Query;   // after "?", still encoded
  HttpHeaderList Headers;
  std::string Body;
  bool TLS = false;
  // The first value of a header (names compared without case); "" if absent.
  std::string Header(std::string_view name) const;
  // The decoded value of a query or form field; "" if absent.
  static std::string Field(std::string_view encoded, std::string_view name);
};

class HttpResponder {
 public:
  // A whole answer: status line, the headers given, Content-Length and
  // Connection: close, then the body.
  void Reply(int status, std::string_view body, const HttpHeaderList& headers = {});
  // A redirect to location (absolute or relative) with an empty body.
  void Redirect(int status, std::string_view location);
  // Only the status line and exactly the headers given (plus Connection:
  // close); send the body with Write. Without Content-Length the body ends
  // when the connection closes.
  void WriteHead(int status, const HttpHeaderList& headers);
  // Raw bytes; false once the peer is gone.
  bool Write(std::string_view bytes);
  // Waits (interruptible by Stop) for d.
  void Pause(std::chrono::milliseconds d);
  // Sends nothing more until the client closes or the server stops (at most
  // two minutes).
  void Stall();
  // Closes the connection at once (a truncated answer when a longer
  // Content-Length was promised).
  void Close();

  bool wrote() const { return wrote_; }

 private:
  friend class HttpServer;
  struct Conn;
  HttpResponder(Conn* c) : conn_(c) {}
  Conn* conn_;
  bool wrote_ = false;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponder&)>;

struct HttpServerOptions {
  std::string CertFile;  // both set: HTTPS
  std::string KeyFile;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerOptions opts = {});
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:PORT" or "https://localhost:PORT".
  std::string url() const;
  // Copies of the requests served so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  // Closes the listener, wakes stalled handlers and joins every thread.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// Extra names on the test server certificate, for tests that need
// realistic host names (resolved to 127.0.0.1 by the client's overrides).
inline const char* const kTestCertHosts[] = {"example.test", "dl.example.test", "api.example.test",
                                             "usercontent.test", "objects.usercontent.test"};

struct TestCA {
  std::string Dir;
  std::string CAFile;    // the CA certificate (PEM) to trust
  std::string CertFile;  // server certificate for localhost, 127.0.0.1, kTestCertHosts
  std::string KeyFile;   // its private key
};

// A CA and a server certificate made once per test process with the openssl
// command (in a private directory removed at exit). Aborts the test program
// when openssl fails.
const TestCA& SharedTestCA();

}  // namespace lp::test
