/*
 * Runs a small SMTP server in threads whose answers come from a PeerScript. An acceptor thread
 * hands each connection to its own Serve thread, which reads command lines, records them and
 * replies by default or by override. Commands, messages, descriptors and threads are shared under
 * mu_, while the script is only read once the threads run. Shutdown depends on order: the acceptor
 * ends first, then the sockets are shut down to wake the Serve threads, and the descriptors are
 * closed after those threads have been joined.
 */
#include "smtp/smtp_peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "smtp/outgoing.h"
#include "support/http_server.h"

namespace lp::test {

namespace {

// One connection's stream, plain while `ssl` is null and TLS afterwards. `buf` keeps bytes
// received beyond the last line taken, so pipelined input is not lost.
struct PeerConn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buf;

  // Repeats until the whole view is written, since one call may take only part of it. MSG_NOSIGNAL
  // covers the plain path; SSL_write has no such flag and relies on the constructor ignoring
  // SIGPIPE.
  bool WriteAll(std::string_view b) {
    while (!b.empty()) {
      long n = ssl ? SSL_write(ssl, b.data(), static_cast<int>(b.size()))
                   : ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      b.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Appends one read to `buf`. An orderly close and an error both give false.
  bool Fill() {
    char tmp[8192];
    long n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  // Only CRLF ends a line; a lone LF stays inside it. For "DATA\r\nHi", `line` becomes "DATA" and
  // "Hi" stays in `buf`.
  bool ReadLine(std::string& line) {
    size_t nl;
    while ((nl = buf.find("\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    line = buf.substr(0, nl);
    buf.erase(0, nl + 2);
    return true;
  }
  bool Reply(std::string_view text) {
    std::string t(text);
    if (!t.ends_with("\r\n")) t += "\r\n";
    return WriteAll(t);
  }
};

std::string upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
  // outside ASCII can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ScriptedSmtpPeer::ScriptedSmtpPeer(PeerScript script) : script_(std::move(script)) {
  // The peer's TLS writes can meet a client that already hung up; that must
  // end the write, not the test process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto& ca = SharedTestCA();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, ca.CertFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "ScriptedSmtpPeer: TLS set-up failed\n");
    std::abort();
  }
  ssl_ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back. The socket
  // is listening before the constructor returns, so a client can connect at once.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("ScriptedSmtpPeer: listen");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stopping_ regularly; an endless wait would hang the
      // join in the destructor.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Joined without holding mu_, because a Serve thread may still need it to finish. The acceptor
  // is gone, so nothing adds to threads_ or fds_ any more. Closing comes after the joins so that
  // no thread uses a descriptor number the system has given out again.
  for (auto& t : threads_) t.join();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::vector<std::string> ScriptedSmtpPeer::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<std::string> ScriptedSmtpPeer::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

void ScriptedSmtpPeer::Serve(int fd) {
  PeerConn c;
  c.fd = fd;
  // c.ssl is set even if the handshake fails, so each failure path goes through finish to free it.
  auto startTLS = [&] {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(c.ssl, fd);
    return SSL_accept(c.ssl) == 1;
  };
  // Points into script_, or is null when the step has no override; the map does not change while
  // the peer runs.
  auto override = [&](const std::string& key) -> const std::string* {
    auto it = script_.Replies.find(key);
    return it == script_.Replies.end() ? nullptr : &it->second;
  };
  // Frees the TLS state only. The socket stays open until the destructor, except after "RESET".
  auto finish = [&] {
    if (c.ssl) {
      SSL_free(c.ssl);
      c.ssl = nullptr;
    }
  };
  if (script_.ImplicitTLS && !startTLS()) return finish();
  if (!c.Reply(script_.Greeting)) return finish();
  std::string line;
  int accepted = 0;  // recipients of the current transaction
  while (c.ReadLine(line)) {
    {
      std::lock_guard lock(mu_);
      commands_.push_back(line);
    }
    // Cuts at the first space or colon: "MAIL FROM:<a@b>" gives "MAIL". Without either, the whole
    // line is the verb.
    std::string verb = upper(line.substr(0, line.find_first_of(" :")));
    if (verb == "EHLO") {
      if (auto* r = override("EHLO")) {
        c.Reply(*r);
        continue;
      }
      std::string ext = script_.EhloExtensions;
      // Offered on the plain connection only, so the EHLO after the upgrade no longer lists it.
      if (script_.OfferStarttls && !c.ssl) ext += "250-STARTTLS\r\n";
      c.Reply("250-peer.test\r\n" + ext + script_.EhloLast);
    } else if (verb == "HELO") {
      c.Reply(override("EHLO") ? *override("EHLO") : "250 peer.test");
    } else if (verb == "STARTTLS") {
      if (auto* r = override("STARTTLS")) {
        c.Reply(*r);
        continue;
      }
      c.Reply("220 go ahead");
      if (!startTLS()) return finish();
    } else if (verb == "AUTH") {
      if (auto* r = override("AUTH")) {
        c.Reply(*r);
        continue;
      }
      std::string rest = line.substr(5);
      std::string mech = upper(rest.substr(0, rest.find(' ')));
      std::string b64 = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      auto decoded = Base64DecodeStrict(b64);
      // Undecodable base64 becomes an empty string, which cannot match: both expected values
      // contain separator bytes.
      std::string data = decoded ? *decoded : "";
      if (mech == "PLAIN") {
        // The explicit length keeps the NUL bytes, which a plain literal would lose. With the
        // default script this is NUL, "alice", NUL, "secret": 13 bytes.
        std::string want = std::string("\0", 1) + script_.User + std::string("\0", 1) + script_.Password;
        c.Reply(data == want ? "235 2.7.0 ok" : "535 5.7.8 bad credentials");
      } else if (mech == "XOAUTH2") {
        // The literal is split after \x01 because the "a" of "auth" would otherwise be read as
        // another hex digit.
        std::string want = "user=" + script_.User + "\x01" + "auth=Bearer " + script_.OAuthToken + "\x01\x01";
        if (data == want) {
          c.Reply("235 2.7.0 ok");
        } else {
          // A refused token takes two steps: the challenge, then one client line of whatever
          // content, recorded like a command, and only then the 535.
          c.Reply("334 " + Base64Encode(R"({"status":"401","schemes":"bearer"})"));
          std::string answer;
          if (!c.ReadLine(answer)) return finish();
          {
            std::lock_guard lock(mu_);
            commands_.push_back(answer);
          }
          c.Reply("535 5.7.8 token refused");
        }
      } else {
        c.Reply("504 unknown mechanism");
      }
    } else if (verb == "MAIL") {
      // The recipient limit counts per transaction, so a new MAIL starts again from zero.
      accepted = 0;
      c.Reply(override("MAIL") ? *override("MAIL") : "250 2.1.0 ok");
    } else if (verb == "RCPT") {
      std::string addr = line.substr(line.find('<') + 1);
      addr = addr.substr(0, addr.find('>'));
      const std::string* r = override("RCPT " + addr);
      // The limit takes precedence over an override. Refused recipients are not counted, so with a
      // limit of 2 the third accepted candidate is the one that gets 452.
      if (script_.RcptLimit > 0 && accepted >= script_.RcptLimit) {
        c.Reply("452 4.5.3 Too many recipients");
      } else {
        if (!r || r->starts_with("2")) ++accepted;
        c.Reply(r ? *r : "250 2.1.5 ok");
      }
    } else if (verb == "DATA") {
      if (auto* r = override("DATA"); r && *r == "RESET") {
        c.Reply("354 go on");
        finish();
        // Closing with a zero linger sends a reset; the descriptor is ours
        // to close here, so the destructor must not close it again.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        std::lock_guard lock(mu_);
        for (int& f : fds_) {
          if (f == fd) f = -1;
        }
        ::close(fd);
        return;
      } else if (r) {
        c.Reply(*r);
        continue;
      }
      c.Reply("354 go on");
      std::string data, l;
      bool ended = false;
      while (c.ReadLine(l)) {
        if (l == ".") {
          ended = true;
          break;
        }
        // Undoes the dot-stuffing: "..two" becomes ".two". The lone dot was caught above, before
        // this could empty it.
        if (l.starts_with(".")) l.erase(0, 1);
        data += l + "\r\n";
      }
      if (!ended) return finish();
      {
        std::lock_guard lock(mu_);
        // Recorded before the "DOT" override is looked up, so messages() includes transfers that
        // are then dropped, stalled or refused.
        messages_.push_back(data);
      }
      const std::string* r = override("DOT");
      if (r && *r == "DROP") {
        ::shutdown(fd, SHUT_RDWR);
        return finish();
      }
      if (r && *r == "STALL") {
        // Discards input until the client closes or the destructor shuts the socket down.
        while (c.Fill()) {
        }
        return finish();
      }
      c.Reply(r ? *r : "250 2.0.0 queued");
    } else if (verb == "QUIT") {
      c.Reply("221 bye");
      return finish();
    } else if (verb == "RSET" || verb == "NOOP") {
      c.Reply("250 ok");
    } else if (line == "*") {
      c.Reply("501 5.7.0 cancelled");
    } else {
      c.Reply("502 unknown command");
    }
  }
  finish();
}

}  // namespace lp::test
