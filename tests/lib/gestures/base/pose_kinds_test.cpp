/*
 * Checks three kinds of pose built on a common base: one tied to a hand, one tied to the head, and
 * one that fires only when enough detections fall within a window of recent calls. Small
 * subclasses replace the detection with a fixed answer or a script, so the calls pass a null
 * person and need no camera data. The tests come in from two sides: JSON entries read or refused
 * at load, and poses driven call by call through check or activate.
 */
#include <gtest/gtest.h>

#include <deque>

#include "lib/common/errors.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/gestures/base/head_pose.h"
#include "lib/gestures/base/repeated_pose.h"

namespace corvane {
namespace {

class OpenHand : public HandPose {
 public:
  using HandPose::HandPose;

 protected:
  bool test(const PersonPtr&) override { return true; }
};

class Face : public HeadPose {
 protected:
  bool test(const PersonPtr&) override { return false; }
};

// A repeated pose whose detections come from a script.
class Pinch : public RepeatedPose {
 public:
  using RepeatedPose::RepeatedPose;
  // Each test call takes the front answer, so the script has to hold one entry per check.
  std::deque<bool> script;

 protected:
  bool test(const PersonPtr&) override {
    // Running out of script plays a detection that fails, which lets a test see what check leaves
    // behind when test throws.
    if (script.empty()) throw ValueError("no hand");
    bool v = script.front();
    script.pop_front();
    return v;
  }
};

// Inherits the repeated test without defining its own.
class InheritedPinch : public Pinch {
 public:
  using Pinch::Pinch;
};

// A repeated hand pose, as the double-pinch plug-in is.
class HandPinch : public Repeated<HandPose> {
 public:
  // The counts come first and are used by the repeating layer; the hand after them reaches the
  // HandPose base beneath it.
  HandPinch(long long r, long long f, Side hand) : Repeated<HandPose>(r, f, hand) {}

