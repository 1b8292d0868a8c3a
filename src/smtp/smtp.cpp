#include "smtp/smtp.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "auth/token_cache.h"
#include "base/ignore.h"
#include "base/utf8.h"
#include "config/config.h"
#include "mime/address.h"

namespace lp::smtp {

namespace {

using Clock = net::Conn::Clock;

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kTransferLimit = std::chrono::minutes(10);
// One reply, all its lines together: a server that never ends a
// multi-line reply gets an error, not all our memory.
constexpr size_t kMaxReplyBytes = 64 * 1024;

// The earlier of now + limit and the context's deadline.
Clock::time_point stageDeadline(const Context& ctx, Clock::duration limit) {
  auto d = Clock::now() + limit;
  if (auto rem = ctx.Remaining()) {
    auto c = Clock::now() + *rem;
    if (c < d) d = c;
  }
  return d;
}

Status validateLine(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos) {
    return Fail("smtp: A line must not contain CR or LF");
  }
  return Ok();
}

bool isLocalhost(std::string_view name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

class PlainAuth : public Client::Mechanism {
 public:
  PlainAuth(std::string user, std::string password, std::string host)
      : user_(std::move(user)), password_(std::move(password)), host_(std::move(host)) {}
  Result<std::pair<std::string, std::string>> Start(const Client& c) override {
    if (!c.IsTLS() && !isLocalhost(c.server_name())) return Fail("unencrypted connection");
    if (c.server_name() != host_) return Fail("wrong host name");
    std::string resp;
    resp += '\0';
    resp += user_;
    resp += '\0';
    resp += password_;
    return std::pair<std::string, std::string>{"PLAIN", resp};
  }
  Result<std::optional<std::string>> Next(std::string_view, bool more) override {
    if (more) return Fail("unexpected server challenge");
    return std::optional<std::string>{};
  }

 private:
  std::string user_, password_, host_;
};

class XOAuth2Auth : public Client::Mechanism {
 public:
  XOAuth2Auth(std::string user, std::string token) : user_(std::move(user)), token_(std::move(token)) {}
  Result<std::pair<std::string, std::string>> Start(const Client& c) override {
    if (!c.IsTLS()) return Fail("OAuth requires an encrypted SMTP connection");
    std::string resp = "user=" + user_ + "\x01" + "auth=Bearer " + token_ + "\x01\x01";
    return std::pair<std::string, std::string>{"XOAUTH2", resp};
  }
  Result<std::optional<std::string>> Next(std::string_view challenge, bool more) override {
    if (more) return Fail(fmt::format("xoauth2 rejected: {}", challenge));
    return std::optional<std::string>{};
  }

 private:
  std::string user_, token_;
};

Result<std::unique_ptr<Client::Mechanism>> smtpAuth(const Context& ctx, std::string_view host,
                                                    const config::AccountConfig& account,
                                                    const TokenFunc& accessToken) {
  if (account.UsesGoogleOAuth2() || account.UsesMicrosoftOAuth2()) {
    LP_ASSIGN_WRAP(auto tok, accessToken(ctx, account), "oauth2");
    return std::unique_ptr<Client::Mechanism>(new XOAuth2Auth(account.User, tok));
  }
  return std::unique_ptr<Client::Mechanism>(new PlainAuth(account.User, account.Password, std::string(host)));
}

// The message goes out as `writeMessage` hands its pieces to WriteData.
Status sendMail(Client& c, std::string_view from, const std::vector<std::string>& rcpts,
                const std::function<Status(Client&)>& writeMessage) {
  LP_TRY_WRAP(c.Mail(from), "MAIL FROM");
  for (const auto& r : rcpts) {
    LP_TRY_WRAP(c.Rcpt(r), fmt::format("RCPT TO {}", r));
  }
  LP_TRY_WRAP(c.Data(), "DATA");
  LP_TRY_WRAP(writeMessage(c), "write");
  if (auto s = c.CloseData(); !s) {
    if (s.error().As<ReplyCode>()) return s;
    Error e(fmt::format("{}: {}", kDeliveryNotConfirmed.Text, s.error().text()), s.error());
    e.WithKind(kDeliveryNotConfirmed);
    return Fail(std::move(e));
  }
  return Ok();
}

// The steps after the connection exists: greeting, optional STARTTLS and
// authentication, then `then` with the signed-in client (the transfer, or
// nothing for a connection test). The connection closes when this returns.
Status session(const Context& ctx, std::unique_ptr<net::Conn> conn, std::string_view host, bool starttls,
               const config::AccountConfig& account, const TokenFunc& accessToken,
               const std::function<Status(Client&)>& then) {
  struct Closer {
    net::Conn& C;
    ~Closer() { C.Close(); }
  } closer{*conn};
  auto binding = conn->Bind(ctx);
  conn->SetDeadline(stageDeadline(ctx, kConnectLimit));
  LP_ASSIGN_WRAP(std::unique_ptr<Client> client, Client::New(*conn, ctx, std::string(host)), "smtp client");
  Client& c = *client;
  if (starttls) {
    LP_TRY_WRAP(c.StartTLS(), "starttls");
  }
  LP_ASSIGN_WRAP(auto mech, smtpAuth(ctx, host, account, accessToken), "smtp auth");
  LP_TRY_WRAP(c.Auth(*mech), "auth");
  return then(c);
}

Result<std::unique_ptr<net::Conn>> defaultDial(const Context& ctx, std::string_view host, int port) {
  return net::Conn::Dial(ctx.WithTimeout(kConnectLimit), host, port);
}

Result<std::unique_ptr<net::Conn>> defaultDialTLS(const Context& ctx, std::string_view host, int port) {
  auto dctx = ctx.WithTimeout(kConnectLimit);
  LP_ASSIGN(auto conn, net::Conn::Dial(dctx, host, port));
  net::TLSOptions opts;
  opts.ServerName = std::string(host);
  LP_TRY(conn->StartTLS(dctx, opts));
  return conn;
}

Result<std::string> defaultAccessToken(const Context& ctx, const config::AccountConfig& a) {
  return auth::TokenSource{}.AccessToken(ctx, a);
}

}  // namespace

Error ReplyError(const Reply& r) {
  Error e(fmt::format("{:03d} {}", r.Code, r.Text));
  e.WithDetail(ReplyCode{r.Code});
  return e;
}

// ---- the client ----

Result<std::unique_ptr<Client>> Client::New(net::Conn& conn, const Context& ctx, std::string server_name) {
  std::unique_ptr<Client> c(new Client(conn, ctx, std::move(server_name)));
  LP_ASSIGN(Reply r, c->ReadReply());
  if (r.Code != 220) return Fail(ReplyError(r));
  LP_TRY(c->Hello());
  return c;
}

Result<Reply> Client::ReadReply() {
  Reply reply;
  bool first = true;
  while (true) {
    size_t nl;
    while ((nl = buf_.find('\n')) == std::string::npos) {
      if (buf_.size() > kMaxReplyBytes) return Fail("smtp: reply too long");
      char tmp[4096];
      LP_ASSIGN(size_t n, conn_.Read(tmp, sizeof tmp));
      buf_.append(tmp, n);
    }
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      return Fail(fmt::format("short response: {}", line));
    }
    int code = std::stoi(line.substr(0, 3));
    if (!first && code != reply.Code) return Fail(fmt::format("invalid response: {}", line));
    reply.Code = code;
    std::string text = line.size() > 4 ? line.substr(4) : "";
    if (!first) reply.Text += "\n";
    reply.Text += text;
    if (reply.Text.size() > kMaxReplyBytes) return Fail("smtp: reply too long");
    first = false;
    if (line.size() == 3 || line[3] == ' ') return reply;
  }
}

