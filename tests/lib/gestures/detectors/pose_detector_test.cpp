/*
 * Tests how a hand is reduced to 21 ratios, how these are matched against recorded poses, and how
 * the best match takes and releases its action. Synthetic hands with known distances go into
 * persons, the detector offers each hand the poses meant for it, and recording drivers log what is
 * held. Most actions are holds, because a hold shows both the activation and the release. A second
 * group loads poses from JSON files in a temporary folder and separates refused files, which give
 * a message, from faulty entries, which throw.
 */
#include "lib/gestures/detectors/pose_detector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/recordings.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/modules/person.h"
#include "lib/view/elements/element_factory.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::RecordingKeyboard;
using testing::RecordingMouse;

// Drivers are installed on construction and reset on destruction, so a hub has to be created
// before the detectors and pools of a test and outlive them: releases still need the drivers.
struct DetectorHub {
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingMouse> mouse = std::make_shared<RecordingMouse>();
  DetectorHub() { install_drivers({{"keyboard", keyboard}, {"mouse", mouse}}); }
  ~DetectorHub() { reset_drivers(); }
};

// A synthetic hand: point i lies at (0.5 + 0.01 i cos a_i, 0.5 + 0.01 i sin a_i)
// scaled by `spread` per point, so its ratios are known: (i s_i)^2 / max.
PointMap synthetic_hand(const std::vector<double>& spread) {
  PointMap points;
  for (const auto& [index, name] : HAND_LABEL_MAP) {
    // The radius grows with the index, so point 0 sits at the centre whatever its spread, and with
    // equal spreads point 20 is the farthest.
    const double r = 0.01 * index * spread[static_cast<size_t>(index)];
    const double a = 0.3 * index;
    points.emplace_back(name, Point(0.5 + r * std::cos(a), 0.4 + r * std::sin(a), 0.1 * index));
  }
  return points;
}

// Squared distance from point 0, divided by the largest one. With all spreads 1, point 10 gives
// 0.01 / 0.04 = 0.25 and point 20 gives 1. The largest must not be 0, so this does not serve for a
// collapsed hand.
std::vector<double> expected_ratios(const std::vector<double>& spread) {
  std::vector<double> d;
  for (size_t i = 0; i < 21; ++i) d.push_back(std::pow(0.01 * i * spread[i], 2));
  double largest = *std::max_element(d.begin(), d.end());
  for (double& v : d) v /= largest;
  return d;
}

// An empty optional stands for a hand that is not in the picture.
PersonPtr person_with(std::optional<PointMap> left, std::optional<PointMap> right) {
  auto p = std::make_shared<Person>();
  p->set_hands(std::make_shared<Hands>(Hands::from_points(std::move(left), std::move(right))));
  return p;
}

// A hold keeps the key down until the pose is deactivated, so "down" and "up" in the log mark the
// start and end of an activation.
Json hold_entry(const std::string& key) {
  return Json{{"class", "keyboard"}, {"method", "hold"}, {"args", {key}}};
}

// Without a hand the entry gets an explicit null, which makes the pose serve both hands. Without
// an action the key is left out and the pose can still be matched.
RecordedPosePtr recording(const std::string& name, std::vector<double> ratios, std::optional<std::string> hand,
                          Json action = nullptr, bool with_element = false) {
  Json entry = {{"name", name}, {"ratios", ratios}, {"hand", hand ? Json(*hand) : Json()}};
  if (!action.is_null()) entry["action"] = action;
  if (with_element) entry["view_element"] = {{"file", "fps.py"}, {"class", "FPSElement"}};
  return RecordedPose::from_kwargs(entry);
}

// Used as equal spreads for a synthetic hand and, where the match does not matter, as the ratios
// of a recording.
const std::vector<double> FLAT(21, 1.0);