 protected:
  bool test(const PersonPtr&) override { return true; }
};

TEST(HandPose, HandFromTheEntry) {
  EXPECT_EQ(HandPose::_get_hand(Json{{"hand", "left"}}), Side::LEFT);
  EXPECT_EQ(HandPose::_get_hand(Json{{"hand", "RIGHT"}}), Side::RIGHT);
  EXPECT_EQ(HandPose::_get_hand(Json{{"hand", "Right"}}), Side::RIGHT);
  // An absent, null, empty or false hand reads as no hand named, not as an error.
  for (const Json& empty : {Json::object(), Json{{"hand", nullptr}}, Json{{"hand", ""}}, Json{{"hand", false}}})
    EXPECT_EQ(HandPose::_get_hand(empty), std::nullopt) << empty.dump();
  // Case is ignored but blanks are not trimmed, so " left" is an unknown name. True is refused by
  // its type, although false above counts as empty.
  EXPECT_THROW(HandPose::_get_hand(Json{{"hand", " left"}}), KeyError);
  EXPECT_THROW(HandPose::_get_hand(Json{{"hand", "both"}}), KeyError);
  EXPECT_THROW(HandPose::_get_hand(Json{{"hand", true}}), TypeError);

  auto pose = make_pose_factory<OpenHand>()(Json{{"name", "open"},
                                                  {"hand", "left"},
                                                  {"action", {{"class", "nowhere"}, {"method", "x"}}}});
  EXPECT_EQ(std::static_pointer_cast<OpenHand>(pose)->hand(), Side::LEFT);
  EXPECT_FALSE(pose->method());  // the hand factory reads the hand alone
  // Built directly with no arguments a pose gets the right hand; built from an entry without one
  // it is refused, as the next test shows.
  EXPECT_EQ(OpenHand().hand(), Side::RIGHT);
}

TEST(HandPose, EntryThatNamesNoHandIsRefusedAtLoad) {
  // The loader fills the mode's default hand, which may be none as well.
  for (const Json& entry : {Json{{"name", "kiosk"}}, Json{{"name", "kiosk"}, {"hand", nullptr}},
                            Json{{"name", "kiosk"}, {"hand", ""}}}) {
    // Caught by hand instead of with EXPECT_THROW because the message must name the entry.
    try {
      HandPose::from_kwargs<OpenHand>(entry);
      ADD_FAILURE() << "built without a hand: " << entry.dump();
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("'kiosk' needs a hand"), std::string::npos) << e.what();
    }
  }
}

TEST(HeadPose, FactoryIgnoresTheEntry) {
  // The entry's action names a class that no driver table here provides; the build succeeds
  // because neither the name nor the action is read.
  auto pose = make_pose_factory<Face>()(Json{{"name", "x"}, {"action", {{"class", "nowhere"}}}});
  EXPECT_FALSE(pose->name().has_value());
  EXPECT_FALSE(pose->method());
}

// Runs the pose over the detections; returns the answers of check.
std::string run(Pinch& pose, const std::string& detections) {
  std::string out;
  // The pose keeps its record and call count between runs, so a second run on the same pose
  // continues from the first.
  for (char c : detections) pose.script.push_back(c == '1');
  for (size_t i = 0; i < detections.size(); ++i) out += pose.check(nullptr) ? '1' : '0';
  return out;
}

TEST(RepeatedPose, RepetitionsWithinTheWindow) {
  struct Case {
    long long repetitions, frames;
    const char* detections;
    const char* fires;
  };
  // A completed set is used up. With 3 in 5 and a detection on every call, call 3 fires; if its
  // detections stayed in the record, call 4 would find four of them in the window and fire too,
  // giving 001111111 instead of 001001001.
  const std::vector<Case> cases = {
      {2, 5, "0000100001", "0000000001"},        // calls 5 and 10 are 5 apart: counts
      {2, 5, "0001000001", "0000000000"},        // calls 4 and 10: call 4 drops out
      {3, 5, "111111111", "001001001"},          // every third detection
      {1, 5, "1101", "1101"},                    // one is every detection
      {0, 5, "1101", "1101"},
      {-1, 0, "101", "101"},
      {6, 5, "111111111111", "000000000000"},    // more than the record holds
      {1, 0, "111", "000"},                      // an empty window never reaches one
      {2, 2, "11", "01"},                        // two people in one frame: consecutive calls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.detections) + " r=" + std::to_string(c.repetitions) + " f=" + std::to_string(c.frames));
    Pinch pose(c.repetitions, c.frames);
    EXPECT_EQ(run(pose, c.detections), c.fires);
  }
}

TEST(RepeatedPose, RecordKeepsOnlyLiveDetections) {
  Pinch pose(2, 5);
  run(pose, "0001000001");
  // Call 4 is six calls behind call 10, outside the window of 5, so only 10 is left.
  EXPECT_EQ(pose.triggered_frames(), std::vector<long long>{10});
  run(pose, "0");  // a call without a detection changes nothing
  EXPECT_EQ(pose.triggered_frames(), std::vector<long long>{10});
  EXPECT_THROW(pose.check(nullptr), ValueError);  // nothing recorded, counted all the same
  // Ten calls from the first run, one without a detection and the one that threw: the count rises
  // before test is asked.
  EXPECT_EQ(pose.frame_number(), 12);
  EXPECT_EQ(pose.triggered_frames(), std::vector<long long>{10});

  InheritedPinch inherited(3, 5);
  EXPECT_EQ(run(inherited, "111111"), "001001");  // one repetition step per call, not two
  EXPECT_EQ(inherited.frame_number(), 6);

  // The repeating layer also works over a hand pose: with 2 in 3 the second call completes the
  // set.
  HandPinch hand(2, 3, Side::LEFT);
  EXPECT_EQ(hand.hand(), Side::LEFT);
  EXPECT_FALSE(hand.check(nullptr));
  EXPECT_TRUE(hand.check(nullptr));
}

TEST(RepeatedPose, EveryCompletedSetIsOneActivation) {
  Pinch pose(2, 5);
  // Check answers 0, 1, 0, 1 here. The false answer on call 3 ends the first activation, so call 4
  // starts a new one even though the detection never stopped.
  pose.script = {true, true, true, true};
  std::string fired;
  for (int i = 0; i < 4; ++i) fired += pose.activate(nullptr) ? '1' : '0';
  EXPECT_EQ(fired, "0101");
}

TEST(RepeatedPose, CountsFromTheEntry) {
  struct Case {
    Json value;
    std::optional<long long> count;
  };
  // Strings are trimmed and parsed, fractions are cut off (2.9 gives 2) and booleans count as 1 or
  // 0. A negative number passes this reader; from_kwargs is what refuses it for num_frames.
  const std::vector<Case> readable = {
      {"3", 3}, {" 12 ", 12}, {2.9, 2}, {true, 1}, {0, 0}, {false, 0}, {-2, -2},
  };
  for (const auto& c : readable) {
    EXPECT_EQ(Pinch::_get_num_frames(Json{{"num_frames", c.value}}), c.count) << c.value.dump();
  }
  // An absent key gives no value instead of 0, so that the load can tell a missing count from a
  // zero one.
  EXPECT_EQ(Pinch::_get_num_repetitions(Json::object()), std::nullopt);

  auto pose = RepeatedPose::from_kwargs<Pinch>(Json{{"num_repetitions", "2"}, {"num_frames", 5.5}, {"name", "x"}});
  EXPECT_EQ(pose->num_repetitions(), 2);
  EXPECT_EQ(pose->num_frames(), 5);
  EXPECT_FALSE(pose->name().has_value());
}

TEST(RepeatedPose, UnusableCountsAreRefusedAtLoad) {
  // A key that is absent gives the "needs" message, while a key that is present but null gives the
  // "whole number" one.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"name", "dp"}, {"num_frames", 5}}, "'dp' needs \"num_repetitions\""},
      {Json{{"name", "dp"}, {"num_repetitions", 2}}, "'dp' needs \"num_frames\""},
      {Json{{"name", "dp"}, {"num_repetitions", "two"}, {"num_frames", 5}}, "\"num_repetitions\" must be a whole number"},
      {Json{{"name", "dp"}, {"num_repetitions", 2}, {"num_frames", ""}}, "\"num_frames\" must be a whole number"},
      {Json{{"name", "dp"}, {"num_repetitions", nullptr}, {"num_frames", 5}}, "\"num_repetitions\" must be a whole number"},
      {Json{{"name", "dp"}, {"num_repetitions", Json::array({2})}, {"num_frames", 5}}, "must be a whole number"},
      {Json{{"name", "dp"}, {"num_repetitions", 2}, {"num_frames", -1}}, "\"num_frames\" must be 0 or more"},
  };
  for (const auto& [entry, message] : cases) {
    try {
      RepeatedPose::from_kwargs<Pinch>(entry);
      ADD_FAILURE() << "accepted " << entry.dump();
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane
