// The trigger dial: its smoothers, the ring's size and layout, the targets'
// sizes and dwell, the arrow switch and the checks of its targets.

#include "lib/view/elements/trigger_dial.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/hub.h"
#include "lib/view/elements/element_factory.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Checks the dial from its smoothing up to its construction from JSON, with time taken from a
// clock the tests advance by hand. A dial gets its centre and pointer through update_values, which
// sizes the ring and times the pointer in the targets; update then places the targets and draws.
// Targets therefore have useful positions only after both calls, in that order. The ring is
// smoothed but the timing uses the raw pointer, so a test can jump onto a target at once.
TEST(HeavyWeightedMovingAverage, TakesTheFirstSampleIgnoresTheDeadBandAndMovesByAlpha) {
  HeavyWeightedMovingAverage a;
  EXPECT_DOUBLE_EQ(a.apply(100), 100) << "the first sample is the average";
  EXPECT_DOUBLE_EQ(a.apply(101.5), 100) << "a difference of exactly 1.5 is inside the dead band";
  EXPECT_DOUBLE_EQ(a.apply(98.5), 100);
  // The average is still 100, since samples inside the dead band leave no trace, so the result is
  // 100 + 0.05 x 10 = 100.5.
  EXPECT_DOUBLE_EQ(a.apply(110), 100.5) << "a step of 10 moves 5 %";
}

TEST(HeavyWeightedMovingAverage, TheFilterRoundsUpOnlyItsResult) {
  Filter f;
  EXPECT_EQ(f.apply({10.2, -2.5}), cv::Point(11, -2)) << "towards plus infinity";
  // x moves from 10.2 by 5 % of 10 to 10.7, shown as 11. y repeats its sample, so its average
  // stays at -2.5 and is shown as -2.
  EXPECT_EQ(f.apply({20.2, -2.5}), cv::Point(11, -2)) << "the average, 10.7, keeps its fraction";
  // 10.7 + 0.05 x 19.5 = 11.675, shown as 12.
  EXPECT_EQ(f.apply({30.2, -2.5}), cv::Point(12, -2)) << "so the next step starts from 10.7, not 11";
}

struct Dial : PoseFixture {
  // Skins are looked up by paths relative to the working folder, so the dial can find data/assets
  // only from the source folder.
  ScopedCwd cwd{source_dir()};  // the shipped target pictures

  // The two targets cover both ways to get a dwell: the first names none and takes the dial's, the
  // second sets its own 0. Only the first has an action.
  static Json two_targets() {
    return parse_json(R"({"space": {"skin": "body_triggers/dial_key.png",
                                     "action": {"class": "keyboard", "method": "press", "args": ["e"]}},
                          "close": {"skin": "body_triggers/dial_close.png", "dwell": 0}})");
  }
  TriggerDialElement::Options options(double factor = -1, double element_offset = 0.5) {
    TriggerDialElement::Options o;
    o.factor = factor;
    o.element_offset = element_offset;
    // Dwell times are measured on the fixture's clock, so a test passes time with advance and
    // never sleeps.
    o.clock = clock.clock();
    return o;
  }
};

TEST_F(Dial, TargetsAreAnEighthOfTheRingRoundedHalfToEven) {
  struct Case {
    int ring, target;
  };
  // The eighths are 0.5, 0.625, 1.5, 2.5 and 3.5. The halves go to the even neighbour, giving 0,
  // 2, 2 and 4, while 0.625 simply rounds to 1.
  for (const Case c : {Case{4, 0}, Case{5, 1}, Case{12, 2}, Case{20, 2}, Case{28, 4}}) {
    // Each case needs a new dial, because only the first sample sets the ring in full; on a used
    // dial a later one would move it by just 5 %.
    TriggerDialElement dial(two_targets(), options());
    dial.update_values({100, 100}, {100.0 + c.ring, 100});
    EXPECT_EQ(dial.radius(), c.ring);
    for (const auto& [name, target] : dial.hit_trigger_elements()) EXPECT_EQ(target->radius(), c.target) << c.ring;
  }
}

