#include "lib/vision/filters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::vision {
namespace {

constexpr int64_t FRAME_NS = 33'333'333;

TEST(LandmarkSmoothing, StillPointStaysJitterIsDampedAndAFastMoveIsFollowed) {
  RelativeVelocityFilter still(5, 10.f);
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(still.apply(i * FRAME_NS, 0.01f, 100.f), 100.f);

  // Jitter of one pixel on a 100-pixel object is smoothed strongly.
  RelativeVelocityFilter jitter(5, 10.f);
  float low = 1e9f, high = -1e9f;
  for (int i = 0; i < 30; ++i) {
    const float out = jitter.apply(i * FRAME_NS, 0.01f, 100.f + (i % 2 ? 1.f : -1.f));
    if (i > 10) {
      low = std::min(low, out);
      high = std::max(high, out);
    }
  }
  EXPECT_LT(high - low, 0.5f);

  // A move of half the object per frame is followed closely.
  RelativeVelocityFilter fast(5, 10.f);
  float out = 0.f;
  for (int i = 0; i < 10; ++i) out = fast.apply(i * FRAME_NS, 0.01f, 50.f * i);
  EXPECT_NEAR(out, 450.f, 20.f);
}

TEST(LandmarkSmoothing, OneEuroPassesTheFirstValueAndApproachesASteps) {
  OneEuroFilter f(0.1f, 40.f, 1.f);
  EXPECT_FLOAT_EQ(f.apply(0, 1.f), 1.f);
  float out = 1.f;
  for (int i = 1; i < 60; ++i) out = f.apply(i * FRAME_NS, 2.f);
  EXPECT_NEAR(out, 2.f, 0.05f);
  EXPECT_GT(out, 1.f);
}

}  // namespace
}  // namespace corvane::vision
