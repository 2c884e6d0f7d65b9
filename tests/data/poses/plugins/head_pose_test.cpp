// Facial gestures: the vocabulary, the check with a scripted expression, one
// firing per activation, and the icon row.

#include "data/poses/plugins/head_pose.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "lib/common/errors.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_pose::HeadPose;

// Puts a scripted classifier in place of the one Head uses, so a test picks the expression by
// setting classifier->label and then feeds a frame through activate() or run_frame(). Constructor
// and destructor reset the static state that would outlive a test.
struct FacialGesture : PoseFixture {
  ScopedCwd cwd{source_dir()};
  std::shared_ptr<ScriptedClassifier> classifier = std::make_shared<ScriptedClassifier>();
  // Read while the members are initialised, before the constructor body installs the scripted
  // classifier, so this is the one the destructor has to put back.
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();

  FacialGesture() {
    Head::set_classifier(classifier);
    // The view width is static on HeadPose. It is cleared before and after each test, because one
    // test sets it to 101 and the icon positions expected elsewhere rest on the default.
    HeadPose::set_view_width(std::nullopt);
    classifier->label = class_of("resting");
  }
  ~FacialGesture() override {
    Head::set_classifier(previous);
    HeadPose::set_view_width(std::nullopt);
  }
  // Both strings are pasted into JSON text unescaped: pose goes between quotes, while action must
  // itself be a JSON value.
  std::shared_ptr<HeadPose> make(const std::string& pose, const char* action = R"({"class": "mouse", "method": "click", "args": ["left"]})") {
    return HeadPose::from_kwargs(parse_json(R"({"pose": ")" + pose + R"(", "action": )" + action + "}"));
  }
  // Reads the positions at the moment of the call, so a second call after a pose has joined or
  // left shows the row laid out anew.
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
      // ADD_FAILURE() lets the loop go on to the other members, where FAIL() would leave the test
      // at the first one.
      ADD_FAILURE() << member;
    } catch (const MissingMemberError& e) {
      EXPECT_EQ(e.member(), member);
      EXPECT_NE(std::string(e.what()).find("not a facial gesture"), std::string::npos) << e.what();
    }
  }
  // A missing action is a PoseEmptyError, while a pose name that is missing or a number is a
  // TypeError.
  try {
    HeadPose::from_kwargs(parse_json(R"({"pose": "smile"})"));
    FAIL();
  } catch (const PoseEmptyError& e) {
    EXPECT_STREQ(e.what(), "No method provided for head pose.");
  }
  EXPECT_THROW(HeadPose::from_kwargs(parse_json(R"({"pose": 3, "action": {"class": "mouse", "method": "click"}})")),
               TypeError);
  EXPECT_THROW(HeadPose::from_kwargs(parse_json(R"({"action": {"class": "mouse", "method": "click"}})")), TypeError);
  // The other poses were temporaries that died at the end of their statements, so this also shows
  // that instances() does not keep a pose alive.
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
    // Ten frames with one label are a single activation, so activate() may return true for one of
    // them and the action runs just that once.
    for (int i = 0; i < 10; ++i) {
      if (pose->activate(person_with_nose(0.5, 0.5))) {
        ++fired;
        pose->action(nullptr, nullptr);
      }
    }
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(pose->element()->active.load());
    classifier->label = class_of("resting");
    // One resting frame ends the activation and puts out the icon. Without it the last check would
    // meet the old activation still running and get false.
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
  // activate() only reports that the pose fires; the button goes down in action(), so both calls
  // are needed before anything is held.
  EXPECT_TRUE(hold->activate(person_with_nose(0.5, 0.5)));
  hold->action(nullptr, nullptr);
  EXPECT_EQ(mouse->held(), std::set<MouseButton>{"left"});
  // The face is lost: the hold is released, the icon keeps its last state.
  EXPECT_FALSE(hold->activate(person_without_face()));
  EXPECT_EQ(mouse->held(), std::set<MouseButton>{});
  EXPECT_TRUE(hold->element()->active.load());
  classifier->label = class_of("resting");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(smile->activate(person_with_nose(0.5, 0.5)));
  // A person whose head field was removed is a different case from a head without a face: check()
  // throws for the first, while activate() above returned false for the second.
  auto probe = std::make_shared<Person>();
  probe->remove(Person::Field::head);
  EXPECT_THROW(smile->check(probe), MissingMemberError);
}

// The buttons a run of scripted frames pressed, with the frame of each press.
struct Presses {
  std::map<std::string, std::vector<int>> at;  // button to frame indexes of its "down"
  std::map<std::string, int> ups;
  // Looks before it reads, since at() throws for a button that was never pressed.
  int count(const std::string& button) const { return at.count(button) ? static_cast<int>(at.at(button).size()) : 0; }
};