TEST(RecordedPose, RatiosOfASyntheticHand) {
  std::vector<double> spread(21, 1.0);
  // Point 8 now lies 0.24 from point 0 and passes point 20 at 0.2, so it becomes the divisor: its
  // ratio is 1 and that of point 20 falls to 0.04 / 0.0576, about 0.69.
  spread[8] = 3.0;  // the index tip stretched out
  Hand hand(Side::LEFT, synthetic_hand(spread));
  std::vector<double> ratios = PoseDetector::calculate_hand_ratios(hand);
  std::vector<double> expected = expected_ratios(spread);
  ASSERT_EQ(ratios.size(), 21u);
  for (size_t i = 0; i < 21; ++i) EXPECT_NEAR(ratios[i], expected[i], 1e-12) << i;
  EXPECT_EQ(ratios[0], 0.0);
  EXPECT_EQ(ratios[8], 1.0);

  // Moved and scaled in the picture: the same ratios.
  PointMap moved = synthetic_hand(spread);
  // Halving x and y multiplies each squared distance by 0.25, which cancels in the division, and
  // the shift drops out of the differences. Depth is scaled by 9 instead, so it would show if z
  // took part.
  for (auto& [name, p] : moved) p = Point(0.2 + 0.5 * (p[0] - 0.5), 0.7 + 0.5 * (p[1] - 0.4), p[2] * 9);
  std::vector<double> again = PoseDetector::calculate_hand_ratios(Hand(Side::LEFT, moved));
  for (size_t i = 0; i < 21; ++i) EXPECT_NEAR(again[i], expected[i], 1e-12) << i;

  // Every point at one place: nothing but NaN, which matches no recording.
  PointMap collapsed = synthetic_hand(std::vector<double>(21, 0.0));
  std::vector<double> nan_ratios = PoseDetector::calculate_hand_ratios(Hand(Side::LEFT, collapsed));
  EXPECT_TRUE(std::isnan(nan_ratios[3]));
  auto pose = recording("r", std::vector<double>(21, 0.0), std::nullopt);
  // The division is 0 / 0 here. The recording is all zeros, the values a careless guard might
  // produce, and must still not match; the score becomes NaN too, so choosing a best score has to
  // rely on the failed check.
  EXPECT_FALSE(pose->check(nan_ratios));
  EXPECT_TRUE(std::isnan(pose->score()));
}

TEST(RecordedPose, MatchTestAndScore) {
  std::vector<double> r = expected_ratios(FLAT);
  auto pose = recording("r", r, std::nullopt);
  EXPECT_TRUE(pose->check(r));
  EXPECT_EQ(pose->score(), 1.0);

  std::vector<double> shifted = r;
  // The score is 1 minus the mean absolute deviation: 0.25 everywhere gives 0.75, and each value
  // is still within the default lenience of 0.3.
  for (auto& v : shifted) v += 0.25;
  EXPECT_TRUE(pose->check(shifted));
  EXPECT_NEAR(pose->score(), 0.75, 1e-12);

  std::vector<double> one_off = r;
  // A single value beyond the lenience rejects the pose, however good the mean is: the score is
  // still about 0.985, higher than that of the accepted one above.
  one_off[5] += 0.31;
  EXPECT_FALSE(pose->check(one_off));
  EXPECT_NEAR(pose->score(), 1 - 0.31 / 21, 1e-12);
  // The rejected check is counted too.
  EXPECT_EQ(pose->frame_number(), 3);
  EXPECT_EQ(pose->lenience(), 0.3);

  // The number of live ratios has to equal the number recorded; a shorter list is refused, not
  // compared in part.
  EXPECT_THROW(pose->check(std::vector<double>(20, 0.0)), ValueError);
}

TEST(RecordedPose, OneHandAtATime) {
  DetectorHub hub;
  auto pose = recording("r", FLAT, std::nullopt, hold_entry("shift"));
  pose->action(nullptr, nullptr, "left");
  EXPECT_EQ(pose->activated_hand(), "left");
  // The left hand owns the pose, so neither the other hand nor a repeat by the left one presses
  // the key again.
  pose->action(nullptr, nullptr, "right");
  pose->action(nullptr, nullptr, "left");
  EXPECT_EQ(hub.keyboard->log.entries(), std::vector<std::string>{"down shift"});
  // Only the owning hand can release; the call for the right hand leaves both owner and key as
  // they are.
  pose->deactivate("right");
  EXPECT_EQ(pose->activated_hand(), "left");
  pose->deactivate("left");
  EXPECT_EQ(pose->activated_hand(), std::nullopt);
  EXPECT_EQ(hub.keyboard->log.entries(), (std::vector<std::string>{"down shift", "up shift"}));
  pose->action(nullptr, nullptr, "right");
  EXPECT_EQ(hub.keyboard->log.entries().size(), 3u);

  auto silent = recording("s", FLAT, std::nullopt);
  // Ownership is tracked without an action as well, so the detector can treat silent poses like
  // the others.
  silent->action(nullptr, nullptr, "left");
  EXPECT_EQ(silent->activated_hand(), "left");
}

