/*
 * Turns a JSON description of accounts, folders and messages into rows of a mail store.
 * ParseFixture decodes the text level by level into plain structs, ReadFixture does the same for a
 * file, and Fixture::Load then writes accounts, folders and messages in that order, since each
 * needs the id of the one above. Message dates and snooze times stay text until Load, so a
 * malformed one passes the parser and fails only there. DefaultFixture builds the same structs in
 * memory, with dates relative to a given time.
 */
#include "pluginquery/fixture.h"

#include <fmt/format.h>

#include <array>

#include "base/fs.h"
#include "base/timefmt.h"
#include "db/db.h"
#include "pluginquery/strict.h"

namespace lp::pluginquery {

namespace json = lp::plugin::json;
using detail::DecodeStrings;
using detail::StrictObject;

namespace {

// These lists give the strict decoder the member names of each object. A new field needs its name
// here as well as a read in the matching decoder, and the array size has to grow with it.
constexpr std::array<std::string_view, 3> kFixtureMembers = {"me", "now", "accounts"};
constexpr std::array<std::string_view, 2> kAccountMembers = {"name", "mailboxes"};
constexpr std::array<std::string_view, 3> kMailboxMembers = {"name", "flags", "messages"};
constexpr std::array<std::string_view, 17> kMessageMembers = {
    "message_id", "in_reply_to", "references", "from",  "to",          "cc",        "reply_to",
    "subject",    "date",        "read",       "starred", "has_attachment", "flags", "annotations",
    "overrides",  "dismissed",   "snoozed_until"};
constexpr std::array<std::string_view, 4> kAnnotationMembers = {"plugin", "key", "value", "confidence"};

// An absent member is no error and leaves the target as it was, so the struct's own default
// stands. The two readers below follow the same rule.
Status readStringMember(const std::vector<json::Member>& ms, std::string_view name, std::string& out) {
  if (const auto* m = json::FindMember(ms, name)) return json::DecodeString(m->Raw, name, out);
  return Ok();
}
Status boolean(const std::vector<json::Member>& ms, std::string_view name, bool& out) {
  if (const auto* m = json::FindMember(ms, name)) return json::DecodeBool(m->Raw, name, out);
  return Ok();
}
Status strs(const std::vector<json::Member>& ms, std::string_view name, std::vector<std::string>& out) {
  if (const auto* m = json::FindMember(ms, name)) return DecodeStrings(m->Raw, name, out);
  return Ok();
}

Status decodeAnnotation(const std::vector<json::Member>& ms, FixtureAnnotation& a) {
  LP_TRY(readStringMember(ms, "plugin", a.Plugin));
  LP_TRY(readStringMember(ms, "key", a.Key));
  LP_TRY(readStringMember(ms, "value", a.Value));
  // Left untouched when absent, so "no confidence given" stays distinct from a confidence of 0.
  if (const auto* m = json::FindMember(ms, "confidence")) LP_TRY(json::DecodeDouble(m->Raw, "confidence", a.Confidence));
  return Ok();
}

Status decodeMessage(const std::vector<json::Member>& ms, FixtureMessage& f) {
  // Pairs each member name with the field it fills, so one loop reads all the plain texts. The
  // first entry spells out std::pair to fix the element type for the braced ones after it. The
  // date and snooze time are only copied here, not checked.
  for (auto [name, field] : {std::pair{"message_id", &f.MessageID}, {"in_reply_to", &f.InReplyTo},
                             {"references", &f.References}, {"from", &f.From}, {"to", &f.To}, {"cc", &f.CC},
                             {"reply_to", &f.ReplyTo}, {"subject", &f.Subject}, {"date", &f.Date},
                             {"snoozed_until", &f.SnoozedUntil}}) {
    LP_TRY(readStringMember(ms, name, *field));
  }
  LP_TRY(boolean(ms, "read", f.Read));
  LP_TRY(boolean(ms, "starred", f.Starred));
  LP_TRY(boolean(ms, "has_attachment", f.HasAttachment));
  LP_TRY(boolean(ms, "dismissed", f.Dismissed));
  LP_TRY(strs(ms, "flags", f.Flags));
  if (const auto* m = json::FindMember(ms, "annotations")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "annotations", "FixtureAnnotation", kAnnotationMembers, f.Annotations,
                      decodeAnnotation));
  }
  // A null counts as no overrides. The member names inside this object are data, the keys of the
  // override map, so they are not held against a fixed list.
  if (const auto* m = json::FindMember(ms, "overrides"); m && !json::IsNull(m->Raw)) {
    LP_ASSIGN(auto os, json::ObjectMembers(m->Raw));
    for (const auto& o : os) LP_TRY(json::DecodeString(o.Raw, "overrides", f.Overrides[o.Name]));
  }
  return Ok();
}

// Handles its own level and hands decodeMessage down for the nested list, as decodeAccount does
// with this function.
Status decodeMailbox(const std::vector<json::Member>& ms, FixtureMailbox& mb) {
  LP_TRY(readStringMember(ms, "name", mb.Name));
  LP_TRY(strs(ms, "flags", mb.Flags));
  if (const auto* m = json::FindMember(ms, "messages")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "messages", "FixtureMessage", kMessageMembers, mb.Messages, decodeMessage));
  }
  return Ok();
}

Status decodeAccount(const std::vector<json::Member>& ms, FixtureAccount& a) {
  LP_TRY(readStringMember(ms, "name", a.Name));
  if (const auto* m = json::FindMember(ms, "mailboxes")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "mailboxes", "FixtureMailbox", kMailboxMembers, a.Mailboxes, decodeMailbox));
  }
  return Ok();
}

// The second argument names the field in the error text. Fractions of a second are dropped, as
// store dates are whole seconds.
Result<db::Time> parseTime(std::string_view text, std::string_view what) {
  LP_ASSIGN_WRAP(const auto t, ParseRFC3339(text), fmt::format("{} must be RFC 3339", what));
  return db::Time{std::chrono::seconds(t.UnixSeconds)};
}

Status loadFixtureMessage(db::DB& d, int64_t mailbox, uint32_t uid, const FixtureMessage& f) {
  // Parsed before anything is written, so a message with a bad date leaves no row behind. Unlike
  // the snooze time, the date is not skipped when empty.
  LP_ASSIGN(db::Time date, parseTime(f.Date, "date"));
  db::Message m;
  m.MailboxID = mailbox;
  m.UID = uid;
  m.MessageID = f.MessageID;
  m.InReplyTo = f.InReplyTo;
  m.References = f.References;
  m.From = f.From;
  m.To = f.To;
  m.CC = f.CC;
  m.ReplyTo = f.ReplyTo;
  m.Subject = f.Subject;
  m.Date = date;
  m.Read = f.Read;
  m.Starred = f.Starred;
  m.HasAttachment = f.HasAttachment;
  m.Flags = f.Flags;
  LP_TRY(d.UpsertMessage(m));
  // The row id is looked up after the write because annotations, overrides and the dismissal all
  // refer to it. It is also set on m before the snooze key is made from m.
  LP_ASSIGN(int64_t id, d.MessageIDByUID(mailbox, uid));
  m.ID = id;
  // Replacing works on a plugin's whole set for a message, so all its annotations must go in one
  // call or a later call would drop the earlier ones. The separate list keeps plugins in order of
  // first appearance, which the map would sort by name: b, a, b gives one call for b with two
  // entries, then one for a.
  std::vector<std::string> order;
  std::map<std::string, std::vector<db::PluginAnnotation>> groups;
  for (const auto& a : f.Annotations) {
    if (!groups.contains(a.Plugin)) order.push_back(a.Plugin);
    groups[a.Plugin].push_back({a.Plugin, id, a.Key, a.Value, a.Confidence, {}});
  }
  for (const auto& p : order) LP_TRY(d.ReplacePluginAnnotations(p, id, groups[p]));
  for (const auto& [k, v] : f.Overrides) LP_TRY(d.SetClassificationOverride(id, k, v));
  if (f.Dismissed) {
    int64_t one[] = {id};
    LP_TRY(d.SetNeedsYouDismissedBatch(one, true));
  }
  // An empty text means the message is not snoozed.
  if (!f.SnoozedUntil.empty()) {
    LP_ASSIGN(db::Time until, parseTime(f.SnoozedUntil, "snoozed_until"));
    LP_TRY(d.SetSnooze(db::kSnoozeMessage, db::MessageKey(m), until));
  }
  return Ok();
}

}  // namespace

Result<Fixture> ParseFixture(std::string_view text) {
  // One object is read; what follows it in the file is not looked at.
  size_t start = json::SkipSpace(text, 0);
  // The end is a position, while substr wants a length: an object from 2 to 12 is 10 bytes long.
  // If no complete value is found the text stays whole, and StrictObject is left to report the
  // error.
  if (auto end = json::SkipValue(text, start)) text = text.substr(start, *end - start);
  LP_ASSIGN(auto ms, StrictObject(text, kFixtureMembers, "Fixture"));
  Fixture f;
  LP_TRY(strs(ms, "me", f.Me));
  LP_TRY(readStringMember(ms, "now", f.Now));
  if (const auto* m = json::FindMember(ms, "accounts")) {
    LP_TRY(detail::DecodeObjects(m->Raw, "accounts", "FixtureAccount", kAccountMembers, f.Accounts, decodeAccount));
  }
  return f;
}

Result<Fixture> ReadFixture(const std::string& path) {
  LP_ASSIGN(std::string text, ReadFile(path));
  // Adds the path to decoding errors; a failed read is returned as it came.
  LP_ASSIGN_WRAP(Fixture f, ParseFixture(text), "fixture " + path);
  return f;
}

// Stops at the first failure, and this function does not undo rows already written. Me and Now are
// not stored, so the caller has to apply them itself.
Status Fixture::Load(db::DB& d) const {
  if (Accounts.empty()) return Fail("fixture has no accounts");
  for (const auto& a : Accounts) {
    LP_ASSIGN(int64_t acct, d.AddAccount("", a.Name, ""));
    for (const auto& mb : a.Mailboxes) {
      db::Mailbox rec;  // the default delimiter "/" is kept
      rec.AccountID = acct;
      rec.Name = mb.Name;
      rec.Flags = mb.Flags;
      LP_ASSIGN(int64_t id, d.UpsertMailbox(rec));
      for (size_t i = 0; i < mb.Messages.size(); ++i) {
        // UIDs count from 1 within each folder, in list order, so the number in the error text is
        // also the UID of the message that failed.
        if (auto st = loadFixtureMessage(d, id, static_cast<uint32_t>(i + 1), mb.Messages[i]); !st) {
          return FailWrap(fmt::format("{}/{} message {}", a.Name, mb.Name, i + 1), st.error());
        }
      }
    }
  }
  return Ok();
}

