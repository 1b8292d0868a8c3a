// What the end-to-end tests of the fill check in the store a client left.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/layouts.h"
#include "support/status.h"

namespace lp::test {

// The store at `path` holds one account whose folders hold what the server
// does (`seeded`): every message, and the server's unseen count as the
// badge. The folders of `gone` are not in the store.
inline void ExpectStoreMatches(const std::string& path, const std::vector<SeededFolder>& seeded,
                               const std::set<std::string>& gone = {}) {
  auto store = db::OpenPath(path);
  ASSERT_OK(store);
  auto accounts = (*store)->ListAccounts();
  ASSERT_OK(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  auto boxes = (*store)->ListMailboxes(accounts->at(0).ID);
  ASSERT_OK(boxes);
  std::map<std::string, db::Mailbox> byName;
  for (const auto& mb : *boxes) byName[mb.Name] = mb;
  for (const auto& name : gone) EXPECT_FALSE(byName.contains(name)) << name << " is gone from the server";
  for (const auto& f : seeded) {
    ASSERT_TRUE(byName.contains(f.Name)) << f.Name;
    const auto& mb = byName[f.Name];
    EXPECT_EQ(*(*store)->CountMessages(mb.ID), f.Messages) << f.Name;
    EXPECT_EQ(mb.UnreadCount, f.Unseen) << f.Name;
  }
}

}  // namespace lp::test
