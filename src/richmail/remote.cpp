/*
 * Downloads one remote image over http or https and refuses targets on local or reserved networks.
 * Fetch first has ValidateRemoteURL read the address as a browser would, through parseRemoteURL;
 * literal IPs go on to CheckPublicIP, while names are compared with a list of local ones. The HTTP
 * client then receives two callbacks, one that judges IP addresses and one that runs
 * ValidateRemoteURL again on redirect targets. Only after that are status, content type and size
 * tested and the body handed over. No state is kept between calls.
 */
#include "richmail/remote.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/strings.h"
#include "http/http.h"
#include "richmail/text.h"

namespace lp::richmail {

namespace {

// Keeps ErrRemoteBlocked as the kind beside the detail, so Fetch still recognises the refusal when
// it comes back through the HTTP client.
Status blocked(std::string detail) {
  return Fail(Error(ErrRemoteBlocked, std::string(ErrRemoteBlocked.Text) + ": " + detail));
}

// Compares the leading prefix bits. For 172.16 with prefix 12 the mask keeps the first byte and
// the upper half of the second, so 172.20.x.x matches and 172.32.x.x does not. The net has two
// bytes, so prefixes above 16 would compare against zeros.
bool inV4(const std::array<std::uint8_t, 4>& a, std::uint8_t b0, std::uint8_t b1, int prefix) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  const std::uint32_t net = (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16);
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its mask separately.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (v & mask) == (net & mask);
}

bool refusedV4(const std::array<std::uint8_t, 4>& a) {
  struct Net {
    std::uint8_t B0, B1;
    int Prefix;
  };
  // The prefixes reach further than the bytes suggest: {100, 64, 10} runs to 100.127, {172, 16,
  // 12} to 172.31, {198, 18, 15} to 198.19, and the last two entries together cover everything
  // from 224 up.
  static constexpr Net kNets[] = {
      {0, 0, 8},      {10, 0, 8},     {100, 64, 10}, {127, 0, 8},  {169, 254, 16}, {172, 16, 12},
      {192, 168, 16}, {198, 18, 15},  {224, 0, 4},   {240, 0, 4},
  };
  for (const auto& n : kNets)
    if (inV4(a, n.B0, n.B1, n.Prefix)) return true;
  // Tested by hand because a /24 needs a third byte, which Net does not hold.
  return a[0] == 192 && a[1] == 0 && a[2] == 0;  // 192.0.0.0/24
}

// A URL as a browser reads it (the WHATWG URL standard, for the special
// schemes): its scheme, and its host after percent-decoding and mapping
// (IP literals in their canonical text).
struct ParsedURL {
  // Stays empty when the text has no well-formed scheme. For schemes other than http and https
  // parsing stops with Error empty, so the scheme has to be tested first.
  std::string Scheme;
  std::string Host;
  // Set when Host is a numeric address, which must be judged by range and not by name.
  bool IP = false;
  std::string Error;  // why a browser would refuse the URL, when it would
};

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass as spaces.
bool isC0OrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// UTS #46 mapping as far as it decides what a host is: compatibility forms
// (full-width digits and letters, circled digits), case, and the three dots
// that count as a full stop. Invalid UTF-8 gives nothing.
std::optional<std::string> mapDomain(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return ToLowerASCII(s);
  utf8proc_uint8_t* out = nullptr;
  // UTF8PROC_IGNORE removes invisible characters such as the soft hyphen, so "local" and "host"
  // joined by one still come out as "localhost" and meet the name check.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                    static_cast<utf8proc_ssize_t>(s.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                                   UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD |
                                                                   UTF8PROC_IGNORE));
  if (n < 0) return std::nullopt;
  std::string mapped(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // The library allocates the result with malloc, so it has to be released with free, after the
  // copy above.
  std::free(out);
  for (std::string_view dot : {"\u3002", "\uff0e", "\uff61"}) {
    for (size_t at; (at = mapped.find(dot)) != std::string::npos;) mapped.replace(at, dot.size(), ".");
  }
  return mapped;
}

