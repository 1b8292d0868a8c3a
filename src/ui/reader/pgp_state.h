// What the PGP plugin made of protected messages, kept in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lp::ui {

// What the PGP plugin made of a protected message (kept in memory only).
struct PgpView {
  std::string BodyText;
  std::string BodyHTML;
  bool Encrypted = false;
  std::string Status;  // "good", "bad", "expired", "unknown_key" or "none"
  std::string Signer;
  std::string Fingerprint;
  std::vector<std::string> AttachmentNames;  // parts inside the protected message
};

struct PgpEntry {
  bool pending = false;  // a decode runs
  std::string err;       // the last decode's failure
  std::optional<PgpView> view;
  std::string plugin = {};  // the plugin that decodes it, by folder and id (plugin::PluginPlace)
};

struct PgpState {
  std::map<int64_t, PgpEntry> entries;  // by message store id
};

}  // namespace lp::ui