TEST_F(Dial, TheFarSideRingStepsClockwiseFromTheBaseOffset) {
  // A ring of 200 with element_offset 60 steps 40 degrees; factor -1 puts
  // angle 0 left of the centre and 90 degrees above it.
  TriggerDialElement dial(two_targets(), options(-1, 60));
  dial.update_values({300, 240}, {500, 240});
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  dial.update(frame);
  const auto& t = dial.hit_trigger_elements();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].first, "space") << "the order of the object";
  EXPECT_EQ(cv::Point(t[0].second->x(), t[0].second->y()), cv::Point(100, 240));
  // At 40 degrees on a ring of 200, x = 300 - 200 cos 40 = 146.8 and y = 240 - 200 sin 40 = 111.4.
  // y is subtracted because image rows grow downwards.
  EXPECT_EQ(cv::Point(t[1].second->x(), t[1].second->y()), cv::Point(146, 111)) << "truncated";

  TriggerDialElement flat(two_targets(), options(-1, 0.5));
  flat.update_values({300, 240}, {400, 240});
  flat.update(frame);
  for (const auto& [name, target] : flat.hit_trigger_elements()) {
    EXPECT_EQ(cv::Point(target->x(), target->y()), cv::Point(200, 240)) << "a step of 0 stacks them at the base";
  }
}

TEST_F(Dial, ThePointerIsTimedUnsmoothedInEveryTargetWithItsOwnDwell) {
  TriggerDialElement dial(two_targets(), options(-1, 60));
  // No pointer has been passed in yet, so no target may have a start time; -1 stands for none in
  // the comparison.
  EXPECT_DOUBLE_EQ(dial.hit_trigger_elements()[0].second->time_started().value_or(-1), -1);
  dial.update_values({300, 240}, {500, 240});
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  dial.update(frame);  // places the targets
  // The pointer jumps onto the first target; the smoothed ring barely moves.
  clock.advance(0.5);
  dial.update_values({300, 240}, {100, 240});
  EXPECT_TRUE(dial.hit_trigger_elements()[0].second->time_started().has_value());
  EXPECT_FALSE(dial.hit_trigger_elements()[0].second->active.load()) << "the dial's dwell of 1 s has not passed";
  clock.advance(1.01);
  dial.update_values({300, 240}, {100, 240});
  EXPECT_TRUE(dial.hit_trigger_elements()[0].second->active.load());
  // This target's dwell is 0, so only its distance keeps it inactive: the pointer is about 137
  // pixels from its centre at (146, 111), and its radius is about 25.
  EXPECT_FALSE(dial.hit_trigger_elements()[1].second->active.load()) << "outside the second target";
}

TEST_F(Dial, EachTargetTimesItsOwnDwellOrElseTheDials) {
  struct Case {
    const char* dwell;  // the target's own, or null
    double dial_dwell;
    double not_yet, active;  // seconds after the pointer came in
  };
  // Own dwells both longer and shorter than the dial's are covered. A dwell of 0 is still not
  // reached at the moment of entry, only once some time has passed.
  const Case cases[] = {
      {nullptr, 1.0, 0.99, 1.01}, {"0", 1.0, 0, 0.01}, {"3", 1.0, 2.99, 3.01}, {"0.5", 2.0, 0.49, 0.51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("own dwell ") + (c.dwell ? c.dwell : "none") + ", the dial's " +
                 float_text(c.dial_dwell));
    std::string target = R"({"skin": "body_triggers/dial_key.png")";
    if (c.dwell) target += std::string(R"(, "dwell": )") + c.dwell;
    TriggerDialElement::Options o = options(-1, 60);
    o.dwell = c.dial_dwell;
    // The target text was left open so that a dwell could be added; the first brace closes the
    // target, the second the outer object.
    TriggerDialElement dial(parse_json(R"({"only": )" + target + "}}"), o);
    dial.update_values({300, 240}, {500, 240});
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    dial.update(frame);  // the target at (100, 240), on the far side
    const HitTriggerElementPtr& only = dial.hit_trigger_elements().at(0).second;
    // Entry starts the timing, so the waits below count from here, whatever the shared clock has
    // reached in earlier cases.
    dial.update_values({300, 240}, {100, 240});  // the pointer comes in
    clock.advance(c.not_yet);
    dial.update_values({300, 240}, {100, 240});
    EXPECT_FALSE(only->active.load()) << "after " << c.not_yet << " s";
    clock.advance(c.active - c.not_yet);
    dial.update_values({300, 240}, {100, 240});
    EXPECT_TRUE(only->active.load()) << "after " << c.active << " s";
  }
}

