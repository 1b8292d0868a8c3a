/*
 * Gives callers blocking calls on top of a non-blocking TCP socket, plain or through OpenSSL. Dial
 * makes the object; Read, Write, the connect and the handshake try their system or OpenSSL call
 * first, go to Wait when it would block, and then try again. Wait is where a passed deadline or a
 * cancelled context ends a transfer. Bind puts a context and its deadline into the state that Wait
 * reads, and the returned guard takes them out again. Interrupt, meant for other threads, touches
 * just the atomics, the socket and the wake pipe.
 */
#include "base/net/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/net/resolve.h"
#include "base/sigpipe.h"
#include "base/utf8.h"

namespace lp::net {
namespace {

std::mutex g_default_ca_mu;  // guards g_default_ca
std::string g_default_ca;

// The first source that names a file wins: the options, then the environment, then the process
// default. A variable that is blank after trimming counts as unset.
std::string EffectiveExtraCA(const TLSOptions& opts) {
  if (!opts.ExtraCAFile.empty()) return opts.ExtraCAFile;
  if (const char* env = std::getenv("LARKPOST_EXTRA_CA_FILE")) {
    std::string v = TrimSpace(env);
    if (!v.empty()) return v;
  }
  std::lock_guard lk(g_default_ca_mu);
  return g_default_ca;
}

// Empties this thread's OpenSSL error queue into one text, joined with "; ". The result is empty
// when nothing was queued, which TLSHandshake uses to choose a fallback text.
std::string OpenSSLErrors() {
  std::string out;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// One client context per extra CA file, made once: loading the system store
// for every connection would cost a few milliseconds each. The cache owns
// its contexts and frees them at exit (connections hold their own
// reference, so one still open then keeps its context alive).
struct FreeContext {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// The returned pointer is borrowed from the cache, so callers must not free it. The lock stays
// held while the stores load, so two first callers with the same path build one context. A file
// that changes later is not read again under the same path.
Result<SSL_CTX*> ClientContext(const std::string& extra_ca) {
  static std::mutex mu;  // guards cache
  static std::map<std::string, std::unique_ptr<SSL_CTX, FreeContext>> cache;
  std::lock_guard lk(mu);
  if (auto it = cache.find(extra_ca); it != cache.end()) return it->second.get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return Fail("tls: " + OpenSSLErrors());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A missing system store is not fatal here. Its errors are cleared so that they don't turn up in
  // the message of a later failure.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
  if (!extra_ca.empty() && SSL_CTX_load_verify_locations(ctx, extra_ca.c_str(), nullptr) != 1) {
    std::string why = OpenSSLErrors();
    // The context is freed and not cached, so the next call with this path tries the file again.
    SSL_CTX_free(ctx);
    return Fail(fmt::format("tls: load CA file {}: {}", extra_ca, why));
  }
  // Partial writes let SSL_write return after part of the data, which Write handles by dropping
  // the sent prefix. The second flag allows a retry from another buffer address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  cache[extra_ca].reset(ctx);
  return ctx;
}

std::int64_t ToNs(Conn::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Error SysErr(std::string_view what, int err) { return Error(fmt::format("{}: {}", what, ErrnoText(err))); }

}  // namespace

// Both ends are non-blocking. Poke on a full pipe just fails, which loses nothing because unread
// bytes already wake the poll, and Drain stops once the pipe is empty. If the pipe can't be made,
// both ends stay -1 and Dial gives up.
struct Conn::WakePipe {
  int r = -1, w = -1;
  WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) r = fds[0], w = fds[1];
  }
  ~WakePipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void Poke() const {
    char x = 1;
    if (w >= 0) {
      [[maybe_unused]] auto n = ::write(w, &x, 1);
    }
  }
  void Drain() const {
    char buf[64];
    while (r >= 0 && ::read(r, buf, sizeof buf) > 0) {
    }
  }
};

void SetDefaultExtraCAFile(std::string path) {
  std::lock_guard lk(g_default_ca_mu);
  g_default_ca = std::move(path);
}

Conn::Conn(int fd, std::string address)
    : fd_(fd), wake_(std::make_shared<WakePipe>()), address_(std::move(address)) {}

Conn::~Conn() { Close(); }

Result<std::unique_ptr<Conn>> Conn::Dial(const Context& ctx, std::string_view host, int port) {
  std::string address = fmt::format("{}:{}", host, port);
  if (auto e = ctx.Err()) return Fail(*e);
  LP_ASSIGN(std::vector<ResolvedAddr> addrs, Resolve(ctx, host, port));

  Error last("no address");
  // Addresses are tried in order, and "last" keeps the newest socket or connect error for the case
  // that none works. Each attempt owns a fresh Conn, so "continue" also closes its socket.
  for (const ResolvedAddr& ai : addrs) {
    int fd = ::socket(ai.Family, ai.Socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.Protocol);
    if (fd < 0) {
      last = SysErr("socket", errno);
      continue;
    }
    std::unique_ptr<Conn> c(new Conn(fd, address));
    if (c->wake_->r < 0) return Fail(SysErr("pipe", errno));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Declared after c, so on "continue" the guard dies while the connection still exists. On
    // success c has moved into the result, but the object it points to is the same, and the guard
    // puts back the deadline from before the bind, which is none.
    auto bind = c->Bind(ctx);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ai.Addr), ai.Len) != 0) {
      if (errno != EINPROGRESS) {
        last = SysErr("connect", errno);
        continue;
      }
      // A failed wait ends the whole dial instead of moving on: the context that ran out or was
      // cancelled covers the other addresses too.
      if (auto w = c->Wait(true); !w) return Fail(w.error());
      int err = 0;
      socklen_t len = sizeof err;
      // A writable socket means only that the connect has finished; SO_ERROR tells whether it
      // worked.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = SysErr("connect", err);
        continue;
      }
    }
    return c;
  }
  return Fail(last);
}

