// Nose tracking: settings, the box and its flags, the cursor output of the two
// mouse modes and the key output of the two key modes.

#include "data/poses/plugins/nose_tracking_event.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <limits>
#include <thread>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/view/elements/face_element_2.h"
#include "support/error_of.h"
#include "support/eventually.h"
#include "support/game_fixture.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::nose_tracking_event::NoseTrackingEvent;
using plugins::nose_tracking_event::NoseTrackingMode;
using Strings = std::vector<std::string>;

struct NoseTracking : PoseFixture {
  std::shared_ptr<NoseTrackingEvent> make(const std::string& json) {
    return NoseTrackingEvent::from_kwargs(parse_json(json));
  }
  // What the view does every frame: draws the pose's elements.
  static void draw(NoseTrackingEvent& pose, int w = 640, int h = 480) {
    cv::Mat frame(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const auto& e : pose.view_elements()) e->update(frame);
  }
  // One frame: activation, and the action at once when it fires.
  static bool frame(NoseTrackingEvent& pose, const PersonPtr& person) {
    bool fired = pose.activate(person);
    if (fired) pose.action(person, nullptr);
    return fired;
  }
  static NoseTrackingEvent::Decision decision(const NoseTrackingEvent& pose, double x, double y) {
    return {{x, y}, pose.nose_view_element()->box()};
  }
  const char* KEYS = R"("gaming_keys": {"up": {"action": {"class": "keyboard", "method": "hold", "args": ["w"]}},
                                        "down": {"action": {"class": "keyboard", "method": "hold", "args": ["s"]}},
                                        "left": {"action": {"class": "keyboard", "method": "hold", "args": ["a"]}},
                                        "right": {"action": {"class": "keyboard", "method": "hold", "args": ["d"]}}})";
  // A key-mode pose whose box the view has drawn, centred on a first nose at (0.5, 0.5).
  std::shared_ptr<NoseTrackingEvent> key_pose(const char* mode) {
    auto pose = make(std::string(R"({"nose_tracking_mode": ")") + mode + "\", \"smoothing\": 0, " + KEYS + "}");
    draw(*pose);
    frame(*pose, person_with_nose(0.5, 0.5));
    return pose;
  }
};

// ---------------------------------------------------------------- settings

TEST_F(NoseTracking, AnEmptyEntryGivesTheJoystickWithArrowsAndDefaults) {
  flags->set("nose_tracking", false);
  auto pose = make("{}");
  EXPECT_EQ(pose->mode(), NoseTrackingMode::MOUSE_JOYSTICK);
  EXPECT_TRUE(std::dynamic_pointer_cast<NoseCircleElement>(pose->nose_view_element()));
  ASSERT_TRUE(pose->arrow_view_element());
  EXPECT_EQ(pose->nose_view_element()->arrow_element(), pose->arrow_view_element());
  EXPECT_EQ(pose->view_elements(), (std::vector<ViewElementPtr>{pose->nose_view_element(), pose->arrow_view_element()}));
  EXPECT_TRUE(pose->gaming_actions().empty());
  EXPECT_DOUBLE_EQ(pose->sensitivity(), 0.5);
  EXPECT_DOUBLE_EQ(pose->smoothing(), 0.4);
  EXPECT_EQ(pose->smoother_count(), 2u);
  EXPECT_EQ(pose->contracture_window(), 4);
  EXPECT_DOUBLE_EQ(pose->zoom_levels()[3].first, 0.4 * 0.15);
  EXPECT_EQ(pose->zoom_index(), 3);
  EXPECT_TRUE(flags->is_set("nose_tracking")) << "building the pose switches tracking on";
  EXPECT_EQ(*pose->nose_view_element()->nose_box_centre(), cv::Point2d(0.5, 0.5));
  EXPECT_EQ(*pose->arrow_view_element()->center_point(), cv::Point2d(0.5, 0.5));
  EXPECT_DOUBLE_EQ(*pose->nose_view_element()->nose_box_size_x(), 0.06 * 4);
  draw(*pose);
  EXPECT_EQ(std::static_pointer_cast<NoseCircleElement>(pose->nose_view_element())->outer_radius(), 57);
}

TEST_F(NoseTracking, ModeNamesAreMemberNamesInAnyCase) {
  EXPECT_EQ(make(R"({"nose_tracking_mode": "mouse_joystick"})")->mode(), NoseTrackingMode::MOUSE_JOYSTICK);
  EXPECT_EQ(make(R"({"nose_tracking_mode": "Mouse_Direct"})")->mode(), NoseTrackingMode::MOUSE_DIRECT);
  EXPECT_EQ(make(R"({"nose_tracking_mode": "KEYBOARD_PRESS"})")->mode(), NoseTrackingMode::KEYBOARD_PRESS);
  EXPECT_THROW(make(R"({"nose_tracking_mode": "3"})"), KeyError);
  EXPECT_THROW(make(R"({"nose_tracking_mode": "joystick"})"), KeyError);
  EXPECT_THROW(make(R"({"nose_tracking_mode": 3})"), TypeError);
  EXPECT_THROW(make(R"({"box_size": "big"})"), TypeError);
  auto box = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "show_arrows": false, "box_size": 0.5})");
  EXPECT_FALSE(std::dynamic_pointer_cast<NoseCircleElement>(box->nose_view_element()));
  EXPECT_FALSE(box->arrow_view_element());
  EXPECT_FALSE(box->nose_view_element()->arrow_element());
  EXPECT_EQ(box->view_elements().size(), 1u);
  EXPECT_DOUBLE_EQ(box->zoom_levels()[3].first, 0.075);
}

