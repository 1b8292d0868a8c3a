#include "smtp/smtp.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "auth/token_cache.h"
#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/config.h"
#include "mime/address.h"

namespace lp::smtp {

namespace {

using Clock = net::Conn::Clock;

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kTransferLimit = std::chrono::minutes(10);
// The server's answer to QUIT is not waited for long: the outcome is known.
constexpr auto kQuitLimit = std::chrono::seconds(5);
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

// The connection's address in front of an error that does not name it yet
// (a read or write failure, a refused dial); server replies stay as they are.
Error named(std::string_view address, Error e) {
  if (e.As<ReplyCode>() || address.empty() || e.text().find(address) != std::string::npos) return e;
  return Error::Wrap(address, std::move(e));
}

bool hasNonASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

// A name EHLO may carry: a dotted domain of letters, digits and hyphens.
bool fullyQualified(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.find('.') == std::string_view::npos) return false;
  if (name.front() == '.' || name.back() == '.' || name.front() == '-') return false;
  if (name == "localhost" || name.starts_with("localhost.")) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
  });
}

// The machine's fully qualified host name, looked up once; empty when the
// system knows none (a bare host name is no name for EHLO).
const std::string& machineName() {
  static const std::string name = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::string();
    if (fullyQualified(host)) return std::string(host);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string canon;
    if (::getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
      if (res->ai_canonname) canon = res->ai_canonname;
      ::freeaddrinfo(res);
    }
    return fullyQualified(canon) ? canon : std::string();
  }();
  return name;
}

// s in compatibility composed form, case-folded (NFKC_Casefold, the
// mapping of internationalised domain names); empty for invalid UTF-8.
std::string nfkcCaseFold(const std::string& s) {
  if (!ValidUTF8(s)) return "";
  utf8proc_uint8_t* out = utf8proc_NFKC_Casefold(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()));
  if (!out) return "";
  std::string r(reinterpret_cast<const char*>(out));
  std::free(out);
  return r;
}

// RFC 3492 Punycode of one label's code points.
std::string punycode(const std::u32string& in) {
  constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : in)
    if (c < 0x80) out += static_cast<char>(c);
  const uint32_t basic = static_cast<uint32_t>(out.size());
  if (basic > 0) out += '-';
  uint32_t n = 0x80, delta = 0, bias = 72, h = basic;
  while (h < in.size()) {
    uint32_t m = UINT32_MAX;
    for (char32_t c : in)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : in) {
      if (c < n) ++delta;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, h + 1, h == basic);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return out;
}

