// End to end under tmux against the loopback Dovecot, checked from a second
// IMAP connection: a read change and a star reach the server, an archive
// taken back with ctrl+z inside its undo window stays in the inbox, an
// archive and a move chosen in the picker reach their folders once the
// window is over, and a delete still runs when the program quits inside its
// window. Folders are created, renamed and deleted on the server with their
// children from the accounts pane.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;
using lp::imap::test::SimpleMessage;
using lp::test::TmuxPane;

lp::Context Ctx() { return lp::Context::Background().WithTimeout(30s); }

const char* const kSubjects[] = {"Alpha note", "Bravo note", "Charlie note", "Delta note"};

// The subject on the cursor row ("→ "), or "".
std::string cursorSubject(const std::string& screen) {
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("→ ") == std::string::npos) continue;
    for (const char* s : kSubjects) {
      if (line.find(s) != std::string::npos) return s;
    }
  }
  return "";
}

struct Server {
  lp::imap::Client c;
  explicit Server(const lp::config::AccountConfig& a) : c(a) {}
  std::vector<lp::imap::ServerMessage> in(const std::string& mailbox) {
    std::vector<lp::imap::ServerMessage> out;
    uint32_t validity = 0;
    EXPECT_OK(c.ServerState(Ctx(), mailbox, out, validity));
    return out;
  }
  // Polls the server until pred holds for the folder (60 s at most: an
  // undo window and a commit on a loaded machine).
  bool waitFor(const std::string& mailbox, const std::function<bool(const std::vector<lp::imap::ServerMessage>&)>& pred) {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(in(mailbox))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

std::string describe(const std::vector<lp::imap::ServerMessage>& msgs) {
  std::string out;
  for (const auto& m : msgs) {
    out += std::to_string(m.UID) + ":";
    for (const auto& f : m.Flags) out += f + " ";
    out += "\n";
  }
  return out;
}

// The message appended as the i-th (UIDs 1 to 4 of a fresh inbox).
uint32_t uidOf(const std::string& subject) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (subject == kSubjects[i]) return i + 1;
  }
  return 0;
}

bool has(const std::vector<lp::imap::ServerMessage>& msgs, uint32_t uid, bool (*test)(const lp::imap::ServerMessage&)) {
  for (const auto& m : msgs) {
    if (m.UID == uid) return test(m);
  }
  return false;
}