TEST(PoseDetector, ChoosesTheClosestMatchAndReleasesTheOthers) {
  DetectorHub hub;
  std::vector<double> spread(21, 1.0);
  std::vector<double> live = expected_ratios(spread);
  std::vector<double> near = live, far = live;
  // Both offsets are within the lenience of 0.3, so both poses match, with scores of 0.95 and 0.8.
  // The weaker one is listed first, so taking the first match would press f.
  for (auto& v : near) v += 0.05;
  for (auto& v : far) v += 0.2;
  PoseDetector detector(std::vector<RecordedPosePtr>{recording("far", far, "left", hold_entry("f"), true),
                         recording("near", near, "left", hold_entry("n"), true),
                         recording("right_only", live, "right", hold_entry("r")),
                         recording("other", std::vector<double>(21, 5.0), std::nullopt, nullptr, true)});
  // The left hand is offered its own two poses and the one for both hands; asking without a hand
  // returns only the latter.
  EXPECT_EQ(detector.hand_poses("left").size(), 3u);
  EXPECT_EQ(detector.hand_poses(std::nullopt).size(), 1u);

  for (auto& p : detector.poses) {
    if (p->view_element()) {
      EXPECT_EQ(p->view_element()->pose(), p->name());  // owned from the start
    }
  }

  auto person = person_with(synthetic_hand(spread), std::nullopt);
  detector.process(person);
  EXPECT_EQ(hub.keyboard->log.entries(), std::vector<std::string>{"down n"});
  EXPECT_EQ(detector.poses[1]->activated_hand(), "left");
  EXPECT_EQ(detector.poses[1]->view_element()->pose(), "near");
  // Poses that were offered but not chosen lose their view element, whether they matched less
  // closely or not at all.
  EXPECT_EQ(detector.poses[0]->view_element()->pose(), std::nullopt);
  EXPECT_EQ(detector.poses[3]->view_element()->pose(), std::nullopt);
  EXPECT_EQ(detector.poses[2]->frame_number(), 0);  // not offered to the left hand

  // The hand leaves the picture: nothing is tested, the hold stays.
  detector.process(person_with(std::nullopt, std::nullopt));
  EXPECT_EQ(detector.poses[1]->activated_hand(), "left");

  // No match any more: every offered pose is released.
  PointMap other = synthetic_hand(std::vector<double>(21, 1.0));
  // Point 20 is now sqrt(0.41) from point 0 and the other ratios shrink: point 19 falls from
  // 0.0361 / 0.04, about 0.90, to 0.0361 / 0.41, about 0.09, far outside the lenience of both
  // left-hand poses.
  other[20].second = Point(0.9, 0.9, 0);
  detector.process(person_with(other, std::nullopt));
  EXPECT_EQ(hub.keyboard->log.entries(), (std::vector<std::string>{"down n", "up n"}));
  EXPECT_EQ(detector.poses[1]->view_element()->pose(), std::nullopt);
}

TEST(PoseDetector, EqualScoresGoToTheFirstListed) {
  DetectorHub hub;
  std::vector<double> live = expected_ratios(FLAT);
  // Both recordings equal the live ratios and score 1, so only the order of the list decides.
  PoseDetector detector(std::vector<RecordedPosePtr>{recording("a", live, std::nullopt, hold_entry("a")),
                         recording("b", live, std::nullopt, hold_entry("b"))});
  detector.process(person_with(std::nullopt, synthetic_hand(FLAT)));
  EXPECT_EQ(hub.keyboard->log.entries(), std::vector<std::string>{"down a"});
  EXPECT_EQ(detector.poses[0]->activated_hand(), "right");
  // A recording for both hands: the other hand neither takes it over nor releases it.
  detector.process(person_with(synthetic_hand(FLAT), synthetic_hand(FLAT)));
  // The second pose does not step in for the left hand either, though it matches and is free; the
  // log would show "down b".
  EXPECT_EQ(hub.keyboard->log.entries(), std::vector<std::string>{"down a"});
  EXPECT_EQ(detector.poses[0]->activated_hand(), "right");
}