// Plays strings of labels to three poses side by side and counts the presses per button. Each pose
// has a button of its own, so a press in the log tells which pose fired.
struct FacialGestureFlicker : FacialGesture {
  // Smile clicks left, raised eyebrows click right, a fish face holds the middle button.
  std::vector<std::shared_ptr<HeadPose>> nose_mode_poses() {
    // The smile comes first, and TheSettlingTimeIsASetting relies on that when it reads
    // instant[0].
    return {make("smile"), make("raise_eyebrows", R"({"class": "mouse", "method": "click", "args": ["right"]})"),
            make("fish_face", R"({"class": "mouse", "method": "hold", "args": ["middle"]})")};
  }
  // One frame per letter, `fps` frames a second of camera time: R resting,
  // S smiling, E raised eyebrows, F fish face.
  Presses play(const std::vector<std::shared_ptr<HeadPose>>& poses, const std::string& script, double fps) {
    mouse->log.clear();
    Presses out;
    const double start = clock.now;
    const std::map<char, const char*> labels = {{'R', "resting"}, {'S', "smiling"}, {'E', "raise_eyebrows"}, {'F', "fish_face"}};
    for (size_t i = 0; i < script.size(); ++i) {
      classifier->label = class_of(labels.at(script[i]));
      // The time is worked out from the start instead of added up, so rounding does not pile up:
      // at 30 frames a second, frame 6 lies at start + 0.2 s. The person is stamped with the same
      // time.
      clock.now = start + static_cast<double>(i) / fps;
      auto person = person_with_nose(0.5, 0.5);
      person->set_frame_time(clock.now.load());
      // Entries beyond this count were written during frame i, which is how a press gets its frame
      // index.
      const size_t before = mouse->log.entries().size();
      for (const auto& pose : poses) run_frame(*pose, {person});
      const std::vector<std::string> entries = mouse->log.entries();
      for (size_t e = before; e < entries.size(); ++e) {
        // "down left" gives "left" from position 5 and "up left" from position 3. The "wait" entry
        // of a click matches neither and is passed over.
        if (entries[e].starts_with("down ")) out.at[entries[e].substr(5)].push_back(static_cast<int>(i));
        if (entries[e].starts_with("up ")) ++out.ups[entries[e].substr(3)];
      }
    }
    // The same poses may play another script next. The pause keeps its first frame from following
    // directly on this script's last one.
    clock.advance(1.0);
    return out;
  }
};

TEST_F(FacialGestureFlicker, OneExpressionFiresOnceHoweverItsLabelFlickers) {
  // The last three fields are the expected presses of the left, right and middle button; fish is
  // also the expected number of releases of the middle one.
  struct Case {
    const char* what;
    const char* script;
    double fps;
    int smiles, eyebrows, fish;
  };
  // The flickers to be ignored last up to 2 / 30 = 0.067 s, and the four-frame dip at 60 frames a
  // second is just as long, 4 / 60. Ten neutral frames at 30 a second, 0.33 s, do separate two
  // smiles.
  const Case cases[] = {
      {"a neutral face", "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR", 30, 0, 0, 0},
      {"single frames of other labels on a neutral face", "RRRRSRRRRERRRRFRRRRSERRRRSSRRRREERRRR", 30, 0, 0, 0},
      {"a steady smile", "RRRRSSSSSSSSSSSSSSSSRRRRRRRR", 30, 1, 0, 0},
      {"one frame of raised eyebrows in the smile", "RRRRSSSSSSSESSSSSSSSRRRR", 30, 1, 0, 0},
      {"two frames of raised eyebrows in the smile", "RRRRSSSSSSEESSSSSSSSRRRR", 30, 1, 0, 0},
      {"a one-frame neutral dip", "RRRRSSSSSSRSSSSSSSSRRRR", 30, 1, 0, 0},
      {"a two-frame neutral dip", "RRRRSSSSSSRRSSSSSSSRRRR", 30, 1, 0, 0},
      {"a flickering start", "RRRRSRSSRSSSSSSSSSRRRR", 30, 1, 0, 0},
      {"a flickering end", "RRRRSSSSSSSSSSRSRRSRRRRRR", 30, 1, 0, 0},
      {"two smiles a third of a second apart", "RRSSSSSSSSRRRRRRRRRRSSSSSSSSRR", 30, 2, 0, 0},
      {"a smile that turns into raised eyebrows", "RRRRSSSSSSSSEEEEEEEEEERRRR", 30, 1, 1, 0},
      {"60 frames a second, two flickers", "RRRRSSSSSSSSSSSSEESSSSSSSSSSRSSSSSSSSRRRRRRR", 60, 1, 0, 0},
      {"60 frames a second, a four-frame dip", "RRRRSSSSSSSSSSRRRRSSSSSSSSSSSSRRRRRRRR", 60, 1, 0, 0},
      {"15 frames a second", "RRRSSSSSRSSSRRRR", 15, 1, 0, 0},
      {"a held fish face with a flicker to a smile", "RRFFFFFFFSFFFFFFFRFFFFFFRRRRRR", 30, 0, 0, 1},
  };
  // One set of poses plays all the scripts, so their state carries over. Each script starts and
  // ends with neutral frames, which leaves the poses inactive for the next.
  auto poses = nose_mode_poses();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Presses p = play(poses, c.script, c.fps);
    EXPECT_EQ(p.count("left"), c.smiles);
    EXPECT_EQ(p.count("right"), c.eyebrows);
    EXPECT_EQ(p.count("middle"), c.fish);
    EXPECT_EQ(p.ups.count("middle") ? p.ups.at("middle") : 0, c.fish) << "the hold is let go once, at the end";
  }
  // The settling is not felt as lag: the click comes within 0.1 s of the smile.
  const std::string steady = "RRRRSSSSSSSSRRRR";
  const Presses p = play(poses, steady, 30);
  ASSERT_EQ(p.count("left"), 1);
  // The first S is frame 4, so the press may come at frame 7 at the latest: (7 - 4) / 30 = 0.1 s.
  // The 1e-9 absorbs rounding.
  EXPECT_LE((p.at.at("left")[0] - static_cast<int>(steady.find('S'))) / 30.0, 0.1 + 1e-9);
}

