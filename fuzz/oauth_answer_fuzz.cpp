// Token endpoint and device authorization answers. The first byte chooses
// the call: a token answer (status 200), an error answer (400 or 401) of a
// refresh whose secrets the endpoint may echo in any spelling, or a device
// authorization answer. Nothing crashes or overflows; an error never
// shows a secret, not even with invisible characters slipped into it; the
// figures of an answer stay within a day.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/oauth_signin.h"
#include "auth/token_refresh.h"
#include "base/utf8.h"
#include "check.h"

namespace {

// The text without the characters an echo may slip between a secret's.
std::string Visible(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = lp::DecodeRune(s.substr(i));
    if (len == 0) break;
    bool hidden = cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || lp::IsSpaceRune(cp) || cp == 0xad ||
                  (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) ||
                  (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
    if (!hidden) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto day_after = std::chrono::system_clock::now() + std::chrono::hours(24) + std::chrono::minutes(1);
  switch (data[0] % 5) {
    case 0:
    case 3: {
      if (auto t = lp::auth::ParseTokenAnswer(200, body, {}, "sent")) FUZZ_CHECK(t->Expiry <= day_after);
      break;
    }
    case 1:
    case 2: {
      const std::string refresh = "1//refresh-token-SECRET-abcdef", secret = "client-secret-SECRET-123456";
      auto secrets = lp::auth::FormSecrets({{"refresh_token", refresh}, {"client_secret", secret}});
      auto t = lp::auth::ParseTokenAnswer(data[0] % 5 == 1 ? 400 : 401, body, secrets, refresh);
      FUZZ_CHECK(!t);
      std::string shown = Visible(t.error().text());
      FUZZ_CHECK(shown.find(refresh) == std::string::npos && shown.find(secret) == std::string::npos);
      break;
    }
    default: {
      if (auto d = lp::auth::ParseDeviceAuthAnswer(200, body)) {
        FUZZ_CHECK(d->Expiry <= day_after);
        FUZZ_CHECK(d->Interval >= 0 && d->Interval <= lp::auth::kMaxPollInterval);
      }
      break;
    }
  }
  return 0;
}
