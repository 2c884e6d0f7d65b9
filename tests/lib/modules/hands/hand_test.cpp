#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "lib/common/errors.h"
#include "lib/modules/cached.h"
#include "lib/modules/hands/hands.h"

namespace corvane {
namespace {

// A flat open hand in the x-y plane on a 3-4-5 palm: wrist at the origin,
// pinky base (0, 4), index base (3, 4), so palm_scalar is 12 and the palm
// centre (middle base (2, 4) and wrist) is (1, 2). Fingers point along +y.
PointMap open_hand() {
  PointMap p{{"wrist", {0, 0, 0}},
             {"thumb_lowerj", {3.5, 1, 0}},
             {"thumb_base", {4.5, 2, 0}},
             {"thumb_upperj", {5.5, 3, 0}},
             {"thumb_tip", {6.5, 4, 0}}};
  const std::pair<const char*, double> fingers[] = {{"index", 3}, {"middle", 2}, {"ring", 1}, {"pinky", 0}};
  for (auto [finger, x] : fingers) {
    std::string f = finger;
    p.emplace_back(f + "_base", Point(x, 4, 0));
    p.emplace_back(f + "_lowerj", Point(x, 6, 0));
    p.emplace_back(f + "_upperj", Point(x, 7, 0));
    p.emplace_back(f + "_tip", Point(x, 8, 0));
  }
  return p;
}

Hand make_hand(Side side, std::initializer_list<std::pair<const char*, Point>> changes = {}) {
  Hand hand(side, open_hand());
  for (const auto& [name, point] : changes) hand.set(name, point);
  return hand;
}

// The finger's middle joint placed so that the angle at its knuckle between
// the middle joint and the wrist is `degrees`.
Point lowerj_at_angle(const Hand& hand, const std::string& finger, double degrees) {
  Point base = hand[finger + "_base"];
  cv::Vec3d w = hand["wrist"] - base;
  w /= std::sqrt(w.dot(w));
  double t = degrees * std::numbers::pi / 180.0;
  return base + 2.0 * cv::Vec3d(w[0] * std::cos(t) - w[1] * std::sin(t), w[0] * std::sin(t) + w[1] * std::cos(t), 0);
}

class HandTest : public ::testing::Test {
 protected:
  void SetUp() override { Hand::set_thresholds({0.25, 0.1, 1.0}); }
  void TearDown() override { Hand::set_thresholds({}); }
};

TEST_F(HandTest, PalmMeasures) {
  // The palm triangle of the worked example: perimeter 0.5 + 0.4 + 0.3.
  PointMap palm{{"wrist", {0, 0, 0}}, {"index_base", {0.3, 0.4, 0}}, {"pinky_base", {0, 0.4, 0}},
                {"middle_base", {0.1, 0.4, 0}}};
  Hand left(Side::LEFT, palm), right(Side::RIGHT, palm);
  EXPECT_DOUBLE_EQ(left.palm_scalar(), 1.2);
  EXPECT_DOUBLE_EQ(left.pinky_wrist_distance(), 0.4);
  EXPECT_NEAR(cv::norm(left.palm_center() - Point(0.05, 0.2, 0)), 0, 1e-15);
  EXPECT_NEAR(cv::norm(left.palm_normal() - cv::Vec3d(0, 0, 0.06)), 0, 1e-15);
  EXPECT_NEAR(cv::norm(right.palm_normal() - cv::Vec3d(0, 0, -0.06)), 0, 1e-15);
  EXPECT_FALSE(left.palm_facing_camera());
  EXPECT_TRUE(right.palm_facing_camera());

  // z counts in the palm centre and in distances.
  Hand deep(Side::LEFT, {{"wrist", {0, 0, 0}}, {"middle_base", {0.2, 0.4, 0.6}}, {"thumb_tip", {0, 0, 0.5}}});
  EXPECT_NEAR(cv::norm(deep.palm_center() - Point(0.1, 0.2, 0.3)), 0, 1e-15);
  EXPECT_DOUBLE_EQ(deep.distance("wrist", "thumb_tip"), 0.5);

  // A normal with z exactly 0 does not face the camera.
  Hand edge_on(Side::RIGHT, {{"wrist", {0, 0, 0}}, {"middle_base", {0, 0, 0}}, {"index_base", {1, 0, 0}},
                             {"pinky_base", {2, 0, 0}}});
  EXPECT_FALSE(edge_on.palm_facing_camera());
}

TEST_F(HandTest, HandClosedComparesYOnly) {
  struct Case {
    Point index_tip, thumb_tip;
    bool closed;
  };
  const Case cases[] = {
      {{0, 0.6, 0}, {0, 0.5, 0}, true},
      {{0, 0.5, 0}, {0, 0.5, 0}, false},
      {{0.9, 0.4, -1}, {0, 0.5, 1}, false},
      {{0.9, 0.6, -1}, {0, 0.5, 1}, true},
  };
  for (const auto& c : cases) {
    Hand hand(Side::LEFT, {{"index_tip", c.index_tip}, {"thumb_tip", c.thumb_tip}});
    EXPECT_EQ(hand.hand_closed(), c.closed);
  }
}

TEST_F(HandTest, EmptyHandNamesTheFirstMissingPoint) {
  Hand hand(Side::LEFT);
  EXPECT_FALSE(hand.visible());
  EXPECT_EQ(hand.side, Side::LEFT);
  auto missing = [&](auto&& read) -> std::string {
    try {
      read();
    } catch (const MissingPointError& e) {
      return e.key();
    }
    return "(nothing)";
  };
  EXPECT_EQ(missing([&] { hand.palm_center(); }), "middle_base");
  EXPECT_EQ(missing([&] { hand.palm_scalar(); }), "wrist");
  EXPECT_EQ(missing([&] { hand.palm_normal(); }), "index_base");
  EXPECT_EQ(missing([&] { hand.pinky_wrist_distance(); }), "pinky_base");
  EXPECT_EQ(missing([&] { hand.hand_closed(); }), "index_tip");
  EXPECT_EQ(missing([&] { hand.index_tip(); }), "index_tip");
  EXPECT_EQ(missing([&] { hand.thumb_tip(); }), "thumb_tip");
  EXPECT_EQ(missing([&] { hand.all_landmarks(); }), "wrist");
  EXPECT_EQ(missing([&] { hand.index_pinched(); }), "index_tip");
  EXPECT_EQ(missing([&] { hand.distance("palm_center", "wrist"); }), "palm_center");
  // A failed read stores nothing: once the points are there, the measure works.
  hand.set("middle_base", {2, 2, 2});
  hand.set("wrist", {0, 0, 0});
  EXPECT_EQ(hand.palm_center(), Point(1, 1, 1));
  EXPECT_TRUE(hand.visible());
}

TEST_F(HandTest, DistanceAcceptsPalmCentreOnlyAsSecondName) {
  Hand hand = make_hand(Side::RIGHT);
  EXPECT_DOUBLE_EQ(hand.distance("index_tip", "palm_center"), std::sqrt(4.0 + 36.0));
  EXPECT_THROW(hand.distance("palm_center", "index_tip"), MissingPointError);
  // The general lookup lets the palm centre stand in on either side.
  EXPECT_DOUBLE_EQ(hand.distance_squared("palm_center", "index_tip"), 40.0);
  const Landmarks& as_set = hand;
  EXPECT_DOUBLE_EQ(as_set.distance("index_tip", "palm_center"), std::sqrt(40.0));
}

TEST_F(HandTest, CachedMeasuresKeepTheirFirstValue) {
  Hand hand = make_hand(Side::LEFT);
  Point centre = hand.palm_center();
  bool pinched = hand.index_pinched();
  hand.set("wrist", {10, 10, 10});
  hand.set("thumb_tip", hand["index_tip"]);
  EXPECT_EQ(hand.palm_center(), centre);
  EXPECT_EQ(hand.index_pinched(), pinched);
  // Computed members see the change at once.
  EXPECT_EQ(hand.thumb_tip(), hand.index_tip());
  EXPECT_EQ(hand.all_landmarks()["wrist"], Json::array({10.0, 10.0, 10.0}));
  // A copy starts with no cached values and measures its own points.
  Hand copy = hand;
  EXPECT_EQ(copy.palm_center(), Point(6, 7, 5));
}

TEST_F(HandTest, AllLandmarksInLabelOrder) {
  Json all = make_hand(Side::LEFT).all_landmarks();
  ASSERT_EQ(all.size(), 21u);
  EXPECT_EQ(all.begin().key(), "wrist");
  EXPECT_EQ((--all.end()).key(), "pinky_tip");
  EXPECT_EQ(all["thumb_base"], Json::array({4.5, 2.0, 0.0}));
}

TEST_F(HandTest, FingerPredicates) {
  // Thresholds: pinch 0.25 and scissor 0.1 of palm_scalar 12; fold distance 1.0.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Point>> changes;
    bool (Hand::*predicate)() const;
    bool expected;
  };
  const Case cases[] = {
      // pull-down: tip no farther from the wrist than the upper joint
      {"open index", {}, &Hand::index_pulldown, false},
      {"index tip below its upper joint", {{"index_tip", {3, 6, 0}}}, &Hand::index_pulldown, true},
      {"index tip as far as its upper joint", {{"index_tip", {-3, 7, 0}}}, &Hand::index_pulldown, true},
      {"middle tip below", {{"middle_tip", {2, 6, 0}}}, &Hand::middle_pulldown, true},
      {"ring open", {}, &Hand::ring_pulldown, false},
      // stretched: tip farther from the base than the upper joint; the thumb against the palm centre
      {"open index", {}, &Hand::index_stretched, true},
      {"index tip as far from base as upper joint", {{"index_tip", {3, 4, 3}}}, &Hand::index_stretched, false},
      {"curled pinky", {{"pinky_tip", {0, 6.5, 0}}}, &Hand::pinky_stretched, false},
      {"open thumb", {}, &Hand::thumb_stretched, true},
      // (measured from the thumb base this thumb would count as stretched)
      {"thumb tip at the palm", {{"thumb_tip", {2, 2.5, 0}}}, &Hand::thumb_stretched, false},
      // folded: tip nearer the palm centre than the base, else nearer than the fold distance
      {"open index", {}, &Hand::index_folded, false},
      {"index tip in the palm", {{"index_tip", {2, 3, 0}}}, &Hand::index_folded, true},
      {"ring tip beyond its base but within the fold distance", {{"ring_base", {1, 2.3, 0}}, {"ring_tip", {1, 2.8, 0}}},
       &Hand::ring_folded, true},
      {"ring tip as far as its base", {{"ring_tip", {1, 4, 0}}}, &Hand::ring_folded, false},
      // pinched: tip to thumb tip over palm_scalar below 0.25 (strict)
      {"open hand", {}, &Hand::index_pinched, false},
      {"ratio exactly 0.25", {{"thumb_tip", {3, 5, 0}}}, &Hand::index_pinched, false},
      {"ratio below 0.25", {{"thumb_tip", {3, 5.1, 0}}}, &Hand::index_pinched, true},
      {"pinky pinched", {{"thumb_tip", {0, 7, 0}}}, &Hand::pinky_pinched, true},
      {"pinky pinched is not index pinched", {{"thumb_tip", {0, 7, 0}}}, &Hand::index_pinched, false},
      {"thumb pinched with the ring finger", {{"thumb_tip", {1, 7, 0}}}, &Hand::thumb_pinched, true},
      {"thumb pinched with nothing", {}, &Hand::thumb_pinched, false},
      // scissor: upper joint to the other joint over palm_scalar below 0.1
      {"open index", {}, &Hand::index_scissor, false},
      {"index upper joint at the middle tip", {{"index_upperj", {2, 7.5, 0}}}, &Hand::index_scissor, true},
      {"index tip at the middle tip", {{"index_tip", {2, 8, 0}}}, &Hand::index_scissor, false},
      {"open thumb", {}, &Hand::thumb_scissor, false},
      {"thumb upper joint at the index knuckle", {{"thumb_upperj", {3.5, 4, 0}}}, &Hand::thumb_scissor, true},
      // thumb extended: thumb within 10 degrees of the palm plane
      {"thumb in the palm plane", {}, &Hand::thumb_extended, true},
      {"thumb along the palm normal", {{"thumb_tip", {4.5, 2, 2}}}, &Hand::thumb_extended, false},
  };
  for (const auto& c : cases) {
    for (Side side : {Side::LEFT, Side::RIGHT}) {
      Hand hand(side, open_hand());
      for (const auto& [name, point] : c.changes) hand.set(name, point);
      EXPECT_EQ((hand.*c.predicate)(), c.expected) << c.what;
    }
  }
}

TEST_F(HandTest, FoldFallsThroughToTheFoldDistance) {
  // A tip farther from the palm centre than its base is folded while it is
  // nearer than the fold distance.
  Hand::set_thresholds({0.25, 0.1, 7.0});
  EXPECT_TRUE(make_hand(Side::LEFT).index_folded());
  Hand::set_thresholds({0.25, 0.1, std::sqrt(40.0)});
  EXPECT_FALSE(make_hand(Side::LEFT).index_folded());
}

TEST_F(HandTest, ExtensionAngles) {
  struct Case {
    const char* finger;
    double knuckle_angle;
    double threshold;
    bool extended;
  };
  const Case cases[] = {
      {"index", 180.0, 168.0, true},  {"index", 167.9, 168.0, false}, {"index", 168.5, 168.0, true},
      {"middle", 150.0, 168.0, false}, {"ring", 170.0, 168.0, true},
      {"pinky", 165.0, 168.0, true},  // compared with 163
      {"pinky", 162.0, 168.0, false},
      {"pinky", 152.0, 155.0, true},  // compared with 150
      {"index", 152.0, 155.0, false},
  };
  for (const auto& c : cases) {
    Hand hand = make_hand(Side::RIGHT);
    std::string finger = c.finger;
    hand.set(finger + "_lowerj", lowerj_at_angle(hand, finger, c.knuckle_angle));
    EXPECT_NEAR(hand.angle_at_joint(finger + "_base", finger + "_lowerj", "wrist"), c.knuckle_angle, 1e-9);
    EXPECT_EQ(hand.is_finger_extended(finger, c.threshold), c.extended) << finger << " " << c.knuckle_angle;
  }
  // The cached members use the default angle.
  Hand straight = make_hand(Side::LEFT);
  straight.set("pinky_lowerj", lowerj_at_angle(straight, "pinky", 165.0));
  straight.set("index_lowerj", lowerj_at_angle(straight, "index", 165.0));
  EXPECT_TRUE(straight.pinky_extended());
  EXPECT_FALSE(straight.index_extended());

  // The thumb ignores the finger angle and uses its own tolerance.
  Hand hand = make_hand(Side::LEFT);
  EXPECT_NEAR(hand.get_thumb_angle(), 0.0, 1e-12);
  hand.set("thumb_tip", {4.5, 2, 2});
  EXPECT_NEAR(hand.get_thumb_angle(), 90.0, 1e-12);
  hand.set("thumb_tip", {4.5 + std::cos(0.2), 2, std::sin(0.2)});  // about 11.5 degrees out of the palm
  EXPECT_NEAR(hand.get_thumb_angle(), 0.2 * 180 / std::numbers::pi, 1e-9);
  EXPECT_FALSE(hand.is_finger_extended("thumb", 100.0));
  EXPECT_TRUE(hand.is_finger_extended("thumb", 100.0, 12.0));

  // Coinciding points give no angle, and no extension.
  hand.set("index_lowerj", hand["index_base"]);
  EXPECT_TRUE(std::isnan(hand.angle_at_joint("index_base", "index_lowerj", "wrist")));
  EXPECT_FALSE(hand.is_finger_extended("index"));
  EXPECT_NEAR(hand.angle_at_joint("index_upperj", "index_tip", "index_lowerj"), 180.0, 1e-9);
}

TEST_F(HandTest, MissingThresholdFailsOnlyItsFamilies) {
  Hand::set_thresholds({});
  Hand hand = make_hand(Side::LEFT);
  EXPECT_THROW(hand.index_pinched(), TypeError);
  EXPECT_THROW(hand.index_scissor(), TypeError);
  EXPECT_THROW(hand.index_folded(), TypeError);  // its first test is false
  EXPECT_TRUE(make_hand(Side::LEFT, {{"index_tip", {2, 3, 0}}}).index_folded());
  EXPECT_TRUE(hand.index_stretched());
  EXPECT_FALSE(hand.index_pulldown());
  EXPECT_TRUE(hand.thumb_extended());
}

TEST(Cached, ConcurrentFirstReadsComputeOnce) {
  Cached<int> cached;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  std::vector<const int*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &cached.get([&] {
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 42;
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const int* p : seen) EXPECT_EQ(p, seen[0]);

  Cached<int> failing;
  EXPECT_THROW(failing.get([]() -> int { throw MissingPointError("wrist"); }), MissingPointError);
  EXPECT_FALSE(failing.ready());
  EXPECT_EQ(failing.get([] { return 7; }), 7);
}

}  // namespace
}  // namespace corvane
