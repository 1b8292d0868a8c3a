/*
 * Turns an e-mail address into IMAP and SMTP settings by trying sources in turn and returning the
 * first that yields both servers. Discover splits the address, asks lookupSRV, compares MX hosts
 * with PresetTable, and last has lookupAutoconfig fetch documents that parseAutoconfig reads. The
 * lookup helpers report failure as nullopt, so Discover checks the context after them to tell
 * cancellation from an empty answer. An MX error is held back until autoconfig has also given
 * nothing. Host names taken from SRV records or XML must pass validHost before they reach a
 * result.
 */
#include "autodiscover/autodiscover.h"

#include <fmt/format.h>

#include "autodiscover/xml_reader.h"
#include "http/http.h"
#include "base/utf8.h"
#include "mime/address.h"

namespace lp::autodiscover {

namespace {

constexpr size_t kMaxDocument = 1 << 20;
inline const ErrorKind kBodyLimit{"autoconfig: body limit reached"};

// Strips one dot, the root label of a fully qualified name. validHost would see an empty last
// label in "example.com." and refuse it.
std::string dropTrailingDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

struct Split {
  std::string Address;
  std::string Domain;
};

// Address keeps the spelling the parser returned, while Domain is lower-cased without its root
// dot, ready for look-ups and URLs.
lp::Result<Split> splitAddress(std::string_view text) {
  auto parsed = mime::ParseAddress(text);
  if (!parsed) return Fail("not an email address");
  const std::string& addr = parsed->Addr;
  // The last '@' divides the address, since a quoted local part may itself contain one.
  auto at = addr.rfind('@');
  if (at == std::string::npos) return Fail("not an email address");
  std::string domain = ToLowerASCII(dropTrailingDot(addr.substr(at + 1)));
  // validHost accepts a single label such as "localhost", so the dot is required separately.
  if (!validHost(domain) || domain.find('.') == std::string::npos) return Fail("not an email address");
  return Split{addr, domain};
}

// The first usable record of a service: "." ends the walk with nothing,
// port 0 and invalid targets are skipped.
std::optional<std::pair<std::string, int>> firstSRV(const Context& ctx, Resolver& r, std::string_view service,
                                                    std::string_view domain) {
  auto records = r.ResolveSRV(ctx, service, "tcp", domain);
  if (!records) return std::nullopt;
  for (const auto& rec : *records) {
    std::string target = dropTrailingDot(rec.Target);
    if (target.empty()) return std::nullopt;
    if (rec.Port == 0 || !validHost(target)) continue;
    return std::pair<std::string, int>{ToLowerASCII(target), rec.Port};
  }
  return std::nullopt;
}

// Both services are needed: with IMAP found but no submission record the result is nullopt, and
// Discover moves on to MX.
std::optional<Discovery> lookupSRV(const Context& ctx, Resolver& r, std::string_view domain) {
  auto imap = firstSRV(ctx, r, "imaps", domain);
  if (!imap) return std::nullopt;
  Discovery res;
  res.IMAPHost = imap->first;
  res.IMAPPort = imap->second;
  res.IMAPTLS = true;
  res.SMTPTLS = true;
  auto smtp = firstSRV(ctx, r, "submissions", domain);
  // A "submissions" record counts only on port 465. One on 587 is dropped and "submission" is
  // looked up instead, whose port is taken as published.
  if (!smtp || smtp->second != 465) smtp = firstSRV(ctx, r, "submission", domain);
  if (!smtp) return std::nullopt;
  res.SMTPHost = smtp->first;
  res.SMTPPort = smtp->second;
  res.Source = "DNS SRV";
  return res;
}

std::string replacePlaceholders(std::string s, std::string_view address) {
  auto at = address.find('@');
  std::string local(at == std::string_view::npos ? address : address.substr(0, at));
  std::string domain(at == std::string_view::npos ? "" : address.substr(at + 1));
  auto replaceAll = [&](std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains the placeholder itself
    // cannot loop forever.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  };
  replaceAll("%EMAILADDRESS%", address);
  replaceAll("%EMAILLOCALPART%", local);
  replaceAll("%EMAILDOMAIN%", domain);
  return s;
}

struct ServerEntry {
  std::string Type, Hostname, SocketType, Username;
  int64_t Port = 0;
  std::vector<std::string> Auth;
};

// A missing hostname or port stays empty or 0, and parseAutoconfig later skips such an entry. Only
// a port that is not a number fails the read.
lp::Result<ServerEntry> readServer(const XmlElement& el, std::string_view address) {
  ServerEntry e;
  if (auto it = el.Attrs.find("type"); it != el.Attrs.end()) e.Type = ToLowerASCII(it->second);
  if (const auto* h = el.Last("hostname")) e.Hostname = ToLowerASCII(TrimSpace(replacePlaceholders(h->Text, address)));
  if (const auto* p = el.Last("port")) {
    std::string t = TrimSpace(p->Text);
    if (!t.empty()) {
      size_t used = 0;
      try {
        // stoll throws when there are no digits or the value overflows, but stops quietly at
        // trailing text. "993x" gives 993 with used at 3 against a size of 4, so the comparison
        // below refuses it.
        e.Port = std::stoll(t, &used, 10);
      } catch (...) {
        return Fail("autoconfig: port is not a number");
      }
      if (used != t.size()) return Fail("autoconfig: port is not a number");
    }
  }
  if (const auto* s = el.Last("socketType")) e.SocketType = upper(TrimSpace(s->Text));
  if (const auto* u = el.Last("username")) e.Username = TrimSpace(replacePlaceholders(u->Text, address));
  for (const auto* a : el.All("authentication")) e.Auth.push_back(ToLowerASCII(TrimSpace(a->Text)));
  return e;
}

// An entry that names no method is taken to allow passwords. Otherwise one listed method is
// enough: "oauth2" beside "password-cleartext" passes, "oauth2" alone does not.
bool passwordAuth(const ServerEntry& e) {
  if (e.Auth.empty()) return true;
  for (const auto& m : e.Auth) {
    if (m == "plain" || m == "secure" || m == "password-cleartext" || m == "password-encrypted") return true;
  }
  return false;
}

// "404 Not Found", or the bare code when it has no reason text.
std::string statusLine(int code) {
  const std::string_view reason = http::StatusText(code);
  return reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
}

// Tested on the 64-bit value before it is narrowed to int, so a huge number cannot wrap into
// range.
bool usablePort(int64_t p) { return p >= 1 && p <= 65535; }

std::optional<Discovery> lookupAutoconfig(const Context& ctx, const Getter& get, std::string_view address,
                                       std::string_view domain) {
  // Escaped because an address can hold characters such as '+' that have another meaning in a
  // query string.
  const std::string query = "?emailaddress=" + http::QueryEscape(address);
  const std::string urls[] = {
      fmt::format("https://autoconfig.{}/mail/config-v1.1.xml{}", domain, query),
      fmt::format("https://{}/.well-known/autoconfig/mail/config-v1.1.xml{}", domain, query),
  };
  for (const auto& url : urls) {
    // Fetch errors only lead to the next URL, so cancellation is checked before each request;
    // Discover turns it into an error.
    if (ctx.Done()) return std::nullopt;
    auto body = get(ctx, url);
    if (!body) continue;
    if (auto r = parseAutoconfig(*body, address)) return r;
  }
  return std::nullopt;
}


}  // namespace

// Accepts ASCII labels only, so an internationalised domain must arrive in its xn-- form.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    // For "mx.example.com" the first dot is at 2, the label is "mx" and start becomes 3. The last
    // label has no dot after it and takes the rest.
    std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Picks the first provider with both an acceptable IMAP and an acceptable SMTP server. The result
// starts afresh for each provider, so servers of two providers are never mixed.
std::optional<Discovery> parseAutoconfig(std::string_view body, std::string_view address) {
  auto doc = ParseXml(body);
  if (!doc) return std::nullopt;
  // Every server is read first: a port that is not a number spoils the
  // whole document.
  struct Provider {
    std::vector<ServerEntry> In, Out;
  };
  std::vector<Provider> providers;
  for (const auto* p : doc->All("emailProvider")) {
    Provider prov;
    for (const auto* s : p->All("incomingServer")) {
      auto e = readServer(*s, address);
      if (!e) return std::nullopt;
      prov.In.push_back(*e);
    }
    for (const auto* s : p->All("outgoingServer")) {
      auto e = readServer(*s, address);
      if (!e) return std::nullopt;
      prov.Out.push_back(*e);
    }
    providers.push_back(std::move(prov));
  }
  for (const auto& p : providers) {
    Discovery r;
    bool imap = false, smtp = false;
    for (const auto& e : p.In) {
      // IMAP must use TLS from the start, on whatever port is given; a STARTTLS entry is passed
      // over.
      if (e.Type == "imap" && e.SocketType == "SSL" && usablePort(e.Port) && validHost(e.Hostname) && passwordAuth(e)) {
        r.IMAPHost = e.Hostname;
        r.IMAPPort = static_cast<int>(e.Port);
        r.IMAPTLS = true;
        // A placeholder that expanded to the full address leaves Username empty. The outgoing
        // server's user name is not consulted.
        if (!e.Username.empty() && e.Username != address) r.Username = e.Username;
        imap = true;
        break;
      }
    }
    for (const auto& e : p.Out) {
      // SSL on 587 or STARTTLS on 465 is skipped, not corrected. SMTPTLS is true for both accepted
      // pairs, so the port tells them apart.
      bool pair_ok = (e.SocketType == "SSL" && e.Port == 465) || (e.SocketType == "STARTTLS" && e.Port != 465);
      if (e.Type == "smtp" && pair_ok && usablePort(e.Port) && validHost(e.Hostname) && passwordAuth(e)) {
        r.SMTPHost = e.Hostname;
        r.SMTPPort = static_cast<int>(e.Port);
        r.SMTPTLS = true;
        smtp = true;
        break;
      }
    }
    if (imap && smtp) {
      r.Source = "autoconfig";
      return r;
    }
  }
  return std::nullopt;
}

// Built on first use and kept, so the reference stays valid. New suffixes must be lower case and
// begin with a dot to match what Discover compares.
const std::vector<PresetRow>& PresetTable() {
  static const std::vector<PresetRow> rows = [] {
    auto servers = [](std::string imap, std::string smtp) {
      return Servers{std::move(imap), 993, true, std::move(smtp), 587, true};
    };
    return std::vector<PresetRow>{
        {".google.com", "Gmail", servers("imap.gmail.com", "smtp.gmail.com")},
        {".googlemail.com", "Gmail", servers("imap.gmail.com", "smtp.gmail.com")},
        {".mail.protection.outlook.com", "Outlook", servers("outlook.office365.com", "smtp.office365.com")},
        {".mail.icloud.com", "iCloud", servers("imap.mail.me.com", "smtp.mail.me.com")},
        {".yahoodns.net", "Yahoo", servers("imap.mail.yahoo.com", "smtp.mail.yahoo.com")},
    };
  }();
  return rows;
}

lp::Result<Discovery> Discover(const Context& ctx, std::string_view address, Resolver& resolver, const Getter& get) {
  LP_ASSIGN(Split sp, splitAddress(address));
  if (auto r = lookupSRV(ctx, resolver, sp.Domain)) return *r;
  if (auto e = ctx.Err()) return Fail(*e);
  auto mx = resolver.ResolveMX(ctx, sp.Domain);
  if (mx) {
    for (const auto& rec : *mx) {
      // The added dot makes suffixes match whole labels: "aspmx.l.google.com" and "google.com"
      // itself match ".google.com", "notgoogle.com" does not.
      std::string host = "." + ToLowerASCII(dropTrailingDot(rec.Host));
      for (const auto& row : PresetTable()) {
        if (host.ends_with(row.Suffix)) {
          Discovery r;
          static_cast<Servers&>(r) = row.Settings;
          r.Preset = row.Preset;
          r.Source = "MX records";
          return r;
        }
      }
    }
  }
  if (auto r = lookupAutoconfig(ctx, get, sp.Address, sp.Domain)) return *r;
  if (auto e = ctx.Err()) return Fail(*e);
  // A domain without MX records gets the plain message below; a real DNS failure is reported, as
  // it may have hidden usable settings.
  if (!mx && !mx.error().Is(kNotFound)) {
    return FailWrap(fmt::format("look up MX for {}", sp.Domain), mx.error());
  }
  return Fail("no server settings published");
}

Getter NewHTTPSGetter(const http::Options& base) {
  http::Options opts = base;
  opts.MaxRedirects = 3;
  opts.CheckRedirect = [](const std::string&, const std::string& to, int hop) -> Status {
    // Hops 1 and 2 pass, hop 3 is refused.
    if (hop > 2) return Fail("too many autoconfig redirects");
    if (!to.starts_with("https://")) return Fail("autoconfig redirect left HTTPS");
    return Ok();
  };
  opts.MaxBody = kMaxDocument;
  return [client = http::Client(opts)](const Context& ctx, const std::string& url) -> lp::Result<std::string> {
    std::string body;
    auto resp = client.Stream(ctx, http::Request::Get(url), [&](std::string_view chunk) -> Status {
      // With 1,048,000 bytes held, room is 576, so a 4,096-byte chunk is cut to 576 and the limit
      // is reached. Appending at most room bytes keeps this subtraction from wrapping.
      size_t room = kMaxDocument - body.size();
      body.append(chunk.substr(0, room));
      if (body.size() >= kMaxDocument) return Fail(kBodyLimit);
      return Ok();
    });
    if (!resp) {
      // Reaching the limit is not a failure here: the bytes read so far are returned. If the cut
      // falls inside the root element, ParseXml refuses the text.
      if (resp.error().Is(kBodyLimit)) return body;
      return Fail(resp.error());
    }
    if (resp->Status != 200) {
      return Fail(fmt::format("GET {}: {}", url, statusLine(resp->Status)));
    }
    return body;
  };
}

lp::Result<Discovery> Discover(const Context& ctx, std::string_view address) {
  // One getter serves later calls too, while the resolver is made for each call and lives until
  // the inner Discover returns.
  static const Getter get = NewHTTPSGetter(http::Options{});
  auto resolver = NewSystemResolver();
  return Discover(ctx, address, *resolver, get);
}

}  // namespace lp::autodiscover
