// The kiosk hand mouse: the unclamped target and the step check, the sliding
// median, the pinch machine on a fake clock, the feed's landmark line, the
// settings' fallbacks, and letting go of the left button on a swap and once
// the hand has been away for the grace.

#include "data/poses/plugins/kiosk.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::kiosk::DistanceWindow;
using plugins::kiosk::HandMouse;
using plugins::kiosk::KioskSettings;
using plugins::kiosk::landmark_text;
using plugins::kiosk::read_kiosk_settings;

// The screen pixels per unit of the palm's coordinates on the fixture's display.
constexpr double PX = 1920 * 1.2, PY = 1080 * 1.2;

// A right hand whose palm centre is `palm` (normalised) and whose index tip
// lies `pinch` from its thumb tip.
PersonPtr kiosk_hand(cv::Point2d palm, double pinch) {
  HandShape shape = right_hand().at(palm.x, palm.y + 0.05);
  shape.move("wrist", Point(palm.x, palm.y, 0)).move("middle_base", Point(palm.x, palm.y, 0));
  Point thumb;
  for (const auto& [name, point] : hand_points(shape))
    if (name == "thumb_tip") thumb = point;
  shape.move("index_tip", thumb + Point(pinch, 0, 0));
  return person_with_right(shape);
}

struct Kiosk : HandPoseFixture {
  std::vector<std::string> lines;

  std::shared_ptr<HandMouse> make(KioskSettings settings = {}) {
    HandMouse::Seams seams;
    seams.clock = clock.clock();
    seams.print = [this](const std::string& line) { lines.push_back(line); };
    return std::make_shared<HandMouse>(Side::RIGHT, std::move(settings), std::move(seams));
  }
  // The cursor targets sent so far.
  std::vector<cv::Point2d> moves() const {
    std::vector<cv::Point2d> out;
    for (const std::string& entry : mouse->log.entries()) {
      std::istringstream in(entry);
      std::string op;
      double x = 0, y = 0;
      if (in >> op >> x >> y && op == "move_to") out.emplace_back(x, y);
    }
    return out;
  }
  // The button changes so far ("down left", "up left").
  std::vector<std::string> buttons() const {
    std::vector<std::string> out;
    for (const std::string& entry : mouse->log.entries())
      if (entry.starts_with("down") || entry.starts_with("up")) out.push_back(entry);
    return out;
  }
  std::vector<std::string> mouse_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : lines)
      if (line.starts_with("Mouse")) out.push_back(line);
    return out;
  }
};

TEST_F(Kiosk, TheTargetIsUnclampedAndAJumpIsNeitherFollowedNorJudged) {
  auto pose = make();
  const cv::Point2d centre(0.5, 0.5);
  run_frame(*pose, {kiosk_hand(centre, 0.3)});
  // A step of (100, 50) px, square 12500, with the hand pinched: no move, no hold.
  const cv::Point2d jumped = centre + cv::Point2d(100 / PX, 50 / PY);
  run_frame(*pose, {kiosk_hand(jumped, 0.01)});
  // Within 109 px of the jumped-to target: followed, and the pinch holds.
  const cv::Point2d near = jumped + cv::Point2d(100 / PX, 20 / PY);
  run_frame(*pose, {kiosk_hand(near, 0.01)});
  run_frame(*pose, {kiosk_hand({0.9, 0.9}, 0.01)});  // a far jump again: not followed
  run_frame(*pose, {kiosk_hand({0.9, 0.9}, 0.01)});

  const std::vector<cv::Point2d> m = moves();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_NEAR(m[0].x, 1152, 1e-6);
  EXPECT_NEAR(m[0].y, 648, 1e-6);
  EXPECT_NEAR(m[1].x, near.x * PX, 1e-6);
  EXPECT_NEAR(m[1].y, near.y * PY, 1e-6);
  EXPECT_NEAR(m[2].x, 0.9 * PX, 1e-6) << "beyond the screen's 1920, as the palm asks";
  EXPECT_GT(m[2].y, 1080);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down left"})) << "the jumped frame's pinch was not judged";
}

