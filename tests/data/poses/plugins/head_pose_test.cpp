// Facial gestures: the vocabulary, the check with a scripted expression, one
// firing per activation, and the icon row.

#include "data/poses/plugins/head_pose.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/common/errors.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_pose::HeadPose;

struct FacialGesture : PoseFixture {
  ScopedCwd cwd{source_dir()};
  std::shared_ptr<ScriptedClassifier> classifier = std::make_shared<ScriptedClassifier>();
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();

  FacialGesture() {
    Head::set_classifier(classifier);
    HeadPose::set_view_width(std::nullopt);
    classifier->label = class_of("resting");
  }
  ~FacialGesture() override {
    Head::set_classifier(previous);
    HeadPose::set_view_width(std::nullopt);
  }
  std::shared_ptr<HeadPose> make(const std::string& pose, const char* action = R"({"class": "mouse", "method": "click", "args": ["left"]})") {
    return HeadPose::from_kwargs(parse_json(R"({"pose": ")" + pose + R"(", "action": )" + action + "}"));
  }
  static std::vector<int> xs(const std::vector<std::shared_ptr<HeadPose>>& poses) {
    std::vector<int> out;
    for (const auto& p : poses) out.push_back(p->element()->x());
    return out;
  }
};

TEST_F(FacialGesture, NamesAliasesAndRefusals) {
  EXPECT_EQ(make("smile")->defining_name(), "smiling");
  EXPECT_EQ(make("smiling")->defining_name(), "smiling");
  EXPECT_EQ(make("mouth_open")->defining_name(), "open_mouth");
  EXPECT_EQ(make("eyebrows_raised")->defining_name(), "raise_eyebrows");
  EXPECT_EQ(make("left_tilt")->defining_name(), "tilt_left");
  auto fish = make("fish_face");
  EXPECT_TRUE(fish->element()->is_picture());
  EXPECT_EQ(fish->element()->radius(), 20);
  EXPECT_EQ(fish->element()->y(), 30);
  try {
    make("tilted_left");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Gesture type tilted_left is not valid.");
  }
  // A member of the head that is no true-or-false property: the attribute-error kind.
  for (const char* member : {"pose", "turn_ratio", "tilt_angle", "array", "get_average", "distance_squared"}) {
    try {
      make(member);
      ADD_FAILURE() << member;
    } catch (const MissingMemberError& e) {
      EXPECT_EQ(e.member(), member);
      EXPECT_NE(std::string(e.what()).find("not a facial gesture"), std::string::npos) << e.what();
    }
  }
  try {
    HeadPose::from_kwargs(parse_json(R"({"pose": "smile"})"));
    FAIL();
  } catch (const PoseEmptyError& e) {
    EXPECT_STREQ(e.what(), "No method provided for head pose.");
  }
  EXPECT_THROW(HeadPose::from_kwargs(parse_json(R"({"pose": 3, "action": {"class": "mouse", "method": "click"}})")),
               TypeError);
  EXPECT_THROW(HeadPose::from_kwargs(parse_json(R"({"action": {"class": "mouse", "method": "click"}})")), TypeError);
  EXPECT_EQ(HeadPose::instances().size(), 1u) << "only the fish face stays";
  fish.reset();
  EXPECT_TRUE(HeadPose::instances().empty()) << "failed and dropped poses leave the row";
}

TEST_F(FacialGesture, EveryGestureFiresOncePerActivationAndLightsItsIcon) {
  for (const char* gesture : {"smiling", "open_mouth", "raise_eyebrows", "fish_face"}) {
    SCOPED_TRACE(gesture);
    mouse->log.clear();
    auto pose = make(gesture);
    classifier->label = class_of(gesture);
    int fired = 0;
    for (int i = 0; i < 10; ++i) {
      if (pose->activate(person_with_nose(0.5, 0.5))) {
        ++fired;
        pose->action(nullptr, nullptr);
      }
    }
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(pose->element()->active.load());
    classifier->label = class_of("resting");
    EXPECT_FALSE(pose->activate(person_with_nose(0.5, 0.5)));
    EXPECT_FALSE(pose->element()->active.load());
    classifier->label = class_of(gesture);
    EXPECT_TRUE(pose->activate(person_with_nose(0.5, 0.5))) << "the next activation fires again";
  }
}

