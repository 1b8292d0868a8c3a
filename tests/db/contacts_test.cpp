#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "db/contacts.h"
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using ContactsTest = StoreTest;

TEST_F(ContactsTest, AddMergesAndNormalises) {
  auto id = db_->AddContact("Jane Doe <Jane.Doe@Example.ORG>", "", "");
  ASSERT_OK(id);
  EXPECT_GT(*id, 0);
  EXPECT_EQ(db_->AddContact("not an address", "", "").value_or(-1), 0);
  ASSERT_OK(db_->AddContactWithMetadata("jane.doe@example.org", "", "vcard", {"", "Acme", "", ""}));
  ASSERT_OK(db_->AddContactWithMetadata("jane.doe@example.org", "", "vcard", {"+1", "", "", ""}));
  auto list = db_->ListContacts();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  const Contact& c = (*list)[0];
  EXPECT_EQ(c.ID, *id);
  EXPECT_EQ(c.Addr, "jane.doe@example.org");
  EXPECT_EQ(c.DisplayName, "Jane Doe");
  EXPECT_EQ(c.Source, "vcard");
  EXPECT_EQ(c.Organization, "Acme");
  EXPECT_EQ(c.Phone, "+1");

  // Letters outside ASCII are lower-cased too: one contact, whatever the case.
  auto upper = db_->AddContact("Jürgen <JÜRGEN@Example.ORG>", "", "");
  auto lower = db_->AddContact("jürgen@example.org", "", "");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  auto j = db_->ListContacts();
  ASSERT_OK(j);
  ASSERT_EQ(j->size(), 2u);
  EXPECT_EQ((*j)[1].Addr, "jürgen@example.org");
  EXPECT_EQ((*j)[1].DisplayName, "Jürgen");
}

TEST_F(ContactsTest, OrderAndUpdates) {
  ASSERT_OK(db_->AddContact("zed@x.example", "", ""));
  ASSERT_OK(db_->AddContact("b@x.example", "bob", ""));
  ASSERT_OK(db_->AddContact("a@x.example", "Anna", ""));
  auto list = db_->ContactAddresses();
  ASSERT_OK(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"Anna <a@x.example>", "bob <b@x.example>", "zed@x.example"}));
  // A name with a comma is quoted, so that the completed text is one
  // recipient that the compose screen's check takes.
  auto john = db_->AddContact("john@x.example", "Smith, John", "");
  ASSERT_OK(john);
  auto quoted = db_->ContactAddresses();
  ASSERT_OK(quoted);
  EXPECT_NE(std::find(quoted->begin(), quoted->end(), "\"Smith, John\" <john@x.example>"), quoted->end());
  ASSERT_OK(db_->DeleteContact(*john));

  auto all = db_->ListContacts();
  int64_t bob = (*all)[1].ID;
  ASSERT_OK(db_->UpdateContactWithMetadata(bob, "Bobby <B2@x.example>", "", {"", "", "Boss", ""}));
  auto after = db_->ListContacts();
  EXPECT_EQ((*after)[1].Addr, "b2@x.example");
  EXPECT_EQ((*after)[1].DisplayName, "Bobby");
  EXPECT_EQ((*after)[1].Title, "Boss");
  auto dup = db_->UpdateContact(bob, "a@x.example", "");
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup, FailsWith(kConstraint));
  // An edit of a contact deleted meanwhile is reported, not silently lost.
  ASSERT_OK(db_->DeleteContact(bob));
  auto gone = db_->UpdateContact(bob, "c@x.example", "C");
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone, FailsWith(kContactNotFound));
  EXPECT_OK(db_->UpdateContact(bob, "no address", ""));  // unusable text: nothing to do
}

