// A TCP connection, optionally upgraded to TLS, with millisecond deadlines
// and cancellation.
//
// Every blocking read, write, connect or handshake waits in poll() on the
// socket and on a wake pipe: the wait ends when data can move, when the
// connection's deadline passes (error kTimeout), when a context bound with
// Bind() is cancelled (kCanceled), or when Interrupt() is called from another
// thread. TLS always verifies the peer: the system trust store, plus an extra
// CA file when one is configured, and the host name (or IP address) the
// caller dialled. A failed read or write names the peer ("127.0.0.1:587:
// connection reset by peer"); the caller says what it was doing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp::net {

// A read or write did not finish before the connection's deadline.
inline const ErrorKind kTimeout{"i/o timeout"};
// The peer closed the connection.
inline const ErrorKind kEOF{"EOF"};
// The connection was closed or interrupted locally.
inline const ErrorKind kClosed{"use of closed network connection"};
// The TLS handshake failed (certificate, host name, protocol).
inline const ErrorKind kTLS{"tls: handshake failed"};

struct TLSOptions {
  // The name the certificate must carry (a host name or an IP address);
  // also sent as SNI when it is a host name. Required.
  std::string ServerName;
  // A PEM file of further trusted CAs, on top of the system store. Empty
  // means the process default: the LARKPOST_EXTRA_CA_FILE environment
  // variable when set, else SetDefaultExtraCAFile's value.
  std::string ExtraCAFile;
};

// The extra CA file used when TLSOptions.extra_ca_file is empty and the
// environment names none (tests point it at their private CA).
void SetDefaultExtraCAFile(std::string path);

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Connects to host:port under ctx (its deadline and its cancellation).
  static Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view host, int port);

  // Runs the TLS client handshake over this connection (implicit TLS right
  // after Dial, or STARTTLS after the protocol asked for it).
  Status StartTLS(const Context& ctx, const TLSOptions& opts);
  bool IsTLS() const { return ssl_ != nullptr; }

  // Reads at least one byte (up to n). kEOF when the peer closed.
  Result<size_t> Read(char* buf, size_t n);
  // Writes all of data.
  Status Write(std::string_view data);

  // The deadline for every following read and write; nullopt clears it.
  void SetDeadline(std::optional<Clock::time_point> deadline);

  // Ties cancellation of ctx to this connection until the returned guard
  // dies: a cancel wakes any blocked read or write, which fails with the
  // context's error. Also applies ctx's deadline and puts the previous one
  // back afterwards. Bindings nest (a TLS handshake inside a bound
  // protocol step): an inner one never extends the deadline in force, and
  // any bound context that is cancelled ends the wait. Bindings end in the
  // reverse order of their making, on the thread that uses the connection.
  class Binding {
   public:
    Binding() = default;
    Binding(Binding&& o) noexcept : conn_(o.conn_), token_(o.token_), saved_deadline_ns_(o.saved_deadline_ns_) {
      o.conn_ = nullptr;
    }
    Binding& operator=(Binding&&) = delete;
    ~Binding();

   private:
    friend class Conn;
    Conn* conn_ = nullptr;
    std::uint64_t token_ = 0;
    std::int64_t saved_deadline_ns_ = 0;
  };
  Binding Bind(const Context& ctx);

  // Safe from any thread: sets the deadline to now and shuts the socket
  // down, so a blocked read or write fails at once.
  void Interrupt();
  // Closes the socket (TLS close-notify is not awaited).
  void Close();

  const std::string& address() const { return address_; }
  // The connection's own end as an SMTP address literal: "[192.0.2.1]" or
  // "[IPv6:2001:db8::1]"; empty when it cannot be read.
  std::string LocalAddressLiteral() const;

 private:
  Conn(int fd, std::string address);
  // Waits until the socket is readable (or writable); false with the error.
  Status Wait(bool for_write);
  Status TLSHandshake();

  // The pipe that wakes a blocked wait; shared with the cancel wakers.
  struct WakePipe;

  int fd_ = -1;
  std::shared_ptr<WakePipe> wake_;
  std::string address_;
  void* ssl_ = nullptr;  // SSL*, kept opaque so OpenSSL stays out of headers
  std::atomic<std::int64_t> deadline_ns_{0};  // 0: none; steady clock ns since epoch
  std::atomic<bool> interrupted_{false};
  // The contexts of the live bindings, innermost last. Only the thread
  // that uses the connection touches it.
  std::vector<Context> bound_;
};

}  // namespace lp::net
