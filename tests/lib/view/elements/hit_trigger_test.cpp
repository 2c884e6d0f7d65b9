// The hit trigger: dwell, firing rules, the two looks and the icon pictures.

#include "lib/view/elements/hit_trigger.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/hub.h"
#include "lib/view/elements/element_factory.h"
#include "lib/view/elements/utils.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// cv::Mat takes rows before columns, so the height goes first; px swaps x and y for the same
// reason.
cv::Mat black(int w = 640, int h = 480) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 0)); }
cv::Vec3b px(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

struct HitTrigger : ::testing::Test {
  // The recorders write each operation to a log instead of acting on the real keyboard or mouse;
  // the tests keep these pointers to read the logs.
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingMouse> mouse = std::make_shared<RecordingMouse>();
  // The time the elements see, in seconds. Tests advance it by hand, so dwell times are exact and
  // nothing sleeps.
  double now = 1000.0;

  // Installs the recorders where find_driver looks them up, so this must happen before bound()
  // runs. The installation is shared state, which the destructor resets for the next test.
  HitTrigger() { install_drivers({{"keyboard", keyboard}, {"mouse", mouse}}); }
  ~HitTrigger() override { reset_drivers(); }

  HitTriggerElement::Options options() {
    HitTriggerElement::Options o;
    // The clock refers to the fixture, so an element built from these options must not be used
    // after the fixture is gone.
    o.clock = [this] { return now; };
    return o;
  }
  // Builds a target at (100, 100) whose action calls the named driver operation with one argument,
  // looked up by name through the hub.
  std::shared_ptr<HitTriggerElement> bound(const char* driver, const char* op, const char* arg) {
    HitTriggerElement::Options o = options();
    o.method = find_driver(driver)->bind(op);
    o.args = Json::array({arg});
    return std::make_shared<HitTriggerElement>(cv::Point(100, 100), o);
  }
};

TEST_F(HitTrigger, ACircleElementDwellsAnimatesAndTurnsGreen) {
  HitTriggerElement e({320, 240}, options());
  EXPECT_FALSE(e.is_picture());
  cv::Mat frame = black();
  e.update(frame);
  EXPECT_EQ(px(frame, 320, 240), cv::Vec3b(255, 0, 0)) << "blue, filled";
  EXPECT_EQ(px(frame, 359, 240), cv::Vec3b(255, 0, 0));

  // The first dwell call inside the circle only starts the timing, so it returns false. The
  // default dwell time is one second.
  EXPECT_FALSE(e.dwell({330, 240}));
  now += 0.25;
  frame = black();
  e.update(frame);
  // Pixels are in BGR order, so this is red. After 0.25 of 1 second the arc covers 90 degrees of
  // the rim, whose default radius is 40.
  EXPECT_EQ(px(frame, 320, 200), cv::Vec3b(0, 0, 255)) << "the arc starts at 12 o'clock";
  EXPECT_EQ(px(frame, 360, 240), cv::Vec3b(0, 0, 255)) << "and reaches 3 o'clock at a quarter";
  EXPECT_NE(px(frame, 320, 280), cv::Vec3b(0, 0, 255)) << "not yet 6 o'clock";

  // 0.25 and 0.75 are exact in binary, so the elapsed time is exactly 1 second and really tests
  // the strict comparison.
  now += 0.75;
  EXPECT_FALSE(e.dwell({330, 240})) << "exactly the dwell time is not enough";
  now += 0.01;
  EXPECT_TRUE(e.dwell({330, 240}));
  frame = black();
  e.update(frame);
  EXPECT_EQ(px(frame, 320, 240), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(px(frame, 320, 200), cv::Vec3b(0, 255, 0)) << "no arc once active";

  // One call with a point outside ends the stay: the start time is cleared and the resting colour
  // returns.
  EXPECT_FALSE(e.dwell({500, 240}));
  EXPECT_FALSE(e.time_started());
  EXPECT_EQ(e.color(), cv::Scalar(255, 0, 0));
}

TEST_F(HitTrigger, TheRimCountsAsInside) {
  HitTriggerElement e({100, 100}, options());
  // The radius is 40, so a point at distance 40 is inside and one at 41 is outside. After
  // set_radius(20) the new limit applies at once.
  EXPECT_TRUE(e.contains({140, 100}));
  EXPECT_FALSE(e.contains({141, 100}));
  e.set_radius(20);
  EXPECT_FALSE(e.contains({121, 100}));
}

TEST_F(HitTrigger, BloomGrowsFromTheCentre) {
  HitTriggerElement::Options o = options();
  o.animation = animation_from_value(2);
  HitTriggerElement e({100, 100}, o);
  e.dwell({100, 100});
  // Half the dwell time fills half the radius of 40: at 20 pixels of growth, x 119 is covered by
  // red and x 125 is still blue.
  now += 0.5;
  cv::Mat frame = black();
  e.update(frame);
  EXPECT_EQ(px(frame, 119, 100), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(px(frame, 125, 100), cv::Vec3b(255, 0, 0));
  EXPECT_THROW(animation_from_value(3), ValueError);
}

TEST_F(HitTrigger, PressFiresOncePerActivationClickEveryCallHoldIsReleased) {
  auto press = bound("keyboard", "press", "a");
  // Setting active directly skips the dwell, so this test covers the firing rules alone.
  press->active = true;
  press->action();
  press->action();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "wait 0.1", "up a"}));
  // The action must also be called while inactive: that call re-arms the press, and the next
  // activation adds three more log entries, making six.
  press->active = false;
  press->action();
  press->active = true;
  press->action();
  EXPECT_EQ(keyboard->log.entries().size(), 6u);

  auto click = bound("mouse", "click", "left");
  click->active = true;
  click->action();
  click->action();
  EXPECT_EQ(mouse->log.entries().size(), 6u) << "two clicks of down, wait, up";

  mouse->log.clear();
  auto mouse_press = bound("mouse", "press", "left");
  mouse_press->active = true;
  mouse_press->action();
  mouse_press->action();
  EXPECT_EQ(mouse->log.entries().size(), 3u) << "the mouse's press is once per activation";

  keyboard->log.clear();
  auto hold = bound("keyboard", "hold", "w");
  hold->active = true;
  hold->action();
  hold->action();
  // A hold sends its down on the first active call and its up on the first inactive one. Without a
  // call after leaving, the key would stay down; further calls in either state add nothing.
  hold->active = false;
  hold->action();
  hold->action();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down w", "up w"}));

  HitTriggerElement none({0, 0}, options());
  none.action();  // inactive without a method: nothing
  none.active = true;
  EXPECT_THROW(none.action(), RuntimeError);
}

