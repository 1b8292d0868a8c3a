/*
 * Runs metadata plugins as real processes and checks what becomes of the annotations and the
 * presentation card in their answers. A test puts the answer into a file, starts the plugin
 * through RunMessageMetadata or, for the received event, messageEvent, and then looks at the
 * result and at the store. Bad content in an answer does not fail the run: it shows up as Outcome,
 * AnnotationErr or PresentationErr in a successful result. Only a refused or cancelled run gives
 * an error. Annotations go to a store in memory or, in the last test, to a real mail database.
 */
#include "plugin/metadata.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "db/db.h"
#include "plugin_fixture.h"
#include "support/status.h"

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;
using test::ManifestText;
using test::PyScript;
using test::TempDir;

// Answers every request with the data in answer.json (a JSON value), after
// keeping the request in request.json.
const std::string kAnswering = PyScript(R"(
open(DATA + "/request.json", "w").write(json.dumps(req))
reply(json.loads(open("answer.json").read()))
)");

// Keeps the latest set for each pair of plugin and message, replacing the earlier one as a whole.
// Setting fail makes the call return that error and leaves the rows as they were.
class MemoryStore : public AnnotationStore {
 public:
  std::map<std::pair<std::string, int64_t>, std::vector<Annotation>> rows;
  std::optional<std::string> fail;
  int calls = 0;
  Status ReplaceAnnotations(const std::string& plugin_id, int64_t message_id,
                            std::span<const Annotation> annotations) override {
    // Counted ahead of the failure check, so a count of 0 proves that the store was not asked at
    // all.
    ++calls;
    if (fail) return Fail(*fail);
    rows[{plugin_id, message_id}].assign(annotations.begin(), annotations.end());
    return Ok();
  }
};

std::string TwoAnnotations() {
  return R"({"annotations": [{"key": "category", "value": "bills"}, {"key": "needs_reply", "value": "yes", "confidence": 0.5}]})";
}

// Holds three plugins with the same script and different rights: "meta" may read metadata but
// neither store annotations nor take events, "both" may do all of this, and "none" declares
// nothing.
class MetadataRuns : public ::testing::Test {
 protected:
  TempDir root;
  std::shared_ptr<Manager> m;
  MessageMetadata meta;

  void SetUp() override {
    test::WritePlugin(root.path(), "meta", ManifestText("meta", "[permissions]\nmessage_metadata = true"), kAnswering);
    test::WritePlugin(root.path(), "both",
                      ManifestText("both", "events = [\"message.received\"]\n[permissions]\nmessage_metadata = true\n"
                                           "annotations = true"),
                      kAnswering);
    test::WritePlugin(root.path(), "none", ManifestText("none"), kAnswering);
    auto [mgr, st] = Discover(root.path());
    ASSERT_OK(st);
    ASSERT_TRUE(mgr->Errors().empty()) << mgr->Errors()[0].Text();
    m = mgr;
    meta.ID = 42;
    meta.Subject = "Invoice <march>";
  }
  // The script opens answer.json by its bare name, which relies on the process starting in the
  // plugin's directory. It reads the file on each run, so a later Answer takes effect without a
  // new discovery.
  void Answer(const std::string& id, const std::string& data) {
    test::WriteTextFile(root.Join(id + "/answer.json"), data);
  }
  Result<MessageMetadataResult> Run(const std::string& id, AnnotationStore* store) {
    return RunMessageMetadata(*m, Context::Background(), id, meta, store);
  }
};

TEST_F(MetadataRuns, SendsTheMetadataAsTheRequestData) {
  Answer("meta", "{}");
  ASSERT_OK(Run("meta", nullptr));
  std::string req = *ReadFile(test::DataDirOf(root.path(), "meta") + "/request.json");
  // The spaces after the colons come from Python's json.dumps, which wrote this file, not from the
  // encoder that sent the request.
  EXPECT_NE(req.find("\"method\": \"message.metadata\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"data\": {\"id\": 42, \"subject\": \"Invoice <march>\""), std::string::npos) << req;
}

// Without the permission, valid annotations are still returned in the result, and invalid ones
// give an empty list. The outcome is AnnotationsIgnored in both cases, with no error, and whether
// a store was passed makes no difference.
TEST_F(MetadataRuns, WithoutTheAnnotationsPermissionNothingIsStored) {
  MemoryStore store;
  Answer("meta", TwoAnnotations());
  auto r = Run("meta", &store);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsIgnored);
  EXPECT_EQ(r->Annotations.size(), 2u);
  EXPECT_FALSE(r->AnnotationErr);
  EXPECT_EQ(store.calls, 0);

  Answer("meta", R"({"annotations": [{"key": "Bad"}]})");
  r = Run("meta", &store);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsIgnored);
  EXPECT_TRUE(r->Annotations.empty());
  EXPECT_FALSE(r->AnnotationErr);

  r = Run("meta", nullptr);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsIgnored);
}

