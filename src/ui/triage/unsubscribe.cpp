/*
 * Finds the address a message offers for unsubscribing and acts on it. The List-Unsubscribe header
 * is tried first, then the links of the HTML body, then the plain text. handleUnsubscribe opens a
 * compose window for a mailto target, and for a web target stores the message and asks for
 * confirmation. performUnsubscribe then posts a one-click request when the message supports it
 * over https, and otherwise opens the browser. The outcome of the post returns as
 * UnsubscribeResultMsg, and a failure there falls back to the browser.
 */
#include "ui/triage/unsubscribe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "browser/browser.h"
#include "richmail/dom.h"
#include "ui/input/feature_calls.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/start_services.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

using namespace std::chrono_literals;

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

bool isWeb(std::string_view s) { return startsWithFold(s, "https:") || startsWithFold(s, "http:"); }

// The host (with its port when given) of an http(s) address, "" for none.
std::string hostOf(std::string_view uri) {
  auto p = http::ParseUrl(uri);
  if (!p || p->Host.empty()) return "";
  return p->Port ? fmt::format("{}:{}", p->Host, p->Port) : p->Host;
}

}  // namespace

// Expects a header's name alone on one line and its value on the next. The name must match
// exactly, case included; a missing header and an empty value both give "".
std::string storedHeaderValue(std::string_view headers, std::string_view name) {
  size_t pos = 0;
  while (pos <= headers.size()) {
    size_t nl = headers.find('\n', pos);
    std::string_view line = headers.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line == name) {
      if (nl == std::string_view::npos) return "";
      size_t end = headers.find('\n', nl + 1);
      return std::string(headers.substr(nl + 1, end == std::string_view::npos ? std::string_view::npos : end - nl - 1));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return "";
}

// The first web entry in angle brackets wins, even after a mailto entry, which is kept only as the
// fallback. Entries come back trimmed but not validated, so callers must still check them.
std::string listUnsubscribeTarget(std::string_view headers) {
  const std::string value = storedHeaderValue(headers, "List-Unsubscribe");
  std::string mailto;
  size_t pos = 0;
  for (;;) {
    size_t lt = value.find('<', pos);
    if (lt == std::string::npos) break;
    size_t gt = value.find('>', lt + 1);
    // An unclosed bracket ends the scan, and a mailto entry found before it still counts.
    if (gt == std::string::npos) break;
    std::string entry = TrimSpace(std::string_view(value).substr(lt + 1, gt - lt - 1));
    pos = gt + 1;
    if (isWeb(entry)) return entry;
    if (mailto.empty() && startsWithFold(entry, "mailto:")) mailto = entry;
  }
  return mailto;
}

std::string htmlUnsubscribeTarget(std::string_view html) {
  if (TrimSpace(html).empty()) return "";
  auto doc = richmail::ParseHTML(html);
  if (!doc || !doc->Root) return "";
  std::string web, mailto;
  richmail::ForEachElement(*doc->Root, [&](const richmail::Node& n) {
    // The walk goes on after a match, so this test is what keeps the first web link from being
    // replaced by a later one.
    if (!web.empty() || !n.isElement("a") || !n.hasAttr("href")) return;
    // The title and aria-label are searched too, which finds links whose visible content is an
    // image or a bare "click here".
    std::string words = ToLowerASCII(richmail::TextContent(n) + " " + n.attrOr("title") + " " + n.attrOr("aria-label"));
    if (words.find("unsubscribe") == std::string::npos) return;
    std::string v = validUnsubscribeURI(n.attrOr("href"));
    if (v.starts_with("http://") || v.starts_with("https://")) {
      web = v;
    } else if (v.starts_with("mailto:") && mailto.empty()) {
      mailto = v;
    }
  });
  return web.empty() ? mailto : web;
}

// Takes the first line that has both the word "unsubscribe" and a valid URI within 80 bytes of it;
// a closer pair on a later line is not considered.
std::string textUnsubscribeTarget(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Lowering ASCII keeps byte positions, so an offset found in low also holds in line.
    const std::string low = ToLowerASCII(line);
    if (size_t p = low.find("unsubscribe"); p != std::string::npos) {
      const size_t e = p + 11;
      std::string best;
      // One more than the limit of 80, so that a first candidate at exactly 80 still beats it.
      long bestDist = 81;
      size_t i = 0;
      while (i < line.size()) {
        size_t start = std::string::npos, schemeLen = 0;
        for (size_t j = i; j < line.size() && start == std::string::npos; ++j) {
          for (std::string_view s : {"https://", "http://", "mailto:"}) {
            if (startsWithFold(line.substr(j), s)) {
              start = j;
              schemeLen = s.size();
              break;
            }
          }
        }
        if (start == std::string::npos) break;
        size_t end = start + schemeLen;
        while (end < line.size() && !std::strchr(" \t\r\n\v\f<>\"'[", line[end])) ++end;
        // A bare scheme with nothing after it is no candidate; the search resumes one byte further
        // on.
        if (end == start + schemeLen) {
          i = start + 1;
          continue;
        }
        // Measures the gap between word and URI. With the word at 0, e is 11, and a URI starting
        // at 13 is 2 away. A URI that contains the word gives a negative gap, which the next line
        // raises to 0.
        long dist = start > e ? static_cast<long>(start - e) : static_cast<long>(p) - static_cast<long>(end);
        dist = std::max(dist, 0L);
        // The strict comparison keeps the earlier URI on a tie. An invalid URI leaves bestDist
        // alone, so it cannot crowd out a valid one farther off.
        if (dist <= 80 && dist < bestDist) {
          if (std::string v = validUnsubscribeURI(line.substr(start, end - start)); !v.empty()) {
            best = v;
            bestDist = dist;
          }
        }
        i = end;
      }
      if (!best.empty()) return best;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return "";
}

std::string messageUnsubscribeTarget(const db::Message& msg) {
  if (auto t = listUnsubscribeTarget(msg.Headers); !t.empty()) return t;
  if (auto t = htmlUnsubscribeTarget(msg.BodyHTML); !t.empty()) return t;
  return textUnsubscribeTarget(msg.BodyText);
}

std::string validUnsubscribeURI(std::string_view text) {
  std::string t = TrimSpace(text);
  while (!t.empty() && std::strchr(".,;:!?)]}\"'", t.back())) t.pop_back();
  if (t.empty()) return "";
  for (unsigned char c : t) {
    if (c < 0x20 || c == 0x7f || c == ' ') return "";
  }
  const size_t colon = t.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  const std::string scheme = ToLowerASCII(t.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '+' || c == '-' || c == '.'; }))
    return "";
  const std::string rest = t.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // A third slash would mean an empty host, so it is refused along with a missing "//".
    if (!rest.starts_with("//") || rest.size() < 3 || rest[2] == '/') return "";
    const std::string out = scheme + ":" + rest;
    if (hostOf(out).empty()) return "";
    return out;
  }
  if (scheme == "mailto") {
    // The recipient must stand before any query or fragment; an address given only in the query is
    // refused.
    const std::string to = rest.substr(0, rest.find_first_of("?#"));
    if (to.empty()) return "";
    return "mailto:" + rest;
  }
  return "";
}