Result<Reply> Client::Cmd(std::string_view line) {
  LP_TRY(validateLine(line));
  LP_TRY(conn_.Write(std::string(line) + "\r\n"));
  return ReadReply();
}

Status Client::Expect(std::string_view line, int want, bool any_2xx) {
  LP_ASSIGN(Reply r, Cmd(line));
  bool ok = any_2xx ? (r.Code / 10 == want / 10) : r.Code == want;
  if (!ok) return Fail(ReplyError(r));
  return Ok();
}

Status Client::Hello() {
  LP_ASSIGN(Reply r, Cmd("EHLO localhost"));
  if (r.Code == 250) {
    ext_.clear();
    size_t start = 0;
    bool first = true;
    while (start <= r.Text.size()) {
      size_t nl = r.Text.find('\n', start);
      std::string l = r.Text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!first) {
        std::string up;
        for (char ch : l) up += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        ext_.push_back(up);
      }
      first = false;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return Ok();
  }
  ext_.clear();
  LP_ASSIGN(Reply h, Cmd("HELO localhost"));
  if (h.Code != 250) return Fail(ReplyError(h));
  return Ok();
}

bool Client::HasExtension(std::string_view name) const {
  for (const auto& e : ext_) {
    std::string_view kw = std::string_view(e).substr(0, e.find(' '));
    if (kw == name) return true;
  }
  return false;
}