TEST_F(NoseTracking, NumbersOutOfRangeRefuseTheEntryNamingTheKey) {
  // A huge box overflowed the pixel arithmetic at the first frame and a huge
  // smoothing overflowed the window conversion; both are refused at load.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"box_size": 1e308})", "The nose tracking \"box_size\" must be greater than 0 and at most 1, not 1e+308"},
      {R"({"box_size": 0})", "The nose tracking \"box_size\" must be greater than 0 and at most 1, not 0"},
      {R"({"sensitivity": 1.5})", "The nose tracking \"sensitivity\" must be from 0 to 1, not 1.5"},
      {R"({"sensitivity": -0.1})", "The nose tracking \"sensitivity\" must be from 0 to 1, not -0.1"},
      {R"({"smoothing": 1e19})", "The nose tracking \"smoothing\" must be from 0 to 1, not 1e+19"},
  };
  for (const auto& [entry, message] : cases) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(testing::error_of<ValueError>([&] { make(entry); }), message);
  }
}

TEST_F(NoseTracking, SmoothingGivesAWindowOfAtLeastOneFrame) {
  const std::pair<double, long long> cases[] = {{0.05, 1}, {0.1, 1}, {0.29, 2}, {0.5, 5}, {0.7, 6}, {1.0, 6}};
  for (auto [smoothing, window] : cases) {
    auto pose = make(R"({"smoothing": )" + float_text(smoothing) + "}");
    EXPECT_EQ(pose->smoother_count(), 2u) << smoothing;
    EXPECT_EQ(pose->contracture_window(), window) << smoothing;
  }
  EXPECT_EQ(make(R"({"smoothing": 0})")->smoother_count(), 0u);
  // The smallest window still smooths without failing.
  auto pose = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "smoothing": 0.05})");
  draw(*pose);
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(frame(*pose, person_with_nose(0.5, 0.5)));
  EXPECT_EQ(mouse->log.entries().size(), 3u);
}

TEST_F(NoseTracking, GamingKeysKeepTheFourDirectionsWithAnActionAndDropOthers) {
  auto pose = make(R"({"gaming_keys": {
      "up": {"action": {}},
      "down": {"action": {"class": "keyboard", "method": "hold"}},
      "left": "not an object",
      "jump": {"action": {"class": "keyboard", "method": "press", "args": ["space"]}},
      "right": {"action": {"class": "keyboard", "method": "hold", "args": ["w"]}}}})");
  ASSERT_EQ(pose->gaming_actions().size(), 1u);
  const auto& [direction, record] = pose->gaming_actions()[0];
  EXPECT_EQ(direction, "right");
  EXPECT_EQ(record.cls, "keyboard");
  EXPECT_EQ(record.method, keyboard->bind("hold"));
  EXPECT_EQ(record.args, parse_json(R"(["w"])"));
  // The dropped key never reaches the release of everything.
  EXPECT_NO_THROW(pose->_release_all_actions());

  EXPECT_THROW(make(R"({"gaming_keys": {"up": {"no_action": 1}}})"), KeyError);
  EXPECT_THROW(make(R"({"gaming_keys": ["up"]})"), TypeError);
  EXPECT_THROW(make(R"({"gaming_keys": {"up": {"action": {"class": "nothing", "method": "x", "args": []}}}})"),
               KeyError);
  EXPECT_THROW(make(R"({"gaming_keys": {"up": {"action": {"class": "keyboard", "method": "fly", "args": []}}}})"),
               MissingMemberError);
}

// ---------------------------------------------------------------- the box and its flags

TEST_F(NoseTracking, FacialOverlayOneDrawsTheCartoonAndTwoTheOutlineFedWithTheTrackedHead) {
  struct Case {
    const char* value;
    const char* drawn;  // the overlay's class, or none
  };
  for (const Case& c : {Case{"1", "cartoon"}, Case{"1.0", "cartoon"}, Case{"true", "cartoon"}, Case{"2", "outline"},
                        Case{"3", nullptr}, Case{"\"2\"", nullptr}, Case{"0", nullptr}}) {
    SCOPED_TRACE(c.value);
    auto pose = make(std::string(R"({"nose_tracking_mode": "KEYBOARD_HOLD", "facial_overlay": )") + c.value + "}");
    const auto face = pose->face_view_element();
    const std::vector<ViewElementPtr> elements = pose->view_elements();
    if (c.drawn == nullptr) {
      EXPECT_FALSE(face);
      EXPECT_EQ(elements.size(), 2u);
      continue;
    }
    ASSERT_TRUE(face);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], pose->nose_view_element());
    EXPECT_EQ(elements[1], face) << "between the nose box and the arrows";
    EXPECT_EQ(elements[2], pose->arrow_view_element());
    if (std::string(c.drawn) == "cartoon") {
      auto cartoon = std::dynamic_pointer_cast<FaceElement>(face);
      ASSERT_TRUE(cartoon);
      EXPECT_EQ(cartoon->face_colour(), NoseTrackingEvent::FACE_COLOR);
      EXPECT_EQ(cartoon->thickness(), 1);
    } else {
      auto outline = std::dynamic_pointer_cast<FaceElement2>(face);
      ASSERT_TRUE(outline);
      EXPECT_EQ(outline->face_colour(), NoseTrackingEvent::FACE_COLOR);
      EXPECT_EQ(outline->eye_colour(), NoseTrackingEvent::FACE_COLOR);
      EXPECT_EQ(outline->thickness(), 1);
    }
    draw(*pose);
    auto person = person_with_nose(0.5, 0.5);
    frame(*pose, person);
    EXPECT_EQ(face->face_coords(), person->head()) << "fed on a tracked frame";
    frame(*pose, person_without_face());
    EXPECT_EQ(face->face_coords(), person->head()) << "kept while the face is lost";
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    face->update(picture);
    EXPECT_GT(cv::countNonZero(picture.reshape(1)), 0);
  }
}

