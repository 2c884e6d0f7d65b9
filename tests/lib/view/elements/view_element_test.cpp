/*
 * Checks what view elements share, namely position, hit test, point scaling and asset paths, and
 * then the text element, the frame rate display and the factory that builds elements from JSON
 * arguments. Drawing is compared with a direct cv::putText call or by looking for changed pixels.
 * The frame rate tests run on a clock moved by hand, so each interval is exact. An element's owner
 * changes its fields between draws, and the next update uses them.
 */
#include "lib/view/elements/view_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"
#include "lib/view/elements/fps.h"
#include "lib/view/elements/text.h"

namespace corvane {
namespace {

// Adds nothing but an empty update, so the tests see the base class's own behaviour.
class Plain : public ViewElement {
 public:
  using ViewElement::ViewElement;
  void update(cv::Mat&) override {}
};

// Keeps its position as a normalised centre of a 100 x 100 view, as markers do.
class Normalised : public ViewElement {
 public:
  // The getter computes x from cx_ and set_x writes only cx_, so the base class's stored pair
  // stays at (0, 0).
  int x() const override { return static_cast<int>(cx_ * 100); }
  void set_x(int v) override { cx_ = v / 100.0; }
  int y() const override { return static_cast<int>(cy_ * 100); }
  void set_y(int v) override { cy_ = v / 100.0; }
  void update(cv::Mat&) override {}
  double cx_ = 0.5, cy_ = 0.5;
};

TEST(ViewElement, DefaultsPositionAndHitTest) {
  Plain e;
  EXPECT_EQ(e.position(), cv::Point(0, 0));
  EXPECT_TRUE(e.visible);
  EXPECT_FALSE(e.pose().has_value());
  EXPECT_FALSE(e.clicked().has_value());

  e.set_x(-50);
  e.set_y(7);
  EXPECT_EQ(e.x(), -50);
  EXPECT_EQ(e.position(), cv::Point(-50, 7));  // never clamped
  // The base hit test is false everywhere, even at the element's own position; an element that can
  // be hit has to override it.
  for (cv::Point p : {cv::Point(-50, 7), cv::Point(0, 0), cv::Point(100, 100)}) EXPECT_FALSE(e.contains(p));

  Normalised n;
  n.set_x(30);
  EXPECT_EQ(n.x(), 30);
  EXPECT_EQ(n.position(), cv::Point(0, 0));  // the base pair, not the accessors
}

TEST(ViewElement, ScalePointTruncatesTowardZeroAndNeverClamps) {
  struct Case {
    cv::Vec3d point;
    cv::Point expected;
  };
  // 0.999 x 640 = 639.36 becomes 639, and -0.001 x 640 = -0.64 becomes 0, where rounding down
  // would give -1. The third coordinate has no effect, and points outside the view stay outside.
  const Case cases[] = {
      {{0.5, 0.5, 0}, {320, 240}},    {{1.0, 0.25, 0}, {640, 120}},  {{0.999, 0.0, 0}, {639, 0}},
      {{-0.001, 0.5, 0}, {0, 240}},   {{-0.5, 1.5, 0}, {-320, 720}}, {{0.5, 0.5, -7.0}, {320, 240}},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewElement::scale_point(c.point, 640, 480), c.expected) << c.point;
  EXPECT_EQ(ViewElement::scale_point(cv::Point2d(0.25, 0.75), 640, 480), cv::Point(160, 360));
  // NaN and infinity have no integer value and converting them is undefined in C++, so they must
  // be refused before the cast.
  EXPECT_THROW(ViewElement::scale_point(cv::Vec3d(std::nan(""), 0, 0), 640, 480), ValueError);
  EXPECT_THROW(ViewElement::scale_point(cv::Vec3d(std::numeric_limits<double>::infinity(), 0, 0), 640, 480),
               ValueError);
}

TEST(ViewElement, AssetPathsStayInTheAssetFolder) {
  EXPECT_EQ(asset_path("window/top_left.png"), "data/assets/window/top_left.png");
  EXPECT_EQ(asset_path("common/default_trigger.png"), "data/assets/common/default_trigger.png");
  // Two dots are refused only as a whole path component, so a name that merely contains them is
  // allowed.
  EXPECT_EQ(asset_path("a..b.png"), "data/assets/a..b.png");
  for (const char* bad : {"", "/etc/passwd", "../config.json", "icons/../../x.png", "icons/..", "a\\b.png"}) {
    EXPECT_THROW(asset_path(bad), ValueError) << bad;
  }
}

TEST(TextElement, DrawsOneLineWithTheDefaultFontAtItsBaseline) {
  TextElement t("Transcription enabled", {5, 470}, cv::Scalar(0, 0, 255), 0.6);
  EXPECT_EQ(t.font, cv::FONT_HERSHEY_SIMPLEX);
  EXPECT_EQ(t.line_thickness, 1);
  EXPECT_EQ(t.line, cv::LINE_AA);
  // The point lies just above the baseline start, within the text's area, and still does not count
  // as a hit.
  EXPECT_FALSE(t.contains({6, 465}));

  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(9, 9, 9));
  // The copy is taken before update draws, so both pictures start from the same background.
  cv::Mat expected = frame.clone();
  t.update(frame);
  cv::putText(expected, "Transcription enabled", {5, 470}, 0, 0.6, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
  EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0);

