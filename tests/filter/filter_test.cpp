/*
 * Checks mail filter rules along their path: the prompt that asks for a rule as JSON, the parsing
 * of the reply, validation, matching against a message, and the JSON and one-line summary a rule
 * is turned into. Two helpers build messages and rules in memory, and the larger tests run a table
 * of cases through one call. Parsing also validates, so a reply can fail with the same texts that
 * validation gives. The tests share no state and may run in any order.
 */
#include "filter/filter.h"
#include "support/status.h"

#include <gtest/gtest.h>

namespace lp::filter {
namespace {

// The recipients, both bodies and the summary hold different fixed phrases, so a condition that
// matches shows which field was read.
db::Message msg(std::string from, std::string subject, bool attachment = false) {
  db::Message m;
  m.From = std::move(from);
  m.Subject = std::move(subject);
  m.To = "me@example.org";
  m.CC = "Team <team@example.org>";
  m.BodyText = "Weekly numbers inside";
  m.BodyHTML = "<p>html only words</p>";
  m.Summary = "summary only words";
  m.HasAttachment = attachment;
  return m;
}

// Builds a rule without checking it, so that tests can make invalid ones. The default action needs
// no target, which keeps matching tests down to mode and conditions.
Rule rule(std::string match, std::vector<Condition> conds, std::string action = "mark_read", std::string target = "") {
  Rule r;
  r.Match = std::move(match);
  r.Conditions = std::move(conds);
  r.Action = {std::move(action), std::move(target)};
  return r;
}

TEST(FilterMatch, ConditionTable) {
  const db::Message plain = msg("News <news@substack.com>", "weekly digest");
  const db::Message trailing = msg("a@b.c", "weekly digest ");
  const db::Message withFile = msg("a@b.c", "x", true);
  // Text is compared without regard to case, and equals trims the rule's value first: "  Weekly
  // Digest " becomes "weekly digest". For has_attachment, is_true ignores its value, so "false"
  // still holds on a message with a file, while equals takes the value into account and "yes" does
  // not stand for true.
  struct Case {
    Condition c;
    const db::Message* m;
    bool want;
  } cases[] = {
      {{"from", "contains", "SUBSTACK.com"}, &plain, true},
      {{"from", "not_contains", "substack"}, &plain, false},
      {{"subject", "equals", "  Weekly Digest "}, &plain, true},
      {{"subject", "equals", "Weekly Digest"}, &trailing, false},  // the message side is not trimmed
      {{"subject", "starts_with", "weekly"}, &plain, true},
      {{"subject", "ends_with", "digest"}, &plain, true},
      {{"subject", "ends_with", "weekly"}, &plain, false},
      {{"to", "equals", "me@example.org"}, &plain, true},
      {{"cc", "contains", "team <"}, &plain, true},
      {{"body", "contains", "numbers"}, &plain, true},
      {{"body", "contains", "html only"}, &plain, false},     // the HTML body is not read
      {{"body", "contains", "summary only"}, &plain, false},  // nor the stored summary
      {{"subject", "is_true", "true"}, &plain, false},        // is_true on a text field never holds
      {{"subject", "matches", "weekly"}, &plain, false},      // unknown op
      {{"reply_to", "contains", ""}, &plain, true},           // unknown field reads as empty text
      {{"has_attachment", "is_true", "false"}, &withFile, true},
      {{"has_attachment", "is_true", ""}, &plain, false},
      {{"has_attachment", "equals", "false"}, &plain, true},
      {{"has_attachment", "contains", ""}, &plain, true},
      {{"has_attachment", "equals", " TRUE "}, &withFile, true},
      {{"has_attachment", "equals", "yes"}, &withFile, false},
      {{"subject", "contains", "DIGEST"}, &plain, true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Matches(tc.c, *tc.m), tc.want) << tc.c.Field << " " << tc.c.Op << " '" << tc.c.Value << "'";
  }
  // Unicode lower case on both sides.
  EXPECT_TRUE(Matches({"subject", "contains", "ÉTÉ"}, msg("a", "Notre été")));
}

TEST(FilterMatch, ModesAndEmptyRules) {
  const db::Message m = msg("news@substack.com", "hello");
  // Against this message the first condition holds and the second fails, so each pair below
  // isolates the effect of the mode.
  Condition yes{"from", "contains", "substack"}, no{"subject", "contains", "absent"};
  // Taken literally, "all of no conditions" is true, and such a rule would act on every message.
  // An empty rule therefore matches nothing in either mode.
  EXPECT_FALSE(rule("all", {}).Matches(m));
  EXPECT_FALSE(rule("any", {}).Matches(m));
  EXPECT_TRUE(rule("any", {yes, no}).Matches(m));
  EXPECT_FALSE(rule("any", {no, no}).Matches(m));
  EXPECT_FALSE(rule("all", {yes, no}).Matches(m));
  EXPECT_TRUE(rule("all", {yes, yes}).Matches(m));
  EXPECT_FALSE(rule("ALL", {yes, no}).Matches(m));  // any other mode counts as all
  EXPECT_TRUE(rule("", {yes}).Matches(m));
}

TEST(FilterValidate, FirstFailureWins) {
  Condition ok{"from", "contains", "x"};
  // Validation is stricter than matching, which treats an unknown mode as "all" and an unknown
  // operator as false. A value of spaces counts as empty, but has_attachment with is_true may go
  // without one. A control character from the rule is escaped in the message.
  struct Case {
    Rule r;
    std::string want;  // "" for no error
  } cases[] = {
      {rule("all", {ok}), ""},
      {rule("ALL", {ok}), "invalid match mode \"ALL\""},
      {rule("all", {}, "move", "Reading"), "rule has no conditions"},
      {rule("all", {{"sender", "contains", "x"}}), "unknown field \"sender\""},
      {rule("all", {{"from", "like", "x"}}), "unknown operator \"like\""},
      {rule("all", {{"subject", "contains", "  "}}), "condition on \"subject\" has an empty value"},
      {rule("all", {{"has_attachment", "is_true", ""}}), ""},
      {rule("all", {{"subject", "is_true", "x"}}), ""},  // fields and operators are not paired
      {rule("all", {ok}, "forward"), "unknown action \"forward\""},
      {rule("any", {ok}, "move", " "), "move action requires a target folder"},
      {rule("any", {ok}, "move", "Not/There/Yet"), ""},
      {rule("all", {{"from", "contains", "\"q\"\n"}}, "Bad\x01"), "unknown action \"Bad\\x01\""},
  };
  for (const auto& tc : cases) {
    // The folder list does not limit the target: "Not/There/Yet" is missing from it and still
    // passes.
    auto st = Validate(tc.r, {"INBOX"});
    EXPECT_EQ(st ? std::string() : st.error().text(), tc.want) << Encode(tc.r);
  }
}

TEST(FilterParse, Replies) {
  // The object may sit in a code fence or between sentences, its keys may differ in case, and
  // unknown keys are ignored. Text after the object does harm once it holds another brace: with
  // two objects, or a stray "}" at the end, the reply is refused instead of the first object being
  // used.
  struct Case {
    std::string reply;
    std::string wantErrPrefix;  // "" for success
  } cases[] = {
      {R"({"match":"any","conditions":[{"field":"from","op":"contains","value":"substack.com"}],"action":{"type":"mark_read"}})", ""},
      {"```json\n{\"conditions\":[{\"field\":\"from\",\"op\":\"contains\",\"value\":\"x\"}],\"action\":{\"type\":\"archive\"}}\n```", ""},
      {"Here you go: {\"Match\":\"all\",\"Conditions\":[{\"Field\":\"from\",\"OP\":\"contains\",\"value\":\"x\"}],"
       "\"comment\":\"extra\",\"action\":{\"type\":\"spam\"}} Hope this helps.", ""},
      {"no braces at all", "no JSON object found in response"},
      {"} backwards {", "no JSON object found in response"},
      {R"({"match":"all"} {"match":"any"})", "invalid filter JSON: "},
      {R"({"match":"all","conditions":[{"field":"from","op":"contains","value":"x"}],"action":{"type":"spam"}} trailing })",
       "invalid filter JSON: "},
      {R"({"match":1,"conditions":[],"action":{"type":"spam"}})", "invalid filter JSON: "},
      {R"({"match":"ALL","conditions":[{"field":"from","op":"contains","value":"x"}],"action":{"type":"spam"}})",
       "invalid match mode \"ALL\""},
      {R"({"match":"all","conditions":[],"action":{"type":"move","target":"Reading"}})", "rule has no conditions"},
  };
  for (const auto& tc : cases) {
    auto r = Parse(tc.reply, {});
    if (tc.wantErrPrefix.empty()) {
      EXPECT_OK(r) << tc.reply;
    } else {
      // The error may be read only once the parse is known to have failed, so this check ends the
      // test rather than going on.
      ASSERT_FALSE(r) << tc.reply;
      EXPECT_TRUE(r.error().text().starts_with(tc.wantErrPrefix)) << r.error().text();
      // The prefix alone would not help the user; some detail of what is wrong has to follow it.
      if (tc.wantErrPrefix == "invalid filter JSON: ") {
        EXPECT_GT(r.error().text().size(), tc.wantErrPrefix.size());
      }
    }
  }
}

TEST(FilterParse, DefaultsAndTrimming) {
  // The reply leaves out the mode, which then becomes "all". The folder name loses its outer
  // spaces.
  auto r = Parse(R"({"conditions":[{"field":"subject","op":"contains","value":" news "}],)"
                 R"("action":{"type":"move","target":"  Reading "}})",
                 {});
  ASSERT_OK(r);
  EXPECT_EQ(r->Match, "all");
  EXPECT_EQ(r->Action.Target, "Reading");
  EXPECT_EQ(r->Conditions[0].Value, " news ");  // values are kept as written
}

TEST(FilterJSON, EncodeIsCompactOrderedEscapedAndRoundTrips) {
  Rule r = rule("any", {{"subject", "contains", "<b> & co"}}, "move", "A&B");
  EXPECT_EQ(Encode(r),
            R"({"match":"any","conditions":[{"field":"subject","op":"contains","value":"\u003cb\u003e \u0026 co"}],)"
            R"("action":{"type":"move","target":"A\u0026B"}})");
  // An empty target is left out of the action, whereas an empty condition value is still written.
  EXPECT_EQ(Encode(rule("all", {{"has_attachment", "is_true", ""}})),
            R"({"match":"all","conditions":[{"field":"has_attachment","op":"is_true","value":""}],"action":{"type":"mark_read"}})");
  // Equality of the whole rule shows that decoding undoes the escapes in both the value and the
  // target.
  auto back = Decode(Encode(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(FilterSummary, Lines) {
  EXPECT_EQ(rule("all", {{"from", "contains", "news"}}, "move", "Reading").Summary(),
            "from contains \"news\"  \u21d2  move \u2192 Reading");
  EXPECT_EQ(rule("all", {{"has_attachment", "equals", "false"}}, "mark_read").Summary(),
            "has attachment  \u21d2  mark_read");
  // Mode "any" joins with OR. Underscores become spaces in operators but stay in action names, a
  // quote inside a value is escaped, and a move without a target ends after the action.
  EXPECT_EQ(rule("any", {{"subject", "not_contains", "a\"b"}, {"to", "starts_with", "x"}}, "move").Summary(),
            "subject not contains \"a\\\"b\" OR to starts with \"x\"  \u21d2  move");
  // "ANY" in capitals joins with AND, in step with matching, where any mode other than "any"
  // counts as all.
  EXPECT_EQ(rule("ANY", {{"to", "ends_with", "x"}, {"cc", "equals", "y"}}, "delete").Summary(),
            "to ends with \"x\" AND cc equals \"y\"  \u21d2  delete");
}

TEST(FilterPrompt, CarriesItsPartsInOrder) {
  std::string p = Prompt("move newsletters to Reading", {"INBOX", "Work"});
  std::vector<std::string> parts = {"convert an e-mail filter", "ONLY a JSON object", "\"match\"", "Allowed fields: from, to, cc, subject, body, has_attachment",
                                    "Allowed operators: contains, not_contains, equals, starts_with, ends_with, is_true",
                                    "is_true is for has_attachment only",
                                    "Allowed action types: move, mark_read, archive, delete, spam",
                                    "Existing folders: INBOX, Work\n", "exactly as the user named it",
                                    "\"all\" when every", "domain", "English description:\nmove newsletters to Reading"};
  // Each search starts where the last find ended, so the parts must appear in this order and
  // cannot overlap.
  size_t at = 0;
  for (const auto& part : parts) {
    auto found = p.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
  // The user's description closes the prompt, with nothing after it, not even a newline.
  EXPECT_TRUE(p.ends_with("English description:\nmove newsletters to Reading"));
  EXPECT_NE(Prompt("x", {}).find("Existing folders: (none)\n"), std::string::npos);
}

}  // namespace
}  // namespace lp::filter
