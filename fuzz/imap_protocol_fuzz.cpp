// The IMAP protocol engine against a server that sends the fuzz input and
// hangs up: greeting, capabilities, a login with a literal, SASL with
// challenges, a fetch whose responses go through the FETCH reader and the
// message conversion, IDLE, and more commands until the stream breaks. The
// engine must fail cleanly on anything, and once broken stay broken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/fetch_data.h"
#include "imap/message_parse.h"
#include "imap/protocol.h"
#include "loopback.h"

using lp::imap::Command;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > lp::fuzz::kMaxPeerBytes) return 0;
  static lp::fuzz::LoopbackPeer peer;
  lp::imap::Protocol p(peer.Connect(std::string_view(reinterpret_cast<const char*>(data), size)));
  int updates = 0;
  p.SetUpdateHandler([&](const lp::imap::MailboxUpdate&) { ++updates; });

  if (!p.ReadGreeting()) return 0;
  (void)p.EnsureCapabilities();
  (void)p.Execute(Command("LOGIN").String("user").String("pass\r\nword"), false);
  using namespace std::string_view_literals;
  (void)p.Authenticate("PLAIN", "\0user\0pass"sv, [](std::string_view challenge) -> lp::Result<std::string> {
    return std::string(challenge.substr(0, 16));
  });
  (void)p.Execute(Command("SELECT").Mailbox("INBOX"));
  if (auto r = p.Execute(Command("UID FETCH").Raw("1:*").Raw("(UID FLAGS BODY.PEEK[])"))) {
    for (const auto& u : r->Untagged) {
      auto f = lp::imap::ParseFetch(u);
      if (f && *f) (void)lp::imap::parseIMAPMessage(**f);
    }
  }
  if (p.StartIdle()) {
    (void)p.ReadIdleReply(false);
    (void)p.SendDone();
  }
  // Whatever is left: one NOOP per remaining response, as a client polling
  // would, until the stream ends.
  while (!p.broken()) (void)p.Execute(Command("NOOP"));
  if (p.Execute(Command("NOOP"))) std::abort();  // a broken engine stays broken
  peer.Hangup();
  return 0;
}
