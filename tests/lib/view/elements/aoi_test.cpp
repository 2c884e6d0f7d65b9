// The area-of-interest box: resizing about its anchor with a dead band, the
// anchor following a drag, the hit test's edges, the drawn dot, and the
// mapping of box points onto the screen in each rounding and in the pixels
// of the frame the box is drawn on.

#include "lib/view/elements/aoi.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/platform/fake_window.h"
#include "lib/view/view.h"
#include "support/box_geometry.h"
#include "support/scoped_config.h"

namespace corvane {
namespace {

using testing::Geometry;
using testing::geometry;

// A small measure shrinks the box to 0.6 of its size, a large one restores it, and one in between
// keeps the size it has. The centre stays put: 100 wide about 50 becomes 60 wide with its corner
// at 50 - 30 = 20. Sizes are cut to whole pixels first, so 3 becomes 1 and the corner 11 - 0 = 11.
TEST(AOIElement, ResizesAboutItsAnchorWithADeadBandBetweenFarAndNear) {
  struct Step {
    double measure;
    Geometry after;
  };
  struct Case {
    const char* what;
    AOIElement::Options box;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"default box", {}, {{0.1, {20, 20, 60, 60}}, {0.3, {20, 20, 60, 60}}, {0.5, {0, 0, 100, 100}},
                           {0.3, {0, 0, 100, 100}}}},
      {"exactly MEDIUM is not near, exactly FAR is far", {}, {{0.2, {20, 20, 60, 60}}, {0.4, {20, 20, 60, 60}}}},
      {"no measure changes nothing", {}, {{0.1, {20, 20, 60, 60}}, {0.0, {20, 20, 60, 60}}, {-1, {20, 20, 60, 60}},
                                          {0.5, {0, 0, 100, 100}}, {-0.5, {0, 0, 100, 100}}}},
      {"the pen's box", {320, 240, 320, 240}, {{0.15, {384, 288, 192, 144}}, {0.3, {384, 288, 192, 144}},
                                               {0.45, {320, 240, 320, 240}}}},
      {"60.6 truncates", {0, 0, 101, 101}, {{0.1, {20, 20, 60, 60}}, {0.5, {0, 0, 101, 101}}}},
      {"3 x 0.6 truncates to 1", {10, 10, 3, 3}, {{0.1, {11, 11, 1, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One box goes through all steps of a case, so the result for a measure in the dead band
    // depends on the steps before it.
    AOIElement box(c.box);
    for (const Step& s : c.steps) {
      box.update_bounds(s.measure);
      EXPECT_EQ(geometry(box), s.after) << "after " << s.measure;
    }
  }
}

TEST(AOIElement, ADraggedCornerMovesTheAnchorAndAZoomedSizeKeepsIt) {
  AOIElement box({0, 0, 60, 60});
  EXPECT_EQ(box.original_center(), cv::Point(30, 30));
  box.set_x(200);  // as the view's drag writes it
  EXPECT_EQ(box.original_center(), cv::Point(230, 30));
  // The new size applies around the dragged anchor (230, 30): half of 100 to the left gives x =
  // 180, half of 60 upwards gives y = 0.
  box.set_original_size(100, 60);
  box.update_bounds(0.5);
  EXPECT_EQ(geometry(box), (Geometry{180, 0, 100, 60}));
  // An odd width floors its half: the anchor of x = -5 and width 7 is -2.
  box.set_width(7);
  box.set_x(-5);
  EXPECT_EQ(box.original_center().x, -2);
}

// Edges count on both sides: x = 10 and width 30 accept 10 to 40. The point (0, 0) stands for no
// dot, which is what reset_point() leaves, and a zero in either coordinate is enough to draw none.
TEST(AOIElement, HitTestCountsBothEdgesAndTheDotNeedsBothCoordinatesAboveZero) {
  AOIElement box({10, 20, 30, 40});
  EXPECT_TRUE(box.contains({10, 20}));
  EXPECT_TRUE(box.contains({40, 60}));
  EXPECT_FALSE(box.contains({9, 20}));
  EXPECT_FALSE(box.contains({40, 61}));

  const cv::Vec3b red(0, 0, 255);
  struct Dot {
    cv::Point point;
    bool drawn;
  };
  for (const Dot& d : {Dot{{0, 50}, false}, Dot{{50, 0}, false}, Dot{{1, 1}, true}, Dot{{100, 90}, true}}) {
    box.set_point(d.point);
    // A fresh black frame for each dot, so that red left by an earlier one cannot pass for this
    // one. The points lie outside the box, so its own drawing does not colour them either.
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(0, 0, 0));
    box.update(frame);
    EXPECT_EQ(frame.at<cv::Vec3b>(d.point) == red, d.drawn) << d.point;
  }
  box.reset_point();
  EXPECT_EQ(box.point(), cv::Point(0, 0));
  // The matrix is made as rows by columns, 120 by 160, while cv::Size is width first.
  EXPECT_EQ(box.box().frame, cv::Size(160, 120)) << "the frame drawn on is kept";
}

// A point maps by its distance from the box's corner, scaled by screen size over box size, then
// limited to the screen. In the small box the scale is 1920 / 192 = 10, so x = 544 gives (544 -
// 384) * 10 = 1600. A point left of the box gets x = 0 while its y is still mapped: (432 - 240) *
// 4.5 = 864.
TEST(BoxToScreen, EachRoundingMapsCornersInsideAndOutsidePoints) {
  const cv::Size screen(1920, 1080);
  const AOIElement::Box full{320, 240, 320, 240, cv::Size(640, 480)};
  const AOIElement::Box small{384, 288, 192, 144, cv::Size(640, 480)};
  const AOIElement::Box thirds{0, 0, 7, 3, std::nullopt};
  struct Case {
    const char* what;
    AOIElement::Box box;
    cv::Point2d point;
    ScreenRounding rounding;
    cv::Point2d screen;
  };
  const std::vector<Case> cases = {
      {"centre", full, {480, 360}, ScreenRounding::none, {960, 540}},
      {"top-left corner", full, {320, 240}, ScreenRounding::none, {0, 0}},
      {"left of the box, inside vertically", full, {256, 432}, ScreenRounding::none, {0, 864}},
      {"bottom-right corner is the display size itself", full, {640, 480}, ScreenRounding::none, {1920, 1080}},
      {"beyond the corner", full, {700, 900}, ScreenRounding::truncate, {1920, 1080}},
      {"beyond the other corner", full, {-1, 0}, ScreenRounding::truncate, {0, 0}},
      {"small box, centre", small, {480, 360}, ScreenRounding::none, {960, 540}},
      {"small box, scale 10", small, {544, 360}, ScreenRounding::none, {1600, 540}},
      {"unrounded", thirds, {1, 1}, ScreenRounding::none, {1920.0 / 7, 360}},
      {"truncated", thirds, {1, 1}, ScreenRounding::truncate, {274, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<cv::Point2d> got = box_to_screen(c.box, c.point, screen, c.rounding);
    ASSERT_TRUE(got);
    // Compared without a tolerance, so doing the same arithmetic in another order could miss 1920
    // / 7 in the last bit.
    EXPECT_EQ(*got, c.screen);
  }
  // A width or height of zero leaves no scale to divide by, so the result is empty instead of a
  // point.
  EXPECT_FALSE(box_to_screen({0, 0, 0, 10, std::nullopt}, {5, 5}, screen, ScreenRounding::none))
      << "a box without area moves nothing";
  EXPECT_FALSE(box_to_screen({0, 0, 10, 0, std::nullopt}, {5, 5}, screen, ScreenRounding::none));
}

// Unlike the other roundings, this one gives no result for a point outside the box instead of
// moving it to the edge. The test uses the unrounded point, so 600.5 is already out. Just inside,
// 599.9 gives 279.9 / 280 * 1920 = 1919.3, cut to 1919.
TEST(BoxToScreen, InsideOnlyMapsPointsOnOrWithinTheBoxTruncatedAndNothingElse) {
  // The body-point box: (320, 200) to (600, 400) on a 1920 x 1080 screen.
  const AOIElement::Box box{320, 200, 280, 200, cv::Size(640, 480)};
  struct Case {
    cv::Point2d point;
    std::optional<cv::Point2d> screen;
  };
  const Case cases[] = {
      {{460, 300}, cv::Point2d(960, 540)},    {{320, 200}, cv::Point2d(0, 0)},
      {{600, 400}, cv::Point2d(1920, 1080)},  {{599.9, 399.9}, cv::Point2d(1919, 1079)},
      {{600.5, 300}, std::nullopt},           {{319.9, 300}, std::nullopt},
      {{460, 199.5}, std::nullopt},           {{460, 400.1}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(box_to_screen(box, c.point, {1920, 1080}, ScreenRounding::truncate_inside), c.screen)
        << ::testing::PrintToString(c.point);
  }
}

// The frame the box was last drawn on wins, then the view's configured size, and with neither
// there is no frame to map in.
TEST(MappingFrame, TheFrameTheBoxIsDrawnOnThenTheViewsSize) {
  corvane::testing::ScopedConfig settings(parse_json(R"({"view": {"width": 800, "height": 600}})"));
  View hidden(true, std::make_shared<platform::FakeWindowBackend>());
  AOIElement box({320, 240, 320, 240});
  EXPECT_EQ(mapping_frame(box.box(), &hidden), cv::Size(800, 600)) << "not drawn yet (a hidden view never draws)";
  EXPECT_EQ(mapping_frame(box.box(), nullptr), std::nullopt) << "no view either";
  // Only the size of this picture matters, so its pixels are left unset.
  cv::Mat camera(720, 1280, CV_8UC3);
  box.update(camera);
  EXPECT_EQ(mapping_frame(box.box(), &hidden), cv::Size(1280, 720)) << "the camera frame the box is drawn on";
}

// Position and size change together in a resize, so a reader on another thread must see them from
// the same one. A mix would be the small box's corner (384, 288) with the full size 320 x 240.
TEST(AOIElement, ASnapshotNeverMixesTwoResizes) {
  AOIElement box({320, 240, 320, 240});
  std::atomic<bool> stop{false};
  std::thread resizer([&] {
    // Even rounds restore the full box and odd ones shrink it, so each round changes all four
    // numbers. The loop ends by itself, or early once the reader is done.
    for (int i = 0; i < 20000 && !stop; ++i) box.update_bounds(i % 2 ? 0.1 : 0.5);
  });
  for (int i = 0; i < 20000; ++i) {
    const Geometry g = geometry(box);
    const bool full = g == Geometry{320, 240, 320, 240};
    const bool small = g == Geometry{384, 288, 192, 144};
    // The box starts at full size, so snapshots taken before the other thread gets going pass as
    // well.
    if (!full && !small) {
      ADD_FAILURE() << "mixed " << g;
      // Leaves the loop but not the test: the thread must still be joined, since destroying a
      // joinable std::thread ends the program.
      break;
    }
  }
  stop = true;
  resizer.join();
}

}  // namespace
}  // namespace corvane
