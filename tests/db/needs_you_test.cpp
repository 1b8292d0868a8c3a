/*
 * Exercises the store's "needs you" list and what feeds it: plugin annotations, user overrides,
 * folders, snoozes and dismissals, and also the header listings. Tests write rows through the
 * store, read them back through its queries, and compare exact ids, order or error text. Where a
 * query has more than one way to run, such as short against long id lists, or a merged against a
 * single-statement listing, both answers must agree. The fixture's helpers add a message, annotate
 * it and list the resulting ids, in that order, because an annotation needs the id of a stored
 * message.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <tuple>

#include "db/annotations.h"
#include "db/needs_you.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

// Short helpers over the store handle from StoreTest, so that each test reads as a list of
// messages, signals and expected ids.
class NeedsYouTest : public StoreTest {
 protected:
  // Returns the row id, not the uid. The helper returns a value, so it can only use the non-fatal
  // EXPECT form: gtest's fatal assertions need a void function.
  int64_t Add(int64_t box, uint32_t uid, int64_t date = 0) {
    Message m = Msg(box, uid);
    // A date of 0 means "keep whatever Msg set", so 0 cannot be used to store the epoch itself.
    if (date) m.Date = TimeFromUnix(date);
    EXPECT_OK(db_->UpsertMessage(m));
    // A failed lookup gives 0, an id the store refuses for annotations and overrides, so later
    // calls fail visibly instead of touching another row.
    return db_->MessageIDByUID(box, uid).value_or(0);
  }
  // Replaces everything the plugin has said about the message, so two calls with the same plugin
  // name keep only the second set. Pass all pairs in one call, or use another plugin name.
  void Annotate(int64_t id, std::vector<std::pair<std::string, std::string>> kv, const std::string& plugin = "p") {
    std::vector<PluginAnnotation> list;
    // The plugin and message fields stay blank because the store takes both from the call's
    // arguments.
    for (auto& [k, v] : kv) list.push_back({"", 0, k, v, std::nullopt, {}});
    auto st = db_->ReplacePluginAnnotations(plugin, id, list);
    ASSERT_OK(st);
  }
  // A failed query is reported and then gives an empty list, so an expected empty result still
  // cannot hide an error.
  std::vector<int64_t> IDs(bool unreadOnly = false) {
    std::vector<int64_t> out;
    auto list = db_->ListNeedsYou(unreadOnly);
    EXPECT_OK(list);
    if (list)
      for (const auto& m : *list) out.push_back(m.ID);
    return out;
  }
};

// Dates are chosen to disagree with the expected order, which shows that the kind of signal counts
// before the date.
TEST_F(NeedsYouTest, SignalsOverridesAndOrder) {
  int64_t inbox = AddFolder("INBOX");
  int64_t urgent = Add(inbox, 1, 100);
  int64_t reply = Add(inbox, 2, 300);
  int64_t important = Add(inbox, 3, 400);
  int64_t both = Add(inbox, 4, 50);
  int64_t silenced = Add(inbox, 5, 500);
  int64_t userOnly = Add(inbox, 6, 10);
  // Padding and mixed case in a plugin's value must not matter: "  Critical " counts as urgent, as
  // does "HIGH" for importance below.
  Annotate(urgent, {{"urgency", "  Critical "}});
  Annotate(reply, {{"needs_reply", "yes"}});
  Annotate(important, {{"importance", "HIGH"}});
  Annotate(both, {{"urgency", "high"}, {"importance", "high"}});
  Annotate(silenced, {{"needs_reply", "true"}});
  // The value "plugin" takes the message off the list although its annotation says needs_reply is
  // true.
  ASSERT_OK(db_->SetClassificationOverride(silenced, "needs_reply", "plugin"));
  // An override is enough without any annotation, and its key is trimmed and matched without
  // regard to case.
  ASSERT_OK(db_->SetClassificationOverride(userOnly, " Urgency ", "HIGH"));
  // Two signals at date 50 beat one urgent signal at 100. Among the single signals urgency comes
  // first, newest first (100, then 10), then needs_reply at 300, then importance at 400.
  EXPECT_EQ(IDs(), (std::vector<int64_t>{both, urgent, userOnly, reply, important}));
  EXPECT_EQ(db_->CountNeedsYou().value_or(-1), 5);

  // A user's "normal" beats the plugin's "Critical", so this message leaves the list altogether.
  ASSERT_OK(db_->SetClassificationOverride(urgent, "urgency", "normal"));
  ASSERT_OK(db_->MarkRead(reply, true));
  EXPECT_EQ(IDs(true), (std::vector<int64_t>{both, userOnly, important}));
  // Reading a message drops it only from the unread view: both, userOnly, reply and important
  // remain, which makes 4.
  EXPECT_EQ(db_->NeedsYouMessageIDs()->size(), 4u);
}

// The same signal is put in three folders, so only the folder decides: the one shown as "Inbox"
// and the one flagged as inbox count, Archive does not.
TEST_F(NeedsYouTest, FoldersSnoozesAndDismissals) {
  int64_t archive = AddFolder("Archive");
  int64_t nested = AddFolder("Lists/Inbox");
  ASSERT_OK(db_->Exec("UPDATE mailboxes SET display_name = 'Inbox' WHERE id = ?", {nested}));
  int64_t flagged = AddFolder("Posteingang");
  // Escaping is undone twice: C++ turns the four backslashes into two, and JSON turns those into
  // the single one of \Inbox.
  ASSERT_OK(db_->Exec("UPDATE mailboxes SET flags = '[\"\\\\Inbox\"]' WHERE id = ?", {flagged}));
  int64_t a = Add(archive, 1), b = Add(nested, 2, 20), c = Add(flagged, 3, 30);
  for (int64_t id : {a, b, c}) Annotate(id, {{"needs_reply", "1"}});
  EXPECT_EQ(IDs(), (std::vector<int64_t>{c, b}));

  auto m = db_->GetMessage(c);
  ASSERT_OK(db_->SetSnooze("thread", MessageKey(*m), TimeFromUnix(1)));
  EXPECT_EQ(IDs().size(), 2u);  // thread snoozes do not hide
  ASSERT_OK(db_->SetSnooze("message", MessageKey(*m), TimeFromUnix(1)));
  EXPECT_EQ(IDs(), (std::vector<int64_t>{b}));  // past wake time: still hidden while the row exists

  // One zero id refuses the whole batch, so the valid b before it must stay undismissed.
  std::vector<int64_t> bad = {b, 0};
  EXPECT_EQ(db_->SetNeedsYouDismissedBatch(bad, true).error().text(), "needs you: message id is required");
  EXPECT_TRUE(db_->DismissedFromNeedsYou()->empty());
  // An empty batch is a success that changes nothing, so callers need no check of their own.
  EXPECT_OK(db_->SetNeedsYouDismissedBatch({}, true));
  ASSERT_OK(db_->SetNeedsYouDismissed(b, true));
  EXPECT_TRUE(IDs().empty());
  EXPECT_EQ(*db_->DismissedFromNeedsYou(), (std::unordered_set<int64_t>{b}));
  ASSERT_OK(db_->SetNeedsYouDismissed(b, false));
  // Undoing a dismissal that never happened is no error, and it does not bring in a, which still
  // sits in Archive.
  ASSERT_OK(db_->SetNeedsYouDismissed(a, false));  // never dismissed
  EXPECT_EQ(IDs(), (std::vector<int64_t>{b}));
  std::vector<int64_t> missing = {b, 99999};
  EXPECT_FALSE(db_->SetNeedsYouDismissedBatch(missing, true));
  EXPECT_TRUE(db_->DismissedFromNeedsYou()->empty());  // whole batch rolled back
}

// Checks the normalised value or the exact refusal. Importance accepts booleans and stores them as
// "high" or "normal"; categories are lowercased, must not start with "-" or "_", and are refused
// at 13 letters.
TEST(ClassificationOverride, Validation) {
  struct Case {
    const char* key;
    const char* value;
    const char* result;  // the value, or the error text
  } cases[] = {
      {" Importance ", "TRUE", "high"},
      {"importance", "false", "normal"},
      {"urgency", "low", "invalid urgency override \"low\""},
      {"category", "Work-2024", "work-2024"},
      {"category", "abcdefghijklm", "invalid category override \"abcdefghijklm\""},
      {"category", "_x", "invalid category override \"_x\""},
      {"category", "-x", "invalid category override \"-x\""},
      {"category", "a.b", "invalid category override \"a.b\""},
      {"category", "none", "none"},
      {"needs_reply", "maybe", "invalid needs_reply override \"maybe\""},
      {"priority", "high", "unsupported classification override key \"priority\""},
  };
  for (const auto& c : cases) {
    auto r = ValidateClassificationOverride(c.key, c.value);
    // Success and failure share one expected column, so a value wrongly accepted shows up as a
    // mismatch with the error text.
    EXPECT_EQ(r ? *r : r.error().text(), c.result) << c.key << "=" << c.value;
  }
}

TEST_F(NeedsYouTest, OverrideStoreAndBatches) {
  int64_t box = AddFolder();
  int64_t id = Add(box, 1);
  EXPECT_EQ(db_->SetClassificationOverride(0, "urgency", "high").error().text(),
            "classification override: message id is required");
  EXPECT_FALSE(db_->SetClassificationOverride(99999, "urgency", "high"));  // no such message
  ASSERT_OK(db_->SetClassificationOverride(id, "importance", "true"));
  ASSERT_OK(db_->SetClassificationOverride(id, "category", "News"));
  auto got = db_->GetClassificationOverrides(id);
  ASSERT_OK(got);
  EXPECT_EQ(got->at("importance").Value, "high");
  EXPECT_EQ(got->at("category").Value, "news");
  EXPECT_EQ(db_->DeleteClassificationOverride(id, "priority").error().text(),
            "unsupported classification override key \"priority\"");
  // Deleting normalises the key as setting does, so " CATEGORY" finds the row stored under
  // "category".
  ASSERT_OK(db_->DeleteClassificationOverride(id, " CATEGORY"));
  EXPECT_EQ(db_->GetClassificationOverrides(id)->size(), 1u);
  // Counts messages, not overrides; the remaining importance override is what keeps this one
  // counted.
  EXPECT_EQ(db_->CountCorrectedMessages().value_or(-1), 1);

  // The same id 1001 times makes a long list with one distinct message, so repeats must collapse
  // into a single entry.
  std::vector<int64_t> ids(1001, id);
  auto many = db_->GetClassificationOverridesForMessages(ids);
  ASSERT_OK(many);
  EXPECT_EQ(many->size(), 1u);
  ASSERT_OK(db_->DeleteClassificationOverrides(id));
  EXPECT_TRUE(db_->GetClassificationOverrides(id)->empty());
}

TEST_F(NeedsYouTest, AnnotationsReplaceAndRead) {
  int64_t box = AddFolder();
  int64_t id = Add(box, 1);
  // "ignored" must not become the plugin's name: the count of 2 under "b-plugin" below depends on
  // the argument winning.
  std::vector<PluginAnnotation> set = {{"ignored", 0, "k1", "v1", 0.5, {}}, {"", 0, "k2", "v2", std::nullopt, {}}};
  ASSERT_OK(db_->ReplacePluginAnnotations("b-plugin", id, set));
  Annotate(id, {{"z", "1"}}, "a-plugin");
  // A repeated key fails the whole replacement, and the earlier k1 and k2 must survive it, hence 3
  // rows in the listing: two here and one from a-plugin.
  std::vector<PluginAnnotation> dup = {{"", 0, "k", "1", std::nullopt, {}}, {"", 0, "k", "2", std::nullopt, {}}};
  auto bad = db_->ReplacePluginAnnotations("b-plugin", id, dup);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("replace plugin annotations: ")) << bad.error().text();
  EXPECT_EQ(db_->ReplacePluginAnnotations("", id, set).error().text(),
            "replace plugin annotations: plugin id and message id are required");
  auto list = db_->ListPluginAnnotations(id);
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  // Written second yet listed first: rows come back by plugin name, not in order of insertion.
  EXPECT_EQ((*list)[0].PluginID, "a-plugin");
  EXPECT_EQ((*list)[1].Confidence, 0.5);
  EXPECT_FALSE((*list)[2].Confidence.has_value());
  EXPECT_EQ((*db_->PluginAnnotationCounts())["b-plugin"], 2);

  std::vector<int64_t> ids(1001, id);
  EXPECT_EQ(db_->ListPluginAnnotationsForMessages(ids)->at(id).size(), 3u);
  // An empty set clears this plugin's rows only; the one from a-plugin stays.
  ASSERT_OK(db_->ReplacePluginAnnotations("b-plugin", id, {}));
  EXPECT_EQ(db_->ListPluginAnnotations(id)->size(), 1u);
  // Deleting the message must take its annotations along, leaving no orphans.
  ASSERT_OK(db_->DeleteMessage(id));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM plugin_annotations"), 0);
}

// Id lists longer than one statement's slice, over tables at least as long
// (so the slices are asked, not one read of the whole table): every slice
// reads its own ids, also when a full slice takes the kept statement, and
// unlisted messages give nothing.
TEST_F(NeedsYouTest, ManyIDsAreReadSliceBySlice) {
  int64_t box = AddFolder();
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < 600; ++i) ids.push_back(1000000 + i);  // no such messages
  const std::vector<size_t> at = {3, 550};  // in the full first slice and the shorter last one
  std::vector<int64_t> real;
  for (size_t k = 0; k < at.size(); ++k) {
    int64_t id = Add(box, static_cast<uint32_t>(k + 1));
    ASSERT_OK(db_->SetClassificationOverride(id, "category", k == 1 ? "news" : "social"));
    Annotate(id, {{"slice", std::to_string(k)}});
    // Swaps a real id in for a made-up one, so the list stays at 600 entries with one hit in each
    // slice.
    ids[at[k]] = id;
    real.push_back(id);
  }
  // Unlisted rows: 600 annotations on one message, 4 overrides on each of 150.
  std::vector<std::pair<std::string, std::string>> keys;
  for (int i = 0; i < 600; ++i) keys.emplace_back("k" + std::to_string(i), "v");
  // 150 messages with 4 overrides each make 600 rows, plus the 2 listed ones: 602 against 600 ids.
  // The annotation table also reaches 602, which keeps both reads on the sliced path.
  for (uint32_t uid = 10; uid < 160; ++uid) {
    int64_t id = Add(box, uid);
    if (uid == 10) Annotate(id, keys);
    for (const char* key : {"urgency", "category", "importance", "needs_reply"})
      ASSERT_OK(db_->SetClassificationOverride(id, key, "plugin"));
  }
  for (int pass = 0; pass < 2; ++pass) {  // the second pass takes the kept statement
    auto overrides = db_->GetClassificationOverridesForMessages(ids);
    auto annotations = db_->ListPluginAnnotationsForMessages(ids);
    ASSERT_TRUE(overrides && annotations);
    // Ids without rows get no entry at all, rather than an empty one.
    ASSERT_EQ(overrides->size(), 2u);
    ASSERT_EQ(annotations->size(), 2u);
    for (size_t k = 0; k < real.size(); ++k) {
      EXPECT_EQ(overrides->at(real[k]).at("category").Value, k == 1 ? "news" : "social");
      EXPECT_EQ(annotations->at(real[k]).at(0).Value, std::to_string(k));
    }
  }
}

TEST_F(NeedsYouTest, HeaderListingPagesByDateAndID) {
  int64_t box = AddFolder();
  std::vector<int64_t> ids;
  // All four share one date, so only the id can order them and tell the pages apart.
  for (uint32_t uid = 1; uid <= 4; ++uid) ids.push_back(Add(box, uid, 1000));
  HeaderQuery q;
  q.Limit = 2;
  std::vector<int64_t> seen;
  // Pages hold ids 4 and 3, then 2 and 1, then nothing. The bound also stops a cursor that fails
  // to advance from looping forever.
  for (int page = 0; page < 3; ++page) {
    auto rows = db_->ListHeaders(q);
    ASSERT_OK(rows);
    for (const auto& m : *rows) {
      seen.push_back(m.ID);
      EXPECT_TRUE(m.BodyText.empty());
    }
    if (rows->empty()) break;
    // The cursor needs both halves: with the date alone, rows sharing the last row's date would be
    // skipped or repeated at a page break.
    q.AfterDate = UnixSeconds(rows->back().Date);
    q.AfterID = rows->back().ID;
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{ids[3], ids[2], ids[1], ids[0]}));
  HeaderQuery none;
  // An empty folder list matches nothing, unlike a list left unset, which above reads every
  // folder.
  none.MailboxIDs = std::vector<int64_t>{};
  EXPECT_TRUE(db_->ListHeaders(none)->empty());
  HeaderQuery unread;
  unread.Read = false;
  unread.MailboxIDs = std::vector<int64_t>{box};
  unread.Ascending = true;
  EXPECT_EQ(db_->ListHeaders(unread)->front().ID, ids[0]);

  Mailbox mb;
  mb.Name = "INBOX";
  EXPECT_TRUE(IsInboxMailbox(mb));
  // The name is spoilt before the display name is tried, and both before the flag, so each route
  // to being an inbox is proved on its own.
  mb.Name = "x";
  mb.DisplayName = "Inbox";
  EXPECT_TRUE(IsInboxMailbox(mb));
  mb.DisplayName = "x";
  mb.Flags = {"\\Inbox"};
  EXPECT_TRUE(IsInboxMailbox(mb));
  auto boxes = db_->ListAllMailboxes();
  ASSERT_EQ(boxes->size(), 1u);
  EXPECT_EQ((*boxes)[0].AccountName, "Personal");
}

// A list of ids longer than the annotation and override tables is answered
// from one read of each table: it must give what the listed ids alone give,
// and nothing of a message that is not listed.
TEST_F(NeedsYouTest, LongIDListsReadLikeShortOnes) {
  int64_t box = AddFolder();
  int64_t a = Add(box, 1), b = Add(box, 2), unlisted = Add(box, 3);
  Annotate(a, {{"k", "1"}, {"j", "2"}}, "p1");
  Annotate(b, {{"k", "3"}}, "p2");
  Annotate(unlisted, {{"k", "4"}});
  ASSERT_OK(db_->SetClassificationOverride(a, "category", "News"));
  ASSERT_OK(db_->SetClassificationOverride(b, "urgency", "high"));
  ASSERT_OK(db_->SetClassificationOverride(unlisted, "importance", "true"));
  const std::vector<int64_t> few = {b, a};
  std::vector<int64_t> many = few;
  // Counting up from the last inserted id avoids the unlisted message itself. The 1202 ids far
  // outnumber the 4 annotations and 3 overrides.
  for (int64_t i = 1; i <= 1200; ++i) many.push_back(unlisted + i);  // no such messages
  auto annsFew = db_->ListPluginAnnotationsForMessages(few), annsMany = db_->ListPluginAnnotationsForMessages(many);
  ASSERT_TRUE(annsFew && annsMany);
  EXPECT_EQ(annsFew->size(), 2u);
  EXPECT_EQ(*annsMany, *annsFew);
  auto ovsFew = db_->GetClassificationOverridesForMessages(few),
       ovsMany = db_->GetClassificationOverridesForMessages(many);
  ASSERT_TRUE(ovsFew && ovsMany);
  EXPECT_EQ(ovsFew->size(), 2u);
  EXPECT_EQ(*ovsMany, *ovsFew);
}

// Without a limit, a listing of several folders is read folder by folder and
// merged: it must give the rows, their order and their texts exactly as the
// one-statement listing (taken here with a limit above the row count) does.
TEST_F(NeedsYouTest, HeaderListingOfSeveralFoldersMergesInOrder) {
  std::vector<int64_t> boxes = {AddFolder("INBOX"), AddFolder("Archive"), AddFolder("Sent")};
  // Repeated dates matter most: 500 occurs in several folders, so the merge must break ties
  // exactly as the single statement does.
  const int64_t dates[] = {500, 300, 500, 100, 0, 300, 700, 500};
  uint32_t uid = 0;
  for (int64_t d : dates) {
    for (size_t b = 0; b < boxes.size(); ++b) {
      // The first date reaches all three folders (uids 1, 2, 3). After that uid is odd at the
      // start of each round, so Archive and Sent get one message each: 3 + 7 * 2 = 17 rows.
      if ((uid + b) % 2 == 0) Add(boxes[b], ++uid, d);
    }
  }
  struct Case {
    const char* name;
    std::vector<int64_t> folders;
    bool ascending, lean;
    int64_t from, to;
  };
  const Case cases[] = {
      {"all folders, newest first", boxes, false, false, 0, 0},
      {"all folders, oldest first", boxes, true, false, 0, 0},
      {"lean, a folder named twice", {boxes[2], boxes[0], boxes[2]}, false, true, 0, 0},
      {"date window", boxes, false, true, 300, 700},
      {"no row in one folder", {boxes[0], AddFolder("Empty")}, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    HeaderQuery q;
    q.MailboxIDs = c.folders;
    q.Ascending = c.ascending;
    q.Lean = c.lean;
    if (c.from) q.DateFrom = TimeFromUnix(c.from);
    if (c.to) q.DateTo = TimeFromUnix(c.to);
    auto merged = db_->ListHeaders(q);
    // Any limit selects the single statement; 1000 is far above the 17 rows, so nothing is cut
    // off.
    q.Limit = 1000;
    auto single = db_->ListHeaders(q);
    ASSERT_TRUE(merged && single) << c.name;
    // Two empty listings would agree trivially, so each case must yield rows.
    ASSERT_FALSE(merged->empty()) << c.name;
    ASSERT_EQ(merged->size(), single->size()) << c.name;
    for (size_t i = 0; i < merged->size(); ++i) {
      const auto &a = (*merged)[i], &b = (*single)[i];
      EXPECT_EQ(a.ID, b.ID) << c.name << " row " << i;
      EXPECT_EQ(a.Date, b.Date) << c.name << " row " << i;
      EXPECT_EQ(a.MessageID, b.MessageID) << c.name << " row " << i;
      EXPECT_EQ(a.From, b.From) << c.name << " row " << i;
      EXPECT_EQ(a.Subject, b.Subject) << c.name << " row " << i;
      EXPECT_EQ(a.Flags, b.Flags) << c.name << " row " << i;
    }
  }
}

// A scan of views hands over the rows of the lean listing, in its order,
// with the texts it selects as stored and the others empty.
TEST_F(NeedsYouTest, LeanRowsViewWhatTheLeanListingReads) {
  const int64_t inbox = AddFolder("INBOX"), sent = AddFolder("Sent");
  for (uint32_t uid = 1; uid <= 6; ++uid) {
    Message m = Msg(uid % 2 ? inbox : sent, uid, "<m" + std::to_string(uid) + "@x>");
    // Dates fall from 600 for uid 1 to 100 for uid 6, so newest first means uid order, alternating
    // between the two folders.
    m.Date = TimeFromUnix(100 * (7 - uid));
    m.InReplyTo = uid > 1 ? "<m" + std::to_string(uid - 1) + "@x>" : "";
    m.References = m.InReplyTo;
    m.From = "Person " + std::to_string(uid) + " <p" + std::to_string(uid) + "@x>";
    m.To = "me@x";
    m.CC = uid == 3 ? "cc@x" : "";
    // A backslash, a space and quotes inside flags test that the stored text decodes back to the
    // same list.
    m.Flags = uid == 4 ? std::vector<std::string>{"\\Draft", "$label \"a\""} : std::vector<std::string>{"\\Seen"};
    ASSERT_OK(db_->UpsertMessage(m));
  }
  struct Case {
    const char* name;
    bool threading, sender, recipients, flags;
  };
  const Case cases[] = {
      {"every text", true, true, true, true},
      {"sender and flags", false, true, false, true},
      {"numbers and ids only", false, false, false, false},
  };
  // What a lean row and a listed record have in common, the texts as views.
  auto fields = [](const auto& x) {
    using V = std::string_view;
    return std::tuple{x.ID, x.MailboxID, x.UID, x.Date, x.Read, x.ConversationID, V(x.MessageID), V(x.InReplyTo),
                      V(x.References), V(x.From), V(x.To), V(x.CC)};
  };
  for (const auto& c : cases) {
    HeaderQuery q;
    q.MailboxIDs = std::vector<int64_t>{inbox, sent};
    q.Lean = true;
    q.LeanThreading = c.threading;
    q.LeanSender = c.sender;
    q.LeanRecipients = c.recipients;
    q.LeanFlags = c.flags;
    auto listed = db_->ListHeaders(q);
    ASSERT_TRUE(listed) << c.name;
    size_t i = 0;
    ASSERT_OK(db_->ScanLeanRows(q, [&](const LeanRow& r) {
      // Guards the index below. A fatal assertion here leaves only this callback, not the test.
      ASSERT_LT(i, listed->size()) << c.name;
      const Message& m = (*listed)[i++];
      EXPECT_EQ(fields(r), fields(m)) << c.name;
      EXPECT_EQ(StoredFlags(r.Flags), m.Flags) << c.name;
      // Works as a test of selection because every message has a sender and at least one flag. CC
      // is empty on most rows, so it could not be checked this way.
      EXPECT_EQ(r.From.empty(), !c.sender) << c.name;
      EXPECT_EQ(r.Flags.empty(), !c.flags) << c.name;
    }));
    // The checks above run only inside the callback, so a scan that stopped early or gave no rows
    // would otherwise pass.
    EXPECT_EQ(i, 6u) << c.name;
  }
}

}  // namespace
}  // namespace lp::db::test