// One part of an IPv4 address in a host: decimal, octal after a leading
// 0, hexadecimal after 0x. Nothing when it is not a number.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // A bare "0x" counts as zero, since no digits remain for the loop. A single "0" takes neither
  // prefix branch and is read as decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d = HexDigitValue(c);
    // Also refuses digits outside the base, such as the 8 in "08".
    if (d < 0 || d >= base) return std::nullopt;
    // The cap stops long digit strings from wrapping around to a small number. It lies above 2^32,
    // so a capped value still fails the range tests in parseIPv4.
    v = std::min<std::uint64_t>(v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d), 1ULL << 40);
  }
  return v;
}

// Returns at least one part, even for an empty string, so callers may use back() freely. A
// trailing dot yields an empty last part.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    size_t dot = s.find('.', from);
    parts.push_back(s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts;
}

// Whether a browser reads the host as an IPv4 address: its last label
// (after one trailing dot) is a number.
bool endsInNumber(std::string_view host) {
  auto parts = splitDots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4Number refuses them: "09" is no octal number, but the
  // host must then fail as a bad address and not pass as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4Number(last).has_value();
}

// The IPv4 parser of the URL standard: one to four parts, the last filling
// the remaining bytes (127.1, 2130706433, 0x7f000001, 0177.0.0.1).
std::optional<std::string> parseIPv4(std::string_view host) {
  auto parts = splitDots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4Number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes the others leave. "127.1" has two parts, so rest is 3 and the
  // last must be below 2^24; the sum is 127 << 24 plus 1, which is 127.0.0.1. With four parts rest
  // is 1 and the limit is 256.
  const unsigned rest = static_cast<unsigned>(5 - nums.size());
  if (nums.back() >= (1ULL << (8 * rest))) return std::nullopt;
  std::uint64_t v = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

ParsedURL parseRemoteURL(std::string_view raw) {
  ParsedURL u;
  auto invalid = [&u](std::string what) {
    u.Error = std::move(what);
    return u;
  };
  while (!raw.empty() && isC0OrSpace(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && isC0OrSpace(raw.back())) raw.remove_suffix(1);
  std::string url;
  // Browsers drop tabs and line breaks anywhere in a URL, so "ht", a newline and "tp:" still spell
  // http.
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  size_t colon = url.find(':');
  bool scheme_ok = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (size_t i = 1; scheme_ok && i < colon; ++i) {
    char c = url[i];
    scheme_ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme_ok) return u;
  u.Scheme = ToLowerASCII(std::string_view(url).substr(0, colon));
  if (u.Scheme != "http" && u.Scheme != "https") return u;
  // Special schemes: any run of slashes and backslashes, then the authority
  // up to the first slash, backslash, ? or #.
  size_t start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  std::string_view authority = std::string_view(url).substr(start);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  // The host follows the last "@", so in "a@b@c" it is "c".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return invalid("host \"" + std::string(authority) + "\" is not valid");
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    std::array<std::uint8_t, 16> buf{};
    std::string text = ToLowerASCII(host);
    if (inet_pton(AF_INET6, text.c_str(), buf.data()) != 1) {
      return invalid("host \"" + std::string(authority) + "\" is not valid");
    }
    u.Host = text;
    u.IP = true;
  } else {
    size_t c = host.find(':');
    // The port keeps its colon, which the test below expects as the first character. A colon with
    // nothing after it passes as an empty port.
    if (c != std::string_view::npos) port = host.substr(c), host = host.substr(0, c);
  }
  if (!port.empty()) {
    bool digits = port[0] == ':' && std::all_of(port.begin() + 1, port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!digits) return invalid("port \"" + std::string(port) + "\" is not valid");
  }
  if (u.IP) return u;
  if (host.empty()) return invalid("empty host");
  // Decoding comes before mapping, so "%6cocalhost" is compared as "localhost".
  auto mapped = mapDomain(PercentDecode(host));
  if (!mapped || mapped->empty()) return invalid("host \"" + std::string(host) + "\" is not valid");
  // Checked after decoding, because an escaped "/" or "@" turns into a real delimiter only then
  // and would make the host ambiguous.
  for (char c : *mapped) {
    if (static_cast<unsigned char>(c) < 0x80 &&
        (isC0OrSpace(c) || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)) {
      return invalid("host \"" + std::string(host) + "\" is not valid");
    }
  }
  if (endsInNumber(*mapped)) {
    auto v4 = parseIPv4(*mapped);
    if (!v4) return invalid("host \"" + std::string(host) + "\" is not valid");
    u.Host = *v4;
    u.IP = true;
    return u;
  }
  // Trailing dots are removed next, so that "localhost." meets the same name test as "localhost".
  // A host made of dots alone ends up empty, and ValidateRemoteURL refuses it.
  u.Host = *mapped;
  while (!u.Host.empty() && u.Host.back() == '.') u.Host.pop_back();
  return u;
}

}  // namespace

