// accounts, messages and outbox reads against a store filled through the
// store's own API.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "cli_support.h"
#include "db/outbox.h"
#include "support/status.h"

namespace lp::clitest {
namespace {

using nlohmann::json;

// Each test builds a throwaway Home, writes its configuration, runs the command line through
// Larkpost and compares the exit status, output text or JSON envelope with what was stored. Tests
// that need mail open the store through the same Home, insert rows and close it before the command
// runs, so the command finds finished data; the lock test keeps its connection open on purpose.
// The later tests damage, block or lock the store and check which error comes back. ThreeAccounts
// supplies most of the configurations: the second account is the default, and the third has a
// sender that is no address, which must come through as written.
std::string ThreeAccounts() {
  return "default_account = \"" + AccountID('b') + "\"\n\n" +
         AccountToml(AccountID('a'), "Work", "alice", "Alice Example <alice@example.test>") +
         AccountToml(AccountID('b'), "Home", "bob@example.test", "") +
         AccountToml(AccountID('c'), "Odd", "carol", "not an address");
}

TEST(ReadsAccounts, ItemsFromTheConfiguration) {
  Home h;
  h.WriteConfig(ThreeAccounts());
  // The --unread option has no bearing on accounts, yet it is accepted here and filters nothing:
  // all three still come back.
  Exit r = h.Larkpost({"accounts", "list", "--json", "--unread"});
  json env = Envelope(r);
  json want = json::array({
      {{"id", AccountID('a')}, {"name", "Work"}, {"email", "alice@example.test"}, {"default", false}},
      {{"id", AccountID('b')}, {"name", "Home"}, {"email", "bob@example.test"}, {"default", true}},
      {{"id", AccountID('c')}, {"name", "Odd"}, {"email", "not an address"}, {"default", false}},
  });
  EXPECT_EQ(env["data"]["items"], want);
  EXPECT_EQ(env["data"]["total"], 3);
  EXPECT_FALSE(FileExists(h.storePath())) << "accounts list never opens the store";

  // An offset beyond the end is no error. With 3 accounts and offset 7 the page is empty, while
  // total stays 3, the offset is echoed and next_offset is null.
  Exit past = h.Larkpost({"accounts", "--offset", "7", "--json"});
  json page = Envelope(past)["data"];
  EXPECT_EQ(page["items"], json::array());
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["offset"], 7);
  EXPECT_TRUE(page["next_offset"].is_null());

  // One item from offset 0 leaves two more, so next_offset is 0 + 1 = 1.
  Exit first = h.Larkpost({"accounts", "--limit=1", "--json"});
  EXPECT_EQ(Envelope(first)["data"]["next_offset"], 1);

  Exit plain = h.Larkpost({"accounts"});
  EXPECT_EQ(plain.Out, AccountID('a') + "  Work  alice@example.test\n" + AccountID('b') +
                           "  Home  bob@example.test\n" + AccountID('c') + "  Odd  not an address\n");
}

// Commands that never connect leave the keychain alone; a send reads it.
// The stand-in secret-tool logs each call and knows no item.
TEST(HeadlessKeychain, OnlyCommandsThatConnectReadSecrets) {
  Home h;
  test::TempDir tools;
  // The script writes its log beside itself, found through $0, so the test can read it from the
  // tools directory whatever the command's working directory is. Exit status 1 stands for an item
  // that was not found.
  test::WriteTextFile(tools.Join("secret-tool"),
                      "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls.log\"\nexit 1\n", 0755);
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"PATH=" + tools.path() + ":" + (path ? path : "/usr/bin:/bin"),
                                  "LARKPOST_DISABLE_KEYRING=0"};
  // A Gmail account on passwords is one whose sign-in method a full load
  // settles through the keychain.
  h.WriteConfig(ThreeAccounts() + "[[account]]\nid = \"" + AccountID('d') +
                "\"\nname = \"Mail\"\nprovider = \"Gmail\"\nauth_method = \"password\"\n");
  auto calls = [&] {
    auto r = ReadFile(tools.Join("calls.log"));
    return r ? *r : std::string();
  };
  // The log is never cleared between rounds, so a call made by one command also fails the rounds
  // after it; the first failing round names the culprit. Results are ignored: no outbox row 1 was
  // ever added, and only the keychain calls matter.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"accounts", "list", "--json"}, {"messages", "list", "--json"},
        {"messages", "search", "hello", "--json"}, {"outbox", "list", "--json"}, {"outbox", "status", "1", "--json"},
        {"outbox", "cancel", "1", "--json"}}) {
    h.Larkpost(words, env);
    EXPECT_EQ(calls(), "") << words[0] << " " << words[1];
  }
  // This has to come after the loop, since it fills the log that the loop expects to be empty. No
  // message is queued, so the secrets are read even with nothing to send.
  h.Larkpost({"outbox", "process", "--json"}, env);
  EXPECT_NE(calls(), "") << "a send reads the secrets";
}

