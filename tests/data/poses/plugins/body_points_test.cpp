// The body-point distance pose: which part a name designates, one table per
// measure, the frame-size scale of body points, and its refusals.

#include "data/poses/plugins/body_points.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/body_people.h"
#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace corvane::plugins::body_points;

constexpr double DEG = M_PI / 180;

// A person with a right hand whose palm centre and index tip are where given
// (normalised), a head with its nose tip, and a body whose shoulders' midpoint
// lies at `shoulders` (normalised) of a frame of `frame` pixels.
PersonPtr scene(cv::Point2d palm, cv::Point2d nose, cv::Point2d shoulders, cv::Size frame = {640, 480}) {
  HandShape h = right_hand().at(palm.x + 0.0075, palm.y + 0.05);  // the palm centre is off the wrist by half the middle knuckle
  PersonPtr p = person_with(std::nullopt, h,
                            PointMap{{"left_shoulder", {(shoulders.x + 0.1) * frame.width, shoulders.y * frame.height, 0}},
                                     {"right_shoulder", {(shoulders.x - 0.1) * frame.width, shoulders.y * frame.height, 0}}});
  p->body()->set_frame_size(frame);
  PointMap head{{"nose-tip", {nose.x, nose.y, 0}}};
  p->set_head(std::make_shared<Head>(head));
  return p;
}

struct BodyPoints : HandPoseFixture {
  static std::shared_ptr<BodyPoint> make(const char* p1, const char* p2, double threshold, double from, double to) {
    Json entry{{"point1", p1}, {"point2", p2}, {"threshold_distance", threshold}, {"interval_angle", {from, to}}};
    return build<BodyPoint>("body_points", entry.dump());
  }
};

TEST_F(BodyPoints, NamesDesignatePartsByTheWordsTheyContain) {
  struct Case {
    const char* name;
    Part part;
  };
  for (const Case& c : {Case{"body", Part::body}, Case{"left_hand", Part::left_hand}, Case{"right_hand_tip", Part::right_hand},
                        Case{"hand", Part::none}, Case{"head", Part::head}, Case{"Left_Hand", Part::none},
                        Case{"hand_body", Part::body}, Case{"nose", Part::none}}) {
    EXPECT_EQ(part_of(c.name), c.part) << c.name;
  }
}

TEST_F(BodyPoints, EachMeasureGivesItsAngleAndDistance) {
  // The palm centre at (0.5, 0.8), the shoulders' midpoint at (0.5, 0.5), the nose at (0.5, 0.3).
  const PersonPtr p = scene({0.5, 0.8}, {0.5, 0.3}, {0.5, 0.5});
  const Hand& hand = *p->hands()->right();
  EXPECT_NEAR(hand.palm_center()[0], 0.5, 1e-9);
  EXPECT_NEAR(hand.palm_center()[1], 0.8, 1e-9);
  struct Case {
    const char* what;
    std::optional<std::pair<double, double>> got;
    double angle, distance;
  };
  const Case cases[] = {
      {"hand below the body: South, 0", _get_hand_body_dist(hand, *p->body()), 0, 0.3},
      {"hand below the nose: 90", _get_hand_head_dist(hand, *p->head()), 90 * DEG, 0.5},
      {"nose above the body: 90", _get_body_head_dist(*p->body(), *p->head()), 90 * DEG, 0.2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got) << c.what;
    EXPECT_NEAR(c.got->first, c.angle, 1e-9) << c.what;
    EXPECT_NEAR(c.got->second, c.distance, 1e-9) << c.what;
  }
  // West of the body is -90 degrees, never 270.
  const PersonPtr west = scene({0.2, 0.5}, {0.5, 0.3}, {0.5, 0.5});
  EXPECT_NEAR(_get_hand_body_dist(*west->hands()->right(), *west->body())->first, -90 * DEG, 1e-9);

  // Two hands level, three palm heights apart: distance 3 at angle 0, and pi the other way round.
  const PersonPtr two = person_with(left_hand().at(0.2, 0.7), right_hand().at(0.5, 0.7));
  const Hand& l = *two->hands()->left();
  const Hand& r = *two->hands()->right();
  const double palm = l.distance("middle_base", "wrist");
  const double apart = r.index_tip()[0] - l.index_tip()[0];
  EXPECT_NEAR(_get_hands_dist(l, r).second, apart / palm, 1e-9);
  EXPECT_NEAR(_get_hands_dist(r, l).first, M_PI, 1e-9);
}

