#include "base/retire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace lp {
namespace {

// Records where and when it was destroyed.
struct Marker {
  std::shared_ptr<std::atomic<int>> order;
  std::shared_ptr<std::vector<int>> seen;
  int id = 0;
  std::thread::id* where = nullptr;
  Marker(std::shared_ptr<std::atomic<int>> o, std::shared_ptr<std::vector<int>> s, int i, std::thread::id* w)
      : order(std::move(o)), seen(std::move(s)), id(i), where(w) {}
  Marker(Marker&& o) noexcept
      : order(std::move(o.order)), seen(std::move(o.seen)), id(o.id), where(std::exchange(o.where, nullptr)) {}
  ~Marker() {
    if (!where) return;  // moved from
    *where = std::this_thread::get_id();
    seen->push_back(id);  // one retiring thread: no race
    ++*order;
  }
};

TEST(Retire, DestroysOnAnotherThreadInTheOrderGiven) {
  auto order = std::make_shared<std::atomic<int>>(0);
  auto seen = std::make_shared<std::vector<int>>();
  std::thread::id where[3];
  for (int i = 0; i < 3; ++i) Retire(Marker(order, seen, i, &where[i]));
  RetireWait();
  EXPECT_EQ(order->load(), 3);
  EXPECT_EQ(*seen, (std::vector<int>{0, 1, 2}));
  for (auto& w : where) EXPECT_NE(w, std::this_thread::get_id());
}

// What a retired object shares with the caller stays alive for the caller.
TEST(Retire, SharedPartsOutliveTheRetiredHolder) {
  auto rows = std::make_shared<std::vector<int>>(100000, 7);
  std::vector<std::shared_ptr<int>> views;
  for (size_t i = 0; i < 1000; ++i) views.emplace_back(rows, &(*rows)[i]);
  std::weak_ptr<std::vector<int>> alive = rows;
  rows.reset();
  auto kept = views;  // the caller's own list
  Retire(std::move(views));
  RetireWait();
  ASSERT_FALSE(alive.expired());
  EXPECT_EQ(*kept[999], 7);
  Retire(std::move(kept));
  RetireWait();
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace lp
