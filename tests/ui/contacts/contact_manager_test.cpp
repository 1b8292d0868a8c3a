// The contact manager: marks that stay on their contacts, a form that says
// only what it stored and keeps values nobody changed, deletes, the
// seen-mail picker, the directory browser and vCard files written safely.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/contacts/contact_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/model/keymap.h"

namespace lp::ui {
namespace {

using test::Fixture;
using test::Plain;

struct Book {
  Fixture f;
  ContactManager cm;
  explicit Book(const std::vector<std::pair<std::string, std::string>>& people = {}) {
    for (const auto& [addr, name] : people) EXPECT_TRUE(f.store->AddContactWithMetadata(addr, name, "manual", {}));
    cm = NewContactManager(f.store);
  }
  ContactUpdate Key(const std::string& name) {
    ContactUpdate r = Update(tui::KeyFromName(name), std::move(cm), defaultKeyMap());
    cm = r.manager;
    return r;
  }
  void Type(const std::string& text) {
    for (char c : text) Key(std::string(1, c));
  }
  std::string Screen(int w = 70, int h = 30) { return Plain(View(cm, w, h, f.m.styles)); }
  std::vector<std::string> Addrs() {
    std::vector<std::string> out;
    auto contacts = f.store->ListContacts();
    EXPECT_TRUE(contacts);
    for (const auto& c : contacts.value_or(std::vector<db::Contact>{})) out.push_back(c.Addr);
    return out;
  }
};

TEST(ContactManager, MarksStayOnTheirContactsWhenTheListReorders) {
  Book b({{"bob@example.test", "Bob"}, {"cy@example.test", "Cy"}});
  b.Key("down");
  b.Key(" ");  // marks Cy, the cursor stays on the last row
  EXPECT_EQ(b.cm.statusMsg, "1 selected");
  // A new contact sorts in front of the marked one.
  b.Key("n");
  b.Type("Al");
  b.Key("tab");
  b.Type("al@example.test");
  b.Key("enter");
  ASSERT_EQ(b.cm.mode, cmModeList);
  EXPECT_EQ(b.cm.statusMsg, "added al@example.test");
  ASSERT_EQ(b.cm.contacts.size(), 3u);
  auto targets = targetContacts(b.cm);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].Addr, "cy@example.test") << "the mark follows Cy, not position 1";
  b.Key("d");
  EXPECT_NE(b.Screen().find("Delete \"cy@example.test\" from your contacts?"), std::string::npos) << b.Screen();
  b.Key("y");
  EXPECT_EQ(b.cm.statusMsg, "deleted 1 contact(s)");
  EXPECT_EQ(b.Addrs(), (std::vector<std::string>{"al@example.test", "bob@example.test"}));
}

TEST(ContactManager, FormSavesOnlyWhatTheStoreKeeps) {
  Book b;
  EXPECT_NE(b.Screen().find("No contacts."), std::string::npos);
  b.Key("n");
  b.Type("jk");  // letters that move elsewhere type here
  EXPECT_EQ(b.cm.inputs[cfName].Value(), "jk");
  EXPECT_EQ(b.cm.formFocus, cfName);
  b.Key("up");  // every movement goes forward
  EXPECT_EQ(b.cm.formFocus, cfEmail);
  b.Type("   ");
  b.Key("enter");
  EXPECT_EQ(b.cm.statusMsg, "address is required");
  EXPECT_TRUE(b.cm.isErr);
  b.cm.inputs[cfEmail].SetValue("not an address");
  b.Key("enter");
  EXPECT_EQ(b.cm.mode, cmModeAdd) << "the form stays open";
  EXPECT_EQ(b.cm.statusMsg, "save failed: no e-mail address in \"not an address\"");
  EXPECT_TRUE(b.Addrs().empty());
  for (int i = 0; i < cfCount - 1; ++i) b.Key("tab");
  EXPECT_EQ(b.cm.formFocus, cfName) << "from Note back to Name";
}

TEST(ContactManager, EditKeepsStoredValuesTheUserLeftAlone) {
  Book b;
  std::string note = "line one\nline two\t" + std::string(300, 'x');
  ASSERT_TRUE(b.f.store->AddContactWithMetadata("ann@example.test", "Ann", "manual",
                                                 {"", "Org\nSecond line", "", note}));
  reload(b.cm);
  b.Key("e");
  ASSERT_EQ(b.cm.mode, cmModeEdit);
  EXPECT_EQ(b.cm.inputs[cfNote].Value().find('\n'), std::string::npos) << "one line on screen";
  EXPECT_EQ(b.cm.inputs[cfNote].Value().size(), note.size()) << "but the whole of it";
  b.Key("tab");
  b.Key("tab");
  b.Type("555");
  b.Key("enter");
  EXPECT_EQ(b.cm.statusMsg, "updated ann@example.test");
  auto stored = (*b.f.store->ListContacts())[0];
  EXPECT_EQ(stored.Phone, "555");
  EXPECT_EQ(stored.Note, note);
  EXPECT_EQ(stored.Organization, "Org\nSecond line");
}

TEST(ContactManager, ComposeHandsTheTargetsToANewMessage) {
  Book b({{"ann@example.test", "Ann"}, {"bob@example.test", ""}});
  b.f.m.overlay = overlayContacts;
  b.f.m.contactManager = b.cm;
  for (const char* k : {" ", " "}) (void)handleContactManager(b.f.m, tui::KeyFromName(k));
  (void)handleContactManager(b.f.m, tui::KeyFromName("c"));
  EXPECT_EQ(b.f.m.overlay, overlayCompose);
  EXPECT_EQ(b.f.m.compose.toInput.Value(), "Ann <ann@example.test>, bob@example.test");
  EXPECT_TRUE(b.f.m.contactManager.marked.empty());

  Book empty;
  empty.Key("c");
  EXPECT_EQ(empty.cm.statusMsg, "no contacts to compose");
  empty.f.m.overlay = overlayContacts;
  empty.f.m.contactManager = empty.cm;
  tui::Cmd reloadBook = handleContactManager(empty.f.m, tui::KeyFromName("esc"));
  EXPECT_EQ(empty.f.m.overlay, overlayNone);
  EXPECT_TRUE(reloadBook) << "closing reloads the address book";
}