TEST(KioskWindow, RawUntilFullThenTheMedianOfTheLastValues) {
  struct Case {
    size_t size;
    std::vector<double> pushed;
    double last;
  } cases[] = {
      {4, {0.3, 0.02, 0.03, 0.05, 0.2}, 0.04},  // an even window: the mean of the middle two
      {4, {0.3, 0.02, 0.03, 0.05}, 0.05},       // not yet over the size: as it is
      {3, {0.9, 0.1, 0.5, 0.2}, 0.2},
      {1, {0.3, 0.02}, 0.02},
  };
  for (const Case& c : cases) {
    DistanceWindow window(c.size);
    double last = -1;
    for (double d : c.pushed) last = window.push(d);
    EXPECT_DOUBLE_EQ(last, c.last) << "window " << c.size;
  }
  // With 10, the eleventh value gets the median of values 2 to 11.
  DistanceWindow ten(10);
  double last = 0;
  for (int i = 1; i <= 11; ++i) last = ten.push(i == 1 ? 100.0 : i * 0.01);
  EXPECT_DOUBLE_EQ(last, (0.06 + 0.07) / 2);
}

TEST_F(Kiosk, APinchShorterThanHalfASecondClicksOnceMoreAfterTheRelease) {
  struct Case {
    double held;
    std::vector<std::string> lines, buttons;
  } cases[] = {
      {0.3, {"Mouse hold", "Mouse release", "Mouse press"}, {"down left", "up left", "down left", "up left"}},
      {0.5, {"Mouse hold", "Mouse release"}, {"down left", "up left"}},
      {0.7, {"Mouse hold", "Mouse release"}, {"down left", "up left"}},
  };
  for (const Case& c : cases) {
    mouse->log.clear();
    lines.clear();
    auto pose = make({.window = 1});
    run_frame(*pose, {kiosk_hand({0.5, 0.5}, 0.01)});  // pinched on the first frame: held at once
    EXPECT_TRUE(pose->holds_input());
    clock.advance(c.held);
    run_frame(*pose, {kiosk_hand({0.5, 0.5}, 0.1)});  // equal to the threshold: open
    EXPECT_EQ(mouse_lines(), c.lines) << c.held << " s";
    EXPECT_EQ(buttons(), c.buttons) << c.held << " s";
    EXPECT_FALSE(pose->holds_input());
  }
}

TEST_F(Kiosk, TheFeedTextIsTheLastHandledFramesLandmarks) {
  auto pose = make();
  EXPECT_EQ(*pose->feed_text(), "0");
  const PersonPtr first = kiosk_hand({0.5, 0.5}, 0.3);
  run_frame(*pose, {first});
  const std::string handled = landmark_text(*(*first->hands())[Side::RIGHT]);
  EXPECT_EQ(*pose->feed_text(), handled);
  run_frame(*pose, {kiosk_hand({0.9, 0.9}, 0.3)});  // a jump: not handled
  run_frame(*pose, {});                            // the hand away
  EXPECT_EQ(*pose->feed_text(), handled);
}