TEST(ListTmuxIT, ReadStarArchiveUndoMoveAndDeleteAtQuit) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("liste2e");
  Server server(acct);
  ASSERT_OK(server.c.Connect(Ctx()));
  ASSERT_OK(server.c.CreateMailbox(Ctx(), "Projects"));
  for (const char* s : kSubjects) ASSERT_OK(server.c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage(s), {}, {}));

  lp::test::TempDir dir;
  const std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY, lp::imap::test::LoopbackAccountToml(acct, "acct-e2e", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 160, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor([](const std::string& s) {
    for (const char* x : kSubjects) {
      if (s.find(x) == std::string::npos) return false;
    }
    return true;
  })) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("Projects")) << pane.Capture();
  pane.Keys({"Tab"});
  // The subject under the cursor once the list shows one other than
  // `left` (the row a key just moved the cursor off: the frame showing the
  // move can come after the server has the change).
  auto current = [&](const std::string& left = "") {
    std::string c;
    EXPECT_TRUE(pane.WaitFor([&](const std::string& s) {
      c = cursorSubject(s);
      return !c.empty() && c != left;
    })) << pane.Capture();
    return c;
  };
  auto lacks = [](uint32_t uid) {
    return [uid](const std::vector<lp::imap::ServerMessage>& msgs) {
      return !has(msgs, uid, [](const lp::imap::ServerMessage&) { return true; });
    };
  };

  // Read and star reach the server.
  const std::string read = current();
  pane.Keys({"x"});
  EXPECT_TRUE(server.waitFor("INBOX", [&](const auto& msgs) {
    return has(msgs, uidOf(read), [](const lp::imap::ServerMessage& m) { return m.Seen; });
  })) << describe(server.in("INBOX")) << pane.Capture();
  const std::string starred = current(read);
  pane.Keys({"*"});
  EXPECT_TRUE(server.waitFor("INBOX", [&](const auto& msgs) {
    return has(msgs, uidOf(starred), [](const lp::imap::ServerMessage& m) { return m.Flagged; });
  })) << describe(server.in("INBOX")) << pane.Capture();

  // An archive taken back inside its window leaves the server alone.
  const std::string kept = current();
  pane.Keys({"a"});
  ASSERT_TRUE(pane.WaitForText("archived · ctrl+z undo")) << pane.Capture();
  pane.Keys({"C-z"});
  ASSERT_TRUE(pane.WaitForText("restored 1")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText(kept)) << pane.Capture();

  // Archived once the window is over.
  const std::string archived = current();
  pane.Keys({"a"});
  EXPECT_TRUE(server.waitFor("Archive", [](const auto& msgs) { return msgs.size() == 1; })) << pane.Capture();
  EXPECT_TRUE(server.waitFor("INBOX", lacks(uidOf(archived)))) << describe(server.in("INBOX"));
  EXPECT_EQ(server.in("INBOX").size(), 3u) << "the archive taken back stayed";

  // A move chosen in the picker.
  const std::string moved = current(archived);
  ASSERT_NE(moved, archived);
  pane.Keys({"m"});
  ASSERT_TRUE(pane.WaitForText("Projects")) << pane.Capture();
  pane.Keys({"p"});
  pane.Keys({"Enter"});
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("moved to Projects · ctrl+z undo")) << pane.Capture();
  EXPECT_TRUE(server.waitFor("Projects", [](const auto& msgs) { return msgs.size() == 1; })) << pane.Capture();
  EXPECT_TRUE(server.waitFor("INBOX", lacks(uidOf(moved)))) << describe(server.in("INBOX"));

  // A delete, then quit inside its window: the exit still carries it out.
  const std::string deleted = current(moved);
  ASSERT_NE(deleted, moved);
  pane.Keys({"d"});
  ASSERT_TRUE(pane.WaitForText("delete pending · ctrl+z undo")) << pane.Capture();
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");
  auto inbox = server.in("INBOX");
  EXPECT_EQ(inbox.size(), 1u) << describe(inbox);
  EXPECT_TRUE(lacks(uidOf(deleted))(inbox)) << describe(inbox);
  EXPECT_EQ(server.in("Trash").size(), 1u);
}

// The status bar: the screen's last line that is not blank.
std::string statusLine(const std::string& screen) {
  std::istringstream in(screen);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  }
  return last;
}

// With no message up, the status bar starts with the name of the accounts
// pane's selected row ("Projects  ·  1 unread  ·  …"); a message takes that
// place ("folder created: Projects").
bool barNames(const std::string& bar, const std::string& name) {
  const size_t at = bar.find_first_not_of(' ');
  if (at == std::string::npos || bar.compare(at, name.size(), name) != 0) return false;
  const size_t end = at + name.size();
  return end == bar.size() || bar[end] == ' ';
}

// Moves the accounts pane's cursor (down, then up) until the status bar names
// `name`. A folder operation's result ("folder created: …") stands in the
// bar for a few seconds and hides the row under the cursor: the moves start
// once it is gone. Each step then waits until the bar changed, so no key runs
// ahead of the screen; a bar that stays as it was marks the first or the last
// row.
bool selectRow(TmuxPane& pane, const std::string& name) {
  std::string bar;
  if (!pane.WaitFor([&](const std::string& s) {
        bar = statusLine(s);
        return bar.find("folder created: ") == std::string::npos &&
               bar.find("folder renamed: ") == std::string::npos &&
               bar.find("folder deleted: ") == std::string::npos;
      }))
    return false;
  for (const char* key : {"j", "k"}) {
    for (int i = 0; i < 30; ++i) {
      if (barNames(bar, name)) return true;
      pane.Keys({key});
      const auto end = std::chrono::steady_clock::now() + 10s;
      std::string next = bar;
      while (next == bar && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        next = statusLine(pane.Capture());
      }
      if (next == bar) break;  // the first or the last row
      bar = next;
    }
  }
  return barNames(bar, name);
}