TEST_F(FacialGestureFlicker, TheSettlingTimeIsASetting) {
  const std::string flicker = "RRRRSSSSSSESSSSSSSSRRRR";
  // The setting is stored before the poses are built, and a new set is built for each value.
  settings.store().set(HeadPose::MIN_DURATION_KEY, 0);
  auto instant = nose_mode_poses();
  EXPECT_EQ(instant[0]->min_duration(), 0);
  // Without settling, the single E splits the smile into two runs of S, and each run clicks.
  EXPECT_EQ(play(instant, flicker, 30).count("left"), 2) << "0 follows every frame's label";
  settings.store().set(HeadPose::MIN_DURATION_KEY, 0.3);
  auto slow = nose_mode_poses();
  // Seven frames at 30 a second last 7 / 30 = 0.23 s.
  EXPECT_EQ(play(slow, "RRRRSSSSSSSRRRR", 30).count("left"), 0) << "seven frames are shorter than 0.3 s";
  // Below zero, too large, a text and a boolean: each falls back to the default instead of failing
  // the build.
  for (const char* bad : {"-0.1", "2", "\"fast\"", "true"}) {
    settings.store().set(HeadPose::MIN_DURATION_KEY, parse_json(bad));
    EXPECT_EQ(make("smile")->min_duration(), HeadPose::DEFAULT_MIN_DURATION) << bad;
  }
}

TEST_F(FacialGesture, IconsAreCentredInARowAcrossTheViewWidth) {
  std::vector<std::shared_ptr<HeadPose>> row;
  for (const char* g : {"smile", "open_mouth", "raise_eyebrows", "fish_face"}) row.push_back(make(g));
  // Icons stand 50 apart around x = 320. Four of them span 150, so the first is at 320 - 75 = 245;
  // three span 100 and start at 320 - 50 = 270.
  EXPECT_EQ(xs(row), (std::vector<int>{245, 295, 345, 395}));
  // The vector holds the last pointer, so erasing it destroys the pose, and that alone makes the
  // others close up.
  row.erase(row.begin() + 1);  // the mode drops a pose
  EXPECT_EQ(xs(row), (std::vector<int>{270, 320, 370}));
  row.push_back(make("smile"));  // two poses of one expression: two icons
  EXPECT_EQ(xs(row), (std::vector<int>{245, 295, 345, 395}));

  row.clear();
  HeadPose::set_view_width(101);
  for (const char* g : {"smile", "open_mouth", "raise_eyebrows", "fish_face"}) row.push_back(make(g));
  // Half of 101 counts as 50, so four icons run from 50 - 75 = -25 to 125. The row is not squeezed
  // into a view too narrow for it, and positions may be negative.
  EXPECT_EQ(xs(row), (std::vector<int>{-25, 25, 75, 125}));
}

// Both sets are alive together, and the last constructor argument tells them apart, so each name
// gets a row of its own. Six icons in one row would start at 320 - 125 = 195.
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
  // 0.1 + 0.9 makes 1.0 s since the face was last seen, and the button stays down. The further 0.1
  // s below goes past the grace and lets it go.
  for (double t : {0.1, 0.9}) {
    clock.advance(t);
    run_frame(*pose, {});
  }
  EXPECT_EQ(mouse->log.entries().size(), 1u) << "a loss as long as the grace changes nothing";
  clock.advance(0.1);
  run_frame(*pose, {});
  EXPECT_EQ(mouse->log.entries(), (std::vector<std::string>{"down left", "up left"}));
  // A person without a face left the icon as it was in ANeutralFaceOrNoFaceFiresNothing; a loss
  // past the grace puts it out.
  EXPECT_FALSE(pose->element()->active) << "the icon goes out";
  classifier->label = class_of("resting");
  run_frame(*pose, {person_with_nose(0.5, 0.5)});
  EXPECT_EQ(mouse->log.entries().size(), 2u);
  classifier->label = class_of("fish_face");
  run_frame(*pose, {person_with_nose(0.5, 0.5)});
  EXPECT_EQ(mouse->log.entries().back(), "down left") << "a fish face seen again holds again";
  // The last fish face left the button down, so it is let go before the pose is destroyed.
  pose->release_held();
}

}  // namespace
}  // namespace corvane