Status CheckPublicIP(std::string_view ipText) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string ip(ipText);
  if (ip.empty()) return Fail(ErrRemoteBlocked);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, ip.c_str(), v4.data()) == 1) {
    if (refusedV4(v4)) return blocked("address " + ip);
    return Ok();
  }
  std::array<std::uint8_t, 16> v6{};
  // Text that is neither an IPv4 nor an IPv6 address is refused, not let through.
  if (inet_pton(AF_INET6, ip.c_str(), v6.data()) != 1) return blocked("address " + ip);
  auto zeros = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (v6[static_cast<size_t>(i)] != 0) return false;
    return true;
  };
  auto embedded = [&](int at) {
    return std::array<std::uint8_t, 4>{v6[static_cast<size_t>(at)], v6[static_cast<size_t>(at + 1)],
                                       v6[static_cast<size_t>(at + 2)], v6[static_cast<size_t>(at + 3)]};
  };
  if (zeros(0, 10) && v6[10] == 0xff && v6[11] == 0xff) {  // ::ffff:a.b.c.d
    if (refusedV4(embedded(12))) return blocked("address " + ip);
    return Ok();
  }
  if (zeros(0, 12)) return blocked("address " + ip);  // ::, ::1 and the IPv4-compatible form
  // This form and 6to4 below also carry an IPv4 address, but they are refused outright without
  // looking at it.
  if (v6[0] == 0x00 && v6[1] == 0x64 && v6[2] == 0xff && v6[3] == 0x9b && zeros(4, 12))
    return blocked("address " + ip);  // NAT64
  if (v6[0] == 0x20 && v6[1] == 0x02) return blocked("address " + ip);  // 6to4
  if (v6[0] == 0xff) return blocked("address " + ip);                   // multicast
  // The mask leaves the top two bits of the second byte, so the range runs from fe80 to febf. The
  // 0xfe mask on the next line takes in both fc and fd.
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return blocked("address " + ip);  // link-local
  if ((v6[0] & 0xfe) == 0xfc) return blocked("address " + ip);                   // unique local
  return Ok();
}

Status ValidateRemoteURL(std::string_view url) {
  ParsedURL u = parseRemoteURL(url);
  // Has to come before the Error test, because parseRemoteURL reports no error for a scheme it
  // does not handle.
  if (u.Scheme != "http" && u.Scheme != "https") return blocked("scheme \"" + u.Scheme + "\"");
  if (!u.Error.empty()) return blocked(u.Error);
  if (u.IP) return CheckPublicIP(u.Host);
  const std::string& h = u.Host;
  // The suffixes include the dot, so "printer.local" is refused and "mylocal" is not. Only the
  // name is judged here; the address it resolves to is left to the CheckAddress callback in Fetch.
  if (h.empty() || h == "localhost" || h.ends_with(".localhost") || h == "local" || h.ends_with(".local") ||
      h == "internal" || h.ends_with(".internal")) {
    return blocked("host \"" + h + "\"");
  }
  return Ok();
}

RemoteOptions DefaultRemoteOptions() {
  RemoteOptions o;
  o.Timeout = std::chrono::seconds(8);
  o.MaxBytes = 8 << 20;
  o.MaxRedirects = 4;
  o.UserAgent = "LarkPost/1.0 (image fetch)";
  return o;
}