// The messages below name only the fields they set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
Fixture DefaultFixture(db::Time now) {
  using namespace std::chrono;
  // Offsets count from midnight UTC, not from now itself. If now is 14:20 on the 15th, at(-1, 20)
  // is 20:00 on the 14th. Negative day offsets with hours below 24 therefore lie in the past at
  // any time of day.
  auto today = floor<days>(now);
  auto at = [&](int dayOffset, int hour) {
    auto t = today + days(dayOffset) + hours(hour);
    return FormatRFC3339(db::UnixSeconds(time_point_cast<seconds>(t)), 0, 0);
  };
  const std::string me = "Robin Vale <robin@vale.example>";
  const std::string colleague = "Mara Quill <mara@northwind.example>";
  const std::string bot = "CodeHub <notifications@codehub.example>";
  const std::string news = "Weekly Sprocket <news@sprocket.example>";
  const std::string shop = "Gadget Barn Billing <billing@gadgetbarn.example>";
  const std::string friendAddr = "Sam Ortiz <sam@ortiz.example>";
  const std::string other = "Lee Park <lee@park.example>";
  const std::string spam = "Prize Desk <winner@prizes.example>";
  const std::string to = "robin@vale.example";
  // Files every annotation under the plugin name "fixture", without a confidence.
  auto ann = [](std::initializer_list<std::pair<const char*, const char*>> kv) {
    std::vector<FixtureAnnotation> out;
    for (auto [k, v] : kv) out.push_back({"fixture", k, v, std::nullopt});
    return out;
  };
  const std::string planning = "Planning the spring offsite";
  // The first of three messages joined by their reply headers. The user's answer follows after 25
  // hours and the colleague's next message 30 hours after that, so the conversation has a reply in
  // each direction and ends with an unread one from the colleague.
  FixtureMessage p1{.MessageID = "<plan-1@northwind.example>", .From = colleague, .To = to, .Subject = planning,
                    .Date = at(-12, 9), .Read = true,
                    .Annotations = ann({{"category", "work"}, {"needs_reply", "true"}})};
  FixtureMessage reply{.MessageID = "<plan-2@vale.example>", .InReplyTo = "<plan-1@northwind.example>",
                       .References = "<plan-1@northwind.example>", .From = me, .To = colleague,
                       .Subject = "Re: " + planning, .Date = at(-11, 10), .Read = true};
  FixtureMessage p2{.MessageID = "<plan-3@northwind.example>", .InReplyTo = "<plan-2@vale.example>",
                    .References = "<plan-1@northwind.example> <plan-2@vale.example>", .From = colleague, .To = to,
                    .Subject = "Re: " + planning, .Date = at(-10, 16),
                    .Annotations = ann({{"category", "work"}, {"urgency", "high"}})};
  FixtureMessage build{.MessageID = "<build-77@codehub.example>", .From = bot, .To = to,
                       .Subject = "Build failed on main", .Date = at(-1, 20), .Annotations = ann({{"category", "github"}})};
  FixtureMessage review{.MessageID = "<review-12@codehub.example>", .From = bot, .To = to,
                        .Subject = "Review requested: tidy the parser", .Date = at(-3, 11), .Read = true,
                        .Annotations = ann({{"category", "github"}, {"needs_reply", "true"}})};
  FixtureMessage issue2{.MessageID = "<issue-42@sprocket.example>", .From = news, .To = to,
                        .Subject = "Weekly Sprocket #42", .Date = at(-7, 7), .Read = true,
                        .Annotations = ann({{"category", "newsletter"}})};
  // Carries an override but no annotation, so its category comes from the override alone.
  FixtureMessage issue1{.MessageID = "<issue-41@sprocket.example>", .From = news, .To = to,
                        .Subject = "Weekly Sprocket #41", .Date = at(-14, 7), .Read = true,
                        .Overrides = {{"category", "personal"}}};
  // The snooze ends at 09:00 two days ahead, which is more than 33 hours after now even late in
  // the day, so it is still running at the fixture's time.
  FixtureMessage receipt{.MessageID = "<order-9001@gadgetbarn.example>", .From = shop, .To = to,
                         .Subject = "Your receipt for order 9001", .Date = at(-5, 13), .Starred = true,
                         .HasAttachment = true,
                         .Annotations = ann({{"category", "billing"}, {"importance", "high"}}),
                         .SnoozedUntil = at(2, 9)};
  // Marked as needing a reply yet also dismissed, so both states meet in one message.
  FixtureMessage question{.MessageID = "<dinner@ortiz.example>", .From = friendAddr, .To = to,
                          .Subject = "Dinner on Friday?", .Date = at(-2, 18),
                          .Annotations = ann({{"needs_reply", "true"}}), .Dismissed = true};
  // Starts a conversation of its own: it has no reply headers, and no other message here refers to
  // it.
  FixtureMessage fresh{.MessageID = "<hello-lee@vale.example>", .From = me, .To = other,
                       .Subject = "Photos from the hike", .Date = at(-4, 15), .Read = true};
  FixtureMessage junk{.MessageID = "<win@prizes.example>", .From = spam, .To = to, .Subject = "You have won",
                      .Date = at(-6, 6)};
  Fixture f;
  // The bare address, without the display name that the From texts carry.
  f.Me = {to};
  f.Now = FormatRFC3339(db::UnixSeconds(now), 0, 0);
  // List order sets the UIDs, not the dates: build, from yesterday, gets 3 and the oldest message,
  // issue1, gets 6. Sent and Trash carry their flags, while INBOX has only its name to be known
  // by.
  f.Accounts = {FixtureAccount{
      "Personal",
      {FixtureMailbox{"INBOX", {}, {p1, p2, build, review, issue2, issue1, receipt, question}},
       FixtureMailbox{"Sent", {"\\Sent"}, {reply, fresh}}, FixtureMailbox{"Trash", {"\\Trash"}, {junk}}}}};
  return f;
}
#pragma GCC diagnostic pop

}  // namespace lp::pluginquery