  // Moved and re-texted by its owner: the next draw uses the new values.
  t.set_x(600);
  t.set_y(479);
  t.set_text("X");
  frame.setTo(cv::Scalar(9, 9, 9));
  expected.setTo(cv::Scalar(9, 9, 9));
  t.update(frame);  // clipped at the edges, not moved
  cv::putText(expected, "X", {600, 479}, 0, 0.6, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
  EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0);

  t.set_text("");
  frame.setTo(cv::Scalar(9, 9, 9));
  t.update(frame);
  // Empty text leaves each channel at the background's 9.
  EXPECT_EQ(cv::countNonZero(frame.reshape(1) != 9), 0);
}

// A clock the test advances by hand, in milliseconds.
struct ManualClock {
  // The time is held through a shared pointer, so trackers that already hold a clock see each
  // later advance.
  std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);
  FPSTracker::Clock clock() const {
    // The lambda keeps its own reference to the counter, so a clock stays valid even after its
    // ManualClock is gone.
    auto n = now;
    // The second value is the number of ticks per second, here 1000 because the counter is in
    // milliseconds.
    return {[n] { return *n; }, 1000.0};
  }
  void advance(int64_t ms) { *now += ms; }
};

TEST(FPSTracker, RateOverTheLastThirtyIntervalsRoundedHalfToEven) {
  ManualClock mc;
  auto steady = [&](int64_t ms) {
    // Each call measures with a new tracker. The shared clock runs on between calls, which does no
    // harm because only differences count.
    FPSTracker t(30, mc.clock());
    std::optional<int> last;
    for (int i = 0; i < 5; ++i) {
      mc.advance(ms);
      last = t.get();
    }
    return last;
  };
  EXPECT_EQ(steady(40), 25);
  EXPECT_EQ(steady(80), 12);  // 12.5 goes to the even 12, not 13
  // The integer division gives 37, doubled to 74.
  EXPECT_EQ(steady(1000 / 27 * 2), 14);  // 74 ms: 13.51 -> 14

  FPSTracker mixed(30, mc.clock());
  for (int i = 0; i < 29; ++i) {
    mc.advance(30);
    mixed.get();
  }
  mc.advance(60);
  // 29 x 30 + 60 = 930 ms over 30 intervals is 31 ms, and 1000 / 31 = 32.3. Averaging the single
  // rates instead would give 32.8 and so 33.
  EXPECT_EQ(mixed.get(), 32);  // mean 31 ms

  FPSTracker window(30, mc.clock());
  for (int i = 0; i < 30; ++i) {
    mc.advance(40);
    window.get();
  }
  std::optional<int> last;
  for (int i = 0; i < 30; ++i) {
    mc.advance(20);
    last = window.get();
  }
  // The 20 ms intervals have pushed out all the 40 ms ones. Counting all 60 would give a mean of
  // 30 ms and a rate of 33.
  EXPECT_EQ(last, 50);  // only the last 30 intervals count

  FPSTracker frozen(30, mc.clock());
  // With no time passed the mean interval is 0 and there is no rate to divide out, so the result
  // is empty.
  EXPECT_EQ(frozen.get(), std::nullopt);  // a counter that did not advance
  EXPECT_THROW(FPSTracker(0, mc.clock()), ValueError);
}

