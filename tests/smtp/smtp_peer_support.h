// A scripted SMTP peer on a loopback port for the fault cases: chosen
// replies at each step, a connection dropped after the final dot, a stall
// past the deadline, XOAUTH2 acceptance or refusal. TLS (STARTTLS or
// implicit) uses the shared test CA's certificate.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lp::test {

struct PeerScript {
  bool ImplicitTLS = false;
  bool OfferStarttls = true;
  std::string Greeting = "220 peer.test ESMTP ready";
  std::string EhloExtensions = "250-8BITMIME\r\n250-AUTH PLAIN XOAUTH2\r\n";
  // Overrides by step: "EHLO" (also used for HELO), "STARTTLS", "AUTH", "MAIL", "RCPT <addr>",
  // "DATA", "DOT" (the reply after the final dot). The value is sent as the
  // reply line(s). Special values for "DOT": "DROP" closes the connection
  // without a reply, "STALL" answers nothing until the client goes; for
  // "DATA": "RESET" says 354 and then resets the connection.
  std::map<std::string, std::string> Replies;
  // The last line of the EHLO reply (the SIZE the peer announces).
  std::string EhloLast = "250 SIZE 10000000";
  // Recipients one transaction takes; further ones get "452 4.5.3" (0: no limit).
  int RcptLimit = 0;
  // Accepted XOAUTH2 token; any other token gets a 334 challenge, then 535.
  std::string OAuthToken = "good-token";
  std::string User = "alice";
  std::string Password = "secret";
};

class ScriptedSmtpPeer {
 public:
  explicit ScriptedSmtpPeer(PeerScript script);
  ~ScriptedSmtpPeer();
  ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
  ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

  int port() const { return port_; }
  // Every command line received, in order, over all connections.
  std::vector<std::string> commands() const;
  // The message data of each transfer that reached the final dot.
  std::vector<std::string> messages() const;
  int connections() const { return connections_.load(); }

 private:
  void Serve(int fd);
  PeerScript script_;
  int listen_fd_ = -1;
  int port_ = 0;
  void* ssl_ctx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::vector<std::string> commands_;
  std::vector<std::string> messages_;
};

}  // namespace lp::test
