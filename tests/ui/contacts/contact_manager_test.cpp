// The contact manager: marks that stay on their contacts, a form that says
// only what it stored and keeps values nobody changed, deletes, the
// seen-mail picker, the directory browser and vCard files written safely.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "model_support.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/contacts/contact_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/model/keymap.h"

namespace lp::ui {
namespace {

using test::Fixture;
using test::Plain;

// Drives the contact manager with keys against a real store and checks both what it shows and what
// was stored. Book holds the store's fixture and a manager; Key passes the manager through Update
// and puts the result back, while tests that leave the manager for compose or close it go through
// handleContactManager on the main model. The manager works from a list it has loaded, so contacts
// stored behind its back need a reload first. Import and export run through the file browser, and
// the later tests send a whole book out to a file and into a second, empty store.
struct Book {
  Fixture f;
  ContactManager cm;
  explicit Book(const std::vector<std::pair<std::string, std::string>>& people = {}) {
    for (const auto& [addr, name] : people) EXPECT_OK(f.store->AddContactWithMetadata(addr, name, "manual", {}));
    // Built after the contacts are stored, so its first listing already has them.
    cm = NewContactManager(f.store);
  }
  ContactUpdate Key(const std::string& name) {
    // The manager is moved into Update and is not usable until the next line puts the returned one
    // back.
    ContactUpdate r = Update(tui::KeyFromName(name), std::move(cm), defaultKeyMap());
    cm = r.manager;
    return r;
  }
  void Type(const std::string& text) {
    // One key per byte, so the text has to be ASCII.
    for (char c : text) Key(std::string(1, c));
  }
  std::string Screen(int w = 70, int h = 30) { return Plain(View(cm, w, h, f.m.styles)); }
  std::vector<std::string> Addrs() {
    std::vector<std::string> out;
    auto contacts = f.store->ListContacts();
    EXPECT_OK(contacts);
    // A failed read has been recorded as a test failure above; the empty fallback just keeps the
    // loop from touching a missing value.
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
  // Al sorts ahead of Bob, which pushes Cy from index 1 to index 2. A mark kept by position would
  // now sit on Bob.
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
  // Deleting asks first and names the marked contact, not the one under the cursor; y confirms.
  b.Key("d");
  EXPECT_NE(b.Screen().find("Delete \"cy@example.test\" from your contacts?"), std::string::npos) << b.Screen();
  b.Key("y");
  EXPECT_EQ(b.cm.statusMsg, "deleted 1 contact(s)");
  // Bob survives, which shows that the delete used the mark.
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
  // An address of spaces only counts as missing and is refused before the store is asked.
  b.Type("   ");
  b.Key("enter");
  EXPECT_EQ(b.cm.statusMsg, "address is required");
  EXPECT_TRUE(b.cm.isErr);
  // Replaces the spaces. This text gets past the empty check, so the refusal now carries the "save
  // failed" prefix.
  b.cm.inputs[cfEmail].SetValue("not an address");
  b.Key("enter");
  EXPECT_EQ(b.cm.mode, cmModeAdd) << "the form stays open";
  EXPECT_EQ(b.cm.statusMsg, "save failed: no e-mail address in \"not an address\"");
  EXPECT_TRUE(b.Addrs().empty());
  // Focus is on Email. One step short of a full circle ends on the field before it, which is Name,
  // so this also covers the wrap at the end.
  for (int i = 0; i < cfCount - 1; ++i) b.Key("tab");
  EXPECT_EQ(b.cm.formFocus, cfName) << "from Note back to Name";
}

TEST(ContactManager, EditKeepsStoredValuesTheUserLeftAlone) {
  Book b;
  // 318 bytes with a line break and a tab, neither of which a single-line input can show as it is.
  std::string note = "line one\nline two\t" + std::string(300, 'x');
  ASSERT_OK(b.f.store->AddContactWithMetadata("ann@example.test", "Ann", "manual",
                                                 {"", "Org\nSecond line", "", note}));
  // The contact was stored after the manager was built, so the list must be read again before e
  // can edit it.
  reload(b.cm);
  b.Key("e");
  ASSERT_EQ(b.cm.mode, cmModeEdit);
  EXPECT_EQ(b.cm.inputs[cfNote].Value().find('\n'), std::string::npos) << "one line on screen";
  // Equal length means that each line break was swapped for a single byte and that nothing was cut
  // off.
  EXPECT_EQ(b.cm.inputs[cfNote].Value().size(), note.size()) << "but the whole of it";
  // Two steps, from Name over Email to Phone.
  b.Key("tab");
  b.Key("tab");
  b.Type("555");
  b.Key("enter");
  EXPECT_EQ(b.cm.statusMsg, "updated ann@example.test");
  auto stored = (*b.f.store->ListContacts())[0];
  EXPECT_EQ(stored.Phone, "555");
  // Only Phone was typed into. Writing back the flattened text on screen would have lost the line
  // break and the tab for good.
  EXPECT_EQ(stored.Note, note);
  EXPECT_EQ(stored.Organization, "Org\nSecond line");
}

TEST(ContactManager, ComposeHandsTheTargetsToANewMessage) {
  // Bob has no name, so the recipient list below shows his bare address.
  Book b({{"ann@example.test", "Ann"}, {"bob@example.test", ""}});
  b.f.m.overlay = Overlay::kContacts;
  // From here on the state to look at is the model's manager, not b.cm.
  b.f.m.contactManager = b.cm;
  // The first space marks Ann and moves on to Bob, so the second marks him; if the cursor stayed,
  // it would take Ann's mark off again.
  for (const char* k : {" ", " "}) (void)handleContactManager(b.f.m, tui::KeyFromName(k));
  (void)handleContactManager(b.f.m, tui::KeyFromName("c"));
  EXPECT_EQ(b.f.m.overlay, Overlay::kCompose);
  EXPECT_EQ(b.f.m.compose->toInput.Value(), "Ann <ann@example.test>, bob@example.test");
  // The marks are used up, so the next visit to the manager starts without them.
  EXPECT_TRUE(b.f.m.contactManager->marked.empty());

  Book empty;
  empty.Key("c");
  EXPECT_EQ(empty.cm.statusMsg, "no contacts to compose");
  empty.f.m.overlay = Overlay::kContacts;
  empty.f.m.contactManager = empty.cm;
  // The command is only checked for being there and is not run.
  tui::Cmd reloadBook = handleContactManager(empty.f.m, tui::KeyFromName("esc"));
  EXPECT_EQ(empty.f.m.overlay, Overlay::kNone);
  EXPECT_TRUE(reloadBook) << "closing reloads the address book";
}

// Contacts reach To/Cc completion when the manager closes, next to the
// addresses of cached mail, each address once; a name with a comma is
// quoted, so the completed recipient passes the compose screen's check.
TEST(ContactManager, ContactsReachCompletionOnceAndQuoted) {
  Book b(std::vector<std::pair<std::string, std::string>>{{"john@example.test", "Smith, John"}});
  const int64_t account = test::AddAccount(*b.f.store, "acct", "Work", {"INBOX"});
  const int64_t inbox = b.f.store->ListMailboxes(account)->front().ID;
  uint32_t uid = 1;
  // The same sender three times, differing only in quotes and in the case of the address; this
  // must end up as one entry.
  for (const char* from : {"Mary Smith <marysmith@example.com>", "\"Mary Smith\" <marysmith@example.com>",
                           "Mary Smith <MarySmith@example.com>"})
    test::AddMessage(*b.f.store, inbox, uid++, "hello", from, true);
  b.f.m.overlay = Overlay::kContacts;
  b.f.m.contactManager = b.cm;
  // Drain runs the command that closing returns; without it the address book would not have been
  // loaded yet.
  b.f.Drain(handleContactManager(b.f.m, tui::KeyFromName("esc")));
  // The saved contact leads, and Mary appears once, in the spelling of her first message.
  EXPECT_EQ(b.f.m.drafting->addressBook,
            (std::vector<std::string>{"\"Smith, John\" <john@example.test>", "me@example.test",
                                      "Mary Smith <marysmith@example.com>"}));

  (void)openCompose(b.f.m, "compose", nullptr);
  ComposeModel& c = *b.f.m.compose;
  c.focusedField = fieldTo;
  c.toInput.SetValue("smith");
  // Called directly, since the text was set and not typed through keys.
  c.refreshSuggestions(c.toInput.Value(), "");
  // "smith" finds both people regardless of case, and the address without it stays out.
  EXPECT_EQ(c.suggestions,
            (std::vector<std::string>{"\"Smith, John\" <john@example.test>", "Mary Smith <marysmith@example.com>"}));
  c.acceptSuggestion();
  EXPECT_EQ(c.toInput.Value(), "\"Smith, John\" <john@example.test>");
  // An empty string means no complaint. Without the quotes the comma would split the name, leaving
  // "Smith" as a recipient with no address.
  EXPECT_EQ(validateAddressList(c.toInput.Value()), "");

  // Composing from the manager quotes the same way.
  b.f.m.overlay = Overlay::kContacts;
  // A new manager without marks: c then takes the contact under the cursor.
  b.f.m.contactManager = NewContactManager(b.f.store);
  (void)handleContactManager(b.f.m, tui::KeyFromName("c"));
  EXPECT_EQ(b.f.m.compose->toInput.Value(), "\"Smith, John\" <john@example.test>");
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
  // A lower bound, because the picker may list more addresses than the three senders.
  ASSERT_GE(b.cm.seen.size(), 3u);
  b.Type("cid");  // no command letters: typed into the filter
  ASSERT_EQ(filteredSeen(b.cm).size(), 1u);
  b.Key(" ");
  // Set in one go in place of "cid". Cid is now hidden, but the mark must stay.
  b.cm.filter.SetValue("BEA ");  // trimmed, any case

  ASSERT_EQ(filteredSeen(b.cm).size(), 1u);
  b.Key(" ");  // Bea
  // The count includes Cid, although the filter shows only Bea.
  EXPECT_EQ(b.cm.statusMsg, "2 selected");
  b.Key("enter");
  EXPECT_EQ(b.cm.mode, cmModeList);
  EXPECT_EQ(b.cm.statusMsg, "added 2 contact(s)");
  // Both were added, the hidden one too, and they are listed in order of address although Cid was
  // marked first.
  EXPECT_EQ(b.Addrs(), (std::vector<std::string>{"bea@example.test", "cid@example.test"}));
  // Contacts picked from seen mail are stored with the same source as typed ones.
  EXPECT_EQ((*b.f.store->ListContacts())[0].Source, "manual");

  b.Key("f");
  b.Type("nobody");
  EXPECT_NE(b.Screen().find("No matching addresses."), std::string::npos);
  // With no row to take and no mark left from the first visit, enter reports zero.
  b.Key("enter");
  EXPECT_EQ(b.cm.statusMsg, "added 0 contact(s)");
}

TEST(ContactManager, BrowserRowsAndAnExportThatReplacesALink) {
  Book b({{"ann@example.test", "Ann"}, {"bob@example.test", ""}});
  const std::string dir = b.f.dir.path() + "/files";
  // Zed starts with a capital to show how names are sorted, .hidden must not be listed, and the
  // link to Zed must count as a directory.
  ASSERT_OK(EnsureDir(dir + "/Zed", 0700));
  ASSERT_OK(EnsureDir(dir + "/.hidden", 0700));
  ASSERT_OK(WriteFileAtomic(dir + "/apple.txt", "x"));
  ASSERT_EQ(::symlink((dir + "/Zed").c_str(), (dir + "/linked").c_str()), 0);
  // An earlier export that is a link to somewhere else: replaced, not followed.
  ASSERT_OK(WriteFileAtomic(b.f.dir.path() + "/victim", "keep me"));
  ASSERT_EQ(::symlink((b.f.dir.path() + "/victim").c_str(), (dir + "/contacts.vcf").c_str()), 0);

  b.cm.mode = cmModeFilePicker;
  // Has to be set before the listing is read, because it decides whether the row for choosing this
  // folder is there.
  b.cm.importing = false;
  openContactFilePicker(b.cm, dir);
  std::vector<std::pair<std::string, bool>> rows;
  for (const auto& e : b.cm.files.entries) rows.emplace_back(e.name, e.isDir);
  // The export row and the parent come first, then directories, then files. Case is ignored within
  // each group: byte order would put "Zed" ahead of "linked".
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{kSelectThisFolder, false},
                                                              {"..", true},
                                                              {"linked", true},
                                                              {"Zed", true},
                                                              {"apple.txt", false},
                                                              {"contacts.vcf", false}}));
  // A letter jumps to the entry that starts with it in either case: z lands on Zed, row 3.
  b.Key("z");
  EXPECT_EQ(b.cm.files.cursor, 3);
  // Row 0 is the export row, so enter writes into the folder on show.
  b.cm.files.cursor = 0;
  b.Key("enter");
  EXPECT_EQ(b.cm.mode, cmModeList);
  EXPECT_EQ(b.cm.statusMsg, "exported 2 contacts to " + dir + "/contacts.vcf");
  auto victim = ReadFile(b.f.dir.path() + "/victim");
  ASSERT_OK(victim);
  EXPECT_EQ(*victim, "keep me");
  struct stat st {};
  // lstat does not follow links, so this fails if the old link is still there.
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
                         [](const FileEntry& e) { return e.name == "contacts.vcf"; });
  ASSERT_NE(at, other.cm.files.entries.end());
  // The browser works with a row number, so the iterator is turned into its distance from the
  // start.
  other.cm.files.cursor = static_cast<int>(at - other.cm.files.entries.begin());
  other.Key("enter");
  EXPECT_EQ(other.cm.statusMsg, "imported 2 contacts");
  EXPECT_EQ(other.Addrs(), b.Addrs());

  // A folder that cannot be read keeps the listing; "/" has no parent row.
  openContactFilePicker(other.cm, dir + "/missing");
  EXPECT_TRUE(other.cm.statusMsg.starts_with("pick: ")) << other.cm.statusMsg;
  // The failed open leaves the last readable directory in place.
  EXPECT_EQ(other.cm.files.currentDir, dir);
  openContactFilePicker(other.cm, "/");
  EXPECT_TRUE(other.cm.files.entries.empty() || other.cm.files.entries.front().name != "..");
  // Going to the parent from the root stays at the root.
  other.Key("left");
  EXPECT_EQ(other.cm.files.currentDir, "/");
}