// The owner's action runs on a worker thread while the frame loop times the
// next frame of the same stay. Here the action runs from inside that timing
// (dwell reads the clock there), the worst moment it can come: holding still
// must still press once, and leaving and coming back must press again.
TEST_F(HitTrigger, AnActionDuringTheTimingOfAStayThatGoesOnDoesNotPressAgain) {
  // Declared before the element exists because the clock captures it by reference.
  // act_while_timing stays false until e is assigned, so the clock cannot call through a null
  // pointer.
  std::shared_ptr<HitTriggerElement> e;
  bool act_while_timing = false;
  HitTriggerElement::Options o = options();
  o.clock = [&] {
    if (act_while_timing) e->action();
    return now;
  };
  o.method = find_driver("keyboard")->bind("press");
  o.args = Json::array({"a"});
  e = std::make_shared<HitTriggerElement>(cv::Point(100, 100), o);
  const std::vector<std::string> one_press{"down a", "wait 0.1", "up a"};

  // One stay: the first dwell starts the timing with the hook off, then 2 seconds pass the dwell
  // time. In each of five frames the action runs once or more inside dwell and once after it.
  auto stay = [&] {
    act_while_timing = false;
    e->dwell({100, 100});
    now += 2;
    act_while_timing = true;
    for (int frame = 0; frame < 5; ++frame) {
      EXPECT_TRUE(e->dwell({100, 100})) << frame;
      e->action();
    }
  };
  stay();
  EXPECT_EQ(keyboard->log.entries(), one_press) << "one press however long the stay";

  // The hook is off while leaving, so the action runs once, after dwell has made the element
  // inactive. That call re-arms the press for the next stay.
  act_while_timing = false;
  EXPECT_FALSE(e->dwell({300, 300}));
  e->action();
  stay();
  EXPECT_EQ(keyboard->log.entries().size(), 2 * one_press.size()) << "a new stay presses again";
}