TEST_F(NoseTracking, TheFirstNoseCentresTheBoxAndFlagsMoveAndResizeIt) {
  auto pose = make(std::string(R"({"nose_tracking_mode": "KEYBOARD_HOLD", )") + KEYS + "}");
  EXPECT_FALSE(pose->found_nose());
  auto box = pose->nose_view_element();
  frame(*pose, person_with_nose(0.3, 0.4));
  EXPECT_TRUE(pose->found_nose());
  EXPECT_EQ(*box->nose_box_centre(), cv::Point2d(0.3, 0.4));
  EXPECT_EQ(*pose->arrow_view_element()->center_point(), cv::Point2d(0.3, 0.4));
  frame(*pose, person_with_nose(0.6, 0.6));
  EXPECT_EQ(*box->nose_box_centre(), cv::Point2d(0.3, 0.4)) << "no re-centring after the first nose";

  // A reset and a zoom in the same frame: both, the reset first.
  flags->set("reset_nose_box", true);
  flags->set("nose_zoom_in", true);
  frame(*pose, person_with_nose(0.55, 0.5));
  EXPECT_EQ(*box->nose_box_centre(), cv::Point2d(0.55, 0.5));
  EXPECT_EQ(pose->zoom_index(), 2);
  EXPECT_FALSE(flags->is_set("reset_nose_box"));
  EXPECT_FALSE(flags->is_set("nose_zoom_in"));

  // Both zoom flags: in now, out on the next frame.
  flags->set("nose_zoom_in", true);
  flags->set("nose_zoom_out", true);
  frame(*pose, person_with_nose(0.5, 0.5));
  EXPECT_EQ(pose->zoom_index(), 1);
  frame(*pose, person_with_nose(0.5, 0.5));
  EXPECT_EQ(pose->zoom_index(), 2);
  EXPECT_FALSE(flags->is_set("nose_zoom_out"));

  // At the ends the index stays, but the box is still re-centred.
  for (int i = 0; i < 4; ++i) {
    flags->set("nose_zoom_in", true);
    frame(*pose, person_with_nose(0.45, 0.5));
  }
  EXPECT_EQ(pose->zoom_index(), 0);
  flags->set("nose_zoom_in", true);
  frame(*pose, person_with_nose(0.42, 0.5));
  EXPECT_EQ(pose->zoom_index(), 0);
  EXPECT_EQ(*box->nose_box_centre(), cv::Point2d(0.42, 0.5));
  EXPECT_DOUBLE_EQ(*box->nose_box_size_x(), 0.5 * 0.07);
}

TEST_F(NoseTracking, PausedTrackingLeavesTheBoxAndRequestsAlone) {
  auto pose = key_pose("KEYBOARD_HOLD");
  frame(*pose, person_with_nose(0.5, 0.5));
  flags->set("nose_tracking", false);
  flags->set("reset_nose_box", true);
  EXPECT_FALSE(frame(*pose, person_with_nose(0.8, 0.5)));
  EXPECT_TRUE(flags->is_set("reset_nose_box")) << "the request waits";
  EXPECT_EQ(*pose->nose_view_element()->nose_point(), cv::Point2d(0.5, 0.5)) << "the dot is not fed";
  flags->set("nose_tracking", true);
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_EQ(*pose->nose_view_element()->nose_box_centre(), cv::Point2d(0.6, 0.5));
}

TEST_F(NoseTracking, BeforeTheBoxIsDrawnTheMouseModesWaitAndTheKeyModesAct) {
  auto joystick = make("{}");
  EXPECT_FALSE(joystick->activate(person_with_nose(0.5, 0.5)));
  auto keys = make(R"({"nose_tracking_mode": "KEYBOARD_HOLD"})");
  EXPECT_TRUE(keys->activate(person_with_nose(0.5, 0.5)));
  EXPECT_FALSE(joystick->activate(person_without_face()));
  auto probe = std::make_shared<Person>();
  probe->remove(Person::Field::head);
  EXPECT_THROW(joystick->check(probe), MissingMemberError) << "the module probe learns the face is needed";
}

