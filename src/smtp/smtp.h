// SMTP submission of one message for one account.
//
// Send connects (implicit TLS on port 465, else a plain connection upgraded
// with STARTTLS when the account asks for TLS), authenticates with PLAIN or,
// for Google and Microsoft OAuth accounts, XOAUTH2, and transfers the
// message. A message handed over whose final reply never arrives gives
// kDeliveryNotConfirmed: it may have been accepted, so it is not retried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net/conn.h"
#include "smtp/outgoing.h"

namespace lp::config {
struct AccountConfig;
}

namespace lp::smtp {

inline const ErrorKind kDeliveryNotConfirmed{"delivery not confirmed; check Sent mail before retrying"};
// The message is larger than the size the server announced (SIZE): refused
// before anything is uploaded. Not retried.
inline const ErrorKind kMessageTooLarge{"message too large for the server"};
// An address outside ASCII that the server cannot take (it lacks SMTPUTF8).
// Not retried.
inline const ErrorKind kNeedsSMTPUTF8{"server cannot take non-ASCII addresses"};

// The ASCII form of an address whose local part is ASCII and whose domain
// may not be (IDNA: each label mapped and written as "xn--" Punycode), as
// a server without SMTPUTF8 takes it; empty when it cannot be written so.
std::string ASCIIAddress(std::string_view addr);

// The detail carried by an error made from an unexpected server reply.
struct ReplyCode {
  int Code = 0;
};

// The server's reply to one command.
struct Reply {
  int Code = 0;
  std::string Text;  // lines joined by "\n"
};

// An error whose text is "<code> <server text>" and that carries ReplyCode.
Error ReplyError(const Reply& r);

// How Send reaches the server and finds an OAuth account's access token.
// An empty step is the default: a plain or a TLS dial of the host with a
// 30 s connect limit, and the process's token cache. Tests point them at
// loopback peers.
using DialFunc = std::function<Result<std::unique_ptr<net::Conn>>(const Context&, std::string_view host,
                                                                  int port)>;
using TokenFunc = std::function<Result<std::string>(const Context&, const config::AccountConfig&)>;
struct Options {
  DialFunc Dial;           // plain TCP
  DialFunc DialTLS;        // TCP and the TLS handshake with the host as server name
  TokenFunc AccessToken;   // OAuth access token of an account
  // The name given in EHLO; empty: the machine's fully qualified host name,
  // else the address literal of the connection's own address.
  std::string HelloName;
};

// The recipients of one submission beyond the message's own lists.
struct Envelope {
  // Bare addresses an earlier attempt delivered to: left out.
  std::vector<std::string> Skip;
  // Called after each transaction the server confirmed, with the bare
  // addresses it delivered to (a server's recipient limit splits one
  // submission into several transactions).
  std::function<void(const std::vector<std::string>&)> Delivered;
  // Called right before the end of a message's data is sent (the final
  // dot, from which on the server may deliver it); a failure ends the
  // session without it, so that nothing is delivered.
  std::function<Status()> EndingData;
};

// Fails with kDeliveryNotConfirmed when the final reply never came, an
// error carrying ReplyCode for a refusal, the connection's kinds (net::kTimeout,
// kEOF, kClosed, kTLS) or ctx's (kCanceled, kDeadlineExceeded) otherwise.
// Recipients the server refuses for now (a 4xx to RCPT) do not hold up the
// others: the rest are delivered and the call fails with the first
// refusal ("RCPT TO <addr>: 450 …"), which CanRetry allows. A permanent
// refusal (5xx) of a recipient ends the transaction before the data.
// Recipients beyond a server's limit (452 4.5.3) go in further
// transactions of the same session.
Status Send(const Context& ctx, const config::AccountConfig& account, const OutgoingMessage& m,
            const Options& opts = {}, const Envelope& env = {});
bool CanRetry(const Error& err);
// The SMTP reply code an error carries, 0 for none.
int ReplyCodeOf(const Error& err);

// The submission half of an account's connection test: connects as Send
// does (implicit TLS on port 465, else STARTTLS when smtp_tls is on), reads
// the greeting, says EHLO, signs in, and ends the session with QUIT without
// sending anything. The errors are Send's ("dial smtp: …", "starttls: …",
// "auth: …", the OAuth refusals).
// Fails as Send does, without kDeliveryNotConfirmed.
Status TestConnection(const Context& ctx, const config::AccountConfig& account, const Options& opts = {});

// An SMTP client over one connection: the protocol machine Send drives.
class Client {
 public:
  // Reads the greeting (220).
  // The connection stays owned by the caller and must outlive the client.
  // The commands below fail with an error carrying ReplyCode when the server
  // refuses, the connection's kinds when it breaks, and a plain error for a
  // malformed or overlong reply or a line holding CR or LF.
  static Result<std::unique_ptr<Client>> New(net::Conn& conn, const Context& ctx, std::string server_name,
                                             std::string hello_name = "");

  Status Hello();  // EHLO with the hello name, HELO when refused
  Status StartTLS();
  bool HasExtension(std::string_view name) const;
  // The value of the SIZE extension (RFC 1870); 0 when not announced or
  // without a limit.
  uint64_t SizeLimit() const;
  const std::string& hello_name() const { return hello_name_; }
  bool IsTLS() const { return conn_.IsTLS(); }

  // A SASL mechanism: Start gives the name and initial response; Next
  // answers a challenge (more=true for a 334) and returns nullopt when done.
  struct Mechanism {
    virtual ~Mechanism() = default;
    virtual Result<std::pair<std::string, std::string>> Start(const Client& c) = 0;
    virtual Result<std::optional<std::string>> Next(std::string_view challenge, bool more) = 0;
  };
  Status Auth(Mechanism& mech);
  // MAIL FROM with BODY=8BITMIME when offered, SIZE= when offered and
  // size > 0, and SMTPUTF8 when utf8 (the caller checks it is offered).
  Status Mail(std::string_view from, uint64_t size = 0, bool utf8 = false);
  // The server's reply to RCPT TO: a non-2xx reply is a value, not an
  // error; the error is for a broken connection or a bad address.
  Result<Reply> Rcpt(std::string_view to);
  Status Reset();  // RSET
  Status Data();
  // Writes the message dot-stuffed, in as many calls as it takes (a line
  // may end in the next call); failures here are "write" failures.
  Status WriteData(std::string_view bytes);
  // Sends the final dot and reads the reply.
  Status CloseData();
  void Quit();

  net::Conn& conn() { return conn_; }
  const std::string& server_name() const { return server_name_; }

 private:
  Client(net::Conn& conn, const Context& ctx, std::string server_name, std::string hello_name)
      : conn_(conn), ctx_(ctx), server_name_(std::move(server_name)), hello_name_(std::move(hello_name)) {}
  Result<Reply> ReadReply();
  Result<Reply> Cmd(std::string_view line);
  Status Expect(std::string_view line, int want, bool any_2xx = false);

  net::Conn& conn_;
  Context ctx_;
  std::string server_name_;
  std::string hello_name_;
  std::string buf_;
  std::vector<std::string> ext_;  // upper-case extension keywords with parameters
  bool at_line_start_ = true;
  char prev_ = 0;  // the last byte WriteData took
};

}  // namespace lp::smtp
