// A mail rule: a match mode, a list of conditions and one action, kept as
// a small JSON document in the store's rule rows.
//
//   auto rule = lp::filter::Parse(reply, folders);   // an AI reply or stored JSON
//   if (rule && rule->Matches(message)) act(rule->Action);
//
// Everything here is a pure function of its inputs: no network, no store,
// no screen, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::filter {

struct Condition {
  std::string Field;  // "from", "to", "cc", "subject", "body", "has_attachment"
  std::string Op;     // "contains", "not_contains", "equals", "starts_with", "ends_with", "is_true"
  std::string Value;
  bool operator==(const Condition&) const = default;
};

struct Action {
  std::string Type;    // "move", "mark_read", "archive", "delete", "spam"
  std::string Target;  // folder name, for "move" only
  bool operator==(const Action&) const = default;
};

struct Rule {
  std::string Match;  // "all" or "any"
  std::vector<Condition> Conditions;
  filter::Action Action;

  // A rule without conditions never matches; "any" needs one condition,
  // every other mode all of them.
  bool Matches(const db::Message& m) const;
  // "from contains \"news\"  ⇒  move → Reading"
  std::string Summary() const;
  bool operator==(const Rule&) const = default;
};

// Whether one condition holds for a stored message (text fields compared
// in lower case, the value trimmed, the message side not).
bool Matches(const Condition& c, const db::Message& m);

// The allowed words, in the order the prompt lists them.
const std::vector<std::string>& MatchModes();
const std::vector<std::string>& Fields();
const std::vector<std::string>& Operators();
const std::vector<std::string>& ActionTypes();

// Checks the rule's words and values; the first failure is returned. The
// folder list is accepted for the callers' sake and not consulted: a move
// target that does not exist yet is created when the rule is saved.
Status Validate(const Rule& r, const std::vector<std::string>& folders);

// The text from the first "{" through the last "}", or "" when there is
// no such pair.
std::string extractJSON(std::string_view text);

// Reads a rule out of a text that holds one JSON object (an AI reply with
// prose or code fences around it, or a stored rule), fills in the defaults
// and validates it.
Result<Rule> Parse(std::string_view reply, const std::vector<std::string>& folders);

// Reads rule JSON without defaults or validation (member names without
// regard to case, unknown members ignored, wrong types refused).
Result<Rule> Decode(std::string_view json);
// The compact JSON form of a rule ("match", "conditions", "action"; the
// target only when set; <, > and & escaped).
std::string Encode(const Rule& r);

// The instruction text that asks an AI provider to write a rule.
std::string Prompt(std::string_view english, const std::vector<std::string>& folders);

}  // namespace lp::filter