// INBOX holds six messages: five reports one minute apart, of which uids 1, 3 and 5 are unread,
// and an older unread one with control characters in its subject. Archive holds one read message.
// The totals in the tests, 6 for the inbox and 4 unread, follow from this set, so a change here
// changes them.
class ReadsMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.WriteConfig(ThreeAccounts());
    auto store = h_.Store();
    ASSERT_TRUE(store);
    auto inbox = AddFolder(*store, AccountID('a'), "Work", "INBOX");
    auto archive = AddFolder(*store, AccountID('a'), "Work", "Archive");
    inboxID_ = inbox.MailboxID;
    for (uint32_t uid = 1; uid <= 5; ++uid) {
      // The base 1767225600 is 2026-01-01T00:00:00Z, so uid 5 is dated 300 seconds later, at
      // 00:05:00. Even uids are stored as read.
      ids_.push_back(AddMessage(*store, inbox.MailboxID, uid, "Report " + std::to_string(uid),
                                uid % 2 == 0, 1767225600 + uid * 60));
    }
    // Dated ten minutes before the base, this message sorts below the reports and leaves "Report
    // 5" the newest.
    escID_ = AddMessage(*store, inbox.MailboxID, 6, "a<b \x1b[31mred\x07", false, 1767225000,
                        "line one\n\tline two\n");
    archivedID_ = AddMessage(*store, archive.MailboxID, 1, "Archived quarterly report", true,
                             1767000000);
    EXPECT_OK(store->Close());
  }
  Home h_;
  int64_t inboxID_ = 0;
  std::vector<int64_t> ids_;
  int64_t escID_ = 0, archivedID_ = 0;
};

TEST_F(ReadsMessages, ListPagesNewestFirst) {
  // Total is 6 and not 7: without a search, the list leaves out the message in Archive.
  Exit r = h_.Larkpost({"messages", "--json", "--limit", "2"});
  json page = Envelope(r)["data"];
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["total"], 6);
  EXPECT_EQ(page["next_offset"], 2);
  json item = page["items"][0];
  // ids_ is filled in uid order, so index 4 is uid 5, the newest. The textual id is the cache_id
  // with "cache:" in front.
  EXPECT_EQ(item["id"], "cache:" + std::to_string(ids_[4]));
  EXPECT_EQ(item["cache_id"], ids_[4]);
  EXPECT_EQ(item["account_id"], AccountID('a'));
  EXPECT_EQ(item["account_name"], "Work");
  EXPECT_EQ(item["mailbox"], "INBOX");
  EXPECT_EQ(item["mailbox_id"], inboxID_);
  EXPECT_EQ(item["uid"], 5);
  EXPECT_EQ(item["subject"], "Report 5");
  EXPECT_EQ(item["date"], "2026-01-01T00:05:00Z");
  EXPECT_EQ(item["read"], false);
  EXPECT_FALSE(item.contains("body_text"));
  // The exact count catches a field added or dropped without notice; reading one message gives 18,
  // the two bodies included.
  EXPECT_EQ(item.size(), 16u);

  // Offset 4 plus 2 items reaches the total of 6 exactly, so there is no next page. An off-by-one
  // here would offer an empty one.
  Exit last = h_.Larkpost({"messages", "list", "--json", "--offset=4", "--limit=2"});
  json tail = Envelope(last)["data"];
  EXPECT_EQ(tail["items"].size(), 2u);
  EXPECT_TRUE(tail["next_offset"].is_null());

  Exit unread = h_.Larkpost({"messages", "--unread", "--json"});
  json u = Envelope(unread)["data"];
  // Uids 1, 3 and 5 and the message with control characters: total counts the filtered rows, not
  // the whole folder.
  EXPECT_EQ(u["total"], 4);
  for (const auto& i : u["items"]) EXPECT_EQ(i["read"], false);
}

TEST_F(ReadsMessages, FarFutureDateIsShown) {
  {
    auto store = h_.Store();
    ASSERT_TRUE(store);
    // 253402300799 is the last second that a four-digit year can hold, and far beyond 32 bits.
    // Being the newest, the message must come first with a limit of 1.
    AddMessage(*store, inboxID_, 99, "Dated 9999", false, 253402300799);
    EXPECT_OK(store->Close());
  }
  Exit r = h_.Larkpost({"messages", "--json", "--limit", "1"});
  json item = Envelope(r)["data"]["items"][0];
  EXPECT_EQ(item["subject"], "Dated 9999");
  EXPECT_EQ(item["date"], "9999-12-31T23:59:59Z");
}