TEST_F(Dial, TheArrowFollowsTheLandmarkSettingAndTheTextSitsOnTheCentre) {
  struct Case {
    bool draw_landmarks;
    std::optional<std::string> text;
  };
  // The last case has both arrow and text, which overlap at the centre, so it also fixes the
  // drawing order. The empty text must leave the frame as black as no text does.
  const Case cases[] = {
      {false, std::nullopt}, {true, std::nullopt}, {true, "pick"}, {true, ""}, {false, "pick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("draw_landmarks " + std::to_string(c.draw_landmarks) + ", text " + c.text.value_or("none"));
    // The setting is stored before the dial is built, so both draws_arrow and the drawing see the
    // value of this case.
    settings.store().set("view/draw_landmarks", c.draw_landmarks);
    TriggerDialElement::Options o = options();
    o.text = c.text;
    TriggerDialElement dial(Json::object(), o);
    EXPECT_EQ(dial.draws_arrow(), !c.draw_landmarks);
    dial.update_values({100, 240}, {400, 240});
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    dial.update(frame);
    // An empty dial still draws its arrow, from the centre to the landmark, and
    // its text last, the baseline starting at the centre.
    cv::Mat expected(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    if (!c.draw_landmarks) {
      // The tip length is a fraction of the arrow, so 0.1 of these 300 pixels gives a head of 30.
      cv::arrowedLine(expected, {100, 240}, {400, 240}, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0, 0.1);
    }
    if (c.text) {
      cv::putText(expected, *c.text, {100, 240}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255), 2,
                  cv::LINE_AA);
    }
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0);
  }
}

TEST_F(Dial, BadTargetsAreRefusedNamingTheTarget) {
  struct Case {
    const char* elements;
    const char* message;
  };
  const Case cases[] = {
      {R"([1, 2])", "The trigger dial's \"elements\" must be an object of target name to target, not [1, 2]"},
      {R"({"a": 3})", "The trigger dial's target \"a\" must be an object, not 3"},
      {R"({"a": {"action": {"class": "flags", "method": "set", "args": ["x"]}}})",
       "The trigger dial's target \"a\" needs a \"skin\": a picture below data/assets"},
      {R"({"a": {"skin": "body_triggers/dial_key.png", "dwell": "long"}})",
       "The trigger dial's target \"a\" \"dwell\" must be a number of seconds, 0 or more"},
  };
  for (const Case& c : cases) {
    try {
      TriggerDialElement dial(parse_json(c.elements), options());
      // Without this line a constructor that accepts the bad target would let the case pass
      // unnoticed.
      ADD_FAILURE() << c.elements;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(TriggerDialElement(parse_json(R"({"a": {"skin": "../x.png"}})"), options()), ValueError);
  EXPECT_THROW(TriggerDialElement(parse_json(R"({"a": {"skin": "body_triggers/dial_key.png",
                                                      "action": {"class": "nothing", "method": "x"}}})"),
                                  options()),
               Error);
  // A well-formed path to a picture that does not exist is an error here, whereas a traffic light
  // falls back to its disc.
  EXPECT_THROW(TriggerDialElement(parse_json(R"({"a": {"skin": "body_triggers/nothing.png"}})"), options()),
               FileNotFoundError);
}

TEST_F(Dial, TheElementTableBuildsItFromAModeFile) {
  // The dwell of 2.0 differs from the default of 1, so reading it back shows that the argument
  // arrived.
  ViewElementPtr e = make_view_element("trigger_dial", "TriggerDialElement",
                                       Json::array({two_targets(), 2.0, "pick", 10, 60, -1}));
  auto dial = std::dynamic_pointer_cast<TriggerDialElement>(e);
  ASSERT_TRUE(dial);
  EXPECT_DOUBLE_EQ(dial->dwell(), 2.0);
  EXPECT_EQ(dial->size(), 2u);
}

}  // namespace
}  // namespace corvane
