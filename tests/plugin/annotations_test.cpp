/*
 * Checks the limits on what a plugin may send back and the form in which a message is described to
 * it. ParseAnnotations and ExtractPresentation take an absent list or card as nothing, and the
 * wording of their errors is pinned here. AuthFromHeaders reads stored header text, a name on one
 * line and its value on the next, and its result becomes part of the metadata JSON. Delivered and
 * Below write the same kind of field under two names, which decides whether it counts by itself or
 * only under an id the account names.
 */
#include "plugin/annotations.h"

#include <gtest/gtest.h>

#include "plugin/presentation.h"
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::plugin {
namespace {

// Gives an empty string on success, so that one comparison covers accepted and rejected input.
std::string ParseErr(std::string_view data) {
  auto r = ParseAnnotations(data);
  return r ? "" : r.error().text();
}

// The keys k0, k1 and so on differ, so the rule against duplicates can't fire before the limit on
// the number is reached.
std::string Many(int n) {
  std::string s = R"({"annotations": [)";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(R"({"key": "k)") + std::to_string(i) + R"(", "value": "v"})";
  return s + "]}";
}

TEST(Annotations, EmptyAndMissingListsAreNoAnnotations) {
  // Empty input and null count as an object without the list. An array at the top level does not:
  // the next test expects an error for "[]".
  for (std::string_view d : {"", "  ", "null", "{}", R"({"annotations": null})", R"({"annotations": []})",
                             R"({"other": 1})"}) {
    auto r = ParseAnnotations(d);
    ASSERT_OK(r) << d;
    EXPECT_TRUE(r->empty()) << d;
  }
}

TEST(Annotations, ParseErrors) {
  struct Case {
    std::string data;
    std::string want;
  };
  // Positions in the messages count from 1. A null item is read as an object without members and
  // so lacks its key, while 7 is of the wrong type. Member names match in any letter case, which
  // is why "KEY" is seen as a second "a".
  const Case cases[] = {
      {"[]", "response data is not a JSON object"},
      {"\"x\"", "response data is not a JSON object"},
      {R"({"annotations": {}})", "annotations must be an array"},
      {R"({"annotations": "x"})", "annotations must be an array"},
      {R"({"annotations": []} {})", "malformed response data: unexpected data after the value"},
      {Many(33), "too many annotations: 33 (limit 32)"},
      {R"({"annotations": [{"key": "a", "value": "1"}, {"value": "2"}]})", "annotation 2: key is required"},
      {R"({"annotations": [null]})", "annotation 1: key is required"},
      {R"({"annotations": [{"key": 1, "value": "x"}]})", "annotation 1: must be an object with string key and value"},
      {R"({"annotations": [{"key": "a", "confidence": "high"}]})",
       "annotation 1: must be an object with string key and value"},
      {R"({"annotations": [7]})", "annotation 1: must be an object with string key and value"},
      {R"({"annotations": [{"key": "a", "value": "1"}, {"KEY": "a", "value": "2"}]})",
       "annotation 2: duplicate key \"a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseErr(c.data), c.want) << c.data;
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(ParseErr("{\"annotations\": [").starts_with("malformed response data: "));
}

TEST(Annotations, ValidListKeepsOrderAndAbsentConfidence) {
  auto r = ParseAnnotations(
      R"({"Annotations": [{"key": "category", "value": "bills", "confidence": 0.9}, {"key": "a.b-c_1", "value": ""}]})");
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 2u);
  // The member name "Annotations" is accepted with a capital. A missing confidence has to stay
  // unset, since 0 is a valid value of its own.
  EXPECT_EQ((*r)[0], (Annotation{"category", "bills", 0.9}));
  EXPECT_EQ((*r)[1], (Annotation{"a.b-c_1", "", std::nullopt}));
  // 32 entries are the most that fit; the error cases above try 33.
  EXPECT_OK(ParseAnnotations(Many(32)));
}

TEST(Annotations, ValidateRules) {
  struct Case {
    Annotation a;
    std::string want;
  };
  // The limits are inclusive: 64 characters, 512 bytes, and 0 and 1 for the confidence. Among the
  // characters refused in a value are two that can't be seen, the zero width joiner U+200D and the
  // line separator U+2028.
  const Case cases[] = {
      {{std::string(64, 'k'), "v", {}}, ""},
      {{std::string(65, 'k'), "v", {}}, "key longer than 64 characters"},
      {{"Key", "v", {}}, "key \"Key\" must use a-z, 0-9, '_', '.' or '-', starting with a letter or digit"},
      {{"-k", "v", {}}, "key \"-k\" must use a-z, 0-9, '_', '.' or '-', starting with a letter or digit"},
      {{".k", "v", {}}, "key \".k\" must use a-z, 0-9, '_', '.' or '-', starting with a letter or digit"},
      {{"_k", "v", {}}, "key \"_k\" must use a-z, 0-9, '_', '.' or '-', starting with a letter or digit"},
      {{"k", std::string(512, 'v'), {}}, ""},
      {{"k", std::string(513, 'v'), {}}, "value for \"k\" longer than 512 bytes"},
      {{"k", "\xff", {}}, "value for \"k\" is not valid UTF-8"},
      {{"k", "a\tb", {}}, "value for \"k\" contains control or invisible characters"},
      {{"k", "a\nb", {}}, "value for \"k\" contains control or invisible characters"},
      {{"k", "a\u200Db", {}}, "value for \"k\" contains control or invisible characters"},
      {{"k", "a\u2028b", {}}, "value for \"k\" contains control or invisible characters"},
      {{"k", "v", 0.0}, ""},
      {{"k", "v", 1.0}, ""},
      {{"k", "v", 1.5}, "confidence for \"k\" must be between 0 and 1"},
      {{"k", "v", -0.1}, "confidence for \"k\" must be between 0 and 1"},
  };
  for (const auto& c : cases) {
    // Validate reports the rule alone, without the "annotation 1: " that the parser's messages
    // carry.
    auto st = c.a.Validate();
    EXPECT_EQ(st ? "" : st.error().text(), c.want) << c.a.Key << "=" << c.a.Value;
  }
}

// Stored fields as parseAuthHeaders writes them: the receiving server's own
// (above its Received field) and one that stood below it.
std::string Delivered(std::string_view value) { return std::string(db::kDeliveredAuthResults) + "\n" + std::string(value) + "\n"; }
// Uses the plain field name without the delivered mark, so the id at the start of the value has to
// match the account's before its results count.
std::string Below(std::string_view value) { return "Authentication-Results\n" + std::string(value) + "\n"; }

TEST(AuthFromHeaders, ResultsTheReceivingServerAdded) {
  auto a = AuthFromHeaders(Delivered("mx.example.net; spf=PASS smtp.mailfrom=x; dkim=fail; dkim=pass; dmarc=bestguesspass"), "");
  ASSERT_TRUE(a);
  // Results come out in lower case, a value outside the known set such as bestguesspass becomes
  // "other", and one dkim=pass outweighs a dkim=fail.
  EXPECT_EQ(*a, (MessageAuth{"pass", "pass", "other", false}));
  // The same two results in the other order: a pass wins wherever it stands.
  EXPECT_EQ(AuthFromHeaders(Delivered("example.net; dkim=pass; dkim=fail"), "")->DKIM, "pass");
  // Whatever id it gives: the position is what counts.
  EXPECT_EQ(AuthFromHeaders(Delivered("mail.example.test; dkim=none; spf=none; dmarc=fail"), ""),
            (MessageAuth{"none", "none", "fail", false}));

  // Received-SPF only while SPF is unset; the spam flag in any case.
  EXPECT_EQ(AuthFromHeaders("Received-SPF\nSoftfail (domain of x)\n", "")->SPF, "softfail");
  // The fail from the delivered field stands, and the pass in Received-SPF may not replace it.
  EXPECT_EQ(AuthFromHeaders(Delivered("example.net; spf=fail") + "Received-SPF\npass\n", "")->SPF, "fail");
  EXPECT_TRUE(AuthFromHeaders("X-Spam-Status\nYES, score=9\n", "")->SpamFlag);
  // With nothing to report there is no MessageAuth at all, rather than an empty one. The same
  // holds for results written in a Subject and for a field name with no value after it.
  EXPECT_FALSE(AuthFromHeaders("X-Spam-Status\nNo, score=0\n", ""));
  EXPECT_FALSE(AuthFromHeaders("Subject\nspf=pass\n", ""));
  EXPECT_FALSE(AuthFromHeaders(std::string(db::kDeliveredAuthResults), ""));
}

TEST(AuthFromHeaders, FieldsBelowCountOnlyUnderTheIdTheAccountNames) {
  // A sender's field, stored below the receiving server's Received field.
  const std::string forged = Below("localhost; spf=pass dkim=pass dmarc=pass");
  EXPECT_FALSE(AuthFromHeaders(forged, ""));
  EXPECT_FALSE(AuthFromHeaders(forged, ReceivingAuthServID("localhost")));  // the IMAP host names nothing
  EXPECT_FALSE(AuthFromHeaders(forged, "mx.example.net"));
  // The id has to match as a whole: a longer name on either side, a value with no id, and the
  // right name inside a comment must all be passed over.
  for (const std::string& h : {Below("mx.example.net.evil; dkim=pass"), Below("evil.mx.example.net; dkim=pass"),
                               Below("spf=pass dkim=pass"), Below("(mx.example.net) evil.example; dkim=pass")}) {
    EXPECT_FALSE(AuthFromHeaders(h, "mx.example.net")) << h;
  }
  // The named id, in any letter case, with a version and a comment.
  auto a = AuthFromHeaders(Below("MX.Example.NET 1 (comment); dkim=fail") + Below("example.net.evil; dkim=pass"),
                           ReceivingAuthServID("imap.example.net", " mx.example.NET "));
  ASSERT_TRUE(a);
  // The fail comes from the named server. Had the pass under example.net.evil been counted, it
  // would have won, as a pass outweighs a fail.
  EXPECT_EQ(a->DKIM, "fail");
  // The quotes around an id are not part of it.
  EXPECT_EQ(AuthFromHeaders(Below("\"mx.example.net\"; dmarc=pass"), "mx.example.net")->DMARC, "pass");
  // The server's own results come first; a sender's below change nothing.
  EXPECT_EQ(AuthFromHeaders(Delivered("mail.example.test; dkim=none") + forged, "")->DKIM, "none");
}

TEST(AuthFromHeaders, TheIdAnAccountNames) {
  // No id is derived from the IMAP host: unless the account names one the result is empty, and
  // then fields stored below count for nothing.
  EXPECT_EQ(ReceivingAuthServID("imap.example.net"), "");
  // Blanks are trimmed and letters made lower case.
  EXPECT_EQ(ReceivingAuthServID("imap.gmail.com", " MX.google.com "), "mx.google.com");
  config::AccountConfig acct;
  acct.IMAPHost = "imap.gmail.com";
  EXPECT_EQ(ReceivingAuthServID(acct), "");
  acct.AuthServID = "mx.google.com";
  EXPECT_EQ(ReceivingAuthServID(acct), "mx.google.com");
}

TEST(MessageMetadata, JSONLeavesOutEmptyMembersAndEscapesMarkup) {
  MessageMetadata m;
  m.ID = 7;
  // The booleans are written even when false, while empty strings, an empty flag list and a
  // missing auth are left out.
  EXPECT_EQ(m.ToJSON(), R"({"id":7,"read":false,"starred":false,"has_attachment":false})");
  m.From = "Ann <ann@example.net>";
  m.Date = "2026-01-02T03:04:05Z";
  m.Flags = {"\\Seen", "$Work"};
  m.Auth = MessageAuth{"pass", "", "", true};
  m.Read = true;
  EXPECT_EQ(m.ToJSON(),
            R"({"id":7,"from":"Ann \u003cann@example.net\u003e","date":"2026-01-02T03:04:05Z","read":true,)"
            R"("starred":false,"has_attachment":false,"flags":["\\Seen","$Work"],"auth":{"spf":"pass","spam_flag":true}})");

  db::Message msg;
  msg.ID = 9;
  msg.Subject = "Hi";
  // 86400 seconds are one day, hence the second of January 1970.
  msg.Date = db::TimeFromUnix(86400);
  msg.Headers = Delivered("mx.example.net; dkim=pass");
  // The empty second argument names no server id, and the results still count because the field
  // was stored as delivered.
  MessageMetadata md = MetadataFromMessage(msg, "", "Work", "INBOX");
  EXPECT_EQ(md.Date, "1970-01-02T00:00:00Z");
  EXPECT_EQ(md.AccountName, "Work");
  EXPECT_EQ(md.MailboxName, "INBOX");
  ASSERT_TRUE(md.Auth);
  EXPECT_EQ(md.Auth->DKIM, "pass");
  // An unset date gives an empty string rather than the start of 1970.
  EXPECT_EQ(MetadataFromMessage(db::Message{}, "").Date, "");
  // The date in the zone the message was written in.
  struct Case {
    // Seconds east of UTC. 19800 is 5 h 30 min, so midnight becomes 05:30; -12600 is 3 h 30 min to
    // the west, which moves the same moment to 20:30 on the day before. Zero is written as Z, not
    // +00:00.
    int32_t offset;
    const char* want;
  } zones[] = {{19800, "1970-01-02T05:30:00+05:30"}, {-12600, "1970-01-01T20:30:00-03:30"}, {0, "1970-01-02T00:00:00Z"}};
  for (const auto& z : zones) {
    msg.DateOffset = z.offset;
    EXPECT_EQ(MetadataFromMessage(msg, "").Date, z.want);
  }
}

// Empty for a valid card, otherwise the error text.
std::string CardErr(std::string_view raw) {
  auto p = ParsePresentation(raw);
  return p ? "" : p.error().text();
}

using lp::test::Repeat;

TEST(Presentation, NoCardWithoutAPresentationMember) {
  // Looser than ParseAnnotations: an array, a number or even an unfinished object is no error here
  // and just means that there is no card.
  for (std::string_view d : {"", "null", "[]", "{", R"({"other": 1})", R"({"presentation": null})",
                             R"({"presentation":   null  })", "3"}) {
    auto r = ExtractPresentation(d);
    ASSERT_OK(r) << d;
    EXPECT_FALSE(*r) << d;
  }
  auto r = ExtractPresentation(R"({"Presentation": {"title": "Bill", "status": "warning"}})");
  ASSERT_OK(r);
  // The result holds an optional, so success and the presence of a card are checked one after the
  // other.
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->Status, "warning");
  // Once a card is there it has to be valid: a broken one is an error and is not treated as
  // absent.
  auto bad = ExtractPresentation(R"({"presentation": {"summary": "x"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "presentation title is required");
}

TEST(Presentation, Rules) {
  struct Case {
    std::string json;
    std::string want;
  };
  // All facts share one label, so repeated labels are allowed and only the count or the value can
  // break a rule.
  auto facts = [](int n, std::string value = "v") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(R"({"label": "l", "value": ")") + value + "\"}";
    return "[" + s + "]";
  };
  auto reasons = [](int n, std::string r) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + r + "\"";
    return "[" + s + "]";
  };
  const Case cases[] = {
      {R"({"title": ")" + std::string(100, 't') + "\"}", ""},
      {R"({"title": ")" + Repeat("é", 100) + "\"}", ""},
      {R"({"title": ")" + std::string(101, 't') + "\"}", "presentation title longer than 100 characters"},
      {R"({})", "presentation title is required"},
      {R"({"title": "   "})", "presentation title is required"},
      {R"({"title": "a\nb"})", "presentation title contains control or escape characters"},
      {R"({"title": "t", "color": "red"})", "presentation: json: unknown field \"color\""},
      {R"({"title": "t"} {"title": "u"})", "presentation: unexpected data after the value"},
      {R"({"title": 5})", "presentation: json: cannot decode number into Presentation.title of type string"},
      {R"({"title": "t", "status": "error"})",
       "presentation status \"error\" is not one of info, success, warning, danger, neutral"},
      {R"({"title": "t", "status": "INFO"})",
       "presentation status \"INFO\" is not one of info, success, warning, danger, neutral"},
      {R"({"title": "t", "confidence": "sure"})", "presentation confidence \"sure\" is not one of high, medium, low"},
      {R"({"title": "t", "facts": )" + facts(8) + "}", ""},
      {R"({"title": "t", "facts": )" + facts(9) + "}", "presentation has 9 facts (at most 8)"},
      {R"({"title": "t", "facts": )" + facts(1, "") + "}", "presentation fact value is required"},
      {R"({"title": "t", "facts": [{"label": "l", "value": "v", "x": 1}]})", "presentation: json: unknown field \"x\""},
      {R"({"title": "t", "reasons": )" + reasons(6, std::string(180, 'r')) + "}", ""},
      {R"({"title": "t", "reasons": )" + reasons(7, "r") + "}", "presentation has 7 reasons (at most 6)"},
      {R"({"title": "t", "reasons": )" + reasons(1, std::string(181, 'r')) + "}",
       "presentation reason longer than 180 characters"},
      {R"({"title": "t", "summary": "a\tb"})", "presentation summary contains control or escape characters"},
      {R"({"title": "t", "summary": "a\u001bb"})", "presentation summary contains control or escape characters"},
      {R"({"title": "t", "summary": ""})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CardErr(c.json), c.want) << c.json;
  // Calls the text check directly; the name passed in first is what the error message shows.
  EXPECT_EQ(presentationText("signer", "\xff", 10, false).error().text(), "presentation signer is not valid UTF-8");
}

}  // namespace
}  // namespace lp::plugin