// A set is taken or refused as a whole: the second "a" is the only fault, yet the first is not
// stored either and the two earlier rows stay. A missing or failing store gives
// AnnotationsNotSaved with the reason, and the run itself still succeeds.
TEST_F(MetadataRuns, OutcomesWithTheAnnotationsPermission) {
  MemoryStore store;
  Answer("both", TwoAnnotations());
  auto r = Run("both", &store);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsStored);
  EXPECT_EQ((store.rows[{"both", 42}].size()), 2u);

  Answer("both", R"({"annotations": [{"key": "a"}, {"key": "a"}]})");
  r = Run("both", &store);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsRejected);
  EXPECT_EQ(r->AnnotationErr->text(), "annotation 2: duplicate key \"a\"");
  EXPECT_EQ((store.rows[{"both", 42}].size()), 2u);  // untouched

  Answer("both", TwoAnnotations());
  r = Run("both", nullptr);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsNotSaved);
  EXPECT_EQ(r->AnnotationErr->text(), "no annotation store");
  EXPECT_EQ(r->Annotations.size(), 2u);

  store.fail = "database is locked";
  r = Run("both", &store);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsNotSaved);
  EXPECT_EQ(r->AnnotationErr->text(), "database is locked");
}

// The card and the annotations are judged separately, so a card without a title is dropped while
// the annotation beside it is stored.
TEST_F(MetadataRuns, ACardWithoutTitleIsRefusedButTheRunStands) {
  MemoryStore store;
  Answer("both", R"({"annotations": [{"key": "k", "value": "v"}], "presentation": {"summary": "s"}})");
  auto r = Run("both", &store);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsStored);
  EXPECT_FALSE(r->Presentation);
  EXPECT_EQ(r->PresentationErr->text(), "presentation title is required");

  Answer("both", R"({"presentation": {"title": "Bill due", "status": "warning"}})");
  r = Run("both", &store);
  ASSERT_OK(r);
  ASSERT_TRUE(r->Presentation);
  EXPECT_EQ(r->Presentation->Title, "Bill due");
  EXPECT_FALSE(r->PresentationErr);
}

TEST_F(MetadataRuns, RefusedBeforeAnyProcess) {
  auto unknown = Run("nobody", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown plugin \"nobody\"");

  auto denied = Run("none", nullptr);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "plugin \"none\": permission denied: message_metadata is not declared");

  // "meta" has the permission for metadata, so what stops this run is the event it does not
  // declare.
  auto no_event = messageEvent(*m, Context::Background(), "meta", meta, nullptr);
  ASSERT_FALSE(no_event);
  EXPECT_EQ(no_event.error().text(), "plugin \"meta\": permission denied: message.received is not declared");
  EXPECT_FALSE(FileExists(test::DataDirOf(root.path(), "meta") + "/request.json"));
  EXPECT_FALSE(FileExists(test::DataDirOf(root.path(), "none") + "/request.json"));

  // Waiting for the plugin's slot ends with the context.
  auto held = m->acquire(Context::Background(), "both");
  // held keeps the only slot of "both" until the end of the test, so the run below has to wait and
  // ends with the cancelled context.
  ASSERT_OK(held);
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  auto waited = RunMessageMetadata(*m, ctx, "both", meta, nullptr);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "plugin \"both\": context canceled");
  EXPECT_FALSE(FileExists(test::DataDirOf(root.path(), "both") + "/request.json"));
}

// Account, mailbox and message are created in this order because each later one needs the id of
// the one before.
TEST_F(MetadataRuns, EventRunsAndTheMailStore) {
  auto store = db::OpenPath(root.Join("mail.db"));
  ASSERT_OK(store);
  auto db = *store;
  auto account = db->AddAccount("", "Personal", "");
  ASSERT_OK(account);
  db::Mailbox mb;
  mb.AccountID = *account;
  mb.Name = "INBOX";
  auto box = db->UpsertMailbox(mb);
  ASSERT_OK(box);
  db::Message msg;
  msg.MailboxID = *box;
  msg.UID = 1;
  msg.MessageID = "<m1@example.org>";
  ASSERT_OK(db->UpsertMessage(msg));
  // Replaces the 42 from SetUp with the id of the real row, by which the annotations are stored
  // and listed.
  meta.ID = *db->MessageIDByUID(*box, 1);
  DBAnnotationStore annotations(*db);

  Answer("both", TwoAnnotations());
  auto r = messageEvent(*m, Context::Background(), "both", meta, &annotations);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsStored);
  EXPECT_NE(ReadFile(test::DataDirOf(root.path(), "both") + "/request.json")->find("\"method\": \"message.received\""), std::string::npos);
  EXPECT_EQ(db->ListPluginAnnotations(meta.ID)->size(), 2u);

  // 33 annotations are rejected and leave the stored ones in place.
  std::string many = R"({"annotations": [)";
  // The keys k0 to k32 all differ, so the number of entries is the only thing that can be
  // rejected. The comma goes before each entry except the first.
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::string(R"({"key": "k)") + std::to_string(i) + "\"}";
  Answer("both", many + "]}");
  r = messageEvent(*m, Context::Background(), "both", meta, &annotations);
  ASSERT_OK(r);
  EXPECT_EQ(r->Outcome, AnnotationsRejected);
  EXPECT_EQ(r->AnnotationErr->text(), "too many annotations: 33 (limit 32)");
  EXPECT_EQ(db->ListPluginAnnotations(meta.ID)->size(), 2u);

  // No annotations member: the plugin's earlier ones are cleared.
  Answer("both", "{}");
  r = messageEvent(*m, Context::Background(), "both", meta, &annotations);
  ASSERT_OK(r);
  // Clearing counts as storing an empty set, hence the same outcome as for a full one.
  EXPECT_EQ(r->Outcome, AnnotationsStored);
  EXPECT_TRUE(db->ListPluginAnnotations(meta.ID)->empty());
}

}  // namespace
}  // namespace lp::plugin