TEST_F(HitTrigger, ACircleBoundToAKeyPressOrAMouseClickSwapsItsRestingColourAfterEachActivation) {
  const cv::Scalar blue(255, 0, 0), green(0, 255, 0);
  struct Case {
    const char* driver;
    const char* op;
    const char* arg;
    bool swaps;
  };
  // Only the keyboard's press and the mouse's click swap. The mouse's press does not, although it
  // too fires once per activation.
  const Case cases[] = {
      {"keyboard", "press", "a", true},  {"mouse", "click", "left", true}, {"mouse", "press", "left", false},
      {"keyboard", "hold", "a", false},  {"mouse", "hold", "left", false}, {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver ? std::string(c.driver) + " " + c.op : std::string("no operation"));
    auto e = c.driver ? bound(c.driver, c.op, c.arg)
                      : std::make_shared<HitTriggerElement>(cv::Point(100, 100), options());
    // Shown while active, then resting after it: the first and the second activation.
    const std::pair<cv::Scalar, cv::Scalar> looks[] = {{green, c.swaps ? green : blue},
                                                       {c.swaps ? blue : green, blue}};
    for (const auto& [active, resting] : looks) {
      // No action() is called in this loop, so the colour change must come from dwell alone, on
      // entering and leaving the active state.
      e->dwell({100, 100});
      now += 2;
      EXPECT_TRUE(e->dwell({100, 100}));
      EXPECT_EQ(e->color(), active) << "while active";
      e->dwell({300, 300});
      EXPECT_EQ(e->color(), resting) << "resting after it";
    }
  }
}

TEST_F(HitTrigger, TheLabelIsWrittenOverTheTargetWithItsBaselineTenPixelsLeftOfAndAboveTheCentre) {
  HitTriggerElement::Options o = options();
  o.text = "Go";
  HitTriggerElement e({100, 100}, o);
  cv::Mat drawn = black();
  e.update(drawn);
  cv::Mat expected = black();
  // The expected picture is drawn in the element's own order, circle first and label second, since
  // the label at (90, 90) overlaps the circle.
  cv::circle(expected, {100, 100}, 40, cv::Scalar(255, 0, 0), cv::FILLED);
  cv::putText(expected, "Go", {90, 90}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255), 2,
              cv::LINE_AA);
  EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0);
}

