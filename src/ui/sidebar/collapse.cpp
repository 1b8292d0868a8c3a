/*
 * Carries the fold state between the sidebar's sets and two settings rows. In the stored objects
 * true means collapsed, false means expanded by hand, and a missing name means that neither was
 * chosen. Loading merges into the sets and keeps each pair disjoint, while saving rewrites both
 * rows whole from them.
 */
#include "ui/sidebar/collapse.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/ignore.h"
#include "db/db.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

namespace {
constexpr const char* kAccountsKey = "collapsed_accounts";
constexpr const char* kSectionsKey = "collapsed_sections";

std::optional<nlohmann::json> readObject(db::DB& store, const char* key) {
  auto v = store.GetSetting(key);
  if (!v || v->empty()) return std::nullopt;
  // With exceptions turned off, the parser returns a discarded value for malformed text, which the
  // next line treats like a missing setting.
  auto j = nlohmann::json::parse(*v, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}
}  // namespace

void loadCollapseState(Model& m) {
  if (!m.db) return;
  if (auto j = readObject(*m.db, kAccountsKey)) {
    for (const auto& [k, v] : j->items()) {
      if (!v.is_boolean()) continue;
      try {
        int64_t id = std::stoll(k);
        if (v.get<bool>()) {
          m.sidebar->collapsedAccounts.insert(id);
          // Each insert is paired with an erase from the opposite set, so the stored choice wins
          // over one already in memory and no account ends up in both.
          m.sidebar->expandedAccounts.erase(id);
        } else {
          m.sidebar->collapsedAccounts.erase(id);
          m.sidebar->expandedAccounts.insert(id);
        }
      } catch (const std::exception&) {
        // A member name that is no account id is skipped.
      }
    }
  }
  if (auto j = readObject(*m.db, kSectionsKey)) {
    for (const auto& [k, v] : j->items()) {
      if (!v.is_boolean()) continue;
      if (v.get<bool>()) {
        m.sidebar->collapsedSections.insert(k);
        m.sidebar->expandedSections.erase(k);
      } else {
        m.sidebar->collapsedSections.erase(k);
        m.sidebar->expandedSections.insert(k);
      }
    }
  }
}

void saveCollapseState(Model& m) {
  if (!m.db) return;
  nlohmann::json accounts = nlohmann::json::object(), sections = nlohmann::json::object();
  for (int64_t id : m.sidebar->expandedAccounts) accounts[std::to_string(id)] = false;
  for (const auto& k : m.sidebar->expandedSections) sections[k] = false;
  // Collapsed entries are written after expanded ones, so a name found in both sets would be
  // stored as collapsed.
  for (int64_t id : m.sidebar->collapsedAccounts) accounts[std::to_string(id)] = true;
  for (const auto& k : m.sidebar->collapsedSections) sections[k] = true;
  LP_IGNORE(m.db->SetSetting(kAccountsKey, accounts.dump()),
            "failing to remember the state only loses it for the next run");
  LP_IGNORE(m.db->SetSetting(kSectionsKey, sections.dump()),
            "failing to remember the state only loses it for the next run");
}

}  // namespace lp::ui