Status Client::StartTLS() {
  LP_TRY(Expect("STARTTLS", 220));
  if (!buf_.empty()) return Fail("smtp: data after STARTTLS reply");
  net::TLSOptions opts;
  opts.ServerName = server_name_;
  LP_TRY(conn_.StartTLS(ctx_, opts));
  return Hello();
}

Status Client::Auth(Mechanism& mech) {
  auto started = mech.Start(*this);
  if (!started) return Fail(started.error());
  auto [name, resp] = *started;
  std::string line = "AUTH " + name;
  if (!resp.empty()) line += " " + Base64Encode(resp);
  auto r = Cmd(line);
  while (true) {
    if (!r) return Fail(r.error());
    std::optional<Error> err;
    std::string msg;
    if (r->Code == 334) {
      auto d = Base64DecodeStrict(TrimSpace(r->Text));
      if (d) msg = *d;
      else err = d.error();
    } else if (r->Code == 235) {
      msg = r->Text;
    } else {
      err = ReplyError(*r);
    }
    std::optional<std::string> next;
    if (!err) {
      auto n = mech.Next(msg, r->Code == 334);
      if (!n) err = n.error();
      else next = *n;
    }
    if (err) {
      LP_IGNORE(Cmd("*"), "the exchange is cancelled; the error above is the one to report");
      Quit();
      return Fail(*err);
    }
    if (!next) return Ok();
    r = Cmd(Base64Encode(*next));
  }
}

Status Client::Mail(std::string_view from) {
  LP_TRY(validateLine(from));
  std::string line = "MAIL FROM:<" + std::string(from) + ">";
  if (HasExtension("8BITMIME")) line += " BODY=8BITMIME";
  if (HasExtension("SMTPUTF8")) line += " SMTPUTF8";
  return Expect(line, 250);
}

Status Client::Rcpt(std::string_view to) {
  LP_TRY(validateLine(to));
  return Expect("RCPT TO:<" + std::string(to) + ">", 250, true);
}

Status Client::Data() {
  at_line_start_ = true;
  prev_ = 0;
  return Expect("DATA", 354);
}