// Imports `dir`/`name` through the manager's file browser.
void ImportThroughBrowser(Book& b, const std::string& dir, const std::string& name) {
  b.cm.mode = cmModeFilePicker;
  b.cm.importing = true;
  openContactFilePicker(b.cm, dir);
  auto at = std::find_if(b.cm.files.entries.begin(), b.cm.files.entries.end(),
                         [&](const FileEntry& e) { return e.name == name; });
  // Leaves only this helper when the file is not listed; the caller's check of the status then
  // fails too.
  ASSERT_NE(at, b.cm.files.entries.end()) << name;
  b.cm.files.cursor = static_cast<int>(at - b.cm.files.entries.begin());
  b.Key("enter");
}

// Exports the book into `dir` through the browser's "this folder" row.
void ExportThroughBrowser(Book& b, const std::string& dir) {
  b.cm.mode = cmModeFilePicker;
  b.cm.importing = false;
  openContactFilePicker(b.cm, dir);
  // The row for this folder is the first one when exporting.
  b.cm.files.cursor = 0;
  b.Key("enter");
}

// What a contact holds, without the store's id and time.
using Held = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
std::vector<Held> HeldBy(Book& b) {
  std::vector<Held> out;
  auto contacts = b.f.store->ListContacts();
  EXPECT_OK(contacts);
  for (const auto& c : contacts.value_or(std::vector<db::Contact>{}))
    out.emplace_back(c.Addr, c.DisplayName, c.Phone, c.Organization, c.Title, c.Note);
  // Sorted so that two books compare equal whatever order their stores list contacts in.
  std::sort(out.begin(), out.end());
  return out;
}

