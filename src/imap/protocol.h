// The IMAP protocol engine over one connection: tagged commands with
// quoting and literals (LITERAL+ when offered), whole responses read with
// their literals, capabilities, and unsolicited mailbox news.
//
// It has no lock: one thread drives it at a time. Deadlines and
// cancellation come from the connection (net::Conn::Bind around a command).
// After any I/O or parse failure the stream is out of step, so the engine
// turns broken and every later command fails with that first error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/net/conn.h"
#include "imap/wire.h"

namespace lp::imap {

// The server answered a command with NO or BAD.
inline const ErrorKind kServerNo{"imap: NO"};
inline const ErrorKind kServerBad{"imap: BAD"};

// Detail attached to NO/BAD errors: the reply's status, code and text.
struct ServerError {
  std::string Status;  // "NO" or "BAD"
  std::string Code;    // response code, upper case ("TRYCREATE"); may be empty
  std::string Text;
};
// The ServerError inside err's chain, or null.
const ServerError* AsServerError(const Error& err);

// The server's unsolicited news about the selected mailbox.
struct MailboxUpdate {
  std::optional<uint32_t> NumMessages;  // from EXISTS
  bool Expunged = false;                // an EXPUNGE
};

class Command {
 public:
  explicit Command(std::string_view verb) { pieces_.push_back(Piece{std::string(verb), {}, false}); }
  // Appends " " and the text as it is (atoms, number sets, lists).
  Command& Raw(std::string_view text);
  // Appends an astring: atom, quoted string or literal as the text needs.
  Command& String(std::string_view text);
  // A mailbox name (UTF-8) in modified UTF-7, as an astring.
  Command& Mailbox(std::string_view name);
  // Always a literal (message bytes of APPEND).
  Command& Literal(std::string_view bytes);
  // The same with the bytes read where they are, not copied (a message of
  // tens of megabytes): they must outlive the command's run.
  Command& LiteralInPlace(std::string_view bytes);

  struct Piece {
    std::string Text;     // sent as is; ends just before a literal's bytes
    std::string Literal;  // the literal that follows text (when HasLiteral)
    bool HasLiteral = false;
    std::optional<std::string_view> Borrowed = {};  // LiteralInPlace's bytes, in place of Literal
    std::string_view literal() const { return Borrowed ? *Borrowed : std::string_view(Literal); }
  };
  const std::vector<Piece>& pieces() const { return pieces_; }
  // The command with literals shown as {n} (for errors and logs).
  std::string Describe() const;

 private:
  std::vector<Piece> pieces_;
};

struct Reply {
  Response Status;                 // the tagged OK
  std::vector<Response> Untagged;  // everything untagged that came with it
};

class Protocol {
 public:
  explicit Protocol(std::unique_ptr<net::Conn> conn);

  net::Conn* conn() { return conn_.get(); }
  // Hands the connection over (for closing beneath the engine).
  std::unique_ptr<net::Conn> ReleaseConn() { return std::move(conn_); }

  // Reads the server greeting (OK or PREAUTH; BYE fails).
  Result<Response> ReadGreeting();

  // Runs one command and collects its responses. A NO or BAD fails with
  // kServerNo/kServerBad carrying a ServerError. When deliver_updates is
  // set, untagged EXISTS and EXPUNGE also go to the update handler.
  Result<Reply> Execute(const Command& cmd, bool deliver_updates = true);
  // Pipelining: Send writes a command (one without literals) and returns
  // its tag at once; Receive reads on until the tagged reply of `tag`. A
  // server may run commands on the wire side by side, so the untagged
  // responses read meanwhile (counted to this reply) can belong to another
  // command sent, and another's tagged reply may come first: it is kept
  // for its own Receive.
  Result<std::string> Send(const Command& cmd);
  Result<Reply> Receive(const std::string& tag, bool deliver_updates = true);
  // The untagged responses read whole before the connection failed under
  // the last Execute or Receive (a link cut in the middle of a long
  // answer): what of them is of use may still be kept. Empty after any
  // other outcome; taking them empties it.
  std::vector<Response> TakeCutShort() { return std::exchange(cut_short_, {}); }