TEST_F(HitTrigger, TheFacialGestureIconShowsItsLitPictureWhileActiveAndTwoFramesAfter) {
  // Uses the source tree as working directory, so the shipped icons are found under data/assets.
  ScopedCwd cwd(source_dir());
  HitTriggerElement::Options o = options();
  o.radius = 20;
  o.skin = "facial_gestures/smiling.png";
  HitTriggerElement icon({30, 30}, o);
  ASSERT_TRUE(icon.is_picture());
  EXPECT_EQ(icon.image().size(), cv::Size(40, 40));
  EXPECT_EQ(icon.image().channels(), 4);
  // The lit picture is found by adding _triggered to the skin's name. IMREAD_UNCHANGED keeps the
  // alpha channel, which the comparison needs because norm requires equal size and type.
  cv::Mat lit = utils::resize(cv::imread("data/assets/facial_gestures/smiling_triggered.png", cv::IMREAD_UNCHANGED),
                              cv::Size(40, 40), true);
  EXPECT_EQ(cv::norm(icon.image_triggered(), lit, cv::NORM_INF), 0) << "the drawn lit icon, not a derived one";

  std::vector<bool> shown;
  // Active on frames 10 to 12, the icon stays lit through 13 and 14 and is back to normal at 15.
  // The flag is read after update, so it describes the frame just drawn.
  for (int frame = 0; frame < 18; ++frame) {
    icon.active = frame >= 10 && frame <= 12;
    cv::Mat f = black();
    icon.update(f);
    shown.push_back(icon.image_do_count());
  }
  for (int frame = 0; frame < 18; ++frame) EXPECT_EQ(shown[frame], frame >= 10 && frame <= 14) << frame;
  // With toggle the lit picture shows on the active frames only.
  o.toggle = true;
  HitTriggerElement toggled({30, 30}, o);
  for (int frame = 0; frame < 18; ++frame) {
    toggled.active = frame >= 10 && frame <= 12;
    cv::Mat f = black();
    toggled.update(f);
    EXPECT_EQ(toggled.image_do_count(), frame >= 10 && frame <= 12) << "toggle, frame " << frame;
  }

  // A new radius must resize the pictures as well. At radius 10 the icon covers 20 to 39 in both
  // directions, so y 45 is clear; at the former radius of 20 it would have reached 49.
  icon.set_radius(10);
  cv::Mat f = black();
  icon.update(f);
  EXPECT_EQ(icon.image().size(), cv::Size(20, 20));
  EXPECT_NE(px(f, 30, 30), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(px(f, 30, 45), cv::Vec3b(0, 0, 0)) << "placed at (x - r, y - r), 20 pixels square";
}

TEST_F(HitTrigger, AMissingLitPictureIsDerivedAndBadSkinsAreRefused) {
  TempDir dir;
  // Three channels and no alpha, so this also covers a skin without transparency. It is scaled up
  // from 10 to 80 pixels, twice the default radius.
  cv::Mat square(10, 10, CV_8UC3, cv::Scalar(100, 100, 100));
  std::filesystem::create_directories(dir / "data/assets/skins");
  cv::imwrite((dir / "data/assets/skins/plain.png").string(), square);
  ScopedCwd cwd(dir.path());
  HitTriggerElement::Options o = options();
  o.skin = "skins/plain.png";
  HitTriggerElement e({50, 50}, o);
  EXPECT_EQ(e.image().size(), cv::Size(80, 80));
  EXPECT_GT(cv::mean(e.image_triggered())[0], cv::mean(e.image())[0]) << "a brighter variant";

  o.skin = "skins/missing.png";
  EXPECT_THROW(HitTriggerElement({0, 0}, o), FileNotFoundError);
  // A skin path that climbs out of the assets folder is a ValueError, not a missing file.
  o.skin = "../outside.png";
  EXPECT_THROW(HitTriggerElement({0, 0}, o), ValueError);
  // The valid skin is put back so that the opacity of 1.5 is the only reason left for the refusal.
  o.skin = "skins/plain.png";
  o.opacity = 1.5;
  EXPECT_THROW(HitTriggerElement({0, 0}, o), ValueError);
  o.opacity = 1.0;
  o.triggered_skin = "skins/absent.png";  // treated as missing: derived
  EXPECT_NO_THROW(HitTriggerElement({0, 0}, o));

  // The arguments are positional: position, colour, radius and, last, the label. The colour is
  // used in BGR order as written, and the probe at the centre stays clear of the label, whose
  // baseline runs 10 pixels higher.
  auto labelled = make_view_element("hit_trigger", "HitTriggerElement",
                                    parse_json(R"([[100, 100], [0, 0, 200], 30, 1.0, null, null, "Go"])"));
  cv::Mat f = black();
  labelled->update(f);
  EXPECT_EQ(px(f, 100, 100), cv::Vec3b(0, 0, 200));
  // A null colour is refused with a TypeError, while the nulls later in the list above are
  // accepted.
  EXPECT_THROW(make_view_element("hit_trigger", "HitTriggerElement", parse_json(R"([[1, 1], null])")), TypeError);
}

TEST_F(HitTrigger, SwapImageExchangesPicturesOrColours) {
  HitTriggerElement circle({0, 0}, options());
  circle.swap_image();
  EXPECT_EQ(circle.color(), cv::Scalar(0, 255, 0));
  EXPECT_EQ(circle.active_color(), cv::Scalar(255, 0, 0));

  ScopedCwd cwd(source_dir());
  HitTriggerElement::Options o = options();
  o.skin = "facial_gestures/fish_face.png";
  HitTriggerElement icon({0, 0}, o);
  // Copying a cv::Mat copies only its header; reference counting keeps the pixels alive after the
  // swap, so the old pictures can still be compared. Both directions are checked, since a one-way
  // copy would lose one of them.
  cv::Mat normal = icon.image(), lit = icon.image_triggered();
  icon.swap_image();
  EXPECT_EQ(cv::norm(icon.image(), lit, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(icon.image_triggered(), normal, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace corvane