TEST_F(ContactsTest, SeenAddressesAndCompletion) {
  int64_t box = AddFolder();
  Message a = Msg(box, 1);
  a.From = "carol@x.example";
  a.To = "Dave <dave@x.example>, anna@x.example";
  Message b = Msg(box, 2);
  b.From = "Carol C <Carol@x.example>";
  b.To = "";
  b.CC = "garbage, @";
  ASSERT_OK(db_->UpsertMessage(a));
  ASSERT_OK(db_->UpsertMessage(b));
  ASSERT_OK(db_->AddContact("anna@x.example", "Anna", ""));
  auto seen = db_->SeenAddresses();
  ASSERT_OK(seen);
  std::vector<std::string> texts;
  for (const auto& c : *seen) texts.push_back(CompletionText(c));
  // The first name met wins; "@" alone is no address.
  EXPECT_EQ(texts, (std::vector<std::string>{"Carol C <carol@x.example>", "Dave <dave@x.example>"}));
  auto all = db_->AutocompleteAddresses();
  ASSERT_OK(all);
  EXPECT_EQ(all->front(), "Anna <anna@x.example>");
  EXPECT_EQ(all->size(), 3u);
}

TEST_F(ContactsTest, VCardImportReportsWhatItCouldNotRead) {
  std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;John;;;\r\nEMAIL:john@x.example\r\nEMAIL;TYPE=work:JD@work.example\r\n"
      "TEL:1\r\nTEL;TYPE=pref:2\r\nORG:Acme;Sales\r\nEND:VCARD\r\n"
      "garbage line\r\n"
      "BEGIN:VCARD\r\nFN:No Mail\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:Bad\r\nEMAIL:not an address\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:Cut\r\nEMAIL:cut@x.example\r\n";
  std::istringstream in(text);
  VCardImport r = db_->ImportVCard(in);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count, 3);
  EXPECT_EQ(r.Problems.size(), 4u);
  auto list = db_->ListContacts();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].DisplayName, "John Doe");
  EXPECT_EQ((*list)[1].Phone, "2");
  EXPECT_EQ((*list)[1].Organization, "Acme, Sales");
  EXPECT_EQ((*list)[1].Source, "vcard");
}

TEST_F(ContactsTest, VCardExportRoundTrip) {
  ASSERT_OK(db_->AddContact("plain@x.example", "", ""));
  ASSERT_OK(db_->AddContactWithMetadata("full@x.example", "Full, Name", "", {"+1 2", "A;B", "T", "multi\nline"}));
  std::ostringstream out;
  ASSERT_OK(db_->ExportVCard(out));
  EXPECT_EQ(out.str().substr(0, 0), "");
  EXPECT_NE(out.str().find("BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:plain@x.example\r\nFN:plain@x.example\r\n"
                           "END:VCARD\r\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("FN:Full\\, Name\r\nNOTE:multi\\nline\r\nORG:A\\;B\r\nTEL:+1 2\r\nTITLE:T\r\n"),
            std::string::npos)
      << out.str();

  Reopen();
  ASSERT_OK(db_->Exec("DELETE FROM contacts"));
  std::istringstream in(out.str());
  VCardImport r = db_->ImportVCard(in);
  EXPECT_EQ(r.Count, 2);
  EXPECT_TRUE(r.Problems.empty());
  auto list = db_->ListContacts();
  EXPECT_EQ((*list)[0].DisplayName, "Full, Name");
  EXPECT_EQ((*list)[0].Note, "multi\nline");
  EXPECT_EQ((*list)[0].Organization, "A;B");
}

// Only a value that parses as an address becomes a contact: an escaped
// line break that smuggles a header, a tab, a bare "=?,;"@"" are reported
// (quoted, so the report is one line) and skipped.
TEST_F(ContactsTest, VCardImportKeepsOnlyWhatParsesAsAnAddress) {
  std::string text =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mallory\r\nEMAIL:jane@example.org\\nBcc:x@evil.test\r\n"
      "EMAIL:bob@exa\tmple.org\r\nEMAIL:=?,;\"@\"\r\nEMAIL:\"a\tb\"@example.org\r\n"
      "EMAIL:Mallory M <mallory@example.org>\r\nEND:VCARD\r\n";
  std::istringstream in(text);
  VCardImport r = db_->ImportVCard(in);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count, 1);
  auto list = db_->ListContacts();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Addr, "mallory@example.org");
  EXPECT_EQ((*list)[0].DisplayName, "Mallory");
  ASSERT_EQ(r.Problems.size(), 4u);
  EXPECT_EQ(r.Problems[0], "card 1: unusable address \"jane@example.org\\nBcc:x@evil.test\"");
  for (const auto& p : r.Problems) EXPECT_EQ(p.find_first_of("\n\t"), std::string::npos) << p;

  // A card without an address is named on one line too.
  std::istringstream nameless("BEGIN:VCARD\r\nFN:Two\\nLines\r\nEND:VCARD\r\n");
  VCardImport n = db_->ImportVCard(nameless);
  ASSERT_EQ(n.Problems.size(), 1u);
  EXPECT_EQ(n.Problems[0], "card 1 (\"Two\\nLines\"): no e-mail address");
}

