// The loopback servers' folder layouts as a client sees them: parents that
// are no folders of their own, special-use flags or none, names with
// spaces and accents, seeded counts, and a folder deleted after LIST.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/layouts.h"
#include "support/status.h"

namespace {

using lp::imap::test::Ctx;

// Runs an IMAP client against three folder layouts of a loopback server and compares what it
// reports with a table. Each row gets a fresh account, seeded with 90 messages plus one extra
// folder, and then a single connection that lists, opens and counts the folders. Seeding has to
// come before LIST, and the extra folder is deleted only after it has been listed and opened.
// Flags are compared without regard to letter case, as IMAP treats them.
bool hasFlag(const lp::imap::MailboxInfo& mb, const std::string& flag) {
  return std::any_of(mb.Flags.begin(), mb.Flags.end(),
                     [&](const std::string& f) { return lp::EqualFoldASCII(f, flag); });
}

// What one layout must show in LIST. The names are looked up one by one, so a listed folder that
// the row does not mention is no failure.
struct Expect {
  const char* layout;
  std::vector<const char*> unselectable;         // listed \Noselect or \NonExistent
  std::vector<std::pair<const char*, const char*>> special;  // folder, flag
  std::vector<const char*> folders;              // listed and selectable
  const char* extra;                             // a folder of the user's own, not the layout's
};

TEST(ServerLayoutsIT, EachLayoutListsItsFoldersAndSeedsThem) {
  const Expect table[] = {
      {"default", {}, {{"Sent", "\\Sent"}, {"Junk", "\\Junk"}}, {"INBOX", "Archive", "Drafts", "Trash"}, "Old Stuff"},
      {"gmail",
       {"[Gmail]", "Lists", "Work/Projects"},
       {{"[Gmail]/Sent Mail", "\\Sent"}, {"[Gmail]/Drafts", "\\Drafts"}, {"[Gmail]/Trash", "\\Trash"},
        {"[Gmail]/Spam", "\\Junk"}},
       {"INBOX", "Lists/dev", "Lists/announce", "Work", "Work/Reports", "Work/Projects/Larch", "Personal/Café",
        "Old Stuff"},
       "Old Stuff/2019"},
      {"dotted",
       {"INBOX.Lists", "shared"},
       {},
       {"INBOX", "INBOX.Sent", "INBOX.Drafts", "INBOX.Work.Reports", "INBOX.Lists.dev", "INBOX.Personal Café",
        "shared.Team"},
       "INBOX.Old Stuff"},
  };
  auto layouts = lp::test::ServerLayouts();
  // Ties the helper's layouts to the three rows above: a layout added there fails here until the
  // table and this count follow.
  ASSERT_EQ(layouts.size(), 3u);
  for (const auto& e : table) {
    SCOPED_TRACE(e.layout);
    auto layout = lp::test::FindServerLayout(e.layout);
    ASSERT_TRUE(layout);
    auto acct = lp::imap::test::FreshLayoutAccount(*layout, "layout");
    auto seeded = lp::test::SeedLayout(*layout, acct.User, 90);
    ASSERT_FALSE(seeded.empty());
    // Seeded apart from the layout, so its messages are in neither the seeded list nor the total
    // of 90 checked below.
    lp::test::SeedFolder(*layout, acct.User, e.extra, 4, 1);

    lp::imap::Client c(acct);
    ASSERT_OK(c.Connect(Ctx()));
    auto listed = c.ListMailboxes(Ctx());
    ASSERT_OK(listed);
    std::map<std::string, lp::imap::MailboxInfo> byName;
    for (const auto& mb : *listed) byName[mb.Name] = mb;
    for (const char* name : e.unselectable) {
      ASSERT_TRUE(byName.contains(name)) << name;
      // A parent without a mailbox may carry either flag, so one of them is enough. EXAMINE must
      // refuse it as well.
      EXPECT_TRUE(hasFlag(byName[name], "\\Noselect") || hasFlag(byName[name], "\\NonExistent")) << name;
      EXPECT_FALSE(c.Examine(Ctx(), name).has_value()) << name;
    }
    for (auto [name, flag] : e.special) {
      ASSERT_TRUE(byName.contains(name)) << name;
      EXPECT_TRUE(hasFlag(byName[name], flag)) << name << " " << flag;
    }
    for (const char* name : e.folders) EXPECT_TRUE(byName.contains(name)) << name;
    // An empty special list only skips the loop above. That no folder here carries a special-use
    // flag needs this check over the whole listing.
    if (std::string(e.layout) == "dotted") {
      for (const auto& [name, mb] : byName) {
        for (const char* flag : {"\\Sent", "\\Drafts", "\\Trash", "\\Junk", "\\Archive"}) {
          EXPECT_FALSE(hasFlag(mb, flag)) << name;
        }
      }
    }

    // The seeded counts are the server's.
    int total = 0;
    std::vector<std::string> names;
    for (const auto& f : seeded) {
      names.push_back(f.Name);
      total += f.Messages;
      auto st = c.Examine(Ctx(), f.Name);
      ASSERT_OK(st);
      EXPECT_EQ(static_cast<int>(st->Exists), f.Messages) << f.Name;
    }
    EXPECT_EQ(total, 90);
    std::map<std::string, uint32_t> unseen;
    ASSERT_OK(c.UnseenCounts(Ctx(), names, unseen));
    // A folder missing from the map reads as 0 unseen.
    for (const auto& f : seeded) EXPECT_EQ(static_cast<int>(unseen[f.Name]), f.Unseen) << f.Name;

    // A folder deleted after LIST is gone for SELECT.
    ASSERT_TRUE(byName.contains(e.extra)) << e.extra;
    // Opening it first shows that the failure below comes from the deletion.
    ASSERT_OK(c.Examine(Ctx(), e.extra));
    ASSERT_TRUE(lp::test::DeleteLayoutFolder(*layout, acct.User, e.extra));
    EXPECT_FALSE(c.Examine(Ctx(), e.extra).has_value()) << e.extra;
  }
}

}  // namespace