TEST(FPSElement, ShowsTheRateSinceItWasBuiltAsABareNumber) {
  ManualClock mc;
  FPSElement e({600, 460}, mc.clock());
  EXPECT_EQ(e.position(), cv::Point(600, 460));
  EXPECT_EQ(e.colour(), cv::Scalar(0, 0, 0));
  EXPECT_EQ(e.font_scale, 0.8);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  mc.advance(250);  // the first interval runs from building to the first draw
  e.update(frame);
  EXPECT_EQ(e.text(), "4");
  EXPECT_GT(cv::countNonZero(frame.reshape(1) < 100), 0);  // dark digits drawn

  e.update(frame);  // a second frame in the same 250 ms
  // The intervals are now 250 and 0 ms, a mean of 125 ms, which gives 1000 / 125 = 8.
  EXPECT_EQ(e.text(), "8");

  // This frame's last column is 599 and the text starts at 600, so each digit falls outside it.
  cv::Mat narrow(480, 600, CV_8UC3, cv::Scalar(255, 255, 255));
  mc.advance(40);
  e.update(narrow);  // starts at the right edge: not seen, no failure
  EXPECT_EQ(cv::countNonZero(narrow.reshape(1) != 255), 0);
}

TEST(ElementFactory, BuildsRegisteredElementsFromViewElementObjects) {
  auto text = std::dynamic_pointer_cast<TextElement>(
      make_view_element("text", "TextElement", Json::parse(R"(["hi", [10, 20], [1, 2, 3], 0.5])")));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "hi");
  EXPECT_EQ(text->position(), cv::Point(10, 20));
  EXPECT_EQ(text->colour(), cv::Scalar(1, 2, 3));
  EXPECT_EQ(text->line_thickness, 1);

  // Null in place of an argument list builds the element with its defaults.
  auto fps = make_view_element("fps", "FPSElement", nullptr);
  EXPECT_EQ(fps->position(), cv::Point(600, 460));
  EXPECT_NE(std::dynamic_pointer_cast<FPSElement>(fps), nullptr);

  struct Bad {
    const char* file;
    const char* cls;
    const char* args;
    const char* message;
  };
  // The cases go through the factory's checks in turn: file, class, too few arguments, too many,
  // and an argument of the wrong kind. Whole messages are compared, so the names and counts in
  // them matter too.
  const Bad bad[] = {
      {"nothing", "TextElement", "[]", "No module named 'lib.view.elements.nothing'"},
      {"text", "Nope", "[]", "module 'lib.view.elements.text' has no attribute 'Nope'"},
      {"text", "TextElement", R"(["test"])", "TextElement() missing required positional argument: 'pos'"},
      {"text", "TextElement", R"(["a", [1, 2], [0, 0, 0], 1, 0, 1, 16, 9])",
       "TextElement() takes at most 7 positional arguments but 8 were given"},
      {"text", "TextElement", R"(["a", "here", [0, 0, 0], 1])",
       "TextElement() argument 'pos' must be a pair of numbers [x, y]"},
  };
  for (const auto& b : bad) {
    try {
      make_view_element(b.file, b.cls, Json::parse(b.args));
      // Reached only if no error was raised, which would otherwise look like a pass.
      ADD_FAILURE() << "no error for " << b.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
}

}  // namespace
}  // namespace corvane
