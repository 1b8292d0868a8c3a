/*
 * An acceptor thread takes connections and starts one thread for each, which runs Impl::Serve: TLS
 * handshake if configured, parse one request, log it, call the handler, close. The handler answers
 * through an HttpResponder, which writes to the connection's socket or TLS session. Impl is shared
 * by all these threads; its mutex guards the log, the thread list and the set of open sockets,
 * which Stop uses to break blocked reads and writes before it joins. SharedTestCA stands apart and
 * makes certificate files with the openssl command.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "http/http.h"

namespace lp::test {

struct HttpServer::Impl {
  HttpHandler handler;
  SSL_CTX* ssl_ctx = nullptr;
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mu;  // guards threads, live_fds, log
  std::vector<std::thread> threads;
  std::set<int> live_fds;
  std::vector<HttpRequest> log;
  std::condition_variable stop_cv;  // waited on by Pause/Stall (with mu)

  void Serve(int fd);
};

// Lives on Serve's stack, so a responder must not be kept after the handler returns. Once closed
// is set, by a failed write or by Close, later writes fail at once.
struct HttpResponder::Conn {
  HttpServer::Impl* srv;
  int fd;
  SSL* ssl;
  bool closed = false;

  bool WriteAll(std::string_view b) {
    if (closed) return false;
    while (!b.empty()) {
      long n;
      if (ssl) {
        n = SSL_write(ssl, b.data(), static_cast<int>(b.size()));
      } else {
        n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) {
        closed = true;
        return false;
      }
      b.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads some bytes into out; false at end of stream or error.
  bool ReadSome(std::string& out) {
    char buf[16384];
    long n;
    if (ssl) {
      n = SSL_read(ssl, buf, sizeof buf);
    } else {
      do n = ::recv(fd, buf, sizeof buf, 0);
      while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
};

namespace {

// Decodes form encoding: "a%2Fb+c" gives "a/b c". A "%" without two characters after it is kept as
// it stands, so "100%" is unchanged.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return {};
}

// Splits on "&" and "=" before decoding, so an encoded "%26" or "%3D" stays part of its value. For
// "b" in "a=1&b=x%20y", the first pair fails, four characters are dropped, and "b=x%20y" gives "x
// y". A name without "=" gives "", the same as an absent one.
std::string HttpRequest::Field(std::string_view encoded, std::string_view name) {
  while (!encoded.empty()) {
    auto amp = encoded.find('&');
    std::string_view pair = encoded.substr(0, amp);
    auto eq = pair.find('=');
    if (Unescape(pair.substr(0, eq)) == name) return eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    encoded.remove_prefix(amp + 1);
  }
  return {};
}

void HttpResponder::WriteHead(int status, const HttpHeaderList& headers) {
  wrote_ = true;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(lp::http::StatusText(status)) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "Connection: close\r\n\r\n";
  conn_->WriteAll(head);
}

bool HttpResponder::Write(std::string_view bytes) {
  wrote_ = true;
  return conn_->WriteAll(bytes);
}

void HttpResponder::Reply(int status, std::string_view body, const HttpHeaderList& headers) {
  HttpHeaderList h = headers;
  h.emplace_back("Content-Length", std::to_string(body.size()));
  WriteHead(status, h);
  Write(body);
}

void HttpResponder::Redirect(int status, std::string_view location) {
  Reply(status, "", {{"Location", std::string(location)}});
}

void HttpResponder::Pause(std::chrono::milliseconds d) {
  std::unique_lock lk(conn_->srv->mu);
  // The wait releases mu while it sleeps, so other connections can still be served and logged.
  conn_->srv->stop_cv.wait_for(lk, d, [&] { return conn_->srv->stopping.load(); });
}

void HttpResponder::Stall() {
  // Counts as an answer, so that Serve does not add its 500 when the handler returns. Whatever the
  // client still sends is read and dropped, since only a read shows that it has closed.
  wrote_ = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!conn_->srv->stopping && std::chrono::steady_clock::now() < until) {
    pollfd p{conn_->fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r > 0) {
      std::string sink;
      if (!conn_->ReadSome(sink)) return;  // the client went away
    }
  }
}

void HttpResponder::Close() {
  wrote_ = true;
  // Only marks the connection: the socket itself is closed by Serve, once the handler has
  // returned.
  conn_->closed = true;
}

void HttpServer::Impl::Serve(int fd) {
  SSL* ssl = nullptr;
  if (ssl_ctx) {
    ssl = SSL_new(ssl_ctx);
    SSL_set_fd(ssl, fd);
    // A client that breaks off the handshake, for example because it does not trust the CA, leaves
    // no entry in the log.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
      std::lock_guard lk(mu);
      live_fds.erase(fd);
      ::close(fd);
      return;
    }
  }
  HttpResponder::Conn conn{this, fd, ssl};
  HttpResponder w(&conn);

  std::string buf;
  size_t head_end;
  bool ok = true;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    // A head still unfinished past 64 KiB, or cut short by the client, ends the connection with no
    // answer and no log entry.
    if (buf.size() > (64u << 10) || !conn.ReadSome(buf)) {
      ok = false;
      break;
    }
  }
  HttpRequest req;
  req.TLS = ssl != nullptr;
  if (ok) {
    std::string_view head(buf.data(), head_end);
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto sp1 = line.find(' ');
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so Target is the 6 characters
    // "/a?x=1", Path is "/a" and Query is "x=1".
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) ok = false;
    if (ok) {
      req.Method = std::string(line.substr(0, sp1));
      req.Target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      auto q = req.Target.find('?');
      req.Path = req.Target.substr(0, q);
      if (q != std::string::npos) req.Query = req.Target.substr(q + 1);
      // head stops before the blank line, so the last header has no line end of its own; the loop
      // below takes it and then breaks.
      std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      while (!rest.empty()) {
        auto e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        auto colon = h.find(':');
        if (colon != std::string_view::npos) {
          req.Headers.emplace_back(TrimSpace(h.substr(0, colon)), TrimSpace(h.substr(colon + 1)));
        }
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e + 2);
      }
      // The reads for the head may already have brought in part of the body. Content-Length
      // decides the rest: without it want is 0 and the body is left empty. If the client closes
      // early, the handler gets the shorter body.
      req.Body = buf.substr(head_end + 4);
      size_t want = 0;
      if (auto cl = req.Header("Content-Length"); !cl.empty()) want = std::strtoul(cl.c_str(), nullptr, 10);
      // A client that sent this header may hold its body back until it sees the interim answer.
      if (EqualFoldASCII(req.Header("Expect"), "100-continue")) conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
      while (req.Body.size() < want && conn.ReadSome(req.Body)) {
      }
      if (req.Body.size() > want) req.Body.resize(want);
    }
  }
  if (ok) {
    {
      std::lock_guard lk(mu);
      // Logged before the handler runs, so a test can see a request whose answer is still paused
      // or stalled.
      log.push_back(req);
    }
    handler(req, w);
    if (!w.wrote()) w.Reply(500, "handler wrote nothing");
  }
  if (ssl) {
    // After Close or a failed write no TLS close notice is sent, so the client sees a broken
    // stream, not an orderly end.
    if (!conn.closed) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // Erase and close share one lock: the kernel may reuse the number once it is closed, and Stop
  // must not shut down a socket that is no longer this one.
  std::lock_guard lk(mu);
  live_fds.erase(fd);
  ::close(fd);
}

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions opts) : impl_(std::make_unique<Impl>()) {
  // SSL_write cannot pass MSG_NOSIGNAL, so without this a client that goes away could kill the
  // test program. It applies to the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->handler = std::move(handler);
  if (!opts.CertFile.empty() && !opts.KeyFile.empty()) {
    impl_->ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (!impl_->ssl_ctx || SSL_CTX_use_certificate_chain_file(impl_->ssl_ctx, opts.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ssl_ctx, opts.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "http_server: cannot load %s / %s\n", opts.CertFile.c_str(), opts.KeyFile.c_str());
      std::abort();
    }
    tls_ = true;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("http_server: listen");
    std::abort();
  }
  port_ = ntohs(a.sin_port);
  impl_->listen_fd = fd;
  Impl* impl = impl_.get();
  impl_->acceptor = std::thread([impl] {
    while (!impl->stopping) {
      pollfd p{impl->listen_fd, POLLIN, 0};
      // The short timeout is how the acceptor notices stopping; nothing else wakes it.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lk(impl->mu);
      if (impl->stopping) {
        ::close(c);
        break;
      }
      impl->live_fds.insert(c);
      impl->threads.emplace_back([impl, c] { impl->Serve(c); });
    }
  });
}

HttpServer::~HttpServer() {
  Stop();
  if (impl_->ssl_ctx) SSL_CTX_free(impl_->ssl_ctx);
}

std::string HttpServer::url() const {
  return tls_ ? "https://localhost:" + std::to_string(port_) : "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

void HttpServer::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (impl_->stopping.exchange(true)) return;
  impl_->stop_cv.notify_all();
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> threads;
  {
    // Shutting the sockets down makes blocked reads and writes return. The threads are joined
    // outside the lock, because each takes mu at its end and would otherwise wait for it forever.
    std::lock_guard lk(impl_->mu);
    for (int fd : impl_->live_fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  // A Pause may have checked stopping just before it was set and missed the first notify. Having
  // held mu since then, Stop knows that such a Pause is now waiting, and this call wakes it.
  impl_->stop_cv.notify_all();
  for (auto& t : threads) t.join();
}

const TestCA& SharedTestCA() {
  static const TestCA ca = [] {
    TestCA c;
    std::string tmpl = lp::TempDir() + "/lp-testca-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("SharedTestCA: mkdtemp");
      std::abort();
    }
    c.Dir = tmpl;
    c.CAFile = c.Dir + "/ca.pem";
    c.CertFile = c.Dir + "/server.pem";
    c.KeyFile = c.Dir + "/server.key";
    std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    for (const char* h : kTestCertHosts) san += std::string(",DNS:") + h;
    auto ext = c.Dir + "/ext.cnf";
    if (!lp::WriteFileAtomic(ext, san + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")) {
      std::abort();
    }
    auto ctx = lp::Context::Background().WithTimeout(std::chrono::seconds(60));
    // The order matters: the CA comes first, then the server key and signing request, and the last
    // step signs that request with the CA key, taking the host names from ext.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", c.Dir + "/ca.key", "-out", c.CAFile, "-days", "3", "-subj", "/CN=LarkPost Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         c.KeyFile, "-out", c.Dir + "/server.csr", "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", c.Dir + "/server.csr", "-CA", c.CAFile, "-CAkey", c.Dir + "/ca.key",
         "-CAcreateserial", "-out", c.CertFile, "-days", "3", "-extfile", ext},
    };
    for (const auto& argv : steps) {
      auto r = lp::RunCommand(ctx, argv);
      if (!r || !r->ok()) {
        std::fprintf(stderr, "SharedTestCA: %s failed: %s\n", argv[1].c_str(),
                     r ? r->Err.c_str() : r.error().text().c_str());
        std::abort();
      }
    }
    static const std::string* dir = new std::string(c.Dir);  // outlives the statics at exit
    // atexit takes a plain function, so the lambda can capture nothing and reaches the directory
    // through the static pointer.
    std::atexit([] {
      auto ctx = lp::Context::Background().WithTimeout(std::chrono::seconds(10));
      (void)lp::RunCommand(ctx, {"rm", "-rf", *dir});
    });
    return c;
  }();
  return ca;
}

}  // namespace lp::test
