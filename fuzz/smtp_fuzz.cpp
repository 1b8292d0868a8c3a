// The SMTP client against a server that sends the fuzz input and hangs up:
// one whole submission (greeting, EHLO or HELO, STARTTLS when the account
// asks for it, AUTH PLAIN with its challenges, MAIL, RCPT, DATA) must end
// in a clean error or a success, never a crash. The first byte chooses
// whether the account asks for STARTTLS.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "loopback.h"
#include "smtp/smtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > lp::fuzz::kMaxPeerBytes) return 0;
  static lp::fuzz::LoopbackPeer peer;
  std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
  lp::smtp::Options opts;
  opts.Dial = [&](const lp::Context&, std::string_view, int) {
    return lp::Result<std::unique_ptr<lp::net::Conn>>(peer.Connect(script));
  };

  lp::config::AccountConfig account;
  account.Name = "fuzz";
  account.AuthMethod = "password";
  account.User = "user@example.org";
  account.Password = "secret";
  account.SMTPHost = "localhost";
  account.SMTPPort = 587;
  account.SMTPTLS = (data[0] & 1) != 0;
  lp::smtp::OutgoingMessage m;
  m.From = "user@example.org";
  m.To = {"a@example.org", "b@example.org"};
  m.Subject = "Hi";
  m.Body = "Hello.\r\n.\r\nA line with a dot.\r\n";
  (void)lp::smtp::Send(lp::Context::Background(), account, m, opts);
  peer.Hangup();
  return 0;
}