Status Client::WriteData(std::string_view bytes) {
  constexpr size_t kFlush = 64 * 1024;
  std::string out;
  out.reserve(std::min(bytes.size() + bytes.size() / 64 + 8, kFlush + 2));
  // The line state carries over from the call before: a CRLF or a line's
  // leading dot may be split between two calls.
  char prev = prev_;
  for (char ch : bytes) {
    if (at_line_start_ && ch == '.') out += '.';
    if (ch == '\n' && prev != '\r') out += '\r';
    out += ch;
    at_line_start_ = (ch == '\n');
    prev = ch;
    if (out.size() >= kFlush) {
      prev_ = prev;
      LP_TRY(conn_.Write(out));
      out.clear();
    }
  }
  prev_ = prev;
  if (!out.empty()) LP_TRY(conn_.Write(out));
  return Ok();
}

Status Client::CloseData() {
  LP_TRY(conn_.Write(at_line_start_ ? ".\r\n" : "\r\n.\r\n"));
  LP_ASSIGN(Reply r, ReadReply());
  if (r.Code != 250) return Fail(ReplyError(r));
  return Ok();
}

void Client::Quit() { LP_IGNORE(Cmd("QUIT"), "the session ends either way"); }

// ---- submission ----

namespace {

// Connects as the account asks (implicit TLS on port 465, else a plain
// connection upgraded by STARTTLS when smtp_tls is on), signs in and runs
// `then` with the client.
Status connectAndRun(const Context& ctx, const config::AccountConfig& account, const Options& opts,
                     const std::function<Status(Client&)>& then) {
  const std::string host = account.SMTPHost;
  const int port = static_cast<int>(account.SMTPPort);
  const TokenFunc& accessToken = opts.AccessToken ? opts.AccessToken : TokenFunc(defaultAccessToken);
  if (port == 465) {
    LP_ASSIGN_WRAP(auto conn, opts.DialTLS ? opts.DialTLS(ctx, host, port) : defaultDialTLS(ctx, host, port),
                   "dial smtp tls");
    return session(ctx, std::move(conn), host, false, account, accessToken, then);
  }
  if ((account.UsesGoogleOAuth2() || account.UsesMicrosoftOAuth2()) && !account.SMTPTLS) {
    return Fail("OAuth requires an encrypted SMTP connection; enable SMTP TLS (STARTTLS) or use port 465");
  }
  LP_ASSIGN_WRAP(auto conn, opts.Dial ? opts.Dial(ctx, host, port) : defaultDial(ctx, host, port), "dial smtp");
  return session(ctx, std::move(conn), host, account.SMTPTLS, account, accessToken, then);
}

}  // namespace

Status Send(const Context& ctx, const config::AccountConfig& account, const OutgoingMessage& m,
            const Options& opts) {
  const std::string sender = senderAddress(account, m);
  const std::string from = mime::BareAddress(sender);
  std::vector<std::string> rcpts;
  // A recipient may carry its display name; the envelope takes the address.
  for (const auto* list : {&m.To, &m.CC, &m.BCC}) {
    for (const auto& r : *list) {
      std::string bare = mime::BareAddress(r);
      rcpts.push_back(bare.empty() ? r : bare);
    }
  }
  if (rcpts.empty()) return Fail("no recipients");
  if (from.empty()) return Fail("no sender address: configure 'from' or check account user");
  // Built as it is written: a large attachment is encoded a slice at a time.
  return connectAndRun(ctx, account, opts, [&](Client& c) -> Status {
    c.conn().SetDeadline(stageDeadline(ctx, kTransferLimit));
    return sendMail(c, from, rcpts, [&](Client& data) {
      return WriteRaw(sender, m, [&](std::string_view piece) { return data.WriteData(piece); });
    });
  });
}

Status TestConnection(const Context& ctx, const config::AccountConfig& account, const Options& opts) {
  return connectAndRun(ctx, account, opts, [](Client& c) -> Status {
    c.Quit();  // the test is over; the server's answer does not matter
    return Ok();
  });
}

bool CanRetry(const Error& err) {
  if (err.Is(kDeliveryNotConfirmed)) return false;
  if (const ReplyCode* rc = err.As<ReplyCode>()) return rc->Code >= 400 && rc->Code <= 499;
  return true;
}

}  // namespace lp::smtp
