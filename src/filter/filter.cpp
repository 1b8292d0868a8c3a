/*
 * Reads mail rules from JSON, checks them, tests them against messages and writes them back as
 * JSON. Parse is the path for outside text: it cuts out the object, has Decode fill a Rule through
 * the nested read functions, supplies a default match mode, trims a move target and hands the
 * result to Validate. Decode alone skips those last steps, so the matching code has to cope with
 * unknown words and empty values. Validate and Prompt draw fields, operators and action types from
 * the same lists, so the two stay in step.
 */
#include "filter/filter.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace lp::filter {

namespace {

bool contains(const std::vector<std::string>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// A name outside these five reads as empty text. Decode does not check words, so such a name can
// arrive here; has_attachment does not, because Matches answers it first.
std::string fieldText(const Condition& c, const db::Message& m) {
  if (c.Field == "from") return m.From;
  if (c.Field == "to") return m.To;
  if (c.Field == "cc") return m.CC;
  if (c.Field == "subject") return m.Subject;
  if (c.Field == "body") return m.BodyText;
  return "";
}

// ---- Lenient reading: member names without case, unknown members
// ignored, a value of the wrong type refuses the whole document. ----

std::string typeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    // Integers, unsigned values and floats are separate kinds in the library and share this one
    // word.
    default: return "number";
  }
}

Error wrongType(const nlohmann::json& v, std::string_view where, std::string_view want) {
  return Error("cannot read " + typeName(v) + " into " + std::string(where) + " of type " + std::string(want));
}

// Calls fn(name, value) for every member whose name equals one of `names`
// ignoring case; null values leave the field as it was.
template <class Fn>
Status members(const nlohmann::json& obj, std::string_view where, Fn&& fn) {
  // A null object counts as one without members. A null inside "conditions" therefore becomes a
  // blank Condition, which Validate later refuses for its empty field name.
  if (obj.is_null()) return {};
  if (!obj.is_object()) return Fail(wrongType(obj, where, "object"));
  // fn sees each non-null member, known or not; the readers drop unknown names by returning
  // success. Keys come in sorted order, so with both "OP" and "op" present the lower-case one is
  // read last and wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.value().is_null()) continue;
    if (auto st = fn(ToLowerASCII(it.key()), it.value()); !st) return st;
  }
  return {};
}

Status readString(const nlohmann::json& v, std::string_view where, std::string& out) {
  if (!v.is_string()) return Fail(wrongType(v, where, "string"));
  out = v.get<std::string>();
  return {};
}

Status readCondition(const nlohmann::json& v, Condition& c) {
  return members(v, "Condition", [&](const std::string& k, const nlohmann::json& val) -> Status {
    if (k == "field") return readString(val, "Condition.field", c.Field);
    if (k == "op") return readString(val, "Condition.op", c.Op);
    if (k == "value") return readString(val, "Condition.value", c.Value);
    return {};
  });
}

Status readAction(const nlohmann::json& v, filter::Action& a) {
  return members(v, "Action", [&](const std::string& k, const nlohmann::json& val) -> Status {
    if (k == "type") return readString(val, "Action.type", a.Type);
    if (k == "target") return readString(val, "Action.target", a.Target);
    return {};
  });
}

Status readRule(const nlohmann::json& v, Rule& r) {
  return members(v, "Rule", [&](const std::string& k, const nlohmann::json& val) -> Status {
    if (k == "match") return readString(val, "Rule.match", r.Match);
    if (k == "action") return readAction(val, r.Action);
    if (k == "conditions") {
      if (!val.is_array()) return Fail(wrongType(val, "Rule.conditions", "array"));
      // A second spelling of the key, such as "Conditions" beside "conditions", replaces the
      // earlier list instead of adding to it.
      r.Conditions.clear();
      for (const auto& e : val) {
        Condition c;
        if (auto st = readCondition(e, c); !st) return st;
        r.Conditions.push_back(std::move(c));
      }
    }
    return {};
  });
}

}  // namespace