TEST_F(ReadsMessages, PlainRowsAreTerminalSafe) {
  Exit r = h_.Larkpost({"messages"});
  EXPECT_EQ(r.Code, 0);
  // Only the ESC and BEL bytes are dropped. The "[31m" that followed ESC stays as ordinary text,
  // which a terminal no longer takes for a colour change.
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.Out.find('\x07'), std::string::npos);
  EXPECT_NE(r.Out.find("cache:" + std::to_string(escID_) + "  a<b [31mred  Sender <sender@example.test>\n"),
            std::string::npos)
      << r.Out;
  Exit j = h_.Larkpost({"messages", "--json"});
  EXPECT_NE(j.Out.find("a\\u003cb \\u001b[31mred\\u0007"), std::string::npos) << j.Out;
}

TEST_F(ReadsMessages, SearchEveryFolder) {
  // Options stand on both sides of the search word, so the parser must take 5 as the limit's value
  // and "quarterly" as the query.
  Exit r = h_.Larkpost({"messages", "search", "--limit", "5", "quarterly", "--json"});
  json page = Envelope(r)["data"];
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["cache_id"], archivedID_);
  EXPECT_EQ(page["items"][0]["mailbox"], "Archive");
  // The only match was stored as read, so the unread filter empties the result.
  Exit unread = h_.Larkpost({"messages", "search", "quarterly", "--unread", "--json"});
  EXPECT_EQ(Envelope(unread)["data"]["items"], json::array());
}