TEST_F(FacialGesture, ANeutralFaceOrNoFaceFiresNothing) {
  auto smile = make("smile");
  auto hold = make("fish_face", R"({"class": "mouse", "method": "hold", "args": ["left"]})");
  classifier->label = class_of("fish_face");
  EXPECT_TRUE(hold->activate(person_with_nose(0.5, 0.5)));
  hold->action(nullptr, nullptr);
  EXPECT_EQ(mouse->held(), std::set<MouseButton>{"left"});
  // The face is lost: the hold is released, the icon keeps its last state.
  EXPECT_FALSE(hold->activate(person_without_face()));
  EXPECT_EQ(mouse->held(), std::set<MouseButton>{});
  EXPECT_TRUE(hold->element()->active.load());
  classifier->label = class_of("resting");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(smile->activate(person_with_nose(0.5, 0.5)));
  auto probe = std::make_shared<Person>();
  probe->remove(Person::Field::head);
  EXPECT_THROW(smile->check(probe), MissingMemberError);
}

TEST_F(FacialGesture, IconsAreCentredInARowAcrossTheViewWidth) {
  std::vector<std::shared_ptr<HeadPose>> row;
  for (const char* g : {"smile", "open_mouth", "raise_eyebrows", "fish_face"}) row.push_back(make(g));
  EXPECT_EQ(xs(row), (std::vector<int>{245, 295, 345, 395}));
  row.erase(row.begin() + 1);  // the mode drops a pose
  EXPECT_EQ(xs(row), (std::vector<int>{270, 320, 370}));
  row.push_back(make("smile"));  // two poses of one expression: two icons
  EXPECT_EQ(xs(row), (std::vector<int>{245, 295, 345, 395}));

  row.clear();
  HeadPose::set_view_width(101);
  for (const char* g : {"smile", "open_mouth", "raise_eyebrows", "fish_face"}) row.push_back(make(g));
  EXPECT_EQ(xs(row), (std::vector<int>{-25, 25, 75, 125}));
}

TEST_F(FacialGesture, PosesOfCachedModesDoNotOffsetTheCurrentModesRow) {
  auto action = parse_json(R"({"class": "mouse", "method": "click", "args": ["left"]})");
  auto bound = find_driver("mouse")->bind("click");
  std::vector<std::shared_ptr<HeadPose>> cached, current;
  for (const char* g : {"smile", "open_mouth", "raise_eyebrows", "fish_face"})
    cached.push_back(std::make_shared<HeadPose>(g, bound, action["args"], "nose_tracking_facial"));
  for (const char* g : {"smile", "open_mouth"})
    current.push_back(std::make_shared<HeadPose>(g, bound, action["args"], "other_mode"));
  EXPECT_EQ(xs(current), (std::vector<int>{295, 345}));
  EXPECT_EQ(xs(cached), (std::vector<int>{245, 295, 345, 395}));
}

TEST_F(FacialGesture, AFishFaceHoldIsLetGoWhenTheFaceIsLostForTheGrace) {
  auto pose = make("fish_face", R"({"class": "mouse", "method": "hold", "args": ["left"]})");
  classifier->label = class_of("fish_face");
  run_frame(*pose, {person_with_nose(0.5, 0.5)});
  ASSERT_EQ(mouse->log.entries(), std::vector<std::string>{"down left"});
  for (double t : {0.1, 1.0}) {
    clock.advance(t);
    run_frame(*pose, {});
  }
  EXPECT_EQ(mouse->log.entries().size(), 1u) << "a loss as long as the grace changes nothing";
  clock.advance(0.1);
  run_frame(*pose, {});
  EXPECT_EQ(mouse->log.entries(), (std::vector<std::string>{"down left", "up left"}));
  EXPECT_FALSE(pose->element()->active) << "the icon goes out";
  classifier->label = class_of("resting");
  run_frame(*pose, {person_with_nose(0.5, 0.5)});
  EXPECT_EQ(mouse->log.entries().size(), 2u);
  classifier->label = class_of("fish_face");
  run_frame(*pose, {person_with_nose(0.5, 0.5)});
  EXPECT_EQ(mouse->log.entries().back(), "down left") << "a fish face seen again holds again";
  pose->release_held();
}

}  // namespace
}  // namespace corvane