  // SASL: AUTHENTICATE mech with an initial response (sent inline when the
  // server offers SASL-IR). A challenge is passed to on_challenge, whose
  // answer (raw bytes, base64-encoded here) is sent back; an error from it
  // cancels the exchange and is returned.
  Result<Reply> Authenticate(std::string_view mech, std::string_view initial,
                             const std::function<Result<std::string>(std::string_view)>& on_challenge);

  // IDLE: Start sends the command and waits for the continuation.
  // ReadUntilTagged reads responses (passing updates on) until the IDLE's
  // tagged reply arrives. SendDone ends it.
  Status StartIdle();
  // With renewable set, a deadline that passes while no byte of a new
  // response has arrived fails with net::kTimeout but leaves the stream
  // usable (time to renew the IDLE).
  Result<Response> ReadIdleReply(bool renewable = false);
  Status SendDone();

  // Capabilities as last announced (upper case). Empty until known.
  const std::set<std::string>& capabilities() const { return caps_; }
  bool caps_known() const { return caps_known_; }
  bool Has(std::string_view cap) const { return caps_.count(std::string(cap)) > 0; }
  // Asks the server (CAPABILITY) when the list is not known.
  Status EnsureCapabilities();
  void ForgetCapabilities() {
    caps_.clear();
    caps_known_ = false;
  }

  void SetUpdateHandler(std::function<void(const MailboxUpdate&)> fn) { on_update_ = std::move(fn); }

  // Bytes received but not yet read as a response.
  bool HasBuffered() const { return start_ < buf_.size(); }

  bool broken() const { return broken_.has_value(); }
  // Commands sent and tagged replies read on this connection so far, and
  // when the last of those replies came (a connection's sign of life).
  uint64_t commands_sent() const { return tag_counter_; }
  uint64_t replies_read() const { return replies_read_; }
  std::chrono::steady_clock::time_point last_reply() const { return last_reply_; }
  // Writes made after reading, the first one included: each is a turn at
  // which the server had to answer before the client went on, so a client
  // that pipelines its commands makes fewer of them (a round trip each).
  uint64_t turns() const { return turns_; }
  // Until the next tagged reply arrives, a wait for the server's answer
  // ends by `by` at the latest (within any deadline already in force): a
  // connection lent unchecked shows that it still lives. Cleared by that
  // reply, or with nullopt.
  void AnswerBy(std::optional<std::chrono::steady_clock::time_point> by) { answer_by_ = by; }
  const std::optional<Error>& broken_error() const { return broken_; }
  // Marks the stream unusable (after an interrupted exchange).
  void MarkBroken(Error e) {
    if (!broken_) broken_ = std::move(e);
  }

  // Reads one whole response (literals inline). Public for tests.
  Result<std::string> ReadRaw(bool* clean_timeout = nullptr);

  // The most one response (its lines and literals together) may hold; a
  // larger one fails with kMalformed and breaks the stream.
  static constexpr size_t kDefaultMaxResponse = 256u << 20;
  void SetMaxResponseBytes(size_t n) { max_response_ = n; }

 private:
  Result<Response> ReadResponse(bool renewable = false);
  Status WriteAll(std::string_view data);
  void Observe(const Response& r, bool deliver_updates);
  std::string NextTag();
  Result<Reply> Finish(const std::string& tag, Reply reply, bool deliver_updates, const std::string& what);

  std::unique_ptr<net::Conn> conn_;
  std::string buf_;   // bytes read but not yet consumed
  size_t start_ = 0;  // consumed prefix of buf_
  uint64_t tag_counter_ = 0;
  uint64_t replies_read_ = 0;
  uint64_t turns_ = 0;
  std::optional<std::chrono::steady_clock::time_point> answer_by_;
  bool wrote_since_read_ = false;
  std::chrono::steady_clock::time_point last_reply_{};
  std::string idle_tag_;
  std::set<std::string> caps_;
  bool caps_known_ = false;
  std::optional<Error> broken_;
  std::optional<std::string> bye_;
  std::function<void(const MailboxUpdate&)> on_update_;
  size_t max_response_ = kDefaultMaxResponse;
  // Tags sent and not received yet, and tagged replies read before their
  // Receive.
  std::set<std::string> pending_;
  std::map<std::string, Response> finished_;
  std::vector<Response> cut_short_;
};

}  // namespace lp::imap