TEST_F(NoseTracking, ANoseThatIsNoNumberCountsAsNoFace) {
  // A landmark model can give NaN, an infinity or a wild value for one frame;
  // the frame loop must go on, and neither the box nor the cursor may follow it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> bad[] = {{nan, 0.5}, {0.5, nan}, {inf, 0.5}, {0.5, -inf}, {1e300, 0.5}};
  for (const char* mode : {"MOUSE_JOYSTICK", "MOUSE_DIRECT", "KEYBOARD_HOLD"}) {
    auto fresh = make(std::string(R"({"nose_tracking_mode": ")") + mode + "\", \"smoothing\": 0.8, " + KEYS + "}");
    draw(*fresh);
    for (auto [x, y] : bad) {
      EXPECT_NO_THROW(EXPECT_FALSE(frame(*fresh, person_with_nose(x, y)))) << mode << " " << x << "," << y;
    }
    EXPECT_FALSE(fresh->found_nose()) << mode << ": a bad first nose centres nothing";
    // With a box in place: still no output, and the box stays where the first good nose put it.
    frame(*fresh, person_with_nose(0.5, 0.5));
    for (auto [x, y] : bad) EXPECT_NO_THROW(frame(*fresh, person_with_nose(x, y))) << mode;
    EXPECT_EQ(*fresh->nose_view_element()->nose_box_centre(), cv::Point2d(0.5, 0.5)) << mode;
    flags->set("reset_nose_box", true);
    EXPECT_NO_THROW(frame(*fresh, person_with_nose(nan, nan))) << mode;
    EXPECT_EQ(*fresh->nose_view_element()->nose_box_centre(), cv::Point2d(0.5, 0.5)) << mode;
    EXPECT_TRUE(flags->is_set("reset_nose_box")) << mode << ": the request waits for a usable nose";
    flags->set("reset_nose_box", false);
  }
  for (const std::string& entry : mouse->log.entries()) {
    EXPECT_EQ(entry.find("nan"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("inf"), std::string::npos) << entry;
  }
  EXPECT_TRUE(keyboard->log.entries().empty());
}

// ---------------------------------------------------------------- cursor output

TEST_F(NoseTracking, JoystickSpeedGrowsFromTheDeadZoneToTheOuterCircleBySensitivity) {
  // Fine and coarse multipliers: 20 and 600 at 0.1, 100 and 1000 at 0.5, 200
  // and 1500 at 1.0; the circle's radii are 28 and 57 of a 640 x 480 view.
  struct Case {
    double sensitivity;
    int dx, dy;  // view pixels from the centre
    std::optional<std::pair<double, double>> move;
  };
  const Case cases[] = {
      {0.5, 0, 7, std::nullopt},    {0.5, 0, 14, {{0, 14 / 480.0 * 100}}},
      {0.5, 32, 0, {{5.0, 0}}},     {0.5, 0, 32, {{0, 14.94}}},
      {0.5, 0, 57, {{0, 118.75}}},  {0.5, 57, 0, {{49.68, 0}}},
      {0.1, 0, 7, std::nullopt},    {0.1, 0, 14, {{0, 14 / 480.0 * 20}}},
      {0.1, 32, 0, {{1.0, 0}}},     {0.1, 0, 32, {{0, 6.67}}},
      {0.1, 0, 57, {{0, 71.25}}},   {0.1, 57, 0, {{28.05, 0}}},
      {1.0, 0, 7, std::nullopt},    {1.0, 0, 14, {{0, 14 / 480.0 * 200}}},
      {1.0, 32, 0, {{10.0, 0}}},    {1.0, 0, 32, {{0, 25.29}}},
      {1.0, 0, 57, {{0, 178.125}}}, {1.0, 57, 0, {{76.70, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sensitivity " + float_text(c.sensitivity) + ", offset " + std::to_string(c.dx) + "," +
                 std::to_string(c.dy));
    auto pose = make(R"({"sensitivity": )" + float_text(c.sensitivity) + "}");
    draw(*pose);
    auto move = pose->joystick_move(decision(*pose, 0.5 + c.dx / 640.0, 0.5 + c.dy / 480.0));
    ASSERT_EQ(move.has_value(), c.move.has_value());
    if (!move) continue;
    EXPECT_NEAR(move->first, c.move->first, 0.01);
    EXPECT_NEAR(move->second, c.move->second, 0.01);
  }
  auto pose = make(R"({"sensitivity": 0.5})");
  draw(*pose);
  // The driver gets the move unsmoothed.
  frame(*pose, person_with_nose(0.5, 0.5));  // the first nose centres the circle
  frame(*pose, person_with_nose(0.5, 0.5 + 32 / 480.0));
  ASSERT_EQ(mouse->log.entries().size(), 1u);
  EXPECT_TRUE(mouse->log.entries()[0].starts_with("move_directinput 0.0 14.9")) << mouse->log.entries()[0];
  EXPECT_TRUE(mouse->log.entries()[0].ends_with("False"));
  // Outside the circle nothing moves.
  EXPECT_FALSE(frame(*pose, person_with_nose(0.5, 0.5 + 60 / 480.0)));
}

TEST_F(NoseTracking, JoystickZonesFollowTheFrameTheCircleWasDrawnOn) {
  // The view is configured 640 x 480 but draws 1280 x 960 frames (an overlay,
  // a scaled window): the zones stay the circles that are drawn.
  auto pose = make("{}");
  draw(*pose, 1280, 960);
  auto move = pose->joystick_move(decision(*pose, 0.5, 0.5 + 32 / 480.0));
  ASSERT_TRUE(move);
  // Measured against the configured 640 x 480 the dead zone would double and
  // the offset would get the fine speed (6.67).
  EXPECT_NEAR(move->second, 14.94, 1.5) << "the ramp, as in a view of the drawn size";
  EXPECT_FALSE(pose->joystick_move(decision(*pose, 0.5, 0.5 + 6 / 480.0))) << "still the same dead-zone core";
}

TEST_F(NoseTracking, DirectMapsTheBoxOntoTheScreenAndClamps) {
  auto pose = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "smoothing": 0, "sensitivity": 0.5})");
  draw(*pose);
  auto centre = pose->direct_target(decision(*pose, 0.5, 0.5));
  ASSERT_TRUE(centre);
  EXPECT_LT(centre->first, 960.0);
  EXPECT_GT(centre->first, 959.99);
  EXPECT_DOUBLE_EQ(centre->second, 540.0);
  EXPECT_DOUBLE_EQ(pose->direct_target(decision(*pose, 0.431, 0.5))->first, 0.0);
  auto corner = pose->direct_target(decision(*pose, 0.57, 0.57));
  EXPECT_EQ(*corner, std::make_pair(1920.0, 1080.0));

  frame(*pose, person_with_nose(0.5, 0.5));
  ASSERT_EQ(mouse->log.entries().size(), 1u);
  EXPECT_TRUE(mouse->log.entries()[0].starts_with("move_to_directinput 959.99")) << mouse->log.entries()[0];
  EXPECT_TRUE(mouse->log.entries()[0].ends_with("540.0 False"));
  EXPECT_FALSE(frame(*pose, person_with_nose(0.6, 0.5))) << "the nose left the box";

  for (auto [smoothing, driver_smoothing] : {std::pair{0.7, "False"}, std::pair{0.71, "True"}}) {
    mouse->log.clear();
    auto p = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "smoothing": )" + float_text(smoothing) + "}");
    draw(*p);
    frame(*p, person_with_nose(0.5, 0.5));
    ASSERT_EQ(mouse->log.entries().size(), 1u);
    EXPECT_TRUE(mouse->log.entries()[0].ends_with(driver_smoothing)) << smoothing;
  }
}