TEST(ListTmuxIT, FoldersAreCreatedRenamedAndDeletedWithTheirChildren) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  auto acct = lp::imap::test::FreshAccount("folde2e");
  Server server(acct);
  ASSERT_OK(server.c.Connect(Ctx()));
  ASSERT_OK(server.c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("Folder test mail"), {}, {}));
  // The server's folders by name, with their attributes (a folder deleted
  // before its children stays listed as "\Noselect").
  auto folders = [&] {
    std::map<std::string, std::string> out;
    auto list = server.c.ListMailboxes(Ctx());
    EXPECT_OK(list);
    if (list) {
      for (const auto& f : *list) {
        std::string flags;
        for (const auto& x : f.Flags) flags += (flags.empty() ? "" : " ") + x;
        out[f.Name] = flags;
      }
    }
    return out;
  };
  auto describeFolders = [](const std::map<std::string, std::string>& all) {
    std::string out = "server folders:";
    for (const auto& [name, flags] : all) out += "\n  " + name + " (" + flags + ")";
    return out;
  };

  lp::test::TempDir dir;
  const std::string cmd = lp::imap::test::LoopbackClientCommand(
      dir.path(), LARKPOST_BINARY, lp::imap::test::LoopbackAccountToml(acct, "acct-folders", "Loopback"));
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 160, 40);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForText("Folder test mail")) << pane.Capture();

  // A new folder from the row `on`: on the account's row at the top level,
  // on a folder's row inside that folder.
  auto create = [&](const std::string& on, const std::string& leaf, const std::string& full) {
    ASSERT_TRUE(selectRow(pane, on)) << pane.Capture();
    pane.Keys({"n"});
    ASSERT_TRUE(pane.WaitForText("new folder name")) << pane.Capture();
    pane.Literal(leaf);
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitForText("folder created: " + full)) << pane.Capture();
    EXPECT_TRUE(folders().contains(full));
  };
  create("Loopback", "Projects", "Projects");
  if (HasFatalFailure()) return;
  create("Projects", "2024", "Projects/2024");
  if (HasFatalFailure()) return;

  // A rename takes the child along. The cursor stays on the row a new
  // folder was made from; the prompt names the folder it renames.
  pane.Keys({"r"});
  ASSERT_TRUE(pane.WaitForText("Rename: Projects")) << pane.Capture();
  for (int i = 0; i < 8; ++i) pane.Keys({"BSpace"});
  pane.Literal("Work");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("folder renamed: Work")) << pane.Capture();
  auto now = folders();
  EXPECT_TRUE(now.contains("Work")) << describeFolders(now);
  EXPECT_TRUE(now.contains("Work/2024")) << describeFolders(now);
  EXPECT_FALSE(now.contains("Projects")) << describeFolders(now);
  EXPECT_FALSE(now.contains("Projects/2024")) << describeFolders(now);

  // A delete asks first and takes the child along; the cursor stayed on the
  // renamed folder. Its result is shown once the server has deleted both.
  pane.Keys({"d"});
  ASSERT_TRUE(pane.WaitForText("Delete \"Work\" and its 1 subfolder")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("folder deleted: Work")) << pane.Capture();
  now = folders();
  EXPECT_FALSE(now.contains("Work")) << describeFolders(now);
  EXPECT_FALSE(now.contains("Work/2024")) << describeFolders(now);
  EXPECT_TRUE(now.contains("INBOX")) << describeFolders(now);

  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("exit=0")) << pane.Capture() << lp::ReadFile(dir.Join("stderr")).value_or("");
}

}  // namespace