TEST(PoseDetector, AReplacedDetectorReleasesWhatItsPosesHold) {
  DetectorHub hub;
  {
    // The inner scope destroys the detector while the drivers are still installed, so the release
    // of shift can reach the keyboard.
    PoseDetector detector(std::vector<RecordedPosePtr>{recording("fist", expected_ratios(FLAT), "left", hold_entry("shift"))});
    detector.process(person_with(synthetic_hand(FLAT), std::nullopt));
    EXPECT_EQ(hub.keyboard->held(), (std::set<Key>{Key::text("shift")}));
  }
  EXPECT_TRUE(hub.keyboard->held().empty());
  EXPECT_EQ(hub.keyboard->log.entries(), (std::vector<std::string>{"down shift", "up shift"}));
}

TEST(PoseDetector, OverlappingRunsOnThePoolLeaveNothingHeld) {
  // The processor submits a run per frame without waiting; the hand goes in
  // and out of the pose every frame.
  DetectorHub hub;
  ThreadPool pool(5), actions(5);  // the runs drain first, then the actions they queued
  std::vector<double> live = expected_ratios(FLAT);
  auto detector = std::make_shared<PoseDetector>(
      std::vector<RecordedPosePtr>{recording("fist", live, "left", hold_entry("shift")),
                                   recording("click", live, "right", Json{{"class", "mouse"}, {"method", "hold"}, {"args", {"left"}}})},
      &actions);
  PointMap off = synthetic_hand(FLAT);
  off[20].second = Point(0.9, 0.9, 0);
  // Even frames are in the pose and odd ones out of it. With five workers the runs can finish in
  // another order than they were posted, so a press could be overtaken by its own release.
  for (int frame = 0; frame < 500; ++frame) {
    PersonPtr person = frame % 2 == 0 ? person_with(synthetic_hand(FLAT), synthetic_hand(FLAT)) : person_with(off, off);
    pool.post([detector, person] { detector->process(person); });
  }
  // The order matters: first all overlapping runs end, then one run on this thread takes both
  // hands out of the pose, and only then is the action queue drained. With the queue closed
  // earlier, the last releases would have nowhere to go.
  pool.shutdown();
  detector->process(person_with(off, off));  // the hands leave the pose last
  actions.shutdown();
  // Makes sure that the runs really pressed and released; with an empty log the two checks below
  // would pass without showing anything.
  EXPECT_GT(hub.keyboard->log.entries().size(), 100u);
  EXPECT_TRUE(hub.keyboard->held().empty());
  EXPECT_TRUE(hub.mouse->held().empty());
}

// ---- loading recordings ----

class RecordingFiles : public ::testing::Test {
 protected:
  void SetUp() override { install_drivers({{"keyboard", keyboard}}); }
  void TearDown() override { reset_drivers(); }
  void write(const std::string& file, const std::string& text) {
    corvane::testing::write_file(dir.path() / "poses" / "json" / file, text);
  }
  std::vector<RecordedPosePtr> load(Json& mode) {
    // "right" is the mode's own hand, used for entries that name none.
    return load_recorded_poses(mode, "right", dir.path(), [this](const std::string& m) { messages.push_back(m); });
  }

  corvane::testing::TempDir dir;
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  // The test framework builds a new fixture for each test, so the list starts empty and holds only
  // this test's messages.
  std::vector<std::string> messages;
};

// Valid file content: the chosen first number, then 0.05 to 1.0 in steps of 0.05, 21 in all.
std::string ratios_text(double first = 0.0) {
  Json r = Json::array();
  r.push_back(first);
  for (int i = 1; i < 21; ++i) r.push_back(i / 20.0);
  return r.dump();
}