// RCPT's answer when the server takes no more recipients in this
// transaction (RFC 5321 4.5.3.1.10: 452, or the older 552 5.5.3).
bool tooManyRecipients(const Reply& r) {
  if (r.Code != 452 && r.Code != 552) return false;
  const std::string t = ToLowerASCII(r.Text);
  return t.starts_with(r.Code == 452 ? "4.5.3" : "5.5.3") || t.find("too many recipients") != std::string::npos;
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

// One or more transactions until every recipient is delivered or refused:
// the recipients a server's limit turned away go in the next transaction;
// those refused for now wait for a later attempt while the others are
// delivered; a permanent refusal stops before the data.
// The message goes out as `writeMessage` hands its pieces to WriteData, once
// per transaction; `size` is what it writes, for the server's SIZE.
Status sendMail(Client& c, std::string_view from, std::vector<std::string> rcpts, size_t size,
                const std::function<Status(Client&)>& writeMessage, bool utf8, const Envelope& env) {
  std::optional<Error> deferred;  // the first recipient refused for now
  while (!rcpts.empty()) {
    LP_TRY_WRAP(c.Mail(from, size, utf8), "MAIL FROM");
    std::vector<std::string> accepted, later;
    for (size_t i = 0; i < rcpts.size(); ++i) {
      const std::string& r = rcpts[i];
      const std::string what = fmt::format("RCPT TO {}", r);
      LP_ASSIGN_WRAP(Reply reply, c.Rcpt(r), what);
      if (reply.Code / 100 == 2) {
        accepted.push_back(r);
        continue;
      }
      const bool limit = tooManyRecipients(reply);
      if (limit && !accepted.empty()) {
        later.assign(rcpts.begin() + static_cast<std::ptrdiff_t>(i), rcpts.end());
        break;
      }
      Error refused = Error::Wrap(what, ReplyError(reply));
      if (reply.Code / 100 == 4 || limit) {
        if (!deferred) deferred = std::move(refused);
        continue;
      }
      LP_IGNORE(c.Reset(), "the refusal above is the outcome; the session ends next");
      return Fail(std::move(refused));
    }
    if (accepted.empty()) {
      LP_IGNORE(c.Reset(), "nothing was accepted; the session ends next");
      break;
    }
    LP_TRY_WRAP(c.Data(), "DATA");
    LP_TRY_WRAP(writeMessage(c), "write");
    if (env.EndingData) LP_TRY(env.EndingData());
    if (auto s = c.CloseData(); !s) {
      if (s.error().As<ReplyCode>()) return s;
      Error e(fmt::format("{}: {}", kDeliveryNotConfirmed.Text, s.error().text()), s.error());
      e.WithKind(kDeliveryNotConfirmed);
      return Fail(std::move(e));
    }
    if (env.Delivered) env.Delivered(accepted);
    rcpts = std::move(later);
  }
  if (deferred) return Fail(std::move(*deferred));
  return Ok();
}

// The steps after the connection exists: greeting, optional STARTTLS and
// authentication, then `then` with the signed-in client (the transfer, or
// nothing for a connection test). The connection closes when this returns.
Status session(const Context& ctx, std::unique_ptr<net::Conn> conn, std::string_view host, bool starttls,
               const config::AccountConfig& account, const TokenFunc& accessToken, const std::string& helloName,
               const std::function<Status(Client&)>& then) {
  struct Closer {
    net::Conn& C;
    ~Closer() { C.Close(); }
  } closer{*conn};
  auto binding = conn->Bind(ctx);
  conn->SetDeadline(stageDeadline(ctx, kConnectLimit));
  LP_ASSIGN_WRAP(std::unique_ptr<Client> client, Client::New(*conn, ctx, std::string(host), helloName),
                 "smtp client");
  Client& c = *client;
  if (starttls) {
    if (auto s = c.StartTLS(); !s) return FailWrap("starttls", named(conn->address(), s.error()));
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

// The ASCII form of an address whose local part is ASCII and whose domain
// is not (IDNA: each label mapped and written as "xn--" Punycode), for a
// server without SMTPUTF8; empty when the address cannot be written so.
std::string ASCIIAddress(std::string_view addr) {
  const size_t at = addr.rfind('@');
  if (at == std::string_view::npos || hasNonASCII(addr.substr(0, at))) return "";
  const std::string domain = nfkcCaseFold(std::string(addr.substr(at + 1)));
  if (domain.empty()) return "";
  std::string out(addr.substr(0, at + 1));
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    const std::string_view label = std::string_view(domain).substr(start, dot - start);
    if (label.empty()) return "";
    std::string ascii;
    if (hasNonASCII(label)) {
      std::u32string cps;
      for (size_t i = 0; i < label.size();) {
        auto [cp, len] = DecodeRune(label.substr(i));
        cps.push_back(cp);
        i += len;
      }
      ascii = "xn--" + punycode(cps);
    } else {
      ascii = std::string(label);
    }
    if (ascii.size() > 63) return "";
    if (start > 0) out += '.';
    out += ascii;
    start = dot + 1;
  }
  return out;
}


Error ReplyError(const Reply& r) {
  Error e(fmt::format("{:03d} {}", r.Code, r.Text));
  e.WithDetail(ReplyCode{r.Code});
  return e;
}

// ---- the client ----

Result<std::unique_ptr<Client>> Client::New(net::Conn& conn, const Context& ctx, std::string server_name,
                                            std::string hello_name) {
  if (hello_name.empty()) hello_name = machineName();
  if (hello_name.empty()) hello_name = conn.LocalAddressLiteral();
  if (hello_name.empty()) hello_name = "[127.0.0.1]";
  std::unique_ptr<Client> c(new Client(conn, ctx, std::move(server_name), std::move(hello_name)));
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
      auto n = conn_.Read(tmp, sizeof tmp);
      if (!n) return Fail(named(conn_.address(), n.error()));
      buf_.append(tmp, *n);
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
  if (auto w = conn_.Write(std::string(line) + "\r\n"); !w) return Fail(named(conn_.address(), w.error()));
  return ReadReply();
}

Status Client::Expect(std::string_view line, int want, bool any_2xx) {
  LP_ASSIGN(Reply r, Cmd(line));
  bool ok = any_2xx ? (r.Code / 10 == want / 10) : r.Code == want;
  if (!ok) return Fail(ReplyError(r));
  return Ok();
}

Status Client::Hello() {
  LP_ASSIGN(Reply r, Cmd("EHLO " + hello_name_));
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
  LP_ASSIGN(Reply h, Cmd("HELO " + hello_name_));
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

uint64_t Client::SizeLimit() const {
  for (const auto& e : ext_) {
    if (!e.starts_with("SIZE")) continue;
    if (e.size() == 4) return 0;
    if (e[4] != ' ') continue;
    uint64_t n = 0;
    for (char ch : std::string_view(e).substr(5)) {
      if (ch < '0' || ch > '9') break;
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    return n;
  }
  return 0;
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
      // Only an exchange that awaits an answer to a challenge is cancelled;
      // after a final reply (535) a "*" would be a command of its own.
      if (r->Code == 334) LP_IGNORE(Cmd("*"), "the exchange is cancelled; the error above is the one to report");
      Quit();
      return Fail(*err);
    }
    if (!next) return Ok();
    r = Cmd(Base64Encode(*next));
  }
}

Status Client::Mail(std::string_view from, uint64_t size, bool utf8) {
  LP_TRY(validateLine(from));
  std::string line = "MAIL FROM:<" + std::string(from) + ">";
  if (HasExtension("8BITMIME")) line += " BODY=8BITMIME";
  if (size > 0 && HasExtension("SIZE")) line += fmt::format(" SIZE={}", size);
  if (utf8) line += " SMTPUTF8";
  return Expect(line, 250);
}

Result<Reply> Client::Rcpt(std::string_view to) {
  LP_TRY(validateLine(to));
  return Cmd("RCPT TO:<" + std::string(to) + ">");
}

Status Client::Reset() { return Expect("RSET", 250); }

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
  if (auto w = conn_.Write(at_line_start_ ? ".\r\n" : "\r\n.\r\n"); !w) {
    return Fail(named(conn_.address(), w.error()));
  }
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
  const std::string address = fmt::format("{}:{}", host, port);
  const TokenFunc& accessToken = opts.AccessToken ? opts.AccessToken : TokenFunc(defaultAccessToken);
  if (port == 465) {
    auto conn = opts.DialTLS ? opts.DialTLS(ctx, host, port) : defaultDialTLS(ctx, host, port);
    if (!conn) return FailWrap("dial smtp tls", named(address, conn.error()));
    return session(ctx, std::move(*conn), host, false, account, accessToken, opts.HelloName, then);
  }
  if ((account.UsesGoogleOAuth2() || account.UsesMicrosoftOAuth2()) && !account.SMTPTLS) {
    return Fail("OAuth requires an encrypted SMTP connection; enable SMTP TLS (STARTTLS) or use port 465");
  }
  auto conn = opts.Dial ? opts.Dial(ctx, host, port) : defaultDial(ctx, host, port);
  if (!conn) return FailWrap("dial smtp", named(address, conn.error()));
  return session(ctx, std::move(*conn), host, account.SMTPTLS, account, accessToken, opts.HelloName, then);
}

}  // namespace

