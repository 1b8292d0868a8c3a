// The synthetic mailbox a report plugin is tested against: a fixture file
// (strict JSON) or the built-in one, loaded into a throw-away store.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {
class DB;
}

namespace lp::pluginquery {

struct FixtureAnnotation {
  std::string Plugin;
  std::string Key;
  std::string Value;
  std::optional<double> Confidence;
};

// Every member has an initializer, so a designated initializer may name only
// the fields a case needs.
struct FixtureMessage {
  std::string MessageID{}, InReplyTo{}, References{};
  std::string From{}, To{}, CC{}, ReplyTo{};
  std::string Subject{};
  std::string Date{};  // RFC 3339
  bool Read = false, Starred = false, HasAttachment = false;
  std::vector<std::string> Flags{};
  std::vector<FixtureAnnotation> Annotations{};
  std::map<std::string, std::string> Overrides{};
  bool Dismissed = false;
  std::string SnoozedUntil{};  // RFC 3339; empty for none
};

struct FixtureMailbox {
  std::string Name;
  std::vector<std::string> Flags;
  std::vector<FixtureMessage> Messages;  // position from 1 is the UID
};

struct FixtureAccount {
  std::string Name;
  std::vector<FixtureMailbox> Mailboxes;
};

struct Fixture {
  std::vector<std::string> Me;
  std::string Now;  // RFC 3339; empty: the time of the run
  std::vector<FixtureAccount> Accounts;

  // Writes the accounts, mailboxes and messages into the store.
  Status Load(db::DB& d) const;
};

// Decodes a fixture file ("fixture <path>: <decoder error>").
Result<Fixture> ReadFixture(const std::string& path);
// Decodes fixture JSON text.
Result<Fixture> ParseFixture(std::string_view text);

// The built-in fixture with dates relative to now (whole seconds, UTC).
Fixture DefaultFixture(db::Time now);

}  // namespace lp::pluginquery
