// The screen tranche pose: the bands and lights of four tranches, one firing
// per entry however the fingertip jitters, the buffer's extremes, and its
// refusals.

#include "data/poses/plugins/splitscreen_tennis.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::splitscreen_tennis::SplitscreenTennis;

struct TranchePose : HandPoseFixture {
  // `keys` is a piece of JSON pasted between two commas, so it must hold at least one key and have
  // no comma at either end.
  static std::shared_ptr<SplitscreenTennis> make(const std::string& keys) {
    return build<SplitscreenTennis>("splitscreen_tennis", R"({"hand": "right", "num_splits": 4, )" + keys +
                                                              R"(, "action": {"class": "keyboard", "method": "press", "args": ["e"]}})");
  }
  static PersonPtr tip_at(double x, double y = 0.5) {
    return person_with_right(right_hand().move("index_tip", Point(x, y, 0)));
  }
  // Counts over the whole log, which is not cleared between frames, so the expected values in the
  // tests are running totals.
  int presses() const {
    auto e = keyboard->log.entries();
    return static_cast<int>(std::count(e.begin(), e.end(), "down e"));
  }
};

TEST_F(TranchePose, FourTranchesHaveTheirBandsAndLights) {
  struct Row {
    int order;
    double narrow_low, narrow_high, wide_low, wide_high;
    int light_x, light_y;
  };
  // A tranche is 0.25 wide, so number 2 has its centre at 0.375 and a half-width of 0.125. The
  // default buffer takes off or adds a fifth of that: 0.1 gives the narrow band 0.275..0.475, and
  // 0.15 the wide band 0.225..0.525. The light sits at the centre, 0.375 x 640 = 240 across or
  // 0.375 x 480 = 180 down.
  const Row rows[] = {{1, 0.025, 0.225, -0.025, 0.275, 80, 60},
                      {2, 0.275, 0.475, 0.225, 0.525, 240, 180},
                      {3, 0.525, 0.725, 0.475, 0.775, 400, 300},
                      {4, 0.775, 0.975, 0.725, 1.025, 560, 420}};
  for (const Row& r : rows) {
    auto side = make("\"order\": " + std::to_string(r.order));
    EXPECT_NEAR(side->centre_pos() - side->unactive_width(), r.narrow_low, 1e-9);
    EXPECT_NEAR(side->centre_pos() + side->unactive_width(), r.narrow_high, 1e-9);
    EXPECT_NEAR(side->centre_pos() - side->active_width(), r.wide_low, 1e-9);
    EXPECT_NEAR(side->centre_pos() + side->active_width(), r.wide_high, 1e-9);
    EXPECT_EQ(side->light()->position(), cv::Point(r.light_x, 100));
    // Stacked tranches turn the light's axes round: the centre now sets y, and
    // "traffic_light_height" sets the fixed x of 50.
    auto stacked = make("\"order\": " + std::to_string(r.order) + R"(, "horizontal": true, "traffic_light_height": 50)");
    EXPECT_EQ(stacked->light()->position(), cv::Point(50, r.light_y));
  }
  EXPECT_TRUE(make(R"("order": 1, "view_element_disabled": true)")->view_elements().empty());
}

TEST_F(TranchePose, ItFiresOncePerEntryAndTheLightFollowsTheState) {
  auto pose = make(R"("order": 2)");
  // Entering takes the narrow band, from 0.275; leaving takes the wide one, below 0.225. After
  // 0.224 the tip is outside, so 0.26, which held the state earlier, is not enough to enter again,
  // and the second firing waits for 0.28.
  const double path[] = {0.2, 0.28, 0.26, 0.30, 0.23, 0.30, 0.224, 0.26, 0.28};
  const int fired[] = {0, 1, 1, 1, 1, 1, 1, 1, 2};  // 0.23 stays inside; 0.224 leaves the wide band
  for (size_t i = 0; i < std::size(path); ++i) {
    run_frame(*pose, {tip_at(path[i], i * 0.1)});  // the height plays no part
    EXPECT_EQ(presses(), fired[i]) << path[i];
    EXPECT_EQ(pose->light()->active(), pose->is_inside());
  }
  EXPECT_TRUE(pose->light()->active());
  run_frame(*pose, {person_without_hands()});
  EXPECT_TRUE(pose->light()->active()) << "a lost hand changes nothing";
  EXPECT_FALSE(pose->is_hand_in_tranch(0.475, false)) << "the upper limit is outside";
}

TEST_F(TranchePose, ABufferOfZeroIsTheTrancheAndOneOfAHundredNeverFires) {
  auto exact = make(R"("order": 2, "buffer_percentage": 0)");
  // The lower limit belongs to the tranche and the upper one does not, so a tip at exactly 0.5 is
  // not claimed by two neighbours. Passing false asks for the narrow band.
  EXPECT_TRUE(exact->is_hand_in_tranch(0.25, false));
  EXPECT_FALSE(exact->is_hand_in_tranch(0.5, false));
  // The narrow band shrinks to a half-width of 0. As its upper limit is outside, even the exact
  // centre 0.375 can't enter.
  auto never = make(R"("order": 2, "buffer_percentage": 100)");
  for (double x : {0.25, 0.375, 0.4999}) run_frame(*never, {tip_at(x)});
  EXPECT_EQ(presses(), 0);
  EXPECT_FALSE(never->light()->active());
}

TEST_F(TranchePose, EntriesWithoutSplitsOrOrderAreRefused) {
  struct Case {
    const char* entry;
    const char* message;
  };
  const Case cases[] = {
      {R"({"hand": "right", "order": 1})", "The screen tranche needs \"num_splits\": a whole number from 1 to 10000"},
      {R"({"hand": "right", "num_splits": 0, "order": 1})", "The screen tranche \"num_splits\" must be from 1 to 10000, not 0"},
      {R"({"hand": "right", "num_splits": 2})", "The screen tranche needs \"order\": a whole number from -10000 to 10000"},
      {R"({"hand": "right", "num_splits": 2, "order": 1, "buffer_percentage": "x"})",
       "The screen tranche \"buffer_percentage\" must be a number, not 'x'"},
  };
  for (const Case& c : cases) {
    const std::string got = refusal<Error>("splitscreen_tennis", c.entry);
    EXPECT_EQ(got, c.message) << c.entry;
  }
  // The other keys are valid, so the skin path that climbs out of its folder is what gets the
  // entry refused.
  EXPECT_THROW(build("splitscreen_tennis", R"({"hand": "right", "num_splits": 2, "order": 1, "skin": "../x.png"})"), ValueError);
}

}  // namespace
}  // namespace corvane