// Exports the book and imports the file into an empty one: the same
// contacts, field by field.
void ExpectExportReadsBack(Book& b, int count) {
  // The export lies in this book's temporary directory, so `b` has to live until the import below
  // is done.
  const std::string dir = b.f.dir.path() + "/out";
  ASSERT_OK(EnsureDir(dir, 0700));
  ExportThroughBrowser(b, dir);
  EXPECT_EQ(b.cm.statusMsg, "exported " + std::to_string(count) + " contacts to " + dir + "/contacts.vcf");
  // An empty store of its own: every contact found in it afterwards must have come from the file.
  Book again;
  ImportThroughBrowser(again, dir, "contacts.vcf");
  EXPECT_EQ(again.cm.statusMsg, "imported " + std::to_string(count) + " contacts");
  EXPECT_EQ(HeldBy(again), HeldBy(b));
}

TEST(ContactManager, RealWorldCardsRoundTripThroughTheFiles) {
  // 3.0 and 4.0 cards, CRLF and LF lines, folds by space and by tab (one
  // inside a two-byte character), escapes, a TEL URI, a card with only N,
  // one whose FN is its address, and a card with two addresses.
  Book b;
  ImportThroughBrowser(b, LP_CONTACTS_TESTDATA, "real_world.vcf");
  // Counts contacts, not cards: the card with two addresses becomes two contacts.
  EXPECT_EQ(b.cm.statusMsg, "imported 5 contacts");
  const std::string jm = "Dr. J\u00fcrgen M\u00fcller", org = "Acme Widgets, Inc., Research";
  const std::string note =
      "Met at the K\u00f6ln fair\nPrefers e-mail over calls, mornings only. Likes long notes that wrap across "
      "several physical lines in the file and keep going after a tab fold: \u00fc\u00e4h.";
  // Listed by address, as HeldBy sorts. The two Müller entries differ in nothing but the address,
  // the phone numbers carry no URI scheme, and the card whose name is its own address ends up with
  // an empty name.
  const std::vector<Held> want{
      {"ana.perez@ejemplo.example", "Ana Luc\u00eda P\u00e9rez", "+34-600-123-456", "Ejemplo S.L.", "", ""},
      {"jm@home.example", jm, "+49 170 1234567", org, "Head of R&D", note},
      {"juergen.mueller@acme.example", jm, "+49 170 1234567", org, "Head of R&D", note},
      {"nameless@example.test", "", "", "", "", ""},
      {"wei.ng@example.test", "Wei Ng", "", "", "", ""},
  };
  EXPECT_EQ(HeldBy(b), want);
  ExpectExportReadsBack(b, 5);
}