TEST_F(NoseTracking, DirectSensitivityScalesTheMappingRectangle) {
  // The box's half sizes 0.075 times 0.925 / (2 x sensitivity): 222 x 166
  // view pixels at 0.1 and 22 x 16 at 1.0, each stretched onto 1920 x 1080.
  struct Case {
    double sensitivity;
    cv::Point2d nose;
    cv::Point2d target;
  };
  const Case cases[] = {
      {1.0, {0.5, 0.5}, {960, 540}},   {1.0, {0.52, 0.51}, {1518.55, 702}},
      {0.1, {0.5, 0.5}, {960, 540}},   {0.1, {0.52, 0.51}, {1015.35, 555.61}},
      {0.5, {0.52, 0.51}, {1239.27, 618.55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sensitivity " + float_text(c.sensitivity) + " at " + float_text(c.nose.x) + "," +
                 float_text(c.nose.y));
    auto pose = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "smoothing": 0, "sensitivity": )" +
                     float_text(c.sensitivity) + "}");
    draw(*pose);
    auto target = pose->direct_target(decision(*pose, c.nose.x, c.nose.y));
    ASSERT_TRUE(target);
    EXPECT_NEAR(target->first, c.target.x, 0.01);
    EXPECT_NEAR(target->second, c.target.y, 0.01);
  }
}

TEST_F(NoseTracking, DirectRefusesAMappingRectangleItCannotUse) {
  auto zero = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "sensitivity": 0})");
  draw(*zero);
  EXPECT_FALSE(zero->direct_target(decision(*zero, 0.5, 0.5)));
  auto tiny = make(R"({"nose_tracking_mode": "MOUSE_DIRECT", "box_size": 0.01, "sensitivity": 1})");
  draw(*tiny);
  EXPECT_FALSE(tiny->direct_target(decision(*tiny, 0.5, 0.5)));
  EXPECT_TRUE(mouse->log.entries().empty());
}

// ---------------------------------------------------------------- key output

TEST_F(NoseTracking, HoldModeHoldsEachSideAndLetsGoWhenTheNoseLeavesIt) {
  auto pose = key_pose("KEYBOARD_HOLD");
  auto arrows = pose->arrow_view_element();
  EXPECT_FALSE(frame(*pose, person_with_nose(0.5, 0.5))) << "inside the box: nothing";
  frame(*pose, person_with_nose(0.5 + 0.075, 0.5));
  EXPECT_TRUE(keyboard->log.entries().empty()) << "on the side itself: not beyond it";
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down d"}));
  EXPECT_TRUE(arrows->held("right"));
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_EQ(keyboard->log.entries().size(), 1u) << "held once";
  // Beyond the top without entering the box: right is let go before up is held.
  frame(*pose, person_with_nose(0.5, 0.4));
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down d", "up d", "down w"}));
  EXPECT_FALSE(arrows->held("right"));
  EXPECT_TRUE(arrows->held("up"));
  // A corner: right or left before up or down.
  frame(*pose, person_with_nose(0.4, 0.6));
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down d", "up d", "down w", "down a", "up w", "down s"}));
  // Back inside: everything is released by the check.
  EXPECT_FALSE(frame(*pose, person_with_nose(0.5, 0.5)));
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->holding_any());
  EXPECT_FALSE(arrows->held("left"));
}

