/*
 * Builds on-screen buttons from JSON entries and drives them by hand: a test stores or clears a
 * click point, runs passes, then compares pictures, geometry, hit tests and what the fake keyboard
 * and mouse logged. A click is just stored state; the action and the change of look happen in the
 * pass that follows, so a release also needs a pass before its effect can be checked. Bad entries
 * are expected to throw while the button is being built.
 */
#include "lib/view/gui/button.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/view/elements/utils.h"
#include "lib/view/gui/gui_controls.h"
#include "support/error_of.h"
#include "support/gui_fixture.h"

namespace corvane {
namespace {

using testing::same_image;

struct Button : testing::GuiFixture {
  // Goes straight to the class and past make_gui_control, so entries here need neither "file" nor
  // "name".
  static ButtonElementPtr make(const char* entry) { return ButtonElement::from_kwargs(parse_json(entry)); }
  // No hit test is made on this path, so the default point also presses buttons placed elsewhere,
  // such as those at (1, 1) below.
  void press(ViewElement& b, cv::Point p = {100, 100}) { b.set_clicked(p); }
  void release(ViewElement& b) { b.set_clicked(std::nullopt); }
};

TEST_F(Button, DefaultSkinFittedAroundItsCentreWithAGeneratedPressedLook) {
  auto b = std::dynamic_pointer_cast<ButtonElement>(make_gui_control("button", parse_json(R"({"file": "button.py", "pos": [100, 100], "name": "button"})")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size(), cv::Size(80, 80));
  // The position is the centre: 100 minus half of the 80 pixel skin gives 60 on both axes.
  EXPECT_EQ(b->frame_x(), 60);
  EXPECT_EQ(b->frame_y(), 60);
  EXPECT_FALSE(b->method());
  cv::Mat plain = b->image();
  EXPECT_TRUE(same_image(b->image_triggered(), utils::create_triggered_variant(plain)));

  cv::Mat frame(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  b->update(frame);
  cv::Mat expected(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  // Composing the expected picture with the same overlay call checks the placement and also that
  // nothing else, such as a label, was drawn.
  utils::overlay_image(expected, plain, 60, 60);
  EXPECT_TRUE(same_image(frame, expected));

  press(*b);
  EXPECT_TRUE(pass(*b));  // fires (nothing bound), shows the pressed look while held
  EXPECT_TRUE(b->triggered());
  pass(*b);
  EXPECT_TRUE(b->triggered());
  release(*b);
  EXPECT_FALSE(pass(*b));
  EXPECT_FALSE(b->triggered());
  EXPECT_TRUE(same_image(b->image(), plain));

  b->set_x(500);  // the view's dragging leaves a button where it is
  EXPECT_EQ(b->x(), 100);
  EXPECT_EQ(b->frame_x(), 60);
  EXPECT_THROW(make_gui_control("dial", parse_json("{}")), KeyError);
}

TEST_F(Button, PressedLookFromItsFileOpacityAndFitting) {
  auto play = make(R"({"pos": [50, 50], "skin": "icons/play.png"})");
  EXPECT_TRUE(same_image(play->image_triggered(), load_skin("icons/play_triggered.png", 40, 1.0)));
  // A pressed skin that is named but does not exist falls back to the generated look, while a
  // missing main skin is refused in the table below.
  auto named_missing = make(R"({"pos": [50, 50], "skin": "icons/play.png", "triggered_skin": "icons/none.png"})");
  EXPECT_TRUE(same_image(named_missing->image_triggered(), utils::create_triggered_variant(named_missing->image())));

  auto half = make(R"({"pos": [50, 50], "skin": "icons/opaque.png", "opacity": 0.5})");
  std::vector<cv::Mat> planes;
  cv::split(half->image(), planes);
  // Plane 3 is the alpha added to the skin: 255 * 0.5 = 127.5, cut down to 127.
  EXPECT_EQ(cv::countNonZero(planes[3] != 127), 0);  // a 3-channel skin at half opacity
  cv::split(half->image_triggered(), planes);
  EXPECT_EQ(cv::countNonZero(planes[3] != 127), 0);  // the generated look keeps it

  auto wide = make(R"({"pos": [100, 100], "skin": "icons/wide.png"})");
  // The 80 pixel box keeps the skin's 2:1 shape, and the picture stays at the box's top left
  // corner (60, 60) instead of being centred again for its smaller height. That is why (100, 101),
  // one row below the button's own position, is a miss.
  EXPECT_EQ(wide->size(), cv::Size(80, 40));  // covers columns 60..139, rows 60..99
  EXPECT_TRUE(wide->contains({139, 99}));
  EXPECT_FALSE(wide->contains({100, 101}));

  auto invisible = make(R"({"pos": [100, 100], "opacity": 0, "text": "A"})");
  EXPECT_FALSE(invisible->contains({100, 100}));  // no outline: never hit
  cv::Mat frame(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  invisible->update(frame);
  cv::Mat label(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(label, "A", {90, 105}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 2, cv::LINE_AA);
  EXPECT_TRUE(same_image(frame, label));  // the label still drawn, baseline at (90, 105)

  struct Bad {
    const char* entry;
    const char* why;
  };
  // Here an exception of type Error or derived from it will do; the test after this one pins exact
  // messages. The second field just names the failing row.
  for (const Bad& bad : {Bad{R"({"skin": "icons/play.png"})", "no pos"}, Bad{R"({"pos": [1, 2, 3]})", "3 values"},
                         Bad{R"({"pos": [1, 2], "skin": "icons/missing.png"})", "missing skin"},
                         Bad{R"({"pos": [1, 2], "opacity": 1.5})", "opacity"}, Bad{R"({"pos": [1, 2], "radius": 0})", "radius"},
                         Bad{R"({"pos": [1, 2], "skin": "../../etc/x.png"})", "outside the assets"},
                         Bad{R"({"pos": [1, 2], "action": {"class": "nothing", "method": "press"}})", "driver"}}) {
    EXPECT_THROW(make(bad.entry), Error) << bad.why;
  }
  // A single value sets x and leaves y at 0, whereas three values are refused above.
  EXPECT_EQ(make(R"({"pos": [7]})")->position(), cv::Point(7, 0));
}

// The skin is resized to twice the radius: a radius of tens of thousands is
// refused when the mode loads instead of making a picture of billions of pixels.
TEST_F(Button, NumbersOutOfRangeAreRefusedNamingTheKey) {
  // NaN needs its own row because comparisons with it are false: a check written as "below 1 or
  // above 1024" would let it through. The 1e10 position does not fit an int, so it has to be
  // refused before it is converted.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pos": [1, 2], "radius": 50000})", "the \"radius\" of an on-screen button must be from 1 to 1024, not 50000"},
      {R"({"pos": [1, 2], "radius": 0})", "the \"radius\" of an on-screen button must be from 1 to 1024, not 0"},
      {R"({"pos": [1, 2], "radius": NaN})", "the \"radius\" of an on-screen button must be from 1 to 1024, not nan"},
      {R"({"pos": [1, 2], "opacity": 1.5})", "Opacity must be between 0 and 1."},
      {R"({"pos": [1e10, 2]})",
       "the \"pos\" of an on-screen button must be [x, y] with each from -1000000 to 1000000, not [10000000000.0, 2]"},
  };
  for (const auto& [entry, message] : cases) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(testing::error_of<ValueError>([&] { make(entry); }), message);
  }
  // The upper bound itself is accepted.
  EXPECT_EQ(make(R"({"pos": [1, 2], "radius": 1024})")->radius(), 1024);
}

TEST_F(Button, HitTestFollowsTheOpaqueOutline) {
  // With centre 50 and radius 50 the skin starts at (0, 0), so the points below are also pixel
  // positions in the skin. (95, 95) is inside that square yet misses, so the bounding box alone
  // does not decide a hit.
  auto play = make(R"({"pos": [50, 50], "skin": "icons/play.png", "radius": 50})");  // 100 x 100 at (0, 0)
  struct Case {
    cv::Point p;
    bool hit;
  };
  for (const Case& c : {Case{{50, 15}, true}, Case{{50, 50}, true},  // the hole inside the outline is part of it
                        Case{{2, 2}, false}, Case{{0, 0}, false},    // a transparent corner; alpha 1 counts as transparent
                        Case{{95, 95}, false}, Case{{101, 50}, false}}) {
    EXPECT_EQ(play->contains(c.p), c.hit) << c.p;
  }
  auto opaque = make(R"({"pos": [30, 30], "skin": "icons/opaque.png", "radius": 30})");
  // The 60 x 60 picture covers 0 to 59 on both axes, and points on the outline itself count as
  // hits.
  for (cv::Point p : {cv::Point(0, 0), cv::Point(59, 59), cv::Point(0, 59), cv::Point(30, 1)}) {
    EXPECT_TRUE(opaque->contains(p)) << p;
  }
  EXPECT_FALSE(opaque->contains({61, 30}));
  // A picture with no pixel opaque enough gives no outline at all, the case in which contains()
  // reports a miss.
  EXPECT_EQ(ButtonElement::get_contour(cv::Mat(4, 4, CV_8UC4, cv::Scalar(1, 1, 1, 1))), std::nullopt);
}

TEST_F(Button, FiringFollowsTheBoundOperation) {
  auto click = make(R"({"pos": [100, 100], "action": {"class": "mouse", "method": "click", "args": ["left"]}})");
  auto scroll = make(R"({"pos": [100, 100], "action": {"class": "mouse", "method": "scroll", "args": [0, 1]}})");
  // Setting the click again without clearing it is still the same press. The two buttons differ in
  // their bound operation alone: over four frames the click goes down once and the scroll runs
  // four times.
  for (int frame = 0; frame < 4; ++frame) {
    press(*click);
    press(*scroll);
    pass(*click);
    pass(*scroll);
  }
  release(*click);
  release(*scroll);
  pass(*click);
  pass(*scroll);
  auto log = mouse->log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "down left"), 1);  // once per press
  // Exactly 4 also shows that the pass after the release scrolls no further.
  EXPECT_EQ(std::count(log.begin(), log.end(), "scroll 0.0 1.0"), 4);  // every frame of the press

  // A press and release between two passes is never seen.
  press(*click);
  release(*click);
  EXPECT_FALSE(pass(*click));
  EXPECT_FALSE(click->triggered());
}

TEST_F(Button, HeldKeysAreReleasedAndToggleLooksFollowTheirState) {
  // The toggle setting changes how the button looks, not how long the key is held, so both rounds
  // expect the same log. The log is cleared first because the fixture's keyboard is shared by the
  // rounds.
  for (bool toggle : {false, true}) {
    keyboard->log.clear();
    auto hold = make(toggle ? R"({"pos": [1, 1], "toggle": true, "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})"
                            : R"({"pos": [1, 1], "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})");
    press(*hold);
    pass(*hold);
    EXPECT_EQ(keyboard->log.entries(), std::vector<std::string>{"down a"}) << toggle;
    pass(*hold);
    release(*hold);
    pass(*hold);
    EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a"})) << toggle;
  }

  auto toggle = make(R"({"pos": [1, 1], "toggle": true, "action": {"class": "keyboard", "method": "press", "args": ["t"]}})");
  cv::Mat plain = toggle->image();
  std::vector<bool> looks;
  // The look must flip once per press although two passes run while it is held. If both passes
  // flipped it, they would cancel out and the result would be false three times.
  for (int p = 0; p < 3; ++p) {
    press(*toggle);
    pass(*toggle);
    pass(*toggle);
    release(*toggle);
    pass(*toggle);
    looks.push_back(toggle->triggered());
  }
  EXPECT_EQ(looks, (std::vector<bool>{true, false, true}));
  // The third press left the toggle on, so the current picture is the pressed one.
  EXPECT_FALSE(same_image(toggle->image(), plain));
  auto log = keyboard->log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "down t"), 3);  // the action once per press
}

}  // namespace
}  // namespace corvane