// A 3.0 card read in and written out keeps its structured name and the
// TYPE of its address and phone, for as long as they still describe the
// contact.
TEST_F(ContactsTest, VCardExportKeepsTheNameAndTypesOfAnImportedCard) {
  std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;John;Q.;Dr.;\r\nFN:Dr. John Q. Doe\r\n"
      "item1.EMAIL;TYPE=INTERNET,WORK;X-ODD=1:john@work.example\r\nTEL;TYPE=CELL:+1 555\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Plain\r\nEMAIL:plain@x.example\r\nEND:VCARD\r\n";
  std::istringstream in(text);
  ASSERT_EQ(db_->ImportVCard(in).Count, 2);
  auto exported = [&] {
    std::ostringstream out;
    EXPECT_OK(db_->ExportVCard(out));
    return out.str();
  };
  EXPECT_NE(exported().find("BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL;TYPE=INTERNET,WORK:john@work.example\r\n"
                            "FN:Dr. John Q. Doe\r\nN:Doe;John;Q.;Dr.;\r\nTEL;TYPE=CELL:+1 555\r\nEND:VCARD\r\n"),
            std::string::npos)
      << exported();
  EXPECT_NE(exported().find("EMAIL:plain@x.example\r\nFN:Plain\r\nEND:VCARD"), std::string::npos) << exported();

  // Read back, the card gives the same contact and keeps them again.
  std::string first = exported();
  Reopen();
  ASSERT_OK(db_->Exec("DELETE FROM contacts"));
  std::istringstream again(first);
  ASSERT_EQ(db_->ImportVCard(again).Count, 2);
  EXPECT_EQ(exported(), first);

  // A card with an empty structured name and no FN is a nameless contact,
  // exported with its address as FN: every later round keeps the same N.
  ASSERT_OK(db_->Exec("DELETE FROM contacts"));
  std::istringstream nameless("BEGIN:VCARD\nN:;\rEMAIL:j@e");
  ASSERT_EQ(db_->ImportVCard(nameless).Count, 1);
  std::string round1 = exported();
  EXPECT_NE(round1.find("FN:j@e\r\nN:;\r\n"), std::string::npos) << round1;
  for (int round = 2; round <= 3; ++round) {
    ASSERT_OK(db_->Exec("DELETE FROM contacts"));
    std::istringstream back(round1);
    ASSERT_EQ(db_->ImportVCard(back).Count, 1);
    EXPECT_EQ(exported(), round1) << "round " << round;
  }
  ASSERT_OK(db_->Exec("DELETE FROM contacts"));
  std::istringstream restore(first);
  ASSERT_EQ(db_->ImportVCard(restore).Count, 2);

  // A renamed contact drops the old N; a new phone drops the old TYPE.
  auto john = (*db_->ListContacts())[0];
  ASSERT_EQ(john.Addr, "john@work.example");
  ASSERT_OK(db_->UpdateContactWithMetadata(john.ID, john.Addr, "Johnny", {"+1 777", "", "", ""}));
  std::string after = exported();
  EXPECT_EQ(after.find("N:Doe"), std::string::npos) << after;
  EXPECT_NE(after.find("EMAIL;TYPE=INTERNET,WORK:john@work.example\r\nFN:Johnny\r\nTEL:+1 777\r\n"),
            std::string::npos)
      << after;
}

}  // namespace
}  // namespace lp::db::test
