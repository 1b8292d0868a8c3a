/*
 * Checks how the store keeps drafts and the outbox of queued sends, and how the two act on each
 * other. A draft is saved, copied to or imported from a server folder, and matched to its copy by
 * folder and UID or by Message-ID. An outbox entry carries the draft as JSON and moves from queued
 * to sending by a claim, then to sent, failed, uncertain or back to queued; editing it turns the
 * JSON into a stored draft again. Raw SQL is used where a test must shift a time or forge a claim.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db/drafts.h"
#include "db/outbox.h"
#include "base/process_identity.h"
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

class DraftsTest : public StoreTest {
 protected:
  Draft NewDraft() {
    Draft d;
    d.AccountConfigID = "cfg1";
    d.AccountName = "Personal";
    d.AccountUser = "me@example.org";
    d.To = "you@example.org";
    d.Subject = "Hello";
    d.BodyText = "Body";
    d.Dirty = true;
    return d;
  }
  // The draft is taken by const reference, so the caller's ID stays as it was: a test that wants
  // to save over the same row must assign the returned id itself. A failed save is recorded and
  // gives 0.
  int64_t Save(const Draft& d) {
    auto id = db_->SaveDraft(d);
    EXPECT_OK(id);
    return id.value_or(0);
  }
};

TEST_F(DraftsTest, SaveKeepsStoredFieldsThatTheSaverLeavesEmpty) {
  Draft d = NewDraft();
  // Size and Position are left at 0 in both records on purpose: the store takes the size from the
  // bytes ("aaa" gives 3) and the positions from the order in the list (0, then 1).
  d.Attachments = {{0, 0, "a.txt", "", "text/plain", "aaa", 0, 0}, {0, 0, "b.bin", "/tmp/b", "", "bb", 0, 0}};
  int64_t id = Save(d);
  // Learning the server copy also clears Dirty, which NewDraft had set.
  ASSERT_OK(db_->MarkDraftRemoteSynced(id, 7, 42, "<r@x>"));
  auto first = db_->GetDraft(id);
  ASSERT_OK(first);
  EXPECT_FALSE(IsUnset(first->CreatedAt));
  EXPECT_FALSE(first->Dirty);
  ASSERT_EQ(first->Attachments.size(), 2u);
  EXPECT_EQ(first->Attachments[0].Position, 0);
  EXPECT_EQ(first->Attachments[1].Position, 1);
  EXPECT_EQ(first->Attachments[0].Size, 3);
  // The row alone: its server copy's folder and UID, no attachment read.
  auto row = db_->GetDraftRow(id);
  ASSERT_OK(row);
  EXPECT_EQ(row->MailboxID, 7);
  EXPECT_EQ(row->RemoteUID, 42u);
  EXPECT_TRUE(row->Attachments.empty());
  EXPECT_THAT(db_->GetDraftRow(id + 100), FailsWith(kDraftNotFound));

  // Only the ID ties this draft to the stored row. Its folder, UID, Message-ID and creation time
  // are unset, and the save must fill them from the row instead of wiping them.
  Draft again = NewDraft();
  again.ID = id;
  again.AccountConfigID = "";
  again.Subject = "Changed";
  int64_t same = Save(again);
  EXPECT_EQ(same, id);
  auto got = db_->GetDraft(id);
  ASSERT_OK(got);
  EXPECT_EQ(got->Subject, "Changed");
  EXPECT_EQ(got->AccountConfigID, "cfg1");
  EXPECT_EQ(got->MailboxID, 7);
  EXPECT_EQ(got->RemoteUID, 42u);
  EXPECT_EQ(got->RemoteMessageID, "<r@x>");
  EXPECT_EQ(got->CreatedAt, first->CreatedAt);
  // Attachments are the exception to keeping stored fields: the list passed in replaces the stored
  // one, so saving with no attachments removes both.
  EXPECT_TRUE(got->Attachments.empty());
}

// Every byte value, over many pages.
std::string BinaryBytes(size_t n) {
  std::string out(n, '\0');
  // As 7 and 256 share no factor, each block of 256 bytes holds every value once; i / 256 shifts
  // the start of each block, so neighbouring blocks differ. For example, byte 1 is 7, byte 256 is
  // 1793 & 0xff = 1.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return out;
}

// A draft's attachments come back byte for byte, in their order, from a
// save over an earlier one and after the store is opened again; records
// that share the bytes (a copy of the draft) store the same.
TEST_F(DraftsTest, AttachmentBytesSurviveResavesAndAReopen) {
  Draft d = NewDraft();
  // The three records cover a blob of 1 MiB, one with no bytes at all, and one with a NUL inside,
  // which needs the explicit length 3 so that the string does not end after "a".
  d.Attachments = {{0, 0, "big.bin", "/tmp/big.bin", "application/octet-stream", BinaryBytes(1 << 20), 0, 0},
                   {0, 0, "empty.txt", "", "text/plain", "", 0, 1},
                   {0, 0, "small.txt", "", "", std::string("a\0b", 3), 0, 2}};
  d.ID = Save(d);
  // Made after d.ID is set, so that saving the copy overwrites the same row instead of adding a
  // draft.
  Draft copy = d;  // shares the bytes
  ASSERT_TRUE(copy.Attachments[0].Data.sameBuffer(d.Attachments[0].Data));
  copy.Attachments[2].Data = std::string("changed");
  copy.BodyText = "again";
  ASSERT_EQ(Save(copy), d.ID);
  Reopen();
  auto check = [&](const std::vector<DraftAttachment>& got) {
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Filename, "big.bin");
    EXPECT_TRUE(got[0].Data == d.Attachments[0].Data) << "the large attachment changed";
    EXPECT_EQ(got[0].Size, 1 << 20);
    EXPECT_TRUE(got[1].Data.empty());
    EXPECT_EQ(got[2].Data, "changed");
  };
  auto got = db_->GetDraft(d.ID);
  ASSERT_OK(got);
  EXPECT_EQ(got->BodyText, "again");
  check(got->Attachments);
  auto listed = db_->ListDrafts("cfg1", "Personal", "me@example.org");
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  check((*listed)[0].Attachments);
  // Three rows, not six: the second save replaced the rows of the first.
  EXPECT_EQ(Count("SELECT count(*) FROM draft_attachments"), 3);
}

TEST_F(DraftsTest, SavingADraftWhoseRowIsGoneStoresItAgain) {
  Draft d = NewDraft();
  d.Attachments = {{0, 0, "a.txt", "", "text/plain", "aaa", 0, 0}};
  int64_t id = Save(d);
  ASSERT_OK(db_->DeleteDraft(id));
  // The draft still names the deleted row, as an open editor would. The save must neither fail nor
  // report success without storing anything, so it inserts a new row with the text and the
  // attachment.
  d.ID = id;
  d.BodyText = "typed after the row went away";
  int64_t again = Save(d);
  EXPECT_NE(again, 0);
  EXPECT_NE(again, id);  // row ids are never reused
  auto got = db_->GetDraft(again);
  ASSERT_OK(got);
  EXPECT_EQ(got->BodyText, "typed after the row went away");
  EXPECT_EQ(got->Attachments.size(), 1u);
  auto missing = db_->GetDraft(id);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, FailsWith(kDraftNotFound));
  EXPECT_EQ(missing.error().text(), "draft not found");
}

TEST_F(DraftsTest, ListingHidesQueuedDraftsAndMatchesLegacyOwners) {
  int64_t a = Save(NewDraft());
  Draft legacy = NewDraft();
  legacy.AccountConfigID = "";
  int64_t b = Save(legacy);
  Draft other = NewDraft();
  other.AccountConfigID = "cfg2";
  Save(other);

  auto list = db_->ListDrafts("cfg1", "Personal", "me@example.org");
  ASSERT_OK(list);
  // The cfg1 draft matches by its config id and the legacy one by name and user. The cfg2 draft
  // has the same name and user but is left out, because a config id of its own outranks them.
  EXPECT_EQ(list->size(), 2u);
  OutboxItem item;
  item.AccountName = "Personal";
  item.AccountUser = "me@example.org";
  // The DraftID link is what hides the draft: the count falls from 2 to 1 although the row of a is
  // still there.
  item.DraftID = a;
  auto ob = db_->EnqueueOutbox(item);
  ASSERT_OK(ob);
  EXPECT_EQ(db_->DraftCount("cfg1", "Personal", "me@example.org").value_or(-1), 1);

  // Two configured accounts share the legacy name and user: nothing links.
  std::vector<DraftAccountLink> twins = {{"cfg1", "Personal", "me@example.org"}, {"cfg3", "Personal", "me@example.org"}};
  ASSERT_OK(db_->MigrateDraftAccountConfigIDs(twins));
  EXPECT_EQ(db_->GetDraft(b)->AccountConfigID, "");
  std::vector<DraftAccountLink> one = {{"cfg1", "Personal", "me@example.org"}};
  ASSERT_OK(db_->MigrateDraftAccountConfigIDs(one));
  EXPECT_EQ(db_->GetDraft(b)->AccountConfigID, "cfg1");
  // The same migration links outbox entries, which were queued here with only a name and a user.
  EXPECT_EQ(db_->GetOutbox(*ob)->AccountConfigID, "cfg1");
}

TEST_F(DraftsTest, ImportRemoteDraftOnceAndUnmirroredCount) {
  int64_t box = AddFolder("Drafts");
  Draft d = NewDraft();
  // Without a UID there is nothing to recognise a second import by, so the draft is refused.
  EXPECT_EQ(db_->ImportRemoteDraft(d).error().text(), "import remote draft: missing remote uid");
  d.MailboxID = box;
  d.RemoteUID = 5;
  // Position 9 is given to show that an import renumbers attachments from 0, just as a save does.
  d.Attachments = {{0, 0, "x", "", "", "xyz", 0, 9}};
  ASSERT_OK(db_->ImportRemoteDraft(d));
  // The second import finds the folder and UID already taken and succeeds without adding a row, so
  // a sync can repeat it.
  ASSERT_OK(db_->ImportRemoteDraft(d));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM drafts"), 1);
  EXPECT_EQ(Count("SELECT position FROM draft_attachments"), 0);

  ASSERT_OK(db_->UpsertMessage(Msg(box, 5)));               // mirrored by mailbox and UID
  ASSERT_OK(db_->UpsertMessage(Msg(box, 6, "<six@x>")));   // not mirrored
  ASSERT_OK(db_->UpsertMessage(Msg(box, 7, "<seven@x>")));
  Draft byID = NewDraft();
  byID.RemoteMessageID = "<seven@x>";
  Save(byID);
  // Of the three messages, 5 matches the imported draft by folder and UID, and 7 matches byID by
  // Message-ID although that draft has no UID. Only 6 is left to count.
  EXPECT_EQ(db_->UnmirroredDraftMessageCount(box).value_or(-1), 1);
  ASSERT_OK(db_->DeleteMessageByUID(box, 6));
  // Deleting a UID that is not in the folder is no error.
  ASSERT_OK(db_->DeleteMessageByUID(box, 99));
  EXPECT_EQ(db_->UnmirroredDraftMessageCount(box).value_or(-1), 0);
}

// The bookkeeping of a server copy: one Message-ID for all copies of a
// draft, clean again only when the copied text is still the stored one, the
// copy of a draft deleted meanwhile reported, and earlier copies (same
// Message-ID) never imported as drafts of their own.
TEST_F(DraftsTest, ServerCopyBookkeeping) {
  int64_t box = AddFolder("Drafts");
  Draft d = NewDraft();
  d.ID = Save(d);
  EXPECT_EQ(*db_->ClaimDraftMessageID(d.ID, "<first@x>"), "<first@x>");
  // The first claim wins and later callers get the stored id back, so a caller must use the
  // returned id, not the one it offered.
  EXPECT_EQ(*db_->ClaimDraftMessageID(d.ID, "<second@x>"), "<first@x>");
  EXPECT_THAT(db_->ClaimDraftMessageID(999, "<z@x>"), FailsWith(kDraftNotFound));

  struct Case {
    const char* name;
    void (*edit)(Draft&);  // a save during the copy, if any
    bool dirtyAfter;
  } cases[] = {
      {"unchanged", nullptr, false},
      {"text edited", [](Draft& e) { e.BodyText += " more"; }, true},
      {"attachment added", [](Draft& e) { e.Attachments.push_back({0, 0, "n.txt", "", "", "n", 0, 0}); }, true},
  };
  uint32_t uid = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This snapshot stands for the text sent to the server. It has to be read before the edit,
    // because MarkDraftMirrored compares it with the row to decide whether the draft is clean.
    Draft uploaded = *db_->GetDraft(d.ID);
    if (c.edit) {
      Draft edited = uploaded;
      edited.Dirty = true;  // as every saver passes it
      c.edit(edited);
      Save(edited);
    }
    // True means that the row still exists, not that it is clean: the call records the new folder
    // and UID in all three cases. The UID goes 11, 12, 13, so a value left from the case before
    // cannot pass.
    ASSERT_TRUE(*db_->MarkDraftMirrored(uploaded, box, ++uid, "<first@x>"));
    Draft got = *db_->GetDraft(d.ID);
    EXPECT_EQ(got.Dirty, c.dirtyAfter);
    EXPECT_EQ(got.MailboxID, box);
    EXPECT_EQ(got.RemoteUID, uid);
  }

  // An earlier copy left on the server is this draft, not another one.
  Draft earlier = NewDraft();
  earlier.MailboxID = box;
  // UID 3 differs from the 13 now stored, so only the Message-ID can identify this copy as the
  // same draft.
  earlier.RemoteUID = 3;
  earlier.RemoteMessageID = "<first@x>";
  ASSERT_OK(db_->ImportRemoteDraft(earlier));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM drafts"), 1);

  // Read before the deletion, to play an upload that finishes after the user has discarded the
  // draft. The false result tells the caller that a copy on the server has no owner, and no row is
  // created again.
  Draft gone = *db_->GetDraft(d.ID);
  ASSERT_OK(db_->DeleteDraft(d.ID));
  EXPECT_FALSE(*db_->MarkDraftMirrored(gone, box, 20, "<first@x>"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM drafts"), 0);
}

// A sync imported the server copy of a draft (row `imported`) before the
// local draft learned its server identity.
class DraftImportedFirstTest : public DraftsTest {
 protected:
  void SetUp() override {
    // The base set-up opens the store, so it has to run before anything here uses db_.
    DraftsTest::SetUp();
    box_ = AddFolder("Drafts");
    Draft local = NewDraft();
    local.BodyText = "typed locally";
    local.Attachments = {{0, 0, "mine.txt", "", "text/plain", "mine", 0, 0}};
    local_ = Save(local);
    Draft server = NewDraft();
    server.MailboxID = box_;
    server.RemoteUID = 40;
    server.BodyText = "server copy";
    ASSERT_OK(db_->ImportRemoteDraft(server));
    imported_ = Count("SELECT id FROM drafts WHERE remote_uid = 40");
    // The set-up must end with two rows for one message: the local draft does not know UID 40 yet,
    // so the import has nothing to match it with. Each test below then joins them in its own way.
    ASSERT_NE(imported_, local_);
  }
  // The local draft, now naming the server copy.
  Draft LocalNamingServerCopy() {
    // The server identity is set in memory only; the clash with the imported row arises when a
    // test saves the result.
    Draft d = *db_->GetDraft(local_);
    d.MailboxID = box_;
    d.RemoteUID = 40;
    return d;
  }
  // The one draft row left, which holds the server identity.
  Draft Only() {
    // Both rows held a draft before, so a count of 1 proves the merge, and the folder and UID
    // checks prove that the identity moved to the row that was kept.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM drafts"), 1);
    auto d = db_->GetDraft(Count("SELECT id FROM drafts"));
    EXPECT_OK(d);
    EXPECT_EQ(d->MailboxID, box_);
    EXPECT_EQ(d->RemoteUID, 40u);
    return d.value_or(Draft{});
  }
  int64_t box_ = 0, local_ = 0, imported_ = 0;
};

TEST_F(DraftImportedFirstTest, ResavingTheLocalDraftMergesTheImportedRow) {
  Draft d = LocalNamingServerCopy();
  d.BodyText = "typed again";
  auto id = db_->SaveDraft(d);
  ASSERT_OK(id);
  // The row being saved survives and the imported one goes, so an editor that holds local_ keeps a
  // valid id. Text and attachments come from the saved draft, not from the server copy.
  EXPECT_EQ(*id, local_);
  Draft got = Only();
  EXPECT_EQ(got.ID, local_);
  EXPECT_EQ(got.BodyText, "typed again");
  ASSERT_EQ(got.Attachments.size(), 1u);
  EXPECT_EQ(got.Attachments[0].Filename, "mine.txt");
}

TEST_F(DraftImportedFirstTest, UploadAnswerAfterTheImportMergesTheImportedRow) {
  // The same clash reached by the other path: the upload reports UID 40 when the import already
  // holds it. No text is passed here, so the stored local text must win over "server copy".
  ASSERT_OK(db_->MarkDraftRemoteSynced(local_, box_, 40, "<up@x>"));
  Draft got = Only();
  EXPECT_EQ(got.ID, local_);
  EXPECT_EQ(got.BodyText, "typed locally");
  EXPECT_EQ(got.RemoteMessageID, "<up@x>");
}

TEST_F(DraftImportedFirstTest, DraftWithoutItsOwnRowTakesOverTheImportedRow) {
  ASSERT_OK(db_->DeleteDraft(local_));
  Draft d = NewDraft();
  d.ID = local_;  // its row is gone
  d.MailboxID = box_;
  d.RemoteUID = 40;
  d.BodyText = "typed after the import";
  auto id = db_->SaveDraft(d);
  ASSERT_OK(id);
  // With local_ gone, the save looks for a row with the same folder and UID before it inserts, so
  // it takes over the imported row. A plain insert would leave two drafts for one server message.
  EXPECT_EQ(*id, imported_);
  EXPECT_EQ(Only().BodyText, "typed after the import");
}

TEST_F(DraftImportedFirstTest, OutboxEntriesOfTheMergedRowNameTheKeptRow) {
  Draft queued = *db_->GetDraft(imported_);
  OutboxItem it;
  it.AccountConfigID = "cfg1";
  it.DraftID = imported_;
  it.MessageJSON = "{}";
  // The JSON is made from the imported row, so it carries that row's id and text while the entry
  // waits.
  it.DraftJSON = DraftToJSON(queued);
  auto entry = db_->EnqueueOutbox(it);
  ASSERT_OK(entry);
  // The merge removes the row that the entry points to. If DraftID were not moved to local_, a
  // later edit would find no draft and create a second one.
  ASSERT_OK(db_->SaveDraft(LocalNamingServerCopy()));
  EXPECT_EQ(db_->GetOutbox(*entry)->DraftID, local_);
  // Editing the entry returns it to the kept row, not to a second draft.
  auto edited = db_->EditOutbox(*entry);
  ASSERT_OK(edited);
  EXPECT_EQ(edited->ID, local_);
  // The queued text replaces "typed locally": the entry's JSON is what the edit brings back, and
  // the kept row only supplies the id.
  EXPECT_EQ(Only().BodyText, "server copy");
}

TEST(DraftJSON, RoundTripAndLenientKeys) {
  Draft d;
  d.ID = 3;
  d.Subject = "Hi \"there\"";
  // Above 2147483647, so a reader that goes through a signed 32-bit number would lose it.
  d.RemoteUID = 4000000000u;
  d.CreatedAt = TimeFromUnix(1700000000);
  d.Dirty = true;
  d.Attachments = {{1, 3, "f.bin", "/p", "application/octet-stream", std::string("\0\xff\x01", 3), 3, 0}};
  std::string j = DraftToJSON(d);
  // An unset time is written as the first instant of year 1 and must read back as unset, or the
  // comparison of the whole draft below fails.
  EXPECT_NE(j.find("\"LastRemoteSync\":\"0001-01-01T00:00:00Z\""), std::string::npos) << j;
  // Bytes are written as Base64: 00 FF 01 splits into the 6-bit values 0, 15, 60 and 1, which give
  // A, P, 8 and B.
  EXPECT_NE(j.find("\"Data\":\"AP8B\""), std::string::npos) << j;
  auto back = DraftFromJSON(j);
  ASSERT_OK(back);
  EXPECT_EQ(*back, d);
  // The text is the one a dump of the whole object gives (as stored rows
  // hold it): no attachments, an empty one, and large ones of many encoding
  // slices with names that need escaping.
  for (auto atts : {std::vector<DraftAttachment>{},
                    std::vector<DraftAttachment>{{7, 3, "", "", "", "", 0, 1},
                                                 {8, 3, "\"big\"\n\xff.bin", "/tmp/\u00e9", "x/y",
                                                  std::string(300001, '\xa5'), 300001, 2},
                                                 {9, 3, "z", "", "", std::string(49152, 'z'), 49152, 3}}}) {
    Draft e = d;
    e.Attachments = atts;
    std::string text = DraftToJSON(e);
    // With exceptions off, bad JSON gives a discarded value, which the next check reports with the
    // start of the text. Parsing also rejects invalid UTF-8, so the raw \xff in one file name must
    // not reach the output.
    auto tree = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(tree.is_discarded()) << text.substr(0, 300);
    // The library dumps object keys in sorted order and without spaces, so equality pins the key
    // order, spacing and escaping of the writer. A field added to it must go in its sorted place.
    EXPECT_EQ(text, tree.dump()) << text.substr(0, 300);
    auto read = DraftFromJSON(text);
    ASSERT_OK(read);
    ASSERT_EQ(read->Attachments.size(), atts.size());
    // Lengths 300001 and 49152 leave 1 and 0 bytes over after groups of three, so Base64 with and
    // without padding is read back.
    for (size_t i = 0; i < atts.size(); ++i) EXPECT_EQ(read->Attachments[i].Data, atts[i].Data);
  }

  auto lenient = DraftFromJSON(R"({"id": 9, "subject": "s", "createdat": "2024-01-02T03:04:05.5+01:00",
                                   "Unknown": 1, "attachments": null})");
  // Keys match whatever their case, an unknown key is skipped, and null for the attachments reads
  // as an empty list.
  ASSERT_OK(lenient);
  EXPECT_EQ(lenient->ID, 9);
  EXPECT_EQ(lenient->Subject, "s");
  // 03:04:05.5 at +01:00 is 02:04:05.5 UTC; the half second does not show in whole Unix seconds.
  EXPECT_EQ(UnixSeconds(lenient->CreatedAt), 1704161045);
  // A value of the wrong type fails the whole read instead of leaving the ID at 0.
  EXPECT_FALSE(DraftFromJSON("{\"ID\": \"x\"}"));
  EXPECT_FALSE(DraftFromJSON("not json"));
}

class OutboxTest : public DraftsTest {
 protected:
  // The entry has no AccountConfigID, and by default no draft. The default JSON of "{}" serves
  // tests that never edit the entry; those that do must pass real draft JSON.
  int64_t Enqueue(int64_t maxAttempts = 3, int64_t draftID = 0, const std::string& draftJSON = "{}") {
    OutboxItem it;
    it.AccountName = "Personal";
    it.AccountUser = "me@example.org";
    it.Subject = "s";
    it.Recipients = "a@x, b@x";
    it.MessageJSON = "{\"m\":1}";
    it.DraftJSON = draftJSON;
    it.MaxAttempts = maxAttempts;
    it.DraftID = draftID;
    auto id = db_->EnqueueOutbox(it);
    EXPECT_OK(id);
    return id.value_or(0);
  }
  // The entry must exist, as the result is used without a check.
  std::string State(int64_t id) { return db_->GetOutbox(id)->State; }
};

TEST_F(OutboxTest, ClaimsAreConditional) {
  int64_t id = Enqueue(0);
  // A maximum of 0 is raised to 1, since otherwise the entry could never be claimed.
  EXPECT_EQ(db_->GetOutbox(id)->MaxAttempts, 1);
  EXPECT_TRUE(*db_->ClaimOutbox(id));
  EXPECT_FALSE(*db_->ClaimOutbox(id));  // already sending
  EXPECT_FALSE(*db_->ClaimOutbox(999));
  // Going back to queued does not return the attempt: 1 of 1 is used, so the claim below fails
  // although the state would allow it.
  ASSERT_OK(db_->FinishOutbox(id, "queued", "try later", 0));
  EXPECT_FALSE(*db_->ClaimOutbox(id));  // attempts reached the maximum

  int64_t due = Enqueue();
  ASSERT_OK(db_->Exec("UPDATE outbox SET next_attempt = ? WHERE id = ?",
                        {UnixSeconds(NowSeconds()) + 3600, due}));
  // The due claim respects next_attempt, an hour ahead here, while the plain claim ignores it. The
  // refused call has to come first, because a successful claim would leave the entry sending and
  // make both fail.
  EXPECT_FALSE(*db_->ClaimDueOutbox(due));
  EXPECT_TRUE(*db_->ClaimOutbox(due));
}

TEST_F(OutboxTest, FinishRetryDeleteAndRecovery) {
  int64_t id = Enqueue();
  // Only a claimed entry can be finished, so a result for an entry that is still queued is
  // refused.
  auto notSending = db_->FinishOutbox(id, "sent", "", 0);
  ASSERT_FALSE(notSending);
  EXPECT_THAT(notSending, FailsWith(kOutboxUnavailable));
  ASSERT_TRUE(*db_->ClaimOutbox(id));
  // An entry being sent cannot be deleted under its sender; the same call succeeds at the end of
  // this test, once the entry is sent.
  EXPECT_THAT(db_->DeleteOutbox(id), FailsWith(kOutboxUnavailable));
  ASSERT_OK(db_->FailQueuedOutbox(id, "gone"));  // not queued: left alone
  EXPECT_EQ(State(id), "sending");
  ASSERT_OK(db_->FinishOutbox(id, "sent", "", 0));
  auto sent = db_->GetOutbox(id);
  // A sent entry gives up both JSON texts, which is also why it cannot be retried; recipients and
  // attempts stay for the list.
  EXPECT_EQ(sent->MessageJSON, "");
  EXPECT_EQ(sent->DraftJSON, "");
  EXPECT_EQ(sent->Recipients, "a@x, b@x");
  EXPECT_EQ(sent->Attempts, 1);
  EXPECT_THAT(db_->RetryOutbox(id, 3), FailsWith(kOutboxUnavailable));

  int64_t low = Enqueue();
  auto list = db_->ListOutbox();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, low);  // unsent before sent
  // This list leaves the message text out, although the stored row still has it; ListOutboxRows
  // returns it.
  EXPECT_TRUE((*list)[0].MessageJSON.empty());

  ASSERT_TRUE(*db_->ClaimOutbox(low));
  ASSERT_OK(db_->RecoverStaleOutbox());
  EXPECT_EQ(State(low), "sending");  // claimed just now
  // The end of its data may have gone: delivery is uncertain.
  ASSERT_OK(db_->SetOutboxDataEnding(low, true));
  // 121 seconds is just past the two minutes after which a sending entry counts as stale, even
  // though the process that claimed it, this one, still runs.
  ASSERT_OK(db_->Exec("UPDATE outbox SET updated_at = updated_at - 121 WHERE id = ?", {low}));
  ASSERT_OK(db_->RecoverStaleOutbox());
  auto stale = db_->GetOutbox(low);
  EXPECT_EQ(stale->State, "uncertain");
  EXPECT_EQ(stale->LastError, "Delivery was interrupted. Check Sent mail before retrying.");
  // Once recovery has judged the entry, a late answer from its sender no longer changes it.
  EXPECT_THAT(db_->FinishOutbox(low, "sent", "", 0), FailsWith(kOutboxUnavailable));
  // A retry by hand starts over: attempts go back to 0, the error is cleared, and the maximum of 0
  // is raised to 1 as on enqueue.
  ASSERT_OK(db_->RetryOutbox(low, 0));
  stale = db_->GetOutbox(low);
  EXPECT_EQ(stale->State, "queued");
  EXPECT_EQ(stale->Attempts, 0);
  EXPECT_EQ(stale->MaxAttempts, 1);
  EXPECT_EQ(stale->LastError, "");
  ASSERT_OK(db_->DeleteOutbox(id));
}

// A send whose process has ended (killed mid-transfer, say) is judged at
// the next recovery, not two minutes later (killed before the end of any
// data: failed, nothing was delivered); this process's own send, and one
// of a process that still runs, stay sending.
TEST_F(OutboxTest, SendOfAnEndedProcessIsUncertainAtOnce) {
  int64_t orphan = Enqueue(), mine = Enqueue(), other = Enqueue();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own store, because an SQLite connection must not be used across a fork.
    // It leaves through _exit, so neither the test framework nor the parent's objects are wound up
    // twice.
    auto store = OpenPath(path_);
    bool claimed = store && (*store)->ClaimOutbox(orphan).value_or(false);
    ::_exit(claimed ? 0 : 1);
  }
  int status = 0;
  // Waiting also reaps the child. Until then its pid would still exist as a zombie, and the claim
  // could look like that of a live process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(*db_->ClaimOutbox(mine));
  EXPECT_EQ(db_->GetOutbox(mine)->ClaimedBy, ProcessIdentity());
  ASSERT_TRUE(*db_->ClaimOutbox(other));
  // The parent of this test runs on: a claim in its name is a live one.
  ASSERT_OK(db_->Exec("UPDATE outbox SET claimed_by = ? WHERE id = ?", {ProcessIdentityOf(::getppid()), other}));
  ASSERT_NE(db_->GetOutbox(orphan)->ClaimedBy, "");

  // The callback supplies the error text for an entry judged failed. The orphan never had its data
  // ending marked, so it is failed, not uncertain as in the test before.
  ASSERT_OK(db_->RecoverStaleOutbox([](const OutboxItem& it) { return "advice for " + it.AccountName; }));
  auto gone = db_->GetOutbox(orphan);
  EXPECT_EQ(gone->State, "failed");
  EXPECT_EQ(gone->LastError, "advice for Personal");
  EXPECT_EQ(State(mine), "sending");
  EXPECT_EQ(State(other), "sending");
}

TEST(ProcessIdentity, TellsAnEndedProcessFromARunningOne) {
  EXPECT_FALSE(ProcessGone(ProcessIdentity()));
  EXPECT_FALSE(ProcessGone(ProcessIdentityOf(::getppid())));
  // When nothing can be concluded, as with unreadable text or a process on another host, the
  // answer is "not gone", so that recovery does not take over a send that may still be running.
  EXPECT_FALSE(ProcessGone(""));
  EXPECT_FALSE(ProcessGone("garbage"));
  EXPECT_FALSE(ProcessGone("another-host.example 1 0"));
  std::string self = ProcessIdentity();
  // An identity is the host, the pid and the start time, separated by spaces; the cases below keep
  // this host and vary the other two.
  std::string host = self.substr(0, self.find(' '));
  // This pid with another start time: a process before this one.
  EXPECT_TRUE(ProcessGone(host + " " + std::to_string(::getpid()) + " 1"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(ProcessGone(host + " " + std::to_string(child) + " 0"));
}

TEST_F(OutboxTest, SendingEntryIsKeptFreshAndTakesItsFinalMessage) {
  int64_t queued = Enqueue();
  // The call reports success on a queued entry but changes nothing, so the caller cannot tell from
  // the result that the message was stored.
  ASSERT_OK(db_->SetSendingOutboxMessage(queued, "{\"final\":1}"));
  EXPECT_EQ(db_->GetOutbox(queued)->MessageJSON, "{\"m\":1}");  // only while sending

  ASSERT_TRUE(*db_->ClaimOutbox(queued));
  ASSERT_OK(db_->SetSendingOutboxMessage(queued, "{\"final\":1}"));
  EXPECT_EQ(db_->GetOutbox(queued)->MessageJSON, "{\"final\":1}");
  ASSERT_OK(db_->Exec("UPDATE outbox SET updated_at = updated_at - 121 WHERE id = ?", {queued}));
  // The touch comes after the clock is set back and before recovery. Without it the entry would be
  // 121 seconds old and no longer be left as sending.
  ASSERT_OK(db_->TouchOutbox(queued));
  ASSERT_OK(db_->RecoverStaleOutbox());
  EXPECT_EQ(State(queued), "sending");  // the heartbeat kept it live
}

TEST_F(OutboxTest, PagesListUnsentFirstWithTheTotal) {
  int64_t sent = Enqueue();
  ASSERT_TRUE(*db_->ClaimOutbox(sent));
  ASSERT_OK(db_->FinishOutbox(sent, "sent", "", 0));
  int64_t older = Enqueue();
  int64_t newer = Enqueue();
  // A limit of -1 means no limit. Unsent entries come first, the newest at the top, then the sent
  // one.
  auto all = db_->ListOutboxRows(-1, 0);
  ASSERT_OK(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].ID, newer);
  EXPECT_EQ((*all)[1].ID, older);
  EXPECT_EQ((*all)[2].ID, sent);
  EXPECT_EQ((*all)[0].MessageJSON, "{\"m\":1}");
  // One row after skipping one gives the second of the full order, so pages follow the same
  // sorting. The total stays 3 whatever the page holds.
  auto second = db_->ListOutboxRows(1, 1);
  ASSERT_OK(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].ID, older);
  EXPECT_EQ(db_->CountOutbox(), 3);
}

TEST_F(OutboxTest, EditReturnsTheEntryToTheDrafts) {
  Draft d = NewDraft();
  int64_t draftID = Save(d);
  d.ID = draftID;
  d.BodyText = "queued text";
  // The stored row still says "Body" while the JSON says "queued text", so the check on the row
  // proves that the edit writes the queued text back. The entry itself is then gone.
  int64_t inPlace = Enqueue(3, draftID, DraftToJSON(d));
  auto back = db_->EditOutbox(inPlace);
  ASSERT_OK(back);
  EXPECT_EQ(back->ID, draftID);
  EXPECT_TRUE(back->Dirty);
  EXPECT_EQ(db_->GetDraft(draftID)->BodyText, "queued text");
  EXPECT_FALSE(db_->GetOutbox(inPlace));

  int64_t orphan = Enqueue(3, draftID, DraftToJSON(d));
  // With its draft deleted, the entry's JSON is the only copy of the text, so the edit must store
  // it as a new row under a new id.
  ASSERT_OK(db_->DeleteDraft(draftID));
  back = db_->EditOutbox(orphan);
  ASSERT_OK(back);
  EXPECT_NE(back->ID, draftID);
  EXPECT_EQ(db_->GetDraft(back->ID)->BodyText, "queued text");

  // The JSON is read before anything is changed, so a text that cannot be parsed leaves the entry
  // in the outbox instead of losing it.
  int64_t broken = Enqueue(3, 0, "{not json");
  auto bad = db_->EditOutbox(broken);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("read outbox draft: ")) << bad.error().text();
  EXPECT_OK(db_->GetOutbox(broken));  // nothing changed
  ASSERT_TRUE(*db_->ClaimOutbox(broken));
  // The error is the one for the state, not the one for the broken JSON: an entry being sent is
  // refused first.
  EXPECT_THAT(db_->EditOutbox(broken), FailsWith(kOutboxUnavailable));
}

// A partly delivered entry taken back leaves out of its draft those the
// message already reached, however the lists write them; a list none of
// them is on stays as it was written.
TEST_F(OutboxTest, EditLeavesOutRecipientsAlreadyReached) {
  Draft d = NewDraft();
  // The comma inside the quoted name must not split the entry, and Bob has to match by address
  // alone, despite his display name and the capitals.
  d.To = "Bob <BOB@example.test>, \"Smith, Carol\" <carol@example.test>";
  d.CC = "dave@example.test,erin@example.test";
  d.BCC = "frank@example.test";
  d.InReplyTo = "<earlier@example.test>";
  Draft untouched = d;
  // The odd spacing around the comma is deliberate: it would change if a list with nobody to
  // remove were taken apart and written again.
  untouched.To = "carol@example.test ,dave@example.test";
  struct Case {
    const char* name;
    Draft draft;
    std::vector<std::string> delivered;
    std::string to, cc, bcc;
  };
  const Case cases[] = {
      {"some of each list", d, {"bob@example.test", "Erin@Example.Test", "frank@example.test"},
       "\"Smith, Carol\" <carol@example.test>", "dave@example.test", ""},
      {"nobody reached yet", d, {}, d.To, d.CC, d.BCC},
      {"none on the list", untouched, {"someone@example.test"}, untouched.To, untouched.CC, untouched.BCC},
  };
  for (const auto& c : cases) {
    const int64_t id = Enqueue(3, 0, DraftToJSON(c.draft));
    // The claim makes the entry sending, which FinishOutbox requires; ending as failed then makes
    // it editable again with its delivered list kept.
    ASSERT_TRUE(*db_->ClaimOutbox(id));
    ASSERT_OK(db_->SetOutboxDelivered(id, c.delivered));
    ASSERT_OK(db_->FinishOutbox(id, kOutboxFailed, "550 5.1.1 no", 0));
    auto back = db_->EditOutbox(id);
    ASSERT_OK(back);
    EXPECT_EQ(back->To, c.to) << c.name;
    EXPECT_EQ(back->CC, c.cc) << c.name;
    EXPECT_EQ(back->BCC, c.bcc) << c.name;
    EXPECT_EQ(back->InReplyTo, "<earlier@example.test>") << c.name;
    EXPECT_EQ(db_->GetDraft(back->ID)->To, c.to) << c.name << ": the stored draft too";
  }
}

}  // namespace
}  // namespace lp::db::test