std::string Conn::LocalAddressLiteral() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return "";
    return fmt::format("[{}]", buf);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      if (!::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf)) return "";
      return fmt::format("[{}]", buf);
    }
    if (!::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return "";
    return fmt::format("[IPv6:{}]", buf);
  }
  return "";
}

void Conn::SetDeadline(std::optional<Clock::time_point> deadline) {
  // Zero is reserved for "no deadline", so a real time point is stored as at least 1.
  deadline_ns_.store(deadline ? std::max<std::int64_t>(1, ToNs(*deadline)) : 0);
}

Conn::Binding Conn::Bind(const Context& ctx) {
  Binding b;
  b.conn_ = this;
  b.saved_deadline_ns_ = deadline_ns_.load();
  std::int64_t d = ctx.Deadline() ? std::max<std::int64_t>(1, ToNs(*ctx.Deadline())) : 0;
  // Only a live outer binding limits the new one. With 5 s left outside and 30 s in ctx, the 5 s
  // stay in force; with no binding alive, ctx's deadline, or its lack of one, replaces a value
  // from SetDeadline until the guard dies.
  if (!bound_.empty() && b.saved_deadline_ns_ != 0 && (d == 0 || b.saved_deadline_ns_ < d)) {
    d = b.saved_deadline_ns_;
  }
  deadline_ns_.store(d);
  bound_.push_back(ctx);
  // The waker holds the pipe, not the connection: it may be the last one
  // to let go of it.
  b.token_ = ctx.OnCancel([wake = wake_] { wake->Poke(); });
  return b;
}

Conn::Binding::~Binding() {
  if (!conn_) return;
  // The token is removed from the innermost context, bound_.back(), which is the right one only if
  // guards die in reverse order. The final Drain removes leftover wake bytes that would make every
  // later poll return at once. No signal is lost by it, since Wait checks the flags before it
  // polls.
  if (token_) conn_->bound_.back().RemoveOnCancel(token_);
  conn_->bound_.pop_back();
  conn_->deadline_ns_.store(saved_deadline_ns_);
  conn_->wake_->Drain();
}

Status Conn::Wait(bool for_write) {
  for (;;) {
    // The flags are checked before each poll and in this order, so an interrupt is reported as
    // kClosed even though Interrupt also makes the deadline expire.
    if (interrupted_.load()) return Fail(kClosed);
    for (const Context& c : bound_) {
      if (c.Cancelled()) return Fail(kCanceled);
    }
    int timeout_ms = -1;
    if (std::int64_t d = deadline_ns_.load()) {
      std::int64_t left = d - ToNs(Clock::now());
      if (left <= 0) return Fail(kTimeout);
      // Rounded up to whole milliseconds: 1.2 ms left gives 2. Rounding down would turn the last
      // fraction into 0 and spin until the deadline. The cap keeps the value within int; a longer
      // wait simply goes round the loop again.
      timeout_ms = static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 1 << 30));
    }
    pollfd fds[2] = {{fd_, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {wake_->r, POLLIN, 0}};
    int n = ::poll(fds, wake_->r >= 0 ? 2 : 1, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("poll", errno));
    }
    if (n == 0) continue;  // the deadline check above reports the timeout
    if (fds[1].revents & POLLIN) continue;  // woken: re-check the flags
    // Errors and hang-ups count as ready too; the caller's next call on the socket then reports
    // what happened.
    if (fds[0].revents) return Ok();
  }
}

