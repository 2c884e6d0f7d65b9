// The strand's coalescing post: one waiting action at most, the newest one,
// and never at the cost of a release or a plain task; the pool's wait for
// idleness, which covers running tasks and what they queue; idle workers that
// sleep.

#include "lib/common/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "support/pose_fixture.h"
#include "support/proc_threads.h"

namespace corvane {
namespace {

using testing::BlockedPool;

TEST(StrandCoalescing, TheNewestWaitingActionWinsAndReleasesKeepTheirPlace) {
  struct Case {
    const char* what;
    // a: post_latest, r: run_after_pending, p: post; each task records its letter and number
    const char* script;
    const char* ran;
  };
  const Case cases[] = {
      {"a burst leaves the newest", "aaaa", "a4"},
      {"a newer action replaces one queued before a release, behind it", "aara", "r3 a4"},
      {"an action never overtakes a release asked for after it", "araa", "r2 a4"},
      {"plain tasks are never dropped", "apapaa", "p2 p4 a6"},
      {"releases alone all run", "rr", "r1 r2"},
  };
  for (const Case& c : cases) {
    std::mutex mu;
    std::vector<std::string> ran;
    {
      BlockedPool blocked;
      Strand strand(blocked.pool);
      int n = 0;
      for (const char* s = c.script; *s != '\0'; ++s) {
        const std::string name = std::string(1, *s) + std::to_string(++n);
        auto record = [&mu, &ran, name] {
          std::lock_guard lock(mu);
          ran.push_back(name);
        };
        if (*s == 'a') strand.post_latest(record);
        if (*s == 'p') strand.post(record);
        if (*s == 'r') strand.run_after_pending(record);
      }
      blocked.drain();
    }
    std::string joined;
    for (const auto& r : ran) joined += (joined.empty() ? "" : " ") + r;
    EXPECT_EQ(joined, c.ran) << c.what;
  }
}

// A task the pool refuses (it has shut down) is not counted as pending, so
// that nobody waits for its result for ever.
TEST(CompletionQueueAfterShutdown, ARefusedTaskIsNotLeftPending) {
  ThreadPool pool(1);
  pool.shutdown();
  CompletionQueue<int> queue(pool);
  EXPECT_THROW(queue.submit([] { return 1; }), RuntimeError);
  ASSERT_EQ(queue.pending(), 0u);
  EXPECT_THROW(queue.next(), RuntimeError) << "nothing to wait for";
}

TEST(ThreadPoolIdle, WaitsForRunningTasksAndForWhatTheyQueue) {
  ThreadPool pool(2);
  EXPECT_TRUE(pool.wait_idle(std::chrono::milliseconds(0))) << "a fresh pool is idle";

  // A strand whose first task blocks: the pool's queue is empty while the
  // strand still holds work, so only the running task shows it is busy.
  Strand strand(pool);
  std::promise<void> gate;
  std::atomic<int> ran{0};
  strand.post([g = gate.get_future().share(), &ran] {
    g.wait();
    ++ran;
  });
  strand.post([&ran] { ++ran; });
  // A task that queues another on the pool as it ends.
  pool.post([&pool, &ran] { pool.post([&ran] { ++ran; }); });
  EXPECT_FALSE(pool.wait_idle(std::chrono::milliseconds(100))) << "a task is still blocked";
  EXPECT_LT(ran.load(), 3);
  gate.set_value();
  ASSERT_TRUE(pool.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(ran.load(), 3) << "idle only once the strand's queue and the task queued by a task have run";
}

// Workers without tasks wait for the next one without waking (see
// sleep_without_waking), after work as before it; each carries the pool's name.
TEST(ThreadPoolIdle, IdleWorkersSleepUntilTheNextTaskAndCarryThePoolsName) {
  ThreadPool pool(3, "idle check");
  // All three at work at once, so that each has taken a task and gone back to waiting.
  std::latch all_busy(3);
  for (int i = 0; i < 3; ++i) pool.post([&all_busy] { all_busy.arrive_and_wait(); });
  ASSERT_TRUE(pool.wait_idle(std::chrono::seconds(30)));
  std::vector<pid_t> workers;
  for (const char* name : {"idle check 1", "idle check 2", "idle check 3"}) {
    const std::vector<pid_t> named = testing::threads_named(name);
    ASSERT_EQ(named.size(), 1u) << name;
    workers.push_back(named[0]);
  }
  EXPECT_EQ(testing::sleep_without_waking(workers), "");
  // And a task still wakes one.
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

}  // namespace
}  // namespace corvane