TEST_F(NoseTracking, PressModePressesOncePerCrossing) {
  auto pose = key_pose("KEYBOARD_PRESS");
  for (int i = 0; i < 100; ++i) frame(*pose, person_with_nose(0.4, 0.5));
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down a", "wait 0.1", "up a"}));
  EXPECT_EQ(pose->arrow_view_element()->trigger_count("left"), 15);
  EXPECT_FALSE(pose->arrow_view_element()->held("left"));
  frame(*pose, person_with_nose(0.5, 0.5));  // back in: the release finds nothing held
  EXPECT_EQ(keyboard->log.entries().size(), 3u);
  EXPECT_EQ(pose->arrow_view_element()->trigger_count("left"), 15) << "the timed light runs on";
  frame(*pose, person_with_nose(0.4, 0.5));
  EXPECT_EQ(keyboard->log.entries().size(), 6u) << "the next crossing presses again";
}

TEST_F(NoseTracking, OtherDriversRunTheirOwnOperationOncePerCrossing) {
  auto pose = make(R"({"nose_tracking_mode": "KEYBOARD_HOLD", "smoothing": 0, "gaming_keys": {
      "right": {"action": {"class": "flags", "method": "set", "args": ["reset_nose_box"]}},
      "up": {"action": {"class": "keyboard", "method": "press", "args": ["w"]}}}})");
  draw(*pose);
  frame(*pose, person_with_nose(0.5, 0.5));
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_TRUE(flags->is_set("reset_nose_box"));
  flags->set("reset_nose_box", false);
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_FALSE(flags->is_set("reset_nose_box"));
  // A keyboard record is held in the hold mode whatever its own method says.
  frame(*pose, person_with_nose(0.5, 0.5));
  frame(*pose, person_with_nose(0.5, 0.3));
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down w"}));
}

TEST_F(NoseTracking, APadButtonThatADirectionHoldsGoesUpWithTheDirectionAndWhenTheFaceIsLost) {
  GamePads pads;
  pads.install();
  for (const char* mode : {"KEYBOARD_HOLD", "KEYBOARD_PRESS"}) {
    SCOPED_TRACE(mode);
    auto pose = make(std::string(R"({"nose_tracking_mode": ")") + mode + R"(", "smoothing": 0, "gaming_keys": {
        "right": {"action": {"class": "x360_gamepad", "method": "hold_button", "args": ["a"]}}}})");
    draw(*pose);
    frame(*pose, person_with_nose(0.5, 0.5));
    frame(*pose, person_with_nose(0.6, 0.5));
    EXPECT_FALSE(pads.neutral()) << "held while the nose is right";
    frame(*pose, person_with_nose(0.5, 0.5));
    EXPECT_TRUE(pads.neutral()) << "up when the nose is back";
    frame(*pose, person_with_nose(0.6, 0.5));
    ASSERT_FALSE(pads.neutral());
    pose->release_held();  // what a face lost for the grace, a pause and a mode swap ask
    EXPECT_TRUE(pads.neutral()) << "up when the pose lets go";
    EXPECT_FALSE(pose->holding_any());
  }
}

