// The traffic light: its two colours, its skin with and without a triggered
// picture, and where a skin lands at the frame's edges.

#include "lib/view/elements/traffic_light.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Draws traffic lights into black 640 x 480 frames and reads single pixels back, so that a disc,
// an idle picture, a triggered picture and an untouched frame can be told apart by colour. Colours
// are in OpenCV's order of blue, green, red. set_active chooses the look and update paints it, so
// the state is set before each draw. The skin tests write their pictures before building a light,
// because has_skin and has_triggered_skin are asked right after construction.
const cv::Vec3b BLACK(0, 0, 0), RED(0, 0, 255), GREEN(0, 255, 0), BLUE(255, 0, 0), YELLOW(0, 255, 255);

cv::Mat black() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)); }
// Mat::at takes the row first, so x and y are swapped here and callers keep the (x, y) order of
// the element's position.
cv::Vec3b px(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

TEST(TrafficLight, ADiscIsItsColourWhileIdleAndGreenWhileActive) {
  struct Case {
    std::optional<cv::Scalar> color;
    cv::Vec3b idle;
  };
  for (const Case& c : {Case{std::nullopt, RED}, Case{cv::Scalar(255, 0, 0), BLUE}}) {
    TrafficLightElement::Options o;
    if (c.color) o.color = *c.color;
    TrafficLightElement light({100, 100}, o);
    // Ending on false shows that the idle colour comes back after the light was active.
    for (bool active : {false, true, false}) {
      light.set_active(active);
      cv::Mat frame = black();
      light.update(frame);
      const cv::Vec3b expected = active ? GREEN : c.idle;
      EXPECT_EQ(px(frame, 100, 100), expected);
      EXPECT_EQ(px(frame, 139, 100), expected) << "radius 40";
      EXPECT_EQ(px(frame, 141, 100), BLACK);
    }
  }
}

struct SkinnedLight : ::testing::Test {
  // Members are built in this order and destroyed in reverse, so the folder exists before cwd uses
  // its path and outlives cwd.
  TempDir dir;
  ScopedCwd cwd{dir.path()};

  static void picture(const std::string& name, const cv::Scalar& bgr) {
    std::filesystem::create_directories("data/assets/lights");
    // The fourth scalar value is the alpha. cv::Scalar fills a missing one with 0, which would
    // make the picture fully transparent.
    cv::imwrite("data/assets/lights/" + name, cv::Mat(20, 20, CV_8UC4, bgr));
  }
  static cv::Mat drawn(TrafficLightElement& light, bool active) {
    light.set_active(active);
    cv::Mat frame = black();
    light.update(frame);
    return frame;
  }
};

TEST_F(SkinnedLight, TheTriggeredPictureShowsOnlyWhileActiveAndOnlyWhenItExists) {
  picture("s.png", {255, 0, 0, 255});
  picture("s_triggered.png", {0, 255, 255, 255});
  picture("only.png", {255, 0, 0, 255});
  TrafficLightElement both({100, 100}, {.radius = 30, .skin = "lights/s.png"});
  EXPECT_EQ(px(drawn(both, false), 100, 100), BLUE);
  EXPECT_EQ(px(drawn(both, true), 100, 100), YELLOW);
  // The picture covers 70 to 129 in both directions. Its corner (129, 129) lies about 41 pixels
  // from the centre, where a disc of radius 30 could not reach.
  EXPECT_EQ(px(drawn(both, true), 129, 129), YELLOW) << "scaled to 2r x 2r";
  EXPECT_EQ(px(drawn(both, true), 131, 100), BLACK);

  TrafficLightElement one({100, 100}, {.radius = 30, .skin = "lights/only.png"});
  EXPECT_FALSE(one.has_triggered_skin());
  EXPECT_EQ(px(drawn(one, true), 100, 100), BLUE);

  TrafficLightElement missing({100, 100}, {.skin = "lights/none.png"});
  EXPECT_FALSE(missing.has_skin());
  EXPECT_EQ(px(drawn(missing, false), 100, 100), RED) << "a disc, as without a skin";
}

TEST_F(SkinnedLight, ASkinIsShiftedInAtTheLeftCutAtTheRightAndNotDrawnOutside) {
  picture("s.png", {255, 0, 0, 255});
  // With the default radius of 40 the picture would begin at column -30. It is moved to column 0
  // and keeps all its 80 columns.
  TrafficLightElement left({10, 100}, {.skin = "lights/s.png"});
  cv::Mat frame = drawn(left, false);
  EXPECT_EQ(px(frame, 0, 100), BLUE);
  EXPECT_EQ(px(frame, 79, 100), BLUE) << "columns 0 to 79, whole";
  EXPECT_EQ(px(frame, 80, 100), BLACK);

  TrafficLightElement right({630, 100}, {.skin = "lights/s.png"});
  frame = drawn(right, false);
  EXPECT_EQ(px(frame, 589, 100), BLACK);
  EXPECT_EQ(px(frame, 590, 100), BLUE) << "starts 50 pixels from the right border";
  EXPECT_EQ(px(frame, 639, 100), BLUE);

  // These pictures just miss the frame: at x = 680 the first column would be 640, at x = -40 the
  // last would be -1. The shift at the left edge must not pull the latter in.
  for (cv::Point outside : {cv::Point(680, 100), cv::Point(-40, 100), cv::Point(100, 520), cv::Point(100, -40)}) {
    TrafficLightElement away(outside, {.skin = "lights/s.png"});
    EXPECT_EQ(cv::countNonZero(drawn(away, false).reshape(1)), 0) << outside;
  }
  TrafficLightElement zero({100, 100}, {.radius = 0, .skin = "lights/s.png"});
  EXPECT_EQ(cv::countNonZero(drawn(zero, false).reshape(1)), 0);
}

TEST_F(SkinnedLight, TheElementTableBuildsItAndRefusesPathsLeavingTheAssets) {
  picture("s.png", {255, 0, 0, 255});
  // The arguments are position, colour, radius and skin; null leaves the colour at its default.
  auto light = std::dynamic_pointer_cast<TrafficLightElement>(
      make_view_element("traffic_light", "TrafficLightElement", Json::array({Json::array({50, 60}), nullptr, 30, "lights/s.png"})));
  ASSERT_TRUE(light);
  EXPECT_EQ(light->radius(), 30);
  EXPECT_TRUE(light->has_skin());
  EXPECT_THROW(make_view_element("traffic_light", "TrafficLightElement", Json::array({Json::array({50, 60}), nullptr, 30, "../s.png"})),
               ValueError);
  EXPECT_THROW(TrafficLightElement({0, 0}, {.radius = -1}), ValueError);
}

}  // namespace
}  // namespace corvane