TEST_F(RecordingFiles, LoadsEnabledRecordingsWithTheirNamesAndHands) {
  write("fist.json", ratios_text());
  write("sub/open.json", ratios_text(0.5));
  // Five entries give two poses. The .py file and the disabled entries are skipped without a
  // message, and 0 disables an entry just as false does.
  Json mode = Json::parse(R"({"poses": [
      {"file": "fist.json", "lenience": 0.2, "action": {"class": "keyboard", "method": "press", "args": ["a"]}},
      {"file": "hand_mouse.py", "hand": "left"},
      {"file": "sub/open.json", "hand": null},
      {"file": "off.json", "enabled": false},
      {"file": "zero.json", "enabled": 0}]})");
  auto poses = load(mode);
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0]->name(), "fist");
  EXPECT_EQ(poses[0]->hand(), "right");  // the mode's hand filled in
  // The hand is also written back into the caller's mode. An entry with an explicit null is left
  // alone, so null and a missing key mean different things.
  EXPECT_EQ(mode["poses"][0]["hand"], "right");
  EXPECT_EQ(poses[0]->lenience(), 0.2);
  EXPECT_EQ(poses[0]->ratios()[20], 1.0);
  EXPECT_EQ(poses[0]->method().name(), "press");
  // The name is the file's path below the folder without its extension, so files in subfolders
  // keep their prefix.
  EXPECT_EQ(poses[1]->name(), "sub/open");
  EXPECT_EQ(poses[1]->hand(), std::nullopt);  // null serves both hands
  EXPECT_EQ(poses[1]->ratios()[0], 0.5);
  EXPECT_TRUE(messages.empty());

  // A null list counts as an empty one instead of raising an error.
  Json empty = Json::parse(R"({"poses": null})");
  EXPECT_TRUE(load(empty).empty());
}

TEST_F(RecordingFiles, BadFilesRefuseTheirEntryAndNameTheFile) {
  write("good.json", ratios_text());
  write("short.json", "[0.0, 0.5, 1.0]");
  write("text.json", R"(["a", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1])");
  write("nan.json", "[NaN, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]");
  write("object.json", R"({"ratios": []})");
  write("broken.json", "[0.0, 0.5,");
  // The good file comes last, so it loads only if each of the seven refusals lets the loop go on.
  // The path that climbs out of the folder is refused like a bad file.
  Json mode = Json::parse(R"({"poses": [
      {"file": "short.json"}, {"file": "text.json"}, {"file": "nan.json"}, {"file": "object.json"},
      {"file": "broken.json"}, {"file": "missing.json"}, {"file": "../escape.json"}, {"file": "good.json"}]})");
  auto poses = load(mode);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0]->name(), "good");
  ASSERT_EQ(messages.size(), 7u);
  const char* files[] = {"short.json", "text.json", "nan.json", "object.json", "broken.json", "missing.json", "escape.json"};
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_NE(messages[i].find(files[i]), std::string::npos) << messages[i];
    // rfind with position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(messages[i].rfind("Recorded pose '", 0), 0u) << messages[i];
  }
  EXPECT_NE(messages[0].find("21 numbers, not 3"), std::string::npos) << messages[0];
}

// Unlike a bad file, an error in the entry itself leaves load as an exception. The file is valid
// in the last two cases, so the cause is the entry: a name, which is derived from the file and not
// accepted here, or an action class for which no driver is installed.
TEST_F(RecordingFiles, EntryErrorsStillEndTheLoad) {
  write("good.json", ratios_text());
  Json no_file = Json::parse(R"({"poses": [{"hand": "left"}]})");
  EXPECT_THROW(load(no_file), KeyError);
  Json named = Json::parse(R"({"poses": [{"file": "good.json", "name": "x"}]})");
  EXPECT_THROW(load(named), TypeError);
  Json bad_action = Json::parse(R"({"poses": [{"file": "good.json", "action": {"class": "gamepad", "method": "a"}}]})");
  EXPECT_THROW(load(bad_action), KeyError);
}

TEST(RecordedPose, AValueOffByExactlyTheLenienceStillMatches) {
  // Deviations exact in binary: only a test that includes equality passes.
  auto quarter = RecordedPose::from_kwargs({{"name", "q"}, {"ratios", std::vector<double>(21, 0.5)}, {"lenience", 0.25}});
  EXPECT_TRUE(quarter->check(std::vector<double>(21, 0.75)));
  EXPECT_TRUE(quarter->check(std::vector<double>(21, 0.25)));
  // The deviation of 0.2501 exceeds the lenience by 0.0001, while the slack at this live value is
  // only about 0.0000075, so the slack does not widen the range noticeably.
  EXPECT_FALSE(quarter->check(std::vector<double>(21, 0.7501)));
  // The default 0.3 added to every value: 0.5 + 0.3 rounds to a hair beyond
  // 0.3 away, which the slack of 0.00001 of the live value takes in.
  auto pose = recording("r", std::vector<double>(21, 0.5), std::nullopt);
  EXPECT_TRUE(pose->check(std::vector<double>(21, 0.5 + 0.3)));
  EXPECT_TRUE(pose->check(std::vector<double>(21, 0.5 - 0.3)));
}

}  // namespace
}  // namespace corvane