TEST_F(NoseTracking, AMouseButtonIsHeldInTheHoldModeAndClickedInThePressModeWhateverItsOwnMethod) {
  // The launcher's "Left Click" is the mouse's click, its "Left Hold" the mouse's hold.
  struct Case {
    const char* mode;
    const char* method;
    Strings crossing, back;  // the nose beyond the right side, then back in the box
  };
  const Strings click = {"down left", "wait 0.1", "up left"};
  const Case cases[] = {
      {"KEYBOARD_HOLD", "click", {"down left"}, {"up left"}},
      {"KEYBOARD_HOLD", "hold", {"down left"}, {"up left"}},
      {"KEYBOARD_PRESS", "click", click, {}},
      {"KEYBOARD_PRESS", "hold", click, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", " + c.method);
    mouse->log.clear();
    auto pose = make(std::string(R"({"nose_tracking_mode": ")") + c.mode +
                     R"(", "smoothing": 0, "gaming_keys": {"right": {"action": )" +
                     R"({"class": "mouse", "method": ")" + c.method + R"(", "args": ["left"]}}}})");
    draw(*pose);
    frame(*pose, person_with_nose(0.5, 0.5));
    for (int i = 0; i < 3; ++i) frame(*pose, person_with_nose(0.6, 0.5));
    EXPECT_EQ(mouse->log.entries(), c.crossing) << "once per crossing";
    mouse->log.clear();
    frame(*pose, person_with_nose(0.5, 0.5));
    EXPECT_EQ(mouse->log.entries(), c.back);
    EXPECT_EQ(mouse->held(), std::set<MouseButton>{});
  }
}

TEST_F(NoseTracking, OverlappingDirectionTestsPressOnce) {
  keyboard->real_waits = true;  // the press keeps its worker for 0.1 s
  auto pose = key_pose("KEYBOARD_PRESS");
  auto d = decision(*pose, 0.4, 0.5);
  std::thread first([&] { pose->_handle_nose_direction(d, false); });
  std::thread second([&] { pose->_handle_nose_direction(d, false); });
  first.join();
  second.join();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down a", "wait 0.1", "up a"}));
}

TEST_F(NoseTracking, AFrameWithoutAFaceReleasesNothingButPauseSwapAndShutdownDo) {
  auto pose = key_pose("KEYBOARD_HOLD");
  frame(*pose, person_with_nose(0.5, 0.5));
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_TRUE(pose->is_active());
  EXPECT_FALSE(frame(*pose, person_without_face()));
  EXPECT_FALSE(pose->is_active()) << "the falling edge";
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("d")}) << "a lost face releases nothing";
  EXPECT_TRUE(pose->holds_input()) << "still holding: a swap must reach it";
  // Tracking paused while the pose is inactive: released all the same.
  flags->set("nose_tracking", false);
  frame(*pose, person_with_nose(0.6, 0.5));
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->holds_input());

  // A swap or the shutdown asks for the release from outside: held directions are released.
  flags->set("nose_tracking", true);
  frame(*pose, person_with_nose(0.5, 0.3));
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("w")});
  pose->deactivate();
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("w")}) << "a falling edge is no release";
  pose->release_held();
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->arrow_view_element()->held("up"));
}

