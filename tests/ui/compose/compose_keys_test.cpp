// Compose's keys: routing order, field moves, completion keys, the sender
// picker and the attachment picker (listing, moves, the read off the loop).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/testsupport.h"
#include "ui/compose/compose_model.h"
#include "ui/model/keymap.h"
#include "support/status.h"

namespace lp::ui {
namespace {

// Drives a compose model through named keys and checks the focus, status line and attachments that
// result. A press goes through ComposeModel::Update with the key map and a close flag, and work
// that must not block comes back as a command whose message has to be fed to Update again. An esc
// is taken by the innermost open thing first, such as a suggestion list, picker, find bar or vim
// insert mode, before it can leave compose. The picker tests build real folders, links and a pipe
// in a temporary directory. An account made here with an empty From shows up under its User
// address.
config::AccountConfig account(std::string id, std::string from) {
  config::AccountConfig a;
  a.ID = id;
  a.Name = id + " name";
  a.User = id + "@x.org";
  a.From = std::move(from);
  return a;
}

// Update sets close through a reference and nothing here resets it, so a test has to check for
// false before the press that is expected to leave.
struct Keys {
  KeyMap km = defaultKeyMap();
  ComposeModel c;
  bool close = false;
  explicit Keys(std::vector<config::AccountConfig> accounts = {account("a", "")},
                std::vector<std::string> book = {}) {
    c = NewCompose(accounts, accounts.front(), std::move(book));
  }
  tui::Cmd press(const std::string& name) { return c.Update(tui::KeyFromName(name), km, close); }
  // Sends one key per byte, so the text must be plain ASCII.
  void type(const std::string& text) {
    for (char ch : text) press(std::string(1, ch));
  }
};

TEST(ComposeKeys, BusyAndEscape) {
  Keys k({account("a", "")}, {"Ann <ann@x.org>", "anna@x.org"});
  // While busy is set, esc must not leave compose.
  k.c.busy = true;
  k.press("esc");
  EXPECT_FALSE(k.close);
  k.c.busy = false;
  k.type("an");
  ASSERT_TRUE(k.c.suggestionsVisible());
  k.press("esc");
  EXPECT_FALSE(k.close);
  EXPECT_FALSE(k.c.suggestionsVisible());
  k.press("esc");
  EXPECT_TRUE(k.close);
}

TEST(ComposeKeys, FieldMovesWithOneAccount) {
  Keys k;
  struct Step {
    const char* key;
    int field;
  };
  // With one account there is no sender row to visit: up on To stays there, shift+tab wraps to the
  // body and tab wraps back to To. Once in the body, down belongs to the editor and no longer
  // changes the field.
  const Step steps[] = {{"up", fieldTo},       {"shift+tab", fieldBody}, {"tab", fieldTo},
                        {"down", fieldCC},     {"down", fieldBCC},       {"down", fieldSubject},
                        {"down", fieldBody},   {"down", fieldBody},      {"enter", fieldBody}};
  for (const auto& s : steps) {
    k.press(s.key);
    EXPECT_EQ(k.c.focusedField, s.field) << s.key;
  }
  // The body took the enter and the down as text and a cursor move.
  EXPECT_TRUE(k.c.bodyInput.Focused());
  EXPECT_EQ(k.c.bodyInput.Value().substr(0, 1), "\n");
  EXPECT_FALSE(k.c.toInput.Focused());
}

TEST(ComposeKeys, CompletionAcceptAndCycle) {
  Keys k({account("a", "")}, {"Ann <ann@x.org>", "anna@x.org", "bob@x.org"});
  k.type("an");
  ASSERT_EQ(k.c.suggestions.size(), 2u);
  // With two rows the cursor wraps both ways: ctrl+n goes 0 to 1, down goes 1 to 0 and up goes
  // back to 1.
  k.press("ctrl+n");
  EXPECT_EQ(k.c.suggestCursor, 1);
  k.press("down");
  EXPECT_EQ(k.c.suggestCursor, 0);
  k.press("up");
  EXPECT_EQ(k.c.suggestCursor, 1);
  // One tab does two things: it takes row 1 and moves on to CC.
  k.press("tab");
  EXPECT_EQ(k.c.toInput.Value(), "anna@x.org");
  EXPECT_EQ(k.c.focusedField, fieldCC);
  k.press("ctrl+n");  // no suggestions: goes to the field
  EXPECT_EQ(k.c.focusedField, fieldCC);
}

// A quoted display name holds a comma: editing the completed address and
// completing again must replace it whole, not splice it after "Smith, ".
TEST(ComposeKeys, CompletionAgainAfterEditingAQuotedName) {
  const std::string smith = "\"Smith, John\" <john@x.org>";
  Keys k({account("a", "")}, {smith});
  k.type("smi");
  k.press("tab");
  ASSERT_EQ(k.c.toInput.Value(), smith);
  k.press("shift+tab");
  k.press("end");
  // Removes the closing ">", which makes the text differ from the book entry and brings the
  // suggestion back.
  k.press("backspace");
  ASSERT_TRUE(k.c.suggestionsVisible());
  k.press("tab");
  EXPECT_EQ(k.c.toInput.Value(), smith);
  EXPECT_EQ(validateAddressList(k.c.toInput.Value()), "");
  k.press("shift+tab");
  k.press("end");
  // Now the field holds a complete address and a half-typed one, each with a comma inside quotes.
  // Only the part after the separating comma may be replaced, so the first address has to come
  // through unchanged.
  k.type(", \"Smith, J");
  k.press("tab");
  EXPECT_EQ(k.c.toInput.Value(), smith + ", " + smith);
}

TEST(ComposeKeys, SenderCyclingAndPicker) {
  Keys k({account("a", ""), account("b", "B <b@x.org>"), account("c", "")});
  EXPECT_EQ(k.c.focusedField, fieldFrom);
  // Starting on the last of three accounts shows the wrap: ctrl+u goes from 2 to 0.
  k.c.accountIndex = 2;
  k.press("ctrl+u");
  EXPECT_EQ(k.c.accountIndex, 0);
  EXPECT_EQ(k.c.statusMsg, "sender: a@x.org");
  k.press("enter");
  ASSERT_TRUE(k.c.senderPickerOpen);
  // Moves the picker from account 0 to 1; the enter below commits that row.
  k.press("j");
  k.press("x");  // other keys do nothing
  EXPECT_TRUE(k.c.senderPickerOpen);
  k.press("enter");
  EXPECT_FALSE(k.c.senderPickerOpen);
  EXPECT_EQ(k.c.accountIndex, 1);
  EXPECT_EQ(k.c.statusMsg, "sender: B <b@x.org>");
  // Space opens the picker too. Had it not, the next esc would reach compose itself and set close.
  k.press("space");
  k.press("esc");
  EXPECT_FALSE(k.c.senderPickerOpen);
  EXPECT_FALSE(k.close);
  EXPECT_EQ(k.c.accountIndex, 1);
}

TEST(ComposeKeys, RemoveAttachmentAndSendKeys) {
  Keys k;
  k.c.attachments = {{"one.txt", "", "1"}, {"two.txt", "", "2"}};
  // Removes the attachment added last, so one.txt stays.
  k.press("ctrl+r");
  ASSERT_EQ(k.c.attachments.size(), 1u);
  EXPECT_EQ(k.c.statusMsg, "removed: two.txt");
  k.press("ctrl+s");
  EXPECT_EQ(k.c.statusMsg, "TO is required");
  // With the body's find bar open only the send keys pass it.
  k.c.advanceField(-1);
  ASSERT_EQ(k.c.focusedField, fieldBody);
  // The find bar belongs to the editor, so the esc below closes the bar and leaves compose open.
  k.press("ctrl+f");
  ASSERT_TRUE(k.c.bodyInput.ed.SearchActive());
  k.press("esc");
  EXPECT_FALSE(k.close);
  EXPECT_FALSE(k.c.bodyInput.ed.SearchActive());
}

TEST(ComposeKeys, VimEscapeGoesToTheEditor) {
  Keys k;
  k.c.bodyInput.ed.SetInputMode(quill::InputVim);
  // Going back one field from To wraps to the body, and entering it starts vim in INSERT so that
  // typing works at once.
  k.c.advanceField(-1);
  EXPECT_EQ(k.c.bodyInput.Mode(), "INSERT");
  k.press("esc");
  EXPECT_FALSE(k.close);
  EXPECT_EQ(k.c.bodyInput.Mode(), "NORMAL");
  // The editor's ":q" asks to leave through CancelMsg.
  k.c.Update(quill::CancelMsg{}, k.km, k.close);
  EXPECT_TRUE(k.close);
}

// A folder with awkward names: two that differ in case alone, one that sorts before "..", a hidden
// one, and a pipe that is neither folder nor regular file. notes.txt has 1536 bytes so that its
// size shows as 1.5 KB.
struct PickerDir {
  lp::test::TempDir dir;
  std::string root;
  PickerDir() : root(dir.path()) {
    namespace fs = std::filesystem;
    fs::create_directory(root + "/Music");
    fs::create_directory(root + "/music");
    fs::create_directory(root + "/-old");
    fs::create_directory(root + "/empty");
    fs::create_directory(root + "/.config");
    std::ofstream(root + "/notes.txt") << std::string(1536, 'x');
    std::ofstream(root + "/Zeta.bin") << "z";
    ::mkfifo((root + "/pipe").c_str(), 0600);
  }
};

std::vector<std::string> names(const FilePicker& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.name);
  return out;
}

TEST(AttachPicker, ListingAndMoves) {
  PickerDir d;
  Keys k;
  k.c.openPicker(d.root);
  ASSERT_TRUE(k.c.picker.active);
  const auto listed = names(k.c.picker);
  // Seven visible entries plus ".."; the hidden .config is left out.
  ASSERT_EQ(listed.size(), 8u);
  // The parent row is sorted with the folders, not pinned to the top, and "-" comes before "." in
  // ASCII. Case is ignored among the files, which puts Zeta.bin after notes.txt and pipe.
  EXPECT_EQ(listed[0], "-old");
  EXPECT_EQ(listed[1], "..");
  EXPECT_EQ(listed[2], "empty");
  EXPECT_EQ(listed.back(), "Zeta.bin");
  // A letter jumps to a row starting with it; Music and music are both accepted, so their relative
  // order is left open.
  k.press("m");
  EXPECT_EQ(k.c.picker.entries[static_cast<size_t>(k.c.picker.cursor)].name.substr(0, 1) == "M" ||
                k.c.picker.entries[static_cast<size_t>(k.c.picker.cursor)].name.substr(0, 1) == "m",
            true);
  // The dot key shows or hides hidden entries and returns the cursor to the first row. It is
  // pressed again below so that row 2 is "empty" once more.
  k.press(".");
  EXPECT_EQ(k.c.picker.cursor, 0);
  EXPECT_EQ(k.c.picker.entries.size(), 9u);  // .config shows
  k.press(".");
  k.c.picker.cursor = 2;  // empty
  k.press("enter");
  EXPECT_EQ(names(k.c.picker), std::vector<std::string>{".."});
  k.press("enter");
  EXPECT_EQ(k.c.picker.currentDir, d.root);
  k.press("h");
  EXPECT_EQ(k.c.picker.currentDir, parentDir(d.root));
  k.c.openPicker("/");
  EXPECT_NE(names(k.c.picker).front(), "..");
  // The root has no parent row, so left closes the picker here instead of going up.
  k.press("left");
  EXPECT_FALSE(k.c.picker.active);
  // A folder that cannot be listed leaves the picker closed and puts the reason in the status
  // line.
  k.c.openPicker(d.root + "/missing");
  EXPECT_FALSE(k.c.picker.active);
  EXPECT_TRUE(k.c.statusMsg.starts_with("pick: ")) << k.c.statusMsg;
}

TEST(AttachPicker, LinksStandForWhatTheyPointTo) {
  namespace fs = std::filesystem;
  lp::test::TempDir d;
  fs::create_directory(d.path() + "/real");
  std::ofstream(d.path() + "/file.txt") << "12345";
  fs::create_directory_symlink(d.path() + "/real", d.path() + "/to-dir");
  fs::create_symlink(d.path() + "/file.txt", d.path() + "/to-file");
  // A link whose target is gone is still listed, but as neither folder nor regular file.
  fs::create_symlink(d.path() + "/gone", d.path() + "/dangling");
  auto rows = listDirEntries(d.path(), false);
  ASSERT_OK(rows);
  // Returns a copy of the row; a missing name records a failure and gives an empty entry, so the
  // remaining rows are still checked.
  auto find = [&](std::string_view name) {
    for (const auto& e : *rows)
      if (e.name == name) return e;
    ADD_FAILURE() << "no row " << name;
    return FileEntry{};
  };
  struct Want {
    std::string name;
    bool dir, regular;
    int64_t size;
  };
  // A size of -1 means that the row's size is not compared.
  for (const Want& w : std::vector<Want>{{"real", true, false, -1},
                                         {"to-dir", true, false, -1},
                                         {"file.txt", false, true, 5},
                                         {"to-file", false, true, 5},
                                         {"dangling", false, false, -1}}) {
    const FileEntry e = find(w.name);
    EXPECT_EQ(e.isDir, w.dir) << w.name;
    EXPECT_EQ(e.regular, w.regular) << w.name;
    if (w.size >= 0) {
      EXPECT_EQ(e.size, w.size) << w.name;
    }
  }
  // Folders, links to folders among them, sort before files.
  EXPECT_TRUE((*rows)[1].isDir && (*rows)[2].isDir);
}

TEST(AttachPicker, ReadsRegularFilesOffTheLoop) {
  PickerDir d;
  Keys k;
  k.c.openPicker(d.root);
  // Puts the cursor straight on the named row and presses enter. The returned command is empty
  // when the pick is refused.
  const auto pick = [&](const std::string& name) {
    for (size_t i = 0; i < k.c.picker.entries.size(); ++i)
      if (k.c.picker.entries[i].name == name) k.c.picker.cursor = static_cast<int>(i);
    return k.press("enter");
  };
  // A pipe would block the read for ever: refused before any read starts.
  EXPECT_FALSE(pick("pipe"));
  EXPECT_TRUE(k.c.isErr);
  EXPECT_TRUE(k.c.picker.active);
  auto cmd = pick("notes.txt");
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(k.c.attachments.empty());  // nothing read on the loop
  // Calling the command does the read; handing its message to Update adds the attachment and
  // closes the picker.
  k.c.Update(cmd(), k.km, k.close);
  ASSERT_EQ(k.c.attachments.size(), 1u);
  EXPECT_EQ(k.c.statusMsg, "attached: notes.txt (1.5 KB)");
  EXPECT_FALSE(k.c.picker.active);
  EXPECT_EQ(k.c.attachments[0].Path, d.root + "/notes.txt");

  // Too large: refused with the limit named.
  k.c.openPicker(d.root);
  // Changes the listed size, not the file: the check uses the entry, so one byte over the limit
  // can be tested with a one-byte file on disk.
  for (auto& e : k.c.picker.entries)
    if (e.name == "Zeta.bin") e.size = kMaxAttachmentBytes + 1;
  EXPECT_FALSE(pick("Zeta.bin"));
  EXPECT_NE(k.c.statusMsg.find("limited to 25.0 MB"), std::string::npos) << k.c.statusMsg;
  // A read answered after compose moved on is dropped.
  ComposeModel fresh = NewCompose({account("a", "")}, account("a", ""), {});
  // The new model has started no read, so a message numbered 1 matches nothing it waits for.
  fresh.Update(AttachmentReadMsg{1, "x", "/x", "data", ""}, k.km, k.close);
  EXPECT_TRUE(fresh.attachments.empty());
}

TEST(AttachPicker, SizesAndIcons) {
  // Below 1024 bytes the count is shown as it is; 1536 / 1024 gives 1.5. MB is the largest unit,
  // so 5 GiB becomes 5120.0 MB.
  EXPECT_EQ(humanSize(1023), "1023 B");
  EXPECT_EQ(humanSize(1536), "1.5 KB");
  EXPECT_EQ(humanSize(1048576), "1.0 MB");
  EXPECT_EQ(humanSize(5LL << 30), "5120.0 MB");
  // The extension is compared without regard to case. A name with a leading dot, such as .bashrc,
  // gets the same icon as one with no extension.
  EXPECT_EQ(fileIcon("report.PDF"), "\U0001F4C4 ");
  EXPECT_EQ(fileIcon("archive.tar.gz"), "\U0001F4E6 ");
  EXPECT_EQ(fileIcon("notes"), "\U0001F4CE ");
  EXPECT_EQ(fileIcon(".bashrc"), "\U0001F4CE ");
  EXPECT_EQ(fileIcon("dir.d/main.cpp"), "\U0001F4BB ");
}

}  // namespace
}  // namespace lp::ui
