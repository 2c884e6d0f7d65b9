// Nose scroll: the movement that is accepted, the amount and its sign by the
// nose's height, the latch that skips every second movement, and the entry.

#include "data/poses/plugins/nose_scroll.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::nose_scroll::NoseScroll;
using Strings = std::vector<std::string>;

// Feeds nose positions to the scroll pose and reads the scrolls from the mouse log. Activation
// compares the nose with the last accepted place and stores the new one when it moved far enough;
// the action then turns the nose's height into an amount, and a latch lets only every second
// accepted movement scroll. Both the stored place and the latch live in the pose, so the results
// depend on the order of the frames.
struct NoseScrollPose : PoseFixture {
  std::shared_ptr<NoseScroll> make(const std::string& json = "{}") { return NoseScroll::from_kwargs(parse_json(json)); }
  // One frame with the nose tip at (x, y, z); whether the pose fired.
  bool frame(NoseScroll& pose, double x, double y, double z = 0) {
    auto person = person_with_nose(x, y);
    PointMap points = person->head()->items();
    for (auto& [name, p] : points)
      if (name == "nose-tip") p[2] = z;
    // The points were taken out to set the depth, which person_with_nose has no argument for, so
    // the head is rebuilt from them.
    person->set_head(std::make_shared<Head>(points));
    const bool fired = pose.activate(person);
    // Runs the action at once on this thread, so the latch has changed before the next frame is
    // tested.
    if (fired) pose.action(person, nullptr);
    return fired;
  }
};

TEST_F(NoseScrollPose, AMovementMustBeLongerThanTheThresholdFromTheLastAcceptedPlace) {
  auto pose = make();  // sensitivity 1.0: threshold 0.05
  EXPECT_DOUBLE_EQ(pose->sensitivity(), 1.0);
  EXPECT_FALSE(frame(*pose, 0.0, 0.2)) << "the first nose is only stored";
  // Starting from 0.0 gives a distance of 0.05 without rounding, which pins the comparison as
  // strictly greater.
  EXPECT_FALSE(frame(*pose, 0.05, 0.2)) << "exactly the threshold does not pass";
  EXPECT_FALSE(frame(*pose, 0.04, 0.2));
  EXPECT_TRUE(frame(*pose, 0.06, 0.2)) << "slow drifts add up from the stored place";
  // Measured from the accepted 0.06 the step is only 0.04. It isn't stored, so the next frame is
  // again compared with 0.06 and differs from it in depth alone.
  EXPECT_FALSE(frame(*pose, 0.1, 0.2));
  EXPECT_TRUE(frame(*pose, 0.06, 0.2, 0.06)) << "depth counts like x and y";
  EXPECT_FALSE(pose->activate(person_without_face()));
  EXPECT_EQ(*pose->previous_nose_position(), Point(0.06, 0.2, 0.06)) << "a frame without a face keeps the place";
}

// A nose above the line at y 0.45 gives a positive amount, one below it a negative one. The height
// stays fixed within a case and only x moves, by 0.06 a step, so the amounts are all equal.
TEST_F(NoseScrollPose, EverySecondAcceptedMovementScrollsByTheNosesHeight) {
  struct Case {
    const char* entry;
    double y;
    double amount;  // of the first, third, ... movement
  };
  for (const Case& c : {Case{"{}", 0.2, 0.2}, Case{R"({"sensitivity": 0.5, "scale_factor": 2.0})", 0.8, -0.8}}) {
    SCOPED_TRACE(c.entry);
    mouse->log.clear();
    auto pose = make(c.entry);
    frame(*pose, 0.0, c.y);
    // Activation fires on all five movements; it is the action that skips the 2nd and 4th.
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(frame(*pose, 0.06 * i, c.y));
    const std::string scroll = "scroll 0.0 " + float_text(c.amount);
    EXPECT_EQ(mouse->log.entries(), (Strings{scroll, scroll, scroll})) << "the 1st, 3rd and 5th movements";
  }
}

TEST_F(NoseScrollPose, ANoseOnTheLineGivesNoAmountAndClearsTheLatch) {
  auto pose = make();
  frame(*pose, 0.0, 0.2);
  frame(*pose, 0.1, 0.2);  // scrolls, latch set
  ASSERT_TRUE(pose->activation());
  // Called with the latch set, so this call alone can't tell the line from the latch; the repeat
  // below starts with the latch clear and still gets no amount.
  EXPECT_EQ(pose->calculate_scroll_amount(Point(0.5, 0.45, 0)), std::nullopt);
  EXPECT_FALSE(pose->activation());
  EXPECT_EQ(pose->calculate_scroll_amount(Point(0.5, 0.45, 0)), std::nullopt) << "on the line: never an amount";
  EXPECT_FALSE(pose->activation());
  // At y 0.2 there would be an amount, so the missing first nose is what prevents it.
  EXPECT_EQ(make()->calculate_scroll_amount(Point(0.5, 0.2, 0)), std::nullopt) << "no nose seen yet";
}

// The action waits in a blocked pool while a later frame arrives. It must use the person it was
// submitted with: y 0.2 scrolls by 0.2, whereas the later nose at 0.8 lies below the line and
// would turn the sign.
TEST_F(NoseScrollPose, TheActionScrollsForItsOwnFramesNose) {
  BlockedPool blocked;
  auto pose = make();
  frame(*pose, 0.0, 0.2);
  auto up = person_with_nose(0.1, 0.2);
  ASSERT_TRUE(pose->activate(up));
  pose->submit_action(blocked.pool, up, nullptr);
  // Passing the check makes the low nose the stored place before the waiting action runs.
  EXPECT_TRUE(pose->check(person_with_nose(0.2, 0.8)));  // the next frame, nose low
  blocked.drain();
  EXPECT_EQ(mouse->log.entries(), Strings{"scroll 0.0 0.2"});
}

TEST_F(NoseScrollPose, ANonNumericSensitivityOrScaleFactorIsRefusedByName) {
  for (const char* key : {"sensitivity", "scale_factor"}) {
    Json entry = Json::object();
    entry[key] = "fast";
    try {
      NoseScroll::from_kwargs(entry);
      ADD_FAILURE() << key;
    } catch (const TypeError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + key + "\""), std::string::npos) << e.what();
    }
    // A boolean converts to a number silently in C++, so its refusal is tested apart from the
    // text.
    entry[key] = true;
    EXPECT_THROW(NoseScroll::from_kwargs(entry), TypeError) << key;
  }
  EXPECT_DOUBLE_EQ(make(R"({"sensitivity": 0})")->sensitivity(), 0.0) << "taken without limits";
}

}  // namespace
}  // namespace corvane