TEST(ContactManager, TenThousandCardsRoundTrip) {
  Book b;
  const std::string dir = b.f.dir.path() + "/in";
  ASSERT_OK(EnsureDir(dir, 0700));
  std::string vcf;
  // Versions alternate, and every address is unique, so no two cards can merge. Every third card
  // has a note with an escaped line break and a two-byte character, 3334 notes in all, which makes
  // folding and escaping part of the round trip.
  for (int i = 0; i < 10000; ++i) {
    vcf += "BEGIN:VCARD\r\nVERSION:" + std::string(i % 2 ? "4.0" : "3.0") + "\r\n";
    vcf += "FN:Pers\u00f6n " + std::to_string(i) + "\r\n";
    vcf += "EMAIL:p" + std::to_string(i) + "@example.test\r\n";
    // Long enough to be folded when written back.
    if (i % 3 == 0) vcf += "NOTE:" + std::string(100, 'n') + "\\n\u00e9" + std::to_string(i) + "\r\n";
    vcf += "END:VCARD\r\n";
  }
  ASSERT_OK(WriteFileAtomic(dir + "/big.vcf", vcf));
  ImportThroughBrowser(b, dir, "big.vcf");
  EXPECT_EQ(b.cm.statusMsg, "imported 10000 contacts");
  // Checks the store itself, not just the number in the message, before the slower trip back.
  ASSERT_EQ(HeldBy(b).size(), 10000u);
  ExpectExportReadsBack(b, 10000);
}

}  // namespace
}  // namespace lp::ui
