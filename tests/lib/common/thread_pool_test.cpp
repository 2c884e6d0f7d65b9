// The strand's coalescing post: one waiting action at most, the newest one,
// and never at the cost of a release or a plain task.

#include "lib/common/thread_pool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/pose_fixture.h"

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

}  // namespace
}  // namespace corvane