const std::vector<std::string>& MatchModes() {
  static const std::vector<std::string> v{"all", "any"};
  return v;
}
const std::vector<std::string>& Fields() {
  static const std::vector<std::string> v{"from", "to", "cc", "subject", "body", "has_attachment"};
  return v;
}
const std::vector<std::string>& Operators() {
  static const std::vector<std::string> v{"contains", "not_contains", "equals", "starts_with", "ends_with", "is_true"};
  return v;
}
const std::vector<std::string>& ActionTypes() {
  static const std::vector<std::string> v{"move", "mark_read", "archive", "delete", "spam"};
  return v;
}

// For has_attachment, is_true ignores the value. With another operator the value decides: " TRUE "
// asks for an attachment, while any other text, even an empty one, asks for none.
bool Matches(const Condition& c, const db::Message& m) {
  if (c.Field == "has_attachment") {
    if (c.Op == "is_true") return m.HasAttachment;
    bool want = EqualFoldASCII(TrimSpace(c.Value), "true");
    return m.HasAttachment == want;
  }
  std::string text = ToLowerUnicode(fieldText(c, m));
  // An empty value is found in every text, so contains, starts_with and ends_with would then hold
  // for each message. Validate refuses such a condition, but a rule that came from Decode alone
  // can still carry one.
  std::string value = ToLowerUnicode(TrimSpace(c.Value));
  if (c.Op == "equals") return text == value;
  if (c.Op == "contains") return text.find(value) != std::string::npos;
  if (c.Op == "not_contains") return text.find(value) == std::string::npos;
  if (c.Op == "starts_with") return text.starts_with(value);
  if (c.Op == "ends_with") return text.ends_with(value);
  // Reached by an unknown operator and by is_true on a text field; neither holds for a message.
  return false;
}

bool Rule::Matches(const db::Message& m) const {
  // all_of is true for an empty list, so without this test a rule with no conditions would match
  // every message.
  if (Conditions.empty()) return false;
  if (Match == "any") {
    // The filter:: prefix is needed because the member Matches hides the free function of that
    // name.
    return std::any_of(Conditions.begin(), Conditions.end(), [&](const Condition& c) { return filter::Matches(c, m); });
  }
  return std::all_of(Conditions.begin(), Conditions.end(), [&](const Condition& c) { return filter::Matches(c, m); });
}

std::string Rule::Summary() const {
  std::vector<std::string> phrases;
  for (const auto& c : Conditions) {
    if (c.Field == "has_attachment") {
      phrases.emplace_back("has attachment");
      continue;
    }
    std::string op = c.Op;
    std::replace(op.begin(), op.end(), '_', ' ');
    phrases.push_back(c.Field + " " + op + " " + Quote(c.Value));
  }
  std::string out = Join(phrases, Match == "any" ? " OR " : " AND ");
  out += "  \u21d2  ";
  // A move without a target falls to the other branch and prints the bare word "move".
  if (Action.Type == "move" && !Action.Target.empty()) {
    out += "move \u2192 " + Action.Target;
  } else {
    out += Action.Type;
  }
  return out;
}

// Words are compared exactly, so "From" is refused although "from" is allowed. The value may stay
// empty for has_attachment, where is_true does not need one.
Status Validate(const Rule& r, const std::vector<std::string>&) {
  if (!contains(MatchModes(), r.Match)) return Fail("invalid match mode " + Quote(r.Match));
  if (r.Conditions.empty()) return Fail("rule has no conditions");
  for (const auto& c : r.Conditions) {
    if (!contains(Fields(), c.Field)) return Fail("unknown field " + Quote(c.Field));
    if (!contains(Operators(), c.Op)) return Fail("unknown operator " + Quote(c.Op));
    if (c.Field != "has_attachment" && TrimSpace(c.Value).empty())
      return Fail("condition on " + Quote(c.Field) + " has an empty value");
  }
  if (!contains(ActionTypes(), r.Action.Type)) return Fail("unknown action " + Quote(r.Action.Type));
  if (r.Action.Type == "move" && TrimSpace(r.Action.Target).empty())
    return Fail("move action requires a target folder");
  return {};
}

