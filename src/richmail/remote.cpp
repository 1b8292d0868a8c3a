#include "richmail/remote.h"

#include <arpa/inet.h>

#include <array>

#include "base/strings.h"
#include "http/http.h"
#include "richmail/text.h"

namespace lp::richmail {

namespace {

Status blocked(std::string detail) {
  return Fail(Error(ErrRemoteBlocked, std::string(ErrRemoteBlocked.Text) + ": " + detail));
}

bool inV4(const std::array<std::uint8_t, 4>& a, std::uint8_t b0, std::uint8_t b1, int prefix) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  const std::uint32_t net = (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16);
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (v & mask) == (net & mask);
}

bool refusedV4(const std::array<std::uint8_t, 4>& a) {
  struct Net {
    std::uint8_t B0, B1;
    int Prefix;
  };
  static constexpr Net kNets[] = {
      {0, 0, 8},      {10, 0, 8},     {100, 64, 10}, {127, 0, 8},  {169, 254, 16}, {172, 16, 12},
      {192, 168, 16}, {198, 18, 15},  {224, 0, 4},   {240, 0, 4},
  };
  for (const auto& n : kNets)
    if (inV4(a, n.B0, n.B1, n.Prefix)) return true;
  return a[0] == 192 && a[1] == 0 && a[2] == 0;  // 192.0.0.0/24
}

std::string hostOf(std::string_view url) {
  size_t at = url.find("://");
  std::string_view rest = at == std::string_view::npos ? url : url.substr(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t cred = rest.rfind('@'); cred != std::string_view::npos) rest = rest.substr(cred + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.rfind(':')));
}

}  // namespace

Status CheckPublicIP(std::string_view ipText) {
  std::string ip(ipText);
  if (ip.empty()) return Fail(ErrRemoteBlocked);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, ip.c_str(), v4.data()) == 1) {
    if (refusedV4(v4)) return blocked("address " + ip);
    return Ok();
  }
  std::array<std::uint8_t, 16> v6{};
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
  if (v6[0] == 0x00 && v6[1] == 0x64 && v6[2] == 0xff && v6[3] == 0x9b && zeros(4, 12))
    return blocked("address " + ip);  // NAT64
  if (v6[0] == 0x20 && v6[1] == 0x02) return blocked("address " + ip);  // 6to4
  if (v6[0] == 0xff) return blocked("address " + ip);                   // multicast
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return blocked("address " + ip);  // link-local
  if ((v6[0] & 0xfe) == 0xfc) return blocked("address " + ip);                   // unique local
  return Ok();
}

Status ValidateRemoteURL(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return blocked("scheme \"\"");
  std::string scheme = ToLowerASCII(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return blocked("scheme \"" + scheme + "\"");
  std::string host = hostOf(url);
  if (host.empty()) return blocked("empty host");
  std::array<std::uint8_t, 16> buf{};
  if (inet_pton(AF_INET, host.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, host.c_str(), buf.data()) == 1)
    return CheckPublicIP(host);
  std::string lower = ToLowerASCII(host);
  if (lower == "localhost" || lower.ends_with(".localhost") || lower.ends_with(".local") ||
      lower.ends_with(".internal"))
    return blocked("host \"" + host + "\"");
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
  auto check = o.checkAddress;
  ho.CheckAddress = [check](const std::string& ip) -> Status {
    return check ? check(ip) : CheckPublicIP(ip);
  };
  const int maxRedirects = o.MaxRedirects;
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
    if (e.Is(ErrRemoteBlocked) || e.Is(ErrTooManyRedirects)) return Fail(e);
    if (e.Is(http::kBodyTooLarge)) return Fail(ErrRemoteTooLarge);
    return Fail(Error(std::string(ErrRemoteFetchFailed.Text) + ": " + e.text(), e).WithKind(ErrRemoteFetchFailed));
  }
  if (resp->Status < 200 || resp->Status > 299)
    return Fail(Error(ErrRemoteFetchFailed,
                      std::string(ErrRemoteFetchFailed.Text) + ": status " + std::to_string(resp->Status)));
  std::string type = resp->Header("Content-Type").value_or("");
  type = ToLowerASCII(trimSpace(type.substr(0, type.find(';'))));
  if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp")
    return Fail(Error(ErrRemoteContentType, std::string(ErrRemoteContentType.Text) + ": \"" + type + "\""));
  if (auto len = resp->Header("Content-Length")) {
    const std::string l = trimSpace(*len);
    const bool digits = !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
    if (digits && (l.size() > 18 || std::stoll(l) > o.MaxBytes)) return Fail(ErrRemoteTooLarge);
  }
  if (static_cast<int64_t>(resp->Body.size()) > o.MaxBytes) return Fail(ErrRemoteTooLarge);
  return RemoteImage{std::move(resp->Body), type};
}

}  // namespace lp::richmail