TEST_F(NoseTracking, AFaceLostForTheGraceLetsGoOfTheKeysAndArrowsAndComesBackClean) {
  struct Case {
    const char* mode;
    Strings acted;  // the nose beyond the left side
  };
  const Case cases[] = {{"KEYBOARD_HOLD", {"down a"}}, {"KEYBOARD_PRESS", {"down a", "wait 0.1", "up a"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    keyboard->log.clear();
    auto pose = key_pose(c.mode);
    run_frame(*pose, {person_with_nose(0.4, 0.5)});
    ASSERT_EQ(keyboard->log.entries(), c.acted);
    ASSERT_TRUE(pose->holds_input());
    clock.advance(0.1);
    run_frame(*pose, {person_without_face()});  // a person seen without a face is a lost face too
    clock.advance(0.9);
    run_frame(*pose, {});
    EXPECT_TRUE(pose->holds_input()) << "a loss as long as the grace changes nothing";
    clock.advance(0.1);
    run_frame(*pose, {});
    EXPECT_FALSE(pose->holds_input());
    EXPECT_EQ(keyboard->held(), std::set<Key>{});
    EXPECT_FALSE(pose->arrow_view_element()->held("left"));
    const Strings released = keyboard->log.entries();
    // The face returns in the box: nothing; then beyond the side again: acts afresh.
    run_frame(*pose, {person_with_nose(0.5, 0.5)});
    EXPECT_EQ(keyboard->log.entries(), released);
    run_frame(*pose, {person_with_nose(0.4, 0.5)});
    Strings again = released;
    again.insert(again.end(), c.acted.begin(), c.acted.end());
    EXPECT_EQ(keyboard->log.entries(), again);
    pose->release_held();
  }
}

TEST_F(NoseTracking, WaitingKeyDecisionsGiveWayToTheNewest) {
  // A press keeps its worker for 0.1 s; at 30 frames a second the decisions of
  // the frames meanwhile must not pile up behind it.
  auto pose = key_pose("KEYBOARD_PRESS");
  BlockedPool blocked;
  for (double x : {0.4, 0.41, 0.42, 0.6}) {
    auto person = person_with_nose(x, 0.5);
    if (pose->activate(person)) pose->submit_action(blocked.pool, person, nullptr);
  }
  blocked.drain();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down d", "wait 0.1", "up d"})) << "only the last frame's right side";
}

// A game mouse whose every move is injected at once and then keeps its worker
// until the test lets one move finish (as the real 0.1 s pause does), so that
// a test decides how many moves finish while frames come in.
class PacedMouse : public GameMouse {
 public:
  std::string class_name() const override { return "PacedMouse"; }

  // Lets one running move finish and waits until the worker has started the
  // next one, if any is queued: nothing is then between queue and injection.
  void finish_one() {
    const int before = started();
    {
      std::lock_guard lock(mu_);
      ++permits_;
    }
    cv_.notify_all();
    EXPECT_TRUE(testing::eventually([&] { return started() > before; })) << "a move was queued";
  }
  // From now on moves finish at once.
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::atomic<bool> centred{false};  // set by the test at the first centred frame
  std::atomic<int> after_centre{0};  // moves injected after it

 private:
  void game_move(const std::string&, double, double, bool) override {
    std::unique_lock lock(mu_);
    ++started_;
    if (centred.load()) ++after_centre;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ || permits_ > 0; });
    if (!open_ && permits_ > 0) --permits_;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  int permits_ = 0;
  bool open_ = false;
};

TEST_F(NoseTracking, JoystickMovesBuildNoBacklogAndStopWhenTheNoseIsBackInTheCentre) {
  auto paced = std::make_shared<PacedMouse>();
  install_drivers({{"flags", flags}, {"keyboard", keyboard}, {"mouse", paced}, {"display", display}});
  auto pose = make(R"({"smoothing": 0})");
  draw(*pose);
  ThreadPool pool(5);
  auto submit = [&](double x, double y) {
    auto person = person_with_nose(x, y);
    if (pose->activate(person)) pose->submit_action(pool, person, nullptr);
  };
  submit(0.5, 0.5);  // the first nose centres the circle
  submit(0.5 + 32 / 640.0, 0.5);
  ASSERT_TRUE(eventually([&] { return paced->started() == 1; }));
  for (int i = 2; i <= 5; ++i) {
    submit(0.5 + 32 / 640.0, 0.5);
    ASSERT_TRUE(eventually([&] { return paced->started() == i; }))
        << "a free worker takes each frame's move at once, beside the running ones: the pointer steps every frame";
  }
  // 5 s at 60 frames a second with the nose 32 pixels right of the centre;
  // a move keeps its worker for 0.1 s, so one finishes every sixth frame.
  for (int i = 6; i <= 300; ++i) {
    submit(0.5 + 32 / 640.0, 0.5);
    if (i % 6 == 0) paced->finish_one();
  }
  EXPECT_GE(paced->started(), 50) << "the pointer moved while the nose was off centre";
  paced->centred = true;
  submit(0.5, 0.5);
  paced->open();
  for (int i = 0; i < 30; ++i) submit(0.5, 0.5);
  pool.shutdown();
  EXPECT_EQ(paced->after_centre.load(), 0) << "moves landed after the nose was back in the centre";

  // Leaving the circle, losing the face, or a mode swap drops the waiting
  // move as well (one worker, busy with the first move).
  const std::vector<std::pair<const char*, std::function<void(NoseTrackingEvent&)>>> stops = {
      {"the nose out of the circle", [](NoseTrackingEvent& p) { EXPECT_FALSE(p.activate(person_with_nose(0.5 + 60 / 640.0, 0.5))); }},
      {"no face", [](NoseTrackingEvent& p) { EXPECT_FALSE(p.activate(person_without_face())); }},
      {"a mode swap", [](NoseTrackingEvent& p) { p.release_held(); }},
  };
  for (const auto& [what, stop] : stops) {
    SCOPED_TRACE(what);
    ThreadPool again(1);
    auto reopened = std::make_shared<PacedMouse>();
    install_drivers({{"flags", flags}, {"keyboard", keyboard}, {"mouse", reopened}, {"display", display}});
    auto other = make(R"({"smoothing": 0})");
    draw(*other);
    for (double x : {0.5, 0.55, 0.55, 0.55}) {
      auto person = person_with_nose(x, 0.5);
      if (other->activate(person)) other->submit_action(again, person, nullptr);
      if (x == 0.5) continue;
      ASSERT_TRUE(eventually([&] { return reopened->started() == 1; })) << "the first move runs and waits";
    }
    stop(*other);
    reopened->open();
    again.shutdown();
    EXPECT_EQ(reopened->started(), 1) << "only the move that was running";
  }
}

TEST_F(NoseTracking, EachActionActsOnTheBoxItsCheckSawAndReleasesNeverOvertakeHolds) {
  ThreadPool pool(1);
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  pool.post([released] { released.wait(); });  // keeps the pool busy

  auto pose = key_pose("KEYBOARD_HOLD");
  // Frame N: beyond the right side of the box at 0.5; its output waits.
  auto n = person_with_nose(0.6, 0.5);
  ASSERT_TRUE(pose->activate(n));
  pose->submit_action(pool, n, nullptr);
  // Frame N+1 moves the box onto the nose before frame N's output has run.
  flags->set("reset_nose_box", true);
  auto next = person_with_nose(0.6, 0.5);
  EXPECT_FALSE(pose->activate(next));
  go.set_value();
  pool.shutdown();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down d", "up d"}))
      << "frame N held against its own box; frame N+1's release came after it";
}

TEST_F(NoseTracking, AFailingDriverCallLeavesTheDirectionClear) {
  // A key the keyboard knows but the device refuses: a name it does not know stops the mode.
  EXPECT_THROW(make(R"({"nose_tracking_mode": "KEYBOARD_HOLD", "gaming_keys": {
      "left": {"action": {"class": "keyboard", "method": "hold", "args": ["not a key"]}}}})"), ValueError);
  keyboard->unplugged_key = "q";
  auto pose = make(R"({"nose_tracking_mode": "KEYBOARD_HOLD", "gaming_keys": {
      "left": {"action": {"class": "keyboard", "method": "hold", "args": ["q"]}}}})");
  EXPECT_THROW(pose->_handle_nose_direction(decision(*pose, 0.3, 0.5), true), OSError);
  EXPECT_FALSE(pose->action_hold_state("left"));
  EXPECT_FALSE(pose->arrow_view_element()->held("left"));
}

}  // namespace
}  // namespace corvane