// For 'Sure: {"a":1} ok' the braces sit at 6 and 12, which gives 12 - 6 + 1 = 7 characters. Two
// separate objects come back as one span with the text between them, and Decode then fails on it.
std::string extractJSON(std::string_view text) {
  auto open = text.find('{');
  auto close = text.rfind('}');
  // Text such as "} {" has both braces but in the wrong order, and the length below would wrap
  // around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "";
  return std::string(text.substr(open, close - open + 1));
}

Result<Rule> Decode(std::string_view json) {
  nlohmann::json doc;
  // The parser reports bad syntax by throwing; the exception is turned into an Error here so that
  // callers only deal with a Result.
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error(e.what()));
  }
  Rule r;
  if (auto st = readRule(doc, r); !st) return std::unexpected(st.error());
  return r;
}

Result<Rule> Parse(std::string_view reply, const std::vector<std::string>& folders) {
  std::string obj = extractJSON(reply);
  if (obj.empty()) return Fail("no JSON object found in response");
  auto decoded = Decode(obj);
  if (!decoded) return std::unexpected(Error::Wrap("invalid filter JSON", decoded.error()));
  Rule r = std::move(*decoded);
  // The default has to be set before Validate, which refuses an empty match mode.
  if (r.Match.empty()) r.Match = "all";
  // Trimmed so that the folder name is kept without stray blanks; Validate trims only for its own
  // test and changes nothing.
  if (r.Action.Type == "move") r.Action.Target = TrimSpace(r.Action.Target);
  if (auto st = Validate(r, folders); !st) return std::unexpected(st.error());
  return r;
}

std::string Encode(const Rule& r) {
  // The ordered type writes members in the order they are added; the plain json type would sort
  // them by name.
  nlohmann::ordered_json doc;
  doc["match"] = r.Match;
  // Set up as an array first, so a rule without conditions is written with [] and not without the
  // member.
  doc["conditions"] = nlohmann::ordered_json::array();
  for (const auto& c : r.Conditions) {
    nlohmann::ordered_json jc;
    jc["field"] = c.Field;
    jc["op"] = c.Op;
    jc["value"] = c.Value;
    doc["conditions"].push_back(std::move(jc));
  }
  nlohmann::ordered_json ja;
  ja["type"] = r.Action.Type;
  if (!r.Action.Target.empty()) ja["target"] = r.Action.Target;
  doc["action"] = std::move(ja);
  // Compact output with non-ASCII text left as it is. The replace handler swaps invalid UTF-8 for
  // U+FFFD, where the default handler would throw.
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The keys hold none of these, so every occurrence sits inside a string.
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string Prompt(std::string_view english, const std::vector<std::string>& folders) {
  std::string names = folders.empty() ? "(none)" : Join(folders, ", ");
  std::string out =
      "You convert an e-mail filter described in plain English into a JSON rule.\n"
      "\n"
      "Return ONLY a JSON object, with no prose and no code fences, of exactly this shape:\n"
      "{\"match\": \"all\" | \"any\", \"conditions\": [{\"field\": \"...\", \"op\": \"...\", \"value\": \"...\"}], "
      "\"action\": {\"type\": \"...\", \"target\": \"folder name, only for move\"}}\n"
      "\n"
      "Allowed fields: " + Join(Fields(), ", ") + "\n"
      "Allowed operators: " + Join(Operators(), ", ") + " (is_true is for has_attachment only)\n"
      "Allowed action types: " + Join(ActionTypes(), ", ") + "\n"
      "\n"
      "Existing folders: " + names + "\n"
      "\n"
      "For \"move\", use the destination folder exactly as the user named it. It may be an existing folder or a "
      "new folder, which LarkPost creates when the rule is saved.\n"
      "Use \"all\" when every condition must hold and \"any\" when one is enough.\n"
      "Keep values minimal: a domain such as substack.com rather than a full address.\n"
      "\n"
      "English description:\n";
  // The user's description goes last and unchanged, right after the heading that announces it.
  out += english;
  return out;
}

}  // namespace lp::filter