Status Send(const Context& ctx, const config::AccountConfig& account, const OutgoingMessage& m,
            const Options& opts, const Envelope& env) {
  const std::string sender = senderAddress(account, m);
  const std::string from = mime::BareAddress(sender);
  std::vector<std::string> rcpts;
  size_t skipped = 0;
  // A recipient may carry its display name; the envelope takes the address.
  for (const auto* list : {&m.To, &m.CC, &m.BCC}) {
    for (const auto& r : *list) {
      std::string bare = mime::BareAddress(r);
      if (bare.empty()) bare = r;
      if (std::any_of(env.Skip.begin(), env.Skip.end(), [&](const std::string& s) { return EqualFoldASCII(s, bare); })) {
        ++skipped;
        continue;
      }
      rcpts.push_back(std::move(bare));
    }
  }
  if (rcpts.empty() && skipped > 0) return Ok();  // an earlier attempt reached everyone
  if (rcpts.empty()) return Fail("no recipients");
  if (from.empty()) return Fail("no sender address: configure 'from' or check account user");
  // Built as it is written: a large attachment is encoded a slice at a time.
  const RawShape shape = MeasureRaw(sender, m);
  auto writeMessage = [&](Client& data) {
    return WriteRaw(sender, m, [&](std::string_view piece) { return data.WriteData(piece); });
  };
  std::string envelopeUTF8;  // the first address outside ASCII
  if (hasNonASCII(from)) envelopeUTF8 = from;
  for (const auto& r : rcpts) {
    if (envelopeUTF8.empty() && hasNonASCII(r)) envelopeUTF8 = r;
  }
  const bool headerUTF8 = hasNonASCII(shape.Header);
  return connectAndRun(ctx, account, opts, [&](Client& c) -> Status {
    c.conn().SetDeadline(stageDeadline(ctx, kTransferLimit));
    Status s = [&]() -> Status {
      if (uint64_t limit = c.SizeLimit(); limit > 0 && shape.Size > limit) {
        return Fail(Error(kMessageTooLarge,
                          fmt::format("message too large: it has {} bytes and {} accepts at most {} bytes",
                                      shape.Size, account.SMTPHost, limit)));
      }
      const bool utf8 = c.HasExtension("SMTPUTF8");
      if (utf8 || envelopeUTF8.empty()) {
        return sendMail(c, from, rcpts, shape.Size, writeMessage, utf8 && (!envelopeUTF8.empty() || headerUTF8), env);
      }
      // Without SMTPUTF8 a domain outside ASCII goes in its ASCII form;
      // a local part outside ASCII cannot be sent at all.
      std::map<std::string, std::string> original;  // ASCII form -> as given
      auto ascii = [&](const std::string& addr) -> Result<std::string> {
        if (!hasNonASCII(addr)) return addr;
        std::string a = ASCIIAddress(addr);
        if (a.empty()) {
          return Fail(Error(kNeedsSMTPUTF8,
                            fmt::format("{} does not accept addresses outside ASCII (no SMTPUTF8), such as {}",
                                        account.SMTPHost, addr)));
        }
        original[a] = addr;
        return a;
      };
      LP_ASSIGN(std::string wireFrom, ascii(from));
      std::vector<std::string> wire;
      for (const auto& r : rcpts) {
        LP_ASSIGN(std::string a, ascii(r));
        wire.push_back(std::move(a));
      }
      // The header fields name the addresses as the envelope does: an
      // 8-bit header has no place in a transaction without SMTPUTF8.
      std::string wireSender = sender;
      OutgoingMessage wm = m;
      auto asciiField = [&](std::string& field) -> Status {
        std::string bare = mime::BareAddress(field);
        if (bare.empty() || !hasNonASCII(bare)) return Ok();
        LP_ASSIGN(std::string a, ascii(bare));
        if (size_t at = field.find(bare); at != std::string::npos) field.replace(at, bare.size(), a);
        return Ok();
      };
      LP_TRY(asciiField(wireSender));
      for (auto* list : {&wm.To, &wm.CC}) {
        for (auto& r : *list) LP_TRY(asciiField(r));
      }
      const RawShape wireShape = MeasureRaw(wireSender, wm);
      auto writeWire = [&](Client& data) {
        return WriteRaw(wireSender, wm, [&](std::string_view piece) { return data.WriteData(piece); });
      };
      Envelope wireEnv;
      if (env.Delivered) {
        wireEnv.Delivered = [&](const std::vector<std::string>& reached) {
          std::vector<std::string> given;
          for (const auto& r : reached) given.push_back(original.contains(r) ? original[r] : r);
          env.Delivered(given);
        };
      }
      return sendMail(c, wireFrom, wire, wireShape.Size, writeWire, false, wireEnv);
    }();
    // A session that still answers is ended properly; one whose final reply
    // never came is only closed.
    if (s || (s.error().As<ReplyCode>() && !s.error().Is(kDeliveryNotConfirmed)) ||
        s.error().Is(kMessageTooLarge) || s.error().Is(kNeedsSMTPUTF8)) {
      c.conn().SetDeadline(stageDeadline(ctx, kQuitLimit));
      c.Quit();
    }
    return s;
  });
}

Status TestConnection(const Context& ctx, const config::AccountConfig& account, const Options& opts) {
  return connectAndRun(ctx, account, opts, [](Client& c) -> Status {
    c.Quit();  // the test is over; the server's answer does not matter
    return Ok();
  });
}

int ReplyCodeOf(const Error& err) {
  const ReplyCode* rc = err.As<ReplyCode>();
  return rc ? rc->Code : 0;
}

bool CanRetry(const Error& err) {
  if (err.Is(kDeliveryNotConfirmed) || err.Is(kMessageTooLarge) || err.Is(kNeedsSMTPUTF8)) return false;
  if (const ReplyCode* rc = err.As<ReplyCode>()) return rc->Code >= 400 && rc->Code <= 499;
  return true;
}

}  // namespace lp::smtp