TEST(ContactManager, PickerMarksSurviveTheFilter) {
  Book b;
  int64_t acct = test::AddAccount(*b.f.store, "acct-1", "Home", {"INBOX"});
  int64_t inbox = (*b.f.store->ListMailboxes(acct))[0].ID;
  test::AddMessage(*b.f.store, inbox, 1, "a", "Ann <ann@example.test>");
  test::AddMessage(*b.f.store, inbox, 2, "b", "Bea <bea@example.test>");
  test::AddMessage(*b.f.store, inbox, 3, "c", "Cid <cid@example.test>");
  b.Key("f");
  ASSERT_EQ(b.cm.mode, cmModePicker);
  ASSERT_GE(b.cm.seen.size(), 3u);
  b.Type("cid");  // no command letters: typed into the filter
  ASSERT_EQ(filteredSeen(b.cm).size(), 1u);
  b.Key(" ");
  b.cm.filter.SetValue("BEA ");  // trimmed, any case

  ASSERT_EQ(filteredSeen(b.cm).size(), 1u);
  b.Key(" ");  // Bea
  EXPECT_EQ(b.cm.statusMsg, "2 selected");
  b.Key("enter");
  EXPECT_EQ(b.cm.mode, cmModeList);
  EXPECT_EQ(b.cm.statusMsg, "added 2 contact(s)");
  EXPECT_EQ(b.Addrs(), (std::vector<std::string>{"bea@example.test", "cid@example.test"}));
  EXPECT_EQ((*b.f.store->ListContacts())[0].Source, "manual");

  b.Key("f");
  b.Type("nobody");
  EXPECT_NE(b.Screen().find("No matching addresses."), std::string::npos);
  b.Key("enter");
  EXPECT_EQ(b.cm.statusMsg, "added 0 contact(s)");
}

TEST(ContactManager, BrowserRowsAndAnExportThatReplacesALink) {
  Book b({{"ann@example.test", "Ann"}, {"bob@example.test", ""}});
  const std::string dir = b.f.dir.path() + "/files";
  ASSERT_TRUE(EnsureDir(dir + "/Zed", 0700));
  ASSERT_TRUE(EnsureDir(dir + "/.hidden", 0700));
  ASSERT_TRUE(WriteFileAtomic(dir + "/apple.txt", "x"));
  ASSERT_EQ(::symlink((dir + "/Zed").c_str(), (dir + "/linked").c_str()), 0);
  // An earlier export that is a link to somewhere else: replaced, not followed.
  ASSERT_TRUE(WriteFileAtomic(b.f.dir.path() + "/victim", "keep me"));
  ASSERT_EQ(::symlink((b.f.dir.path() + "/victim").c_str(), (dir + "/contacts.vcf").c_str()), 0);

  b.cm.mode = cmModeFilePicker;
  b.cm.importing = false;
  openContactFilePicker(b.cm, dir);
  std::vector<std::pair<std::string, bool>> rows;
  for (const auto& e : b.cm.files.entries) rows.emplace_back(e.name, e.isDir);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{kSelectThisFolder, false},
                                                              {"..", true},
                                                              {"linked", true},
                                                              {"Zed", true},
                                                              {"apple.txt", false},
                                                              {"contacts.vcf", false}}));
  b.Key("z");
  EXPECT_EQ(b.cm.files.cursor, 3);
  b.cm.files.cursor = 0;
  b.Key("enter");
  EXPECT_EQ(b.cm.mode, cmModeList);
  EXPECT_EQ(b.cm.statusMsg, "exported 2 contacts to " + dir + "/contacts.vcf");
  auto victim = ReadFile(b.f.dir.path() + "/victim");
  ASSERT_TRUE(victim);
  EXPECT_EQ(*victim, "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/contacts.vcf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The export reads back into an empty book.
  Book other;
  other.cm.mode = cmModeFilePicker;
  other.cm.importing = true;
  openContactFilePicker(other.cm, dir);
  EXPECT_EQ(other.cm.files.entries.front().name, "..") << "no export row when importing";
  auto at = std::find_if(other.cm.files.entries.begin(), other.cm.files.entries.end(),
                         [](const fileEntry& e) { return e.name == "contacts.vcf"; });
  ASSERT_NE(at, other.cm.files.entries.end());
  other.cm.files.cursor = static_cast<int>(at - other.cm.files.entries.begin());
  other.Key("enter");
  EXPECT_EQ(other.cm.statusMsg, "imported 2 contacts");
  EXPECT_EQ(other.Addrs(), b.Addrs());

  // A folder that cannot be read keeps the listing; "/" has no parent row.
  openContactFilePicker(other.cm, dir + "/missing");
  EXPECT_TRUE(other.cm.statusMsg.starts_with("pick: ")) << other.cm.statusMsg;
  EXPECT_EQ(other.cm.files.currentDir, dir);
  openContactFilePicker(other.cm, "/");
  EXPECT_TRUE(other.cm.files.entries.empty() || other.cm.files.entries.front().name != "..");
  other.Key("left");
  EXPECT_EQ(other.cm.files.currentDir, "/");
}

}  // namespace
}  // namespace lp::ui