bool supportsOneClickUnsubscribe(std::string_view headers) {
  return ToLowerASCII(storedHeaderValue(headers, "List-Unsubscribe-Post")).find("list-unsubscribe=one-click") !=
         std::string::npos;
}

namespace {

// The subject stays "unsubscribe" unless the query supplies a non-empty one; other query fields
// are ignored.
MailtoParts MailtoFields(std::string_view uri) {
  MailtoParts out{"", "unsubscribe"};
  if (!startsWithFold(uri, "mailto:")) return out;
  std::string_view rest = uri.substr(7);
  const size_t q = rest.find_first_of("?#");
  // The address is cut off before decoding, so an escaped "%3F" stays part of it instead of
  // starting a query.
  out.to = TrimSpace(PercentDecode(rest.substr(0, q)));
  if (q == std::string_view::npos || rest[q] != '?') return out;
  std::string_view query = rest.substr(q + 1);
  query = query.substr(0, query.find('#'));
  for (const QueryField& field : SplitQuery(query)) {
    if (field.HasValue && ToLowerASCII(field.Name) == "subject") {
      // A query's "+" is a blank; "%2B" is a plus sign, so the blanks come
      // first and the escapes after them.
      std::string raw(field.Value);
      std::replace(raw.begin(), raw.end(), '+', ' ');
      std::string s = PercentDecode(raw);
      if (!s.empty()) out.subject = s;
      break;
    }
  }
  return out;
}

}  // namespace

