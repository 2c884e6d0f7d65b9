#include "lib/vision/pool_chooser.h"

#include <gtest/gtest.h>

namespace corvane::vision {
namespace {

// Runs `n` inferences whose time is `pooled` or `alone` (ms) by the way taken.
// Returns how many went the way the chooser does not prefer (its checks).
int run(PoolChooser& c, int n, double pooled, double alone) {
  int checks = 0;
  for (int i = 0; i < n; ++i) {
    const bool way = c.next_pooled();
    if (c.pool_pays() != way) ++checks;
    c.record(way, (way ? pooled : alone) / 1000);
  }
  return checks;
}

// Inferences until the chooser's preference is `pool`, at most `limit`.
int until(PoolChooser& c, bool pool, int limit, double pooled, double alone) {
  int n = 0;
  for (; c.pool_pays() != pool && n < limit; ++n) run(c, 1, pooled, alone);
  return n;
}

TEST(PoolChooser, ChecksTheOtherWayRarelyWhenClearAndOftenWhenClose) {
  struct Case {
    double pooled, alone;
    bool pays;
    int min_checks, max_checks;  // in 2048 inferences after the start
  };
  const Case cases[] = {
      {3.0, 8.0, true, 1, 14},           // the pool clearly faster: a check costs 5 ms
      {8.0, 3.0, false, 1, 14},          // the pool clearly slower
      {1.0, 1.05, false, 120, 130},      // close: every 16th, as each check costs little
      {1.0, 1.4, true, 120, 130},        // the pool pays, but not clearly
      {1.0, 1.25, false, 120, 130},      // a fifth faster: not worth a second thread's work
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "pooled " << k.pooled << " alone " << k.alone);
    PoolChooser c;
    run(c, 4, k.pooled, k.alone);
    EXPECT_EQ(c.pool_pays(), k.pays);
    const int checks = run(c, 2048, k.pooled, k.alone);
    EXPECT_GE(checks, k.min_checks);
    EXPECT_LE(checks, k.max_checks);
    EXPECT_EQ(c.pool_pays(), k.pays);
  }
}

TEST(PoolChooser, FollowsALoadChangeSoonAfterChecksHaveBecomeRare) {
  // The pool clearly pays until the machine gets busy: both ways slow down
  // and the calling thread alone now wins, which only a check can show. The
  // pool's own time doubling brings that check within a few dozen inferences.
  PoolChooser busy;
  run(busy, 2000, 3.0, 8.0);
  ASSERT_EQ(busy.interval(), PoolChooser::MAX_INTERVAL);
  while (run(busy, 1, 3.0, 8.0) == 0) {
  }  // just checked: the next periodic check is far
  EXPECT_LE(until(busy, false, 1000, 6.0, 5.0), 40);
  EXPECT_FALSE(busy.pool_pays());

  // Alone clearly wins while the other cores are busy; they become free, which
  // the calling thread's own time does not show: the periodic check finds it.
  PoolChooser freed;
  run(freed, 2000, 20.0, 8.0);
  ASSERT_FALSE(freed.pool_pays());
  EXPECT_LE(until(freed, true, 2000, 3.0, 8.0), static_cast<int>(PoolChooser::MAX_INTERVAL) + 64);
  EXPECT_TRUE(freed.pool_pays());
}

TEST(PoolChooser, OneSlowInferenceDoesNotMakeChecksFrequent) {
  // A thread woken late (this machine's vCPUs) is not a load change.
  PoolChooser c;
  run(c, 2000, 3.0, 8.0);
  run(c, 1, 6.0, 8.0);
  EXPECT_EQ(c.interval(), PoolChooser::MAX_INTERVAL);
  EXPECT_TRUE(c.pool_pays());
}

}  // namespace
}  // namespace corvane::vision