TEST(KioskLandmarks, OneLineInTheModelsOrderWithTheFoundationsNumbers) {
  PointMap points;
  for (const char* name : {"wrist", "thumb_lowerj", "thumb_base", "thumb_upperj", "thumb_tip", "index_base",
                           "index_lowerj", "index_upperj", "index_tip", "middle_base", "middle_lowerj",
                           "middle_upperj", "middle_tip", "ring_base", "ring_lowerj", "ring_upperj", "ring_tip",
                           "pinky_base", "pinky_lowerj", "pinky_upperj", "pinky_tip"})
    points.emplace_back(name, Point(0.5, 0.25, 0));
  // Stored in another order: the line keeps the model's.
  std::swap(points[0], points[20]);
  for (auto& [name, p] : points) {
    if (name == "wrist") p = Point(0.0, 2.5e-07, 1e-05);
    if (name == "thumb_lowerj") p = Point(0.0001, 0.5, 1e+16);
  }
  const Hands hands = Hands::from_points(std::nullopt, points);
  const std::string text = landmark_text(*hands.right());
  EXPECT_TRUE(text.starts_with(R"({"wrist": [0.0, 2.5e-07, 1e-05], "thumb_lowerj": [0.0001, 0.5, 1e+16], )"
                               R"("thumb_base": [0.5, 0.25, 0.0], )"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("pinky_upperj": [0.5, 0.25, 0.0], "pinky_tip": [0.5, 0.25, 0.0]})")) << text;
  EXPECT_EQ(parse_json(text).size(), 21u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(Kiosk, TheButtonIsLetGoOnASwapBehindAQueuedHoldAndAfterTheGrace) {
  {  // a swap while the pinch's hold still waits on the strand
    BlockedPool blocked;
    auto pose = make({.window = 1});
    const PersonPtr pinched = kiosk_hand({0.5, 0.5}, 0.01);
    ASSERT_TRUE(pose->activate(pinched));
    pose->submit_action(blocked.pool, pinched, nullptr);
    pose->release_held();
    blocked.drain();
    EXPECT_EQ(buttons(), (std::vector<std::string>{"down left", "up left"}));
    EXPECT_FALSE(pose->holds_input());
    run_frame(*pose, {kiosk_hand({0.5, 0.5}, 0.3)});  // back open: nothing more to let go
    EXPECT_EQ(buttons().size(), 2u);
  }
  mouse->log.clear();
  {  // the visitor leaves while pinching: frames with nobody, then the grace passes
    auto pose = make({.window = 1});
    run_frame(*pose, {kiosk_hand({0.5, 0.5}, 0.01)});
    clock.advance(0.1);
    run_frame(*pose, {});  // the loss counts from here
    clock.advance(0.9);
    run_frame(*pose, {});
    EXPECT_EQ(buttons(), (std::vector<std::string>{"down left"})) << "a shorter loss changes nothing";
    clock.advance(0.2);
    run_frame(*pose, {});
    EXPECT_EQ(buttons(), (std::vector<std::string>{"down left", "up left"}));
    EXPECT_FALSE(pose->holds_input());
    // Seen pinched again, the machine starts from Open: a new hold.
    run_frame(*pose, {kiosk_hand({0.5, 0.5}, 0.01)});
    EXPECT_EQ(buttons().back(), "down left");
  }
}

TEST_F(Kiosk, SettingsComeFromTheStoreAndUnusableOnesFallBackNamingTheKey) {
  struct Case {
    const char* json;
    double pinch, movement;
    long long window;
    const char* warned;  // the key a warning names, "" for none
  } cases[] = {
      {R"({})", 0.1, 12000, 10, ""},
      {R"({"hands": {"pinch_sensitivity": 0.2}, "kiosk": {"mouse_movement_threshold": 5000, "sliding_window_N": 4}})",
       0.2, 5000, 4, ""},
      {R"({"kiosk": {"sliding_window_N": 0}})", 0.1, 12000, 10, "kiosk/sliding_window_N"},
      {R"({"kiosk": {"sliding_window_N": 2.5}})", 0.1, 12000, 10, "kiosk/sliding_window_N"},
      {R"({"kiosk": {"sliding_window_N": 3.0}})", 0.1, 12000, 3, ""},
      {R"({"kiosk": {"mouse_movement_threshold": -5}})", 0.1, 12000, 10, "kiosk/mouse_movement_threshold"},
      {R"({"hands": {"pinch_sensitivity": 0}})", 0.1, 12000, 10, "hands/pinch_sensitivity"},
      {R"({"hands": {"pinch_sensitivity": "abc"}})", 0.1, 12000, 10, "hands/pinch_sensitivity"},
  };
  for (const Case& c : cases) {
    ScopedConfig store(parse_json(c.json));
    const KioskSettings s = read_kiosk_settings(store.store());
    EXPECT_EQ(s.pinch_threshold, c.pinch) << c.json;
    EXPECT_EQ(s.movement_threshold, c.movement) << c.json;
    EXPECT_EQ(s.window, c.window) << c.json;
    if (*c.warned == '\0') {
      EXPECT_TRUE(s.warnings.empty()) << c.json;
    } else {
      ASSERT_EQ(s.warnings.size(), 1u) << c.json;
      EXPECT_NE(s.warnings[0].find(c.warned), std::string::npos) << s.warnings[0];
    }
  }
}

}  // namespace
}  // namespace corvane
