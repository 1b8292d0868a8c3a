// Stored parts and the inline-image test.
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using AttachmentsTest = StoreTest;

// Filename and data are fixed, so the cases differ only in the four fields that decide how a part
// is classed.
Attachment Part(std::string type, std::string disposition, std::string cid, bool inl) {
  Attachment a;
  a.Filename = "f";
  a.ContentType = std::move(type);
  a.Disposition = std::move(disposition);
  a.ContentID = std::move(cid);
  a.Inline = inl;
  a.Data = "data";
  return a;
}

// A message without parts gives empty lists, not errors. On saving, the store assigns the id,
// takes the message from the argument and names a nameless part "untitled".
TEST_F(AttachmentsTest, SaveDefaultsAndReadBack) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  int64_t msg = *db_->MessageIDByUID(mb, 1);
  EXPECT_TRUE(db_->GetAttachmentsMeta(msg)->empty());
  EXPECT_TRUE(db_->GetAttachments(msg)->empty());
  EXPECT_TRUE(db_->GetImageParts(msg)->empty());

  Attachment a;
  a.ID = 777;         // ignored
  a.MessageID = 888;  // ignored
  a.Data = std::string(1234, 'q');
  a.ContentLocation = "http://x/y";
  auto id = db_->SaveAttachment(msg, a);
  ASSERT_OK(id);
  auto meta = db_->GetAttachmentsMeta(msg);
  ASSERT_EQ(meta->size(), 1u);
  EXPECT_EQ((*meta)[0].Filename, "untitled");
  // The size was never set on the part; it comes from the 1234 bytes of data.
  EXPECT_EQ((*meta)[0].Size, 1234);
  EXPECT_EQ((*meta)[0].MessageID, msg);
  EXPECT_EQ((*meta)[0].ContentLocation, "http://x/y");
  // The metadata query leaves the data out; GetAttachments is the call that loads it.
  EXPECT_TRUE((*meta)[0].Data.empty());
  EXPECT_EQ(db_->GetAttachments(msg)->front().Data, a.Data);

  auto missing = db_->GetAttachmentData(*id + 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "get attachment data: sql: no rows in result set");
  EXPECT_THAT(missing, FailsWith(kNoRows));

  // No message has this id, so the save fails instead of storing a part nobody owns.
  auto orphan = db_->SaveAttachment(msg + 100, a);
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().text().starts_with("save attachment: "));

  ASSERT_OK(db_->DeleteAttachmentsForMessage(msg));
  EXPECT_TRUE(db_->GetAttachments(msg)->empty());
}

// A part is listed if it is an image or has a Content-ID, which is why the text part counts and
// the PDF doesn't: 6 of 7. Being an inline image is stricter: the text part fails it despite its
// Content-ID, and an attachment disposition, in any case, overrules both Content-ID and the Inline
// flag.
TEST_F(AttachmentsTest, ImagePartsAndInlineTest) {
  int64_t mb = AddFolder();
  ASSERT_OK(db_->UpsertMessage(Msg(mb, 1)));
  int64_t msg = *db_->MessageIDByUID(mb, 1);
  struct Case {
    Attachment part;
    bool listed;
    bool inlineImage;
  };
  std::vector<Case> cases = {
      {Part("IMAGE/PNG", "Inline", "", false), true, false},
      {Part("IMAGE/PNG", "Inline", "", true), true, true},
      {Part("image/jpeg", "ATTACHMENT", "<c1>", true), true, false},
      {Part("text/plain", "", "<c2>", false), true, false},
      {Part("image/gif", "inline", "", false), true, true},
      {Part("image/gif", "", "<c3>", false), true, true},
      {Part("application/pdf", "attachment", "", false), false, false},
  };
  for (auto& c : cases) ASSERT_OK(db_->SaveAttachment(msg, c.part));
  auto images = db_->GetImageParts(msg);
  ASSERT_OK(images);
  size_t listed = 0;
  for (auto& c : cases) listed += c.listed;
  EXPECT_EQ(images->size(), listed);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The test runs on the part as built above, not on the stored copy.
    EXPECT_EQ(IsInlineImage(cases[i].part), cases[i].inlineImage) << i;
  }
}

}  // namespace
}  // namespace lp::db::test