// Zero, negative or empty means "not set". A caller therefore cannot switch off redirects or the
// size limit with 0; it gets the default. Resolve and checkAddress are carried over as given.
RemoteOptions RemoteOptions::withDefaults() const {
  RemoteOptions d = DefaultRemoteOptions(), o = *this;
  if (o.Timeout.count() <= 0) o.Timeout = d.Timeout;
  if (o.MaxBytes <= 0) o.MaxBytes = d.MaxBytes;
  if (o.MaxRedirects <= 0) o.MaxRedirects = d.MaxRedirects;
  if (o.UserAgent.empty()) o.UserAgent = d.UserAgent;
  return o;
}

Result<RemoteImage> Fetch(const RemoteOptions& given, const Context& ctx, std::string_view url) {
  const RemoteOptions o = given.withDefaults();
  // The URL must satisfy the HTTP client's own parser as well as the browser-like one, and a
  // failure in either is reported as blocked.
  auto parsed = http::ParseUrl(url);
  if (!parsed) return Fail(Error(ErrRemoteBlocked, std::string(ErrRemoteBlocked.Text) + ": " + parsed.error().text()));
  if (auto st = ValidateRemoteURL(url); !st) return Fail(st.error());

  http::Options ho;
  ho.Timeout = o.Timeout;
  ho.ConnectTimeout = o.Timeout;
  ho.MaxBody = static_cast<size_t>(o.MaxBytes);
  // The redirect check below decides; curl's own limit only has to be higher.
  ho.MaxRedirects = o.MaxRedirects + 1;
  ho.Resolve = o.Resolve;
  // Copied so that the callback owns its function and does not refer to the local options.
  auto check = o.checkAddress;
  ho.CheckAddress = [check](const std::string& ip) -> Status {
    return check ? check(ip) : CheckPublicIP(ip);
  };
  const int maxRedirects = o.MaxRedirects;
  // A public host can redirect to a local name or address, so the target goes through the same
  // validation as the first URL.
  ho.CheckRedirect = [maxRedirects](const std::string&, const std::string& to, int hop) -> Status {
    if (hop >= maxRedirects) return Fail(ErrTooManyRedirects);
    return ValidateRemoteURL(to);
  };
  http::Client client(ho);
  auto req = http::Request::Get(std::string(url), {{"User-Agent", o.UserAgent},
                                                   {"Accept", "image/png,image/jpeg,image/gif,image/webp;q=0.9,*/*;q=0.1"}});
  auto resp = client.Do(ctx, req);
  if (!resp) {
    const Error& e = resp.error();
    // Refusals raised by the callbacks keep their own kind. Other transport errors, apart from an
    // oversized body, are wrapped as ErrRemoteFetchFailed with the cause attached.
    if (e.Is(ErrRemoteBlocked) || e.Is(ErrTooManyRedirects)) return Fail(e);
    if (e.Is(http::kBodyTooLarge)) return Fail(ErrRemoteTooLarge);
    return Fail(Error(std::string(ErrRemoteFetchFailed.Text) + ": " + e.text(), e).WithKind(ErrRemoteFetchFailed));
  }
  if (resp->Status < 200 || resp->Status > 299)
    return Fail(Error(ErrRemoteFetchFailed,
                      std::string(ErrRemoteFetchFailed.Text) + ": status " + std::to_string(resp->Status)));
  std::string type = resp->Header("Content-Type").value_or("");
  // Parameters and case are dropped, so "Image/PNG; x=1" becomes "image/png". A missing header
  // gives "" and is refused.
  type = ToLowerASCII(TrimSpace(type.substr(0, type.find(';'))));
  if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp")
    return Fail(Error(ErrRemoteContentType, std::string(ErrRemoteContentType.Text) + ": \"" + type + "\""));
  if (auto len = resp->Header("Content-Length")) {
    const std::string l = TrimSpace(*len);
    const bool digits = !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
    // Any number of up to 18 digits fits in a long long; testing the length first keeps stoll from
    // throwing on longer ones. A malformed header is ignored.
    if (digits && (l.size() > 18 || std::stoll(l) > o.MaxBytes)) return Fail(ErrRemoteTooLarge);
  }
  // Content-Length may be absent or wrong, so the bytes actually received are measured too.
  if (static_cast<int64_t>(resp->Body.size()) > o.MaxBytes) return Fail(ErrRemoteTooLarge);
  return RemoteImage{std::move(resp->Body), type};
}

}  // namespace lp::richmail