TEST_F(BodyPoints, TheThresholdIsStrictTheIntervalInclusiveAndBodiesScaleByTheirFrame) {
  struct Case {
    double threshold, from, to;
    bool holds;
  };
  // The hand is 0.3 below the body's shoulders: angle 0; the nose 0.2 above
  // them: angle 90 exactly, on the limit of the intervals that end there.
  struct Measure {
    const char *point1, *point2;
    std::vector<Case> cases;
  };
  const Measure measures[] = {
      {"right_hand", "body", {{0.29, -10, 10, true}, {0.3 + 1e-9, -10, 10, false}, {0.29, 1, 10, false}}},
      {"body", "head",
       {{0.19, 90, 100, true}, {0.19, 80, 90, true}, {0.2 + 1e-9, 80, 100, false}, {0.19, 91, 100, false},
        {0.19, 100, 80, false}}},
  };
  for (const Measure& m : measures) {
    for (const Case& c : m.cases) {
      for (cv::Size frame : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        auto pose = make(m.point1, m.point2, c.threshold, c.from, c.to);
        EXPECT_EQ(pose->check(scene({0.5, 0.8}, {0.5, 0.3}, {0.5, 0.5}, frame)), c.holds)
            << m.point1 << "-" << m.point2 << " " << c.threshold << " [" << c.from << ", " << c.to << "] at " << frame;
      }
    }
  }
  // A body without a shoulder gives false and keeps the last measure.
  auto pose = make("body", "right_hand", 0.1, -180, 180);
  EXPECT_TRUE(pose->check(scene({0.5, 0.8}, {0.5, 0.3}, {0.5, 0.5})));
  PersonPtr one_shoulder = scene({0.5, 0.8}, {0.5, 0.3}, {0.5, 0.5});
  one_shoulder->set_body(std::make_shared<Body>(PointMap{{"left_shoulder", {300, 240, 0}}}));
  EXPECT_FALSE(pose->check(one_shoulder));
  EXPECT_NEAR(pose->distance(), 0.3, 1e-9);
  // Two body names take no measure.
  auto none = make("body", "body_too", -1, -1, 1);
  EXPECT_TRUE(none->check(scene({0.5, 0.8}, {0.5, 0.3}, {0.5, 0.5}))) << "0 > -1 with the angle 0 kept";
  EXPECT_DOUBLE_EQ(none->distance(), 0);
}

TEST_F(BodyPoints, EntriesMissingAKeyAreRefusedByName) {
  struct Case {
    const char* entry;
    const char* message;
  };
  const Case cases[] = {
      {R"({"point2": "head", "threshold_distance": 1, "interval_angle": [0, 90]})",
       "The body points pose needs \"point1\": a part name"},
      {R"({"point1": "head", "threshold_distance": 1, "interval_angle": [0, 90]})",
       "The body points pose needs \"point2\": a part name"},
      {R"({"point1": "head", "point2": "body", "interval_angle": [0, 90]})",
       "The body points pose needs \"threshold_distance\": a number"},
      {R"({"point1": "head", "point2": "body", "threshold_distance": 1, "interval_angle": [0]})",
       "The body points pose needs \"interval_angle\": two numbers [from, to] in degrees, not [0]"},
      {R"({"point1": "head", "point2": "body", "threshold_distance": 1})",
       "The body points pose needs \"interval_angle\": two numbers [from, to] in degrees, not nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<ValueError>("body_points", c.entry), c.message) << c.entry;
  EXPECT_EQ(refusal<TypeError>("body_points", R"({"point1": "head", "point2": "body", "threshold_distance": "far", "interval_angle": [0, 9]})"),
            "The body points pose \"threshold_distance\" must be a number, not 'far'");
}

}  // namespace
}  // namespace corvane
