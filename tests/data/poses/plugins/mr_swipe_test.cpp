// The two-finger swipe: directions by threshold, the count before the first
// press, what the band and a bent finger leave alone, the coalesced presses
// and the numbers its entry needs.

#include "data/poses/plugins/mr_swipe.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::mr_swipe::MRSwipeEvent;

constexpr const char* HORIZONTAL =
    R"({"hand": "right", "horizontal": true, "threshold_min": 0.3, "threshold_max": 0.7, "sensitivity": 3})";

// The right hand's index and middle stretched, the middle fingertip at (x, 0.4);
// or the middle finger bent.
PersonPtr swipe(double x, bool stretched = true) {
  HandShape hand = right_hand().at(x, 0.6).fold({"ring", "pinky"});
  if (stretched) {
    hand.move("middle_tip", Point(x, 0.4, 0));
  } else {
    hand.fold({"middle", "ring", "pinky"});
  }
  return person_with_right(hand);
}

struct Swipe : HandPoseFixture {
  // What each frame pressed: R or L for a press of that arrow, r or l for a
  // release of the previous direction, . for nothing.
  std::string play(Pose& pose, const std::vector<PersonPtr>& frames) {
    std::string out;
    for (const PersonPtr& person : frames) {
      keyboard->log.clear();
      run_frame(pose, {person});
      const std::vector<std::string> log = keyboard->log.entries();
      out += log.empty() ? '.' : static_cast<char>(log.front() == "down right" ? 'R' : log.front() == "down left" ? 'L' : '?');
    }
    return out;
  }
};

TEST_F(Swipe, DirectionsByThresholdOnEitherAxis) {
  auto across = build<MRSwipeEvent>("mr_swipe", HORIZONTAL);
  auto upright = build<MRSwipeEvent>("mr_swipe", R"({"hand": "right", "threshold_min": 0.3, "threshold_max": 0.7,
                                                      "sensitivity": 3})");
  using D = std::optional<std::string>;
  const std::tuple<MRSwipeEvent*, double, D> cases[] = {
      {across.get(), 0.8, "right"}, {across.get(), 0.7, D{}},        {across.get(), 0.5, D{}},
      {across.get(), 0.3, "left"},  {across.get(), 0.2, "left"},     {upright.get(), 0.9, "down"},
      {upright.get(), 0.2, "up"},   {upright.get(), 0.5, D{}},
  };
  for (const auto& [pose, v, direction] : cases) {
    EXPECT_EQ(pose->_check_hand_pos(Point(v, v, 0)), direction) << v;
  }
  // No band when the lower threshold is not below the upper one.
  auto no_band = build<MRSwipeEvent>("mr_swipe", R"({"hand": "right", "horizontal": true, "threshold_min": 0.7,
                                                     "threshold_max": 0.3, "sensitivity": 3})");
  EXPECT_EQ(no_band->_check_hand_pos(Point(0.31, 0, 0)), std::string("right"));
  EXPECT_EQ(no_band->_check_hand_pos(Point(0.3, 0, 0)), std::string("left"));
}

TEST_F(Swipe, TheFirstPressComesOnCallSensitivityPlusTwoAndTheBandKeepsTheCount) {
  auto pose = build("mr_swipe", HORIZONTAL);
  EXPECT_EQ(play(*pose, {swipe(0.8), swipe(0.8), swipe(0.8), swipe(0.8), swipe(0.8), swipe(0.8)}), "....RR");
  EXPECT_EQ(play(*pose, {swipe(0.5), swipe(0.5), swipe(0.8, false), person_without_hands(), swipe(0.8)}), "....R")
      << "the band, a bent finger and a lost hand leave the count alone";
  // Another direction starts the count anew: its first frame lets go of the old key.
  keyboard->log.clear();
  run_frame(*pose, {swipe(0.2)});
  EXPECT_TRUE(keyboard->log.entries().empty()) << "right is not held, so its release sends nothing";
  EXPECT_EQ(play(*pose, {swipe(0.2), swipe(0.2), swipe(0.2), swipe(0.2)}), "...L");

  auto one = build("mr_swipe", R"({"hand": "right", "horizontal": true, "threshold_min": 0.3, "threshold_max": 0.7,
                                   "sensitivity": 1})");
  EXPECT_EQ(play(*one, {swipe(0.8), swipe(0.8), swipe(0.8)}), "..R");
}

TEST_F(Swipe, PressesWaitingBehindTheRunningOneAreReplacedByTheNewest) {
  auto pose = build("mr_swipe", R"({"hand": "right", "horizontal": true, "threshold_min": 0.3, "threshold_max": 0.7,
                                    "sensitivity": 0})");
  BlockedPool actions;
  for (int i = 0; i < 30; ++i) {
    PersonPtr person = swipe(0.8);
    if (pose->activate(person)) pose->submit_action(actions.pool, person, nullptr);
  }
  actions.drain();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down right", "wait 0.1", "up right"}));
}

TEST_F(Swipe, ASwapForgetsTheCount) {
  auto pose = build<MRSwipeEvent>("mr_swipe", HORIZONTAL);
  play(*pose, {swipe(0.8), swipe(0.8), swipe(0.8), swipe(0.8), swipe(0.8)});
  pose->release_held();
  EXPECT_EQ(pose->counter(), 0);
  EXPECT_EQ(pose->previous_direction(), std::nullopt);
  EXPECT_EQ(play(*pose, {swipe(0.8), swipe(0.8)}), "..");
}

TEST_F(Swipe, TheEntryNeedsItsThreeNumbers) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"hand": "right", "threshold_min": 0.3, "threshold_max": 0.7})",
       "The two-finger swipe needs \"sensitivity\": a number at least 0"},
      {R"({"hand": "right", "sensitivity": 3, "threshold_max": 0.7})",
       "The two-finger swipe needs \"threshold_min\": a number from 0 to 1"},
      {R"({"hand": "right", "sensitivity": 3, "threshold_min": 0.3})",
       "The two-finger swipe needs \"threshold_max\": a number from 0 to 1"},
      {R"({"hand": "right", "sensitivity": 3, "threshold_min": 0.3, "threshold_max": 1.5})",
       "The two-finger swipe \"threshold_max\" must be from 0 to 1, not 1.5"},
  };
  for (const auto& [entry, message] : refused) EXPECT_EQ(refusal<ValueError>("mr_swipe", entry), message);
  EXPECT_EQ(refusal<TypeError>("mr_swipe", R"({"hand": "right", "sensitivity": "3", "threshold_min": 0.3,
                                               "threshold_max": 0.7})"),
            "The two-finger swipe \"sensitivity\" must be a number, not '3'");
}

}  // namespace
}  // namespace corvane
