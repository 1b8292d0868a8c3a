// What the client keeps of the self-update between runs: the store's
// "update_state" record, and the configuration's updates table as checks,
// dismissals and installs change it.
#include <nlohmann/json.hpp>

#include "update/update.h"

namespace lp::update {

std::string EncodePersistedState(const PersistedState& s) {
  // The ordered type keeps insertion order; plain nlohmann::json would sort the keys and put
  // dismissed_version first.
  nlohmann::ordered_json j;
  j["last_checked_unix"] = s.LastCheckedUnix;
  j["dismissed_version"] = s.DismissedVersion;
  return j.dump();
}

std::optional<PersistedState> DecodePersistedState(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PersistedState s;
  if (auto it = j.find("last_checked_unix"); it != j.end() && !it->is_null()) {
    if (it->is_number_unsigned()) {
      // The parser stores non-negative integers as unsigned. One above INT64_MAX is refused, as
      // the cast would make it negative; negative values take the next branch, and fractions are
      // refused.
      if (it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
      s.LastCheckedUnix = int64_t(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      s.LastCheckedUnix = it->get<int64_t>();
    } else {
      return std::nullopt;
    }
  }
  if (auto it = j.find("dismissed_version"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    s.DismissedVersion = it->get<std::string>();
  }
  return s;
}

// Leaves DismissedVersion as it is, unlike ForgetOffer. The date is kept in whole Unix seconds, so
// any fraction is dropped.
void RememberOffer(config::UpdatesConfig& u, const ReleaseInfo& release) {
  u.AvailableVersion = release.Version;
  u.AvailableSummary = release.Summary;
  u.AvailablePublished =
      std::chrono::duration_cast<std::chrono::seconds>(release.PublishedAt.time_since_epoch()).count();
}

void ForgetOffer(config::UpdatesConfig& u) {
  u.DismissedVersion.clear();
  u.AvailableVersion.clear();
  u.AvailableSummary.clear();
  u.AvailablePublished = 0;
}

}  // namespace lp::update
