/*
 * Exercises the caches behind the drawing of modals: a bounded store that evicts by insertion
 * order, a cache that builds its value on a miss, and the row caches that composite and pad a
 * panel. The modal classes look up a panel row by row, so after a keystroke just the changed row
 * is built again. Counters attached by pointer show which lookups hit; they add up until reset, so
 * the order of the View calls matters. Cached frames are compared with those of overlayOnBase,
 * which serves as the reference.
 */
#include <gtest/gtest.h>

#include <thread>

#include "chrome_fixture.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/compositing.h"
#include "ui/panels/render_cache.h"

namespace lp::ui {
namespace {

TEST(BoundedCache, EvictsByFirstInsertionNotByUse) {
  BoundedCache<int, std::string> c(2);
  c.put(1, "one");
  c.put(2, "two");
  EXPECT_EQ(c.get(1), std::make_pair(std::string("one"), true));  // a hit does not refresh 1
  c.put(1, "uno");                                                  // nor does a repeated put
  c.put(3, "three");                                                // evicts 1, the oldest insertion
  EXPECT_FALSE(c.get(1).second);
  EXPECT_EQ(c.get(2).first, "two");
  EXPECT_EQ(c.get(3).first, "three");
  EXPECT_EQ(c.size(), 2u);
  c.clear();
  // Clearing drops the entries but keeps the limit, and the cache can be filled again.
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.limit(), 2u);
  c.put(4, "four");
  EXPECT_EQ(c.get(4).first, "four");

  // The free helpers accept a null cache: a lookup is a miss, and storing or clearing does
  // nothing.
  BoundedCache<int, int>* none = nullptr;
  EXPECT_FALSE(cacheGet(none, 1).second);
  cachePut(none, 1, 2);
  cacheClear(none);
}

TEST(BoundedCache, StructKeysAndConcurrentUse) {
  BoundedCache<BodyCacheKey, std::string, BodyCacheKeyHash> c(64);
  BodyCacheKey a{7, 80, "mocha", false, true, 1234, "off", false};
  BodyCacheKey b = a;
  // A field that differs must lead to a different entry, or a body wrapped for 80 columns would be
  // shown at 81.
  b.width = 81;
  c.put(a, "A");
  EXPECT_FALSE(c.get(b).second);
  EXPECT_EQ(c.get(a).first, "A");

  BoundedCache<int, int> shared(16);
  std::vector<std::jthread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&shared, t] {
      for (int i = 0; i < 2000; ++i) {
        // The four threads write separate key ranges, 0 to 1999, 10000 to 11999 and so on, while
        // all of them read the first range, so reads meet inserts and evictions.
        shared.put(t * 10000 + i, i);
        (void)shared.get(i);
      }
    });
  // Destroying the jthreads joins them, so the size is read after the last write.
  workers.clear();
  EXPECT_EQ(shared.size(), 16u);
}

TEST(RenderCache, BuildsOnceAndCountsWhenStatsAreAttached) {
  RenderCache<int, std::string> c;
  int builds = 0;
  // The value is the number of the build that made it, so a repeated "1" proves a hit.
  auto build = [&] { return std::to_string(++builds); };
  EXPECT_EQ(c.Get(1, build), "1");
  EXPECT_EQ(c.Get(1, build), "1");
  EXPECT_EQ(c.Get(2, build), "2");
  RenderCacheStats stats;
  // The two builds before this line go uncounted: key 2 is then a hit and key 3 a miss.
  c.stats = &stats;
  (void)c.Get(2, build);
  (void)c.Get(3, build);
  EXPECT_EQ(stats.Hits, 1u);
  EXPECT_EQ(stats.Misses, 1u);
  EXPECT_GE(stats.BuildTime, 0);
  // Invalidating drops the value, not the attached counters.
  c.Invalidate();
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.stats, &stats);
  EXPECT_EQ(c.Get(3, build), "4");  // rebuilt although the key was 3
}

class ModalCache : public ::testing::Test {
 protected:
  void SetUp() override {
    tui::SetColorProfile(tui::Profile::kTrueColor);
    for (int i = 0; i < 12; ++i)
      base += std::string(i ? "\n" : "") + tui::Style().Foreground("#88aaff").Render("row " + std::to_string(i) + " ........................................");
  }
  std::string base;
};

TEST_F(ModalCache, CompositeDrawsWhatOverlayOnBaseDraws) {
  ModalComposite mc;
  RenderCacheStats rows;
  mc.rowStats = &rows;
  const std::string panel = tui::Style().Background("#333333").Render("+------+\n| body |\n+------+");
  for (bool shadow : {false, true}) {
    mc.prepared.Invalidate();
    std::string cached = mc.View(base, panel, 30, 10, "#101010", shadow);
    EXPECT_EQ(cached, overlayOnBase(base, panel, 30, 10, "#101010", shadow)) << shadow;
  }
  // The same frame again: every panel row is a hit.
  rows = {};
  (void)mc.View(base, panel, 30, 10, "#101010", true);
  EXPECT_EQ(rows.Hits, 3u);
  EXPECT_EQ(rows.Misses, 0u);
  // Only the changed panel line is rebuilt.
  const std::string typed = tui::Style().Background("#333333").Render("+------+\n| bodx |\n+------+");
  std::string out = mc.View(base, typed, 30, 10, "#101010", true);
  // The counters were reset before the previous call, which had no misses, so this one is the
  // changed middle line.
  EXPECT_EQ(rows.Misses, 1u);
  EXPECT_EQ(out, overlayOnBase(base, typed, 30, 10, "#101010", true));
  // A new backdrop rebuilds the slices and with them every row.
  rows = {};
  std::string other = base + "x";
  EXPECT_EQ(mc.View(other, typed, 30, 10, "#101010", true), overlayOnBase(other, typed, 30, 10, "#101010", true));
  EXPECT_EQ(rows.Misses, 3u);
  // Without any width there is nothing to draw, and the result is empty.
  EXPECT_EQ(mc.View(base, typed, 0, 10, "#101010", true), "");
}

TEST_F(ModalCache, FinishPadsEveryRowOnce) {
  ModalFinish mf;
  RenderCacheStats stats;
  mf.stats = &stats;
  std::string out = mf.View("ab\ncd", 6, 3, "#101010");
  EXPECT_EQ(testing::visibleLines(out), (std::vector<std::string>{"ab    ", "cd    ", "      "}));
  EXPECT_EQ(testing::lineWidths(out), (std::vector<int>(3, 6)));
  // "ab", "cd" and the blank row added to reach height 3 are cached separately. In the next call
  // "ab" and the blank hit and "cX" misses, which gives 2 hits and 4 misses.
  EXPECT_EQ(stats.Misses, 3u);
  (void)mf.View("ab\ncX", 6, 3, "#101010");
  EXPECT_EQ(stats.Hits, 2u);
  EXPECT_EQ(stats.Misses, 4u);
  (void)mf.View("ab", 6, 2, "#101010");  // a new height: fresh rows
  EXPECT_EQ(mf.rows.size(), 2u);
  // Although "ab" was cached before, the new height starts over: 4 earlier misses plus 2 rows.
  EXPECT_EQ(stats.Misses, 6u);
  EXPECT_EQ(mf.View("ab", -1, 2, "#101010"), "");
}

}  // namespace
}  // namespace lp::ui