MailtoParts parseMailtoURI(std::string_view uri) {
  MailtoParts out = MailtoFields(uri);
  // No line breaks or other controls travel into the compose fields.
  auto clean = [](std::string& s) {
    std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  // Cleaning has to follow the decoding in MailtoFields, since "%0D%0A" turns into a real line
  // break only there.
  clean(out.to);
  clean(out.subject);
  return out;
}

// A target without a host, such as a mailto address, is returned whole; a message without a target
// gives "".
std::string unsubscribeHost(const db::Message& msg) {
  const std::string t = messageUnsubscribeTarget(msg);
  std::string h = hostOf(t);
  return h.empty() ? t : h;
}

// Gives "" unless the message declares one-click support and its target is https, so a plain http
// target is left to the browser.
std::string oneClickTarget(const db::Message& msg) {
  if (!supportsOneClickUnsubscribe(msg.Headers)) return "";
  const std::string v = validUnsubscribeURI(messageUnsubscribeTarget(msg));
  return v.starts_with("https://") ? v : "";
}

// Accepts only a numeric address outside the refused ranges; text that parses as neither IPv4 nor
// IPv6 is refused as well.
Status publicAddressOnly(const std::string& ip) {
  auto refuse = [&] { return Fail("unsubscribe: refusing to connect to " + ip); };
  in_addr v4{};
  in6_addr v6{};
  auto badV4 = [](uint32_t a) {
    const uint8_t b0 = a >> 24, b1 = (a >> 16) & 0xff;
    // The masks select ranges of the second byte: after 172, a value of 20 masks to 16 and is
    // refused, while 32 masks to 32 and passes. After 100, the values 64 to 127 are refused.
    return b0 == 0 || b0 == 10 || b0 == 127 || (b0 == 169 && b1 == 254) || (b0 == 172 && (b1 & 0xf0) == 16) ||
           (b0 == 192 && b1 == 168) || (b0 == 100 && (b1 & 0xc0) == 64) || b0 >= 224;
  };
  // ntohl is needed because badV4 reads the first byte from the top bits.
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return badV4(ntohl(v4.s_addr)) ? refuse() : Status{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4-mapped IPv6 address holds the IPv4 address in its last four bytes. It gets the IPv4
    // rules, because the IPv6 tests below would not recognise a loopback or private address in
    // this form.
    if (std::memcmp(b, mapped, 12) == 0) {
      const uint32_t a = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
      return badV4(a) ? refuse() : Status{};
    }
    const bool zeroPrefix = std::all_of(b, b + 15, [](uint8_t x) { return x == 0; });
    if (zeroPrefix && (b[15] == 0 || b[15] == 1)) return refuse();  // :: and ::1
    if ((b[0] & 0xfe) == 0xfc) return refuse();                        // unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return refuse();        // link-local
    if (b[0] == 0xff) return refuse();                                 // multicast
    return {};
  }
  return refuse();
}

// Returns a reference, so assigning to it installs a hook; it starts out empty.
std::function<void(http::Options&)>& unsubscribeOptionsHook() {
  static std::function<void(http::Options&)> hook;
  return hook;
}

// The options are fixed when the command is created, and the request is made only when the
// returned function runs on its own copies.
tui::Cmd oneClickUnsubscribeCmd(const std::string& target) {
  http::Options o;
  o.Timeout = 15s;
  o.MaxRedirects = 3;
  o.CheckAddress = publicAddressOnly;
  o.CheckRedirect = [](const std::string&, const std::string& to, int) -> Status {
    if (!validUnsubscribeURI(to).starts_with("https://")) return Fail("unsubscribe: redirect leaves https");
    return {};
  };
  // The hook runs last and can therefore override any option set above.
  if (auto& hook = unsubscribeOptionsHook()) hook(o);
  return [target, o = std::move(o)]() -> tui::Msg {
    UnsubscribeResultMsg out;
    const Context ctx = Context::Background().WithTimeout(15s);
    http::Client client(o);
    auto req = http::Request::With("POST", target, "List-Unsubscribe=One-Click",
                                   {{"Content-Type", "application/x-www-form-urlencoded"}});
    auto r = client.Do(ctx, req);
    if (!r) {
      out.Err = r.error();
      // FallbackURL is set with every error, because handleUnsubscribeResult opens it without
      // checking.
      out.FallbackURL = target;
    } else if (r->Status >= 400) {
      out.Err = Error(fmt::format("server answered {} {}", r->Status, http::StatusText(r->Status)));
      out.FallbackURL = target;
    }
    return out;
  };
}

tui::Cmd handleUnsubscribe(Model& m, const db::Message& msg) {
  const std::string target = messageUnsubscribeTarget(msg);
  if (target.empty()) return m.statusAndClear("no unsubscribe link in this message", true);
  if (startsWithFold(target, "mailto:")) {
    const MailtoParts parts = parseMailtoURI(target);
    // Reachable because header entries are not validated: one with only a subject has no
    // recipient.
    if (parts.to.empty()) return m.statusAndClear("unsubscribe link is malformed", true);
    auto account = accountCfgForMailbox(m, msg.MailboxID);
    if (!account) return m.statusAndClear("unsubscribe failed: " + account.error().text(), true);
    tui::Cmd open = openMailtoCompose(m, *account, parts.to, "", "", parts.subject, "");
    m.setStatus("review and send to unsubscribe", false);
    return tui::Batch(open, m.clearStatusCmd());
  }
  // Nothing is sent yet; the message waits here for the confirmation.
  m.triage->pendingUnsubscribe = msg;
  m.overlay = Overlay::kUnsubscribeConfirm;
  return {};
}

tui::Cmd performUnsubscribe(Model& m, const db::Message& msg) {
  m.triage->pendingUnsubscribe = db::Message{};
  const std::string target = messageUnsubscribeTarget(msg);
  if (target.empty()) return {};
  if (const std::string oneClick = oneClickTarget(msg); !oneClick.empty()) {
    // This status has no clearing command; it stands until the result handler replaces it.
    m.setStatus("unsubscribing...", false);
    return oneClickUnsubscribeCmd(oneClick);
  }
  // Validated here because a target from the header is still raw; a mailto target also ends in the
  // error below.
  const std::string web = validUnsubscribeURI(target);
  if (!isWeb(web)) return m.statusAndClear("unsubscribe link is malformed", true);
  m.setStatus("opening unsubscribe page in browser", false);
  return tui::Batch(openBrowserCmd(m, web), m.clearStatusCmd());
}

tui::Cmd handleUnsubscribeResult(Model& m, const UnsubscribeResultMsg& msg) {
  if (msg.Err) {
    m.setStatus(fmt::format("one-click failed ({}) — opening in browser", msg.Err->text()), true);
    return tui::Batch(openBrowserCmd(m, msg.FallbackURL), m.clearStatusCmd());
  }
  return m.statusAndClear("unsubscribed", false);
}

}  // namespace lp::ui