TEST_F(ReadsMessages, ReadOneMessage) {
  std::string id = std::to_string(escID_);
  Exit with_prefix = h_.Larkpost({"messages", "read", "cache:" + id, "--json"});
  Exit without = h_.Larkpost({"messages", "read", id, "--json"});
  json a = Envelope(with_prefix)["data"];
  EXPECT_EQ(a, Envelope(without)["data"]);
  EXPECT_EQ(a["body_text"], "line one\n\tline two\n");
  EXPECT_EQ(a["body_html"], "");
  EXPECT_EQ(a.size(), 18u);

  Exit plain = h_.Larkpost({"messages", "read", id});
  // The body keeps its line breaks and tab. It ends in a newline of its own and the field adds
  // another, hence the blank line.
  EXPECT_NE(plain.Out.find("body_text: line one\n\tline two\n\n"), std::string::npos) << plain.Out;
  EXPECT_NE(plain.Out.find("subject: a<b [31mred\n"), std::string::npos);
  EXPECT_LT(plain.Out.find("account_id: "), plain.Out.find("body_html: "));

  // An empty number, zero, a negative and trailing letters are all malformed and give status 2,
  // unlike a well-formed id that matches nothing, which gives status 1 below. The "--" makes "-3"
  // a plain argument.
  for (std::string bad : {"cache:", "0", "-3", "12abc"}) {
    Exit r = h_.Larkpost({"messages", "read", "--json", "--", bad});
    EXPECT_EQ(r.Code, 2) << bad;
    EXPECT_EQ(Envelope(r)["error"]["message"], "Invalid message ID; use an ID from messages list.");
  }
  // Without "--", a dash and digits is still the id, not an option.
  for (std::vector<std::string> words : {std::vector<std::string>{"messages", "read", "-3", "--json"},
                                         std::vector<std::string>{"messages", "read", "-3"}}) {
    Exit r = h_.Larkpost(words);
    EXPECT_EQ(r.Code, 2);
    // Four words means --json was given, so the message is in the envelope; the plain form puts it
    // on the error stream.
    const std::string text = words.size() == 4 ? std::string(Envelope(r)["error"]["message"]) : r.Err;
    EXPECT_NE(text.find("Invalid message ID; use an ID from messages list."), std::string::npos) << text;
  }
  Exit missing = h_.Larkpost({"messages", "read", "999999", "--json"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_EQ(Envelope(missing)["error"], (json{{"code", "not_found"}, {"message", "Cached message not found."}}));
}

// A Subject cannot make up lines of a plain read: line and paragraph
// separators, NEL, other controls and bidi overrides keep it on its line,
// as a list row does; only the bodies keep their line breaks.
TEST_F(ReadsMessages, PlainReadKeepsEveryHeaderOnOneLine) {
  // Line breaks and the two Unicode separators become one space, and the run "\r\n\t" also gives
  // just one. NEL, vertical tab, form feed, a lone carriage return and the bidi controls vanish,
  // joining their neighbours: "x\vy\fz\rw" reads "xyzw".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hi\u2028from: boss@example.test\u2028read: true", "Hi from: boss@example.test read: true"},
      {"Hi\u2029from: boss@example.test", "Hi from: boss@example.test"},
      {"Hi\u0085from: x\vy\fz\rw", "Hifrom: xyzw"},
      {"Hi\nfrom: x\r\n\tread: true", "Hi from: x read: true"},
      {"Hi \u202eevil\u202c\u2066x\u2069", "Hi evilx"},
  };
  std::vector<int64_t> ids;
  {
    auto store = h_.Store();
    ASSERT_TRUE(store);
    // Starting at 100 keeps clear of uids 1 to 6, which the fixture already uses in this folder.
    uint32_t uid = 100;
    for (const auto& [subject, _] : cases)
      ids.push_back(AddMessage(*store, inboxID_, uid++, subject, false, 1767225000, "body\nfrom: not a header\n"));
    EXPECT_OK(store->Close());
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    Exit r = h_.Larkpost({"messages", "read", std::to_string(ids[i])});
    ASSERT_EQ(r.Code, 0) << r.Err;
    // The newline on each side makes the cleaned subject fill its line completely.
    EXPECT_NE(r.Out.find("\nsubject: " + cases[i].second + "\n"), std::string::npos) << r.Out;
    // One "from: " line of the message's own, one inside the body.
    size_t lines = 0;
    for (size_t at = r.Out.find("\nfrom: "); at != std::string::npos; at = r.Out.find("\nfrom: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << r.Out;
    // These messages are stored unread, so a line starting with "read: true" could only have come
    // from a subject.
    EXPECT_EQ(r.Out.find("\nread: true"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("\xe2\x80\xa8"), std::string::npos);
  }
}

TEST_F(ReadsMessages, FolderWithoutAccountIsAnIdentityFailure) {
  auto store = h_.Store();
  ASSERT_OK(store->Exec("PRAGMA foreign_keys = OFF"));
  ASSERT_OK(store->Exec("UPDATE mailboxes SET account_id = 9999 WHERE id = ?", {inboxID_}));
  EXPECT_OK(store->Close());
  Exit r = h_.Larkpost({"messages", "--json"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(Envelope(r)["error"]["message"], "Cannot resolve message identity.");
}

TEST(ReadsStore, StoreThatCannotBeOpened) {
  Home h;
  h.WriteConfig("");
  // The data directory is a file: the store cannot be created.
  test::WriteTextFile(h.dataDir() + "-file", "x");
  Exit r = h.Larkpost({"messages", "list", "--json"},
                     {"XDG_DATA_HOME=" + h.dataDir() + "-file"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(Envelope(r)["error"], (json{{"code", "database_error"}, {"message", "Cannot open the mail cache."}}));
}

// The outbox's pages on disk are damaged (the rest of the store is sound):
// the store is refused before anything is written to it, with what is
// wrong and what to do.
TEST(ReadsStore, DamagedStoreIsRefusedUntouched) {
  Home h;
  h.WriteConfig("");
  std::vector<int64_t> roots;
  int64_t page_size = 0;
  {
    auto store = h.Store();
    ASSERT_TRUE(store);
    // tbl_name matches the table and its indexes alike, so the root page of each is collected.
    // Entries without pages of their own, such as triggers, have rootpage 0 and are left out.
    auto rows = store->Query("SELECT rootpage FROM sqlite_master WHERE tbl_name = 'outbox' AND rootpage > 0");
    ASSERT_OK(rows);
    for (const auto& r : *rows) roots.push_back(std::get<int64_t>(r[0]));
    auto size = store->QueryRow("PRAGMA page_size");
    ASSERT_OK(size);
    page_size = std::get<int64_t>((*size)[0]);
    EXPECT_OK(store->Close());  // the log is folded into the file
  }
  ASSERT_FALSE(roots.empty());
  int fd = ::open(h.storePath().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string garbage(size_t(page_size), '\xEE');
  for (int64_t root : roots) {
    // SQLite numbers pages from 1, so page N starts at (N - 1) * page_size: with 4096-byte pages,
    // page 3 starts at 8192. Whole pages are overwritten in place and the file keeps its length.
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), off_t((root - 1) * page_size)), ssize_t(garbage.size()));
  }
  ::close(fd);
  // Taken after the damage and before the first command, so the comparison at the end shows a
  // write by either run.
  auto before = ReadFile(h.storePath());
  ASSERT_OK(before);
  // Listing messages is refused too, although only the outbox is damaged: the check covers the
  // whole store, not the tables a command needs.
  for (const char* noun : {"outbox", "messages"}) {
    Exit r = h.Larkpost({noun, "list", "--json"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    json e = Envelope(r)["error"];
    EXPECT_EQ(e["code"], "database_error");
    std::string message = e["message"];
    EXPECT_TRUE(message.starts_with("Cannot open the mail cache: the mail cache " + h.storePath() + " is damaged"))
        << message;
    for (const char* part : {"wrote nothing", "built from the server", "Drafts and the outbox"})
      EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  }
  EXPECT_EQ(*ReadFile(h.storePath()), *before);
}

// Pages of the message table rot after a clean close, size and time kept,
// so the opening's check is skipped: the read that meets the damage names
// the file, what is wrong and what to do, and the next command's opening
// checks the file whole and refuses it.
TEST(ReadsStore, DamageFoundByAReadIsNamedAndCheckedNextTime) {
  Home h;
  h.WriteConfig(ThreeAccounts());
  std::vector<int64_t> spoil;
  int64_t pageSize = 0;
  {
    auto store = h.Store();
    ASSERT_TRUE(store);
    auto inbox = AddFolder(*store, AccountID('a'), "Work", "INBOX");
    // Many long bodies spread the table over numerous leaf pages, so that spoiling half of them
    // leaves the listing little chance of missing the damage.
    for (uint32_t uid = 1; uid <= 200; ++uid)
      AddMessage(*store, inbox.MailboxID, uid, "Report " + std::to_string(uid), false, 1767225600 + uid,
                 test::Repeat("a line of the body of a message of some length\n", 60));
    // dbstat is a virtual table that SQLite offers only when built with it; without it this query
    // fails and the test stops here.
    auto leaves = store->Query("SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf'");
    ASSERT_OK(leaves);
    // Every second leaf is taken, and interior pages are left alone.
    for (size_t i = 0; i < leaves->size(); i += 2) spoil.push_back(std::get<int64_t>((*leaves)[i][0]));
    pageSize = std::get<int64_t>((*store->QueryRow("PRAGMA page_size"))[0]);
    EXPECT_OK(store->Close());
  }
  ASSERT_TRUE(test::SpoilPages(h.storePath(), spoil, pageSize));
  Exit r = h.Larkpost({"messages", "list", "--json"});
  EXPECT_EQ(r.Code, 1) << r.Out;
  std::string message = Envelope(r)["error"]["message"];
  // "Cannot query" shows that the opening succeeded and the read met the damage; the second run
  // must say "Cannot open" instead. The two runs therefore cannot be swapped.
  EXPECT_TRUE(message.starts_with("Cannot query cached messages: the mail cache " + h.storePath() + " is damaged ("))
      << message;
  for (const char* part : {"built from the server", "mv ", ".recover"})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  // The "-checked" file beside the store must be gone after the failed read, or the next opening
  // could skip its check again.
  EXPECT_FALSE(ReadFile(h.storePath() + "-checked").has_value());

  Exit plain = h.Larkpost({"messages", "list"});
  EXPECT_EQ(plain.Code, 1);
  EXPECT_NE(plain.Err.find("Cannot open the mail cache: the mail cache " + h.storePath() + " is damaged"),
            std::string::npos)
      << plain.Err;
  EXPECT_NE(plain.Err.find("wrote nothing"), std::string::npos) << plain.Err;
}

TEST(ReadsStore, StoreLockedByAnotherProcess) {
  Home h;
  h.WriteConfig("");
  // Opening and closing once creates the store beforehand, so the command meets a lock on an
  // existing store rather than a missing one.
  EXPECT_OK(h.Store()->Close());
  // Another connection of this process holds the write lock for the whole run.
  auto store = h.Store();
  ASSERT_TRUE(store);
  ASSERT_OK(store->Exec("BEGIN EXCLUSIVE"));
  Exit r = h.Larkpost({"messages", "list", "--json"});
  EXPECT_EQ(r.Code, 1);
  // A locked store gets the short message, with no word of damage, since nothing is wrong with the
  // file.
  EXPECT_EQ(Envelope(r)["error"],
            (json{{"code", "database_error"}, {"message", "Cannot open the mail cache."}}));
  EXPECT_OK(store->Exec("ROLLBACK"));
  EXPECT_OK(store->Close());
}

}  // namespace
}  // namespace lp::clitest
