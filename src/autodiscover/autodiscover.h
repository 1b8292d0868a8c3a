// Server settings discovery: an e-mail address to the IMAP and SMTP
// settings of its mail service, from DNS SRV records, then the domain's mail
// exchangers compared with provider presets, then the domain's autoconfig
// document over HTTPS. Never contacts the mail servers and never signs in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp::http {
struct Options;
}

namespace lp::autodiscover {

// A DNS answer that the name does not exist (or has no such records).
inline const ErrorKind kNotFound{"no such host"};

struct Servers {
  std::string IMAPHost;
  int IMAPPort = 0;
  bool IMAPTLS = false;
  std::string SMTPHost;
  int SMTPPort = 0;
  bool SMTPTLS = false;
  bool operator==(const Servers&) const = default;
};

struct Discovery : Servers {
  std::string Preset;    // the built-in provider when the answer came from MX
  std::string Source;    // "DNS SRV", "MX records" or "autoconfig"
  std::string Username;  // a login name differing from the address (autoconfig only)
  bool operator==(const Discovery&) const = default;
};

struct MX {
  std::string Host;
  uint16_t Pref = 0;
};
struct SRV {
  std::string Target;
  uint16_t Port = 0;
  uint16_t Priority = 0;
  uint16_t Weight = 0;
};

// The two DNS look-ups discovery needs. Records come in the resolver's
// order: MX by preference, SRV by priority then weight.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual lp::Result<std::vector<MX>> ResolveMX(const Context& ctx, std::string_view name) = 0;
  virtual lp::Result<std::vector<SRV>> ResolveSRV(const Context& ctx, std::string_view service,
                                                  std::string_view proto, std::string_view name) = 0;
};

// The system's resolver (res_nquery). `nameserver` "ip:port" replaces the
// configured servers (tests); empty uses /etc/resolv.conf.
std::unique_ptr<Resolver> NewSystemResolver(std::string nameserver = {});

// Fetches a URL's body under a context.
using Getter = std::function<lp::Result<std::string>(const Context&, const std::string& url)>;
// The HTTPS getter: redirects only to https and at most two of them, status
// 200 required, body read up to 1 MiB. `base` adds transport settings.
Getter NewHTTPSGetter(const http::Options& base);

lp::Result<Discovery> Discover(const Context& ctx, std::string_view address);
lp::Result<Discovery> Discover(const Context& ctx, std::string_view address, Resolver& resolver,
                            const Getter& get);

// Pieces, exposed for tests.
bool validHost(std::string_view host);
// The autoconfig document read for an address; nullopt when it gives nothing.
std::optional<Discovery> parseAutoconfig(std::string_view body, std::string_view address);

// The mail-exchanger preset table: suffix (leading dot), preset, servers.
struct PresetRow {
  std::string Suffix;
  std::string Preset;
  Servers Settings;
};
const std::vector<PresetRow>& PresetTable();

}  // namespace lp::autodiscover