Status Conn::StartTLS(const Context& ctx, const TLSOptions& opts) {
  if (ssl_) return Fail("tls: already started");
  if (opts.ServerName.empty()) return Fail("tls: no server name to verify");
  LP_ASSIGN(SSL_CTX * sctx, ClientContext(EffectiveExtraCA(opts)));
  SSL* ssl = SSL_new(sctx);
  if (!ssl) return Fail("tls: " + OpenSSLErrors());
  SSL_set_fd(ssl, fd_);
  in6_addr a6;
  in_addr a4;
  bool is_ip = inet_pton(AF_INET, opts.ServerName.c_str(), &a4) == 1 ||
               inet_pton(AF_INET6, opts.ServerName.c_str(), &a6) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An IP address is matched against the certificate's IP entries and is not sent as SNI, which
  // carries host names only. For a name, the flag refuses wildcards that cover part of a label,
  // such as "w*.example.com".
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, opts.ServerName.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, opts.ServerName.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, opts.ServerName.c_str());
  }
  // Set before the handshake because TLSHandshake reads it. On failure it is freed and reset, so
  // that Close doesn't free it a second time and IsTLS stays false.
  ssl_ = ssl;
  auto bind = Bind(ctx);
  auto st = TLSHandshake();
  if (!st) {
    SSL_free(ssl);
    ssl_ = nullptr;
    return st;
  }
  return Ok();
}

Status Conn::TLSHandshake() {
  SSL* ssl = static_cast<SSL*>(ssl_);
  NoSigPipe guard;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry could make a plain
    // "want read" look like a failure. Read and Write clear it for the same reason.
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) return Ok();
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // Errors from Wait pass through with their own kind, so a timeout or cancel is not reported
      // as kTLS.
      LP_TRY(Wait(err == SSL_ERROR_WANT_WRITE));
      continue;
    }
    long vr = SSL_get_verify_result(ssl);
    std::string why;
    // A failed certificate check gives the most useful reason, so it goes before the queued
    // errors.
    if (vr != X509_V_OK) {
      why = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(vr));
    } else {
      why = OpenSSLErrors();
      if (why.empty()) why = err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN ? "connection closed" : "handshake error";
    }
    return Fail(Error(kTLS, "tls: " + why));
  }
}

Result<size_t> Conn::Read(char* buf, size_t n) {
  if (fd_ < 0) return Fail(kClosed);
  if (n == 0) return 0;
  for (;;) {
    if (interrupted_.load()) return Fail(kClosed);
    if (ssl_) {
      SSL* ssl = static_cast<SSL*>(ssl_);
      NoSigPipe guard;
      ERR_clear_error();
      // SSL_read takes an int, hence the cap on the length.
      int rc = SSL_read(ssl, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
      if (rc > 0) return static_cast<size_t>(rc);
      int err = SSL_get_error(ssl, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // The direction comes from OpenSSL, not from the operation: a TLS read may have to write
        // first, and waiting for the wrong one could hang.
        LP_TRY(Wait(err == SSL_ERROR_WANT_WRITE));
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN) return Fail(kEOF);
      if (err == SSL_ERROR_SYSCALL) {
        if (interrupted_.load()) return Fail(kClosed);
        if (errno == 0 || rc == 0) return Fail(kEOF);
        return Fail(SysErr(address_, errno));
      }
      return Fail(address_ + ": tls: " + OpenSSLErrors());
    }
    ssize_t rc = ::recv(fd_, buf, n, 0);
    if (rc > 0) return static_cast<size_t>(rc);
    // Interrupt shuts the socket down, which looks like an end of stream here. The flag tells a
    // local stop from a peer that closed.
    if (rc == 0) return Fail(interrupted_.load() ? Error(kClosed) : Error(kEOF));
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      LP_TRY(Wait(false));
      continue;
    }
    if (errno == EINTR) continue;
    return Fail(SysErr(address_, errno));
  }
}

Status Conn::Write(std::string_view data) {
  if (fd_ < 0) return Fail(kClosed);
  while (!data.empty()) {
    if (interrupted_.load()) return Fail(kClosed);
    if (ssl_) {
      SSL* ssl = static_cast<SSL*>(ssl_);
      NoSigPipe guard;
      ERR_clear_error();
      int rc = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
      if (rc > 0) {
        data.remove_prefix(static_cast<size_t>(rc));
        continue;
      }
      int err = SSL_get_error(ssl, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        LP_TRY(Wait(err == SSL_ERROR_WANT_WRITE));
        continue;
      }
      if (err == SSL_ERROR_SYSCALL && errno != 0) return Fail(SysErr(address_, errno));
      return Fail(address_ + ": tls: " + OpenSSLErrors());
    }
    // MSG_NOSIGNAL turns a broken pipe into an EPIPE error. OpenSSL's own writes have no such
    // flag, so the TLS branch uses NoSigPipe.
    ssize_t rc = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (rc >= 0) {
      data.remove_prefix(static_cast<size_t>(rc));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      LP_TRY(Wait(true));
      continue;
    }
    if (errno == EINTR) continue;
    return Fail(SysErr(address_, errno));
  }
  return Ok();
}

void Conn::Interrupt() {
  // The flag goes first, so that a thread woken by the shutdown or the pipe already finds it set.
  interrupted_.store(true);
  SetDeadline(Clock::now());
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  wake_->Poke();
}

void Conn::Close() {
  if (ssl_) {
    // SSL_free leaves the descriptor open, because SSL_set_fd doesn't hand over its ownership; it
    // is closed separately below. A second call finds both fields reset and does nothing.
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace lp::net
