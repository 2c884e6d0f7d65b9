/*
 * Tests how buffered body frames are turned into trajectories, compared with recorded gestures and
 * answered with a key press. Frames are synthetic bodies in which only the right wrist varies, and
 * recordings are either written by hand or taken from a probe detector fed with the same frames.
 * The detector judges once its buffers hold 25 frames, so the number of calls decides when a key
 * may appear in the recording keyboard's log. A second group loads gestures from JSON files in a
 * temporary folder and collects the messages about refused entries.
 */
#include "lib/gestures/detectors/gesture_detector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/recordings.h"
#include "lib/modules/person.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::RecordingKeyboard;

// The body of one frame: every tracked point still at its own place, the right
// wrist (16) at `wrist` or missing.
PersonPtr body_frame(std::optional<cv::Point2d> wrist) {
  // A missing wrist is left out of the map altogether instead of being given a placeholder
  // position. The other points depend only on their id, so they are the same in every frame and
  // count as still.
  PointMap points;
  for (const auto& p : FOCUS_POINTS) {
    if (p.id == 16) {
      if (wrist) points.emplace_back(p.name, Point(wrist->x, wrist->y, 0));
    } else {
      points.emplace_back(p.name, Point(100.0 + 10 * p.id, 300.0 - 5 * p.id, 0));
    }
  }
  auto person = std::make_shared<Person>();
  person->set_body(std::make_shared<Body>(points));
  return person;
}

// A sideways swing of up to 60 around x = 320 while y moves on by 4 per frame, from 200 at frame 0
// to 296 at frame 24.
std::optional<cv::Point2d> wave(size_t i) { return cv::Point2d(320 + 60 * std::sin(0.4 * i), 200 + 4.0 * i); }

struct GestureHub {
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  GestureHub() { install_drivers({{"keyboard", keyboard}}); }
  ~GestureHub() { reset_drivers(); }
  // The keys pressed so far, in order.
  std::string pressed() const {
    // Wait and up entries are skipped and the five characters of "down " cut off, so three presses
    // of c read "ccc". Single-letter keys keep the result unambiguous.
    std::string out;
    for (const auto& e : keyboard->log.entries())
      if (e.rfind("down ", 0) == 0) out += e.substr(5);
    return out;
  }
};

// Builds the gesture through the same JSON entry form that from_kwargs takes elsewhere, with
// landmark ids as text keys and points as pairs. The key is both the pressed key and, after "g_",
// the gesture's name.
RecordedGesturePtr gesture(const std::string& key, GestureRecording recording, bool continuous = false,
                           bool with_element = false) {
  Json ratios = Json::object();
  for (const auto& [id, points] : recording) {
    Json list = Json::array();
    for (const auto& p : points) list.push_back({p.x, p.y});
    ratios[std::to_string(id)] = list;
  }
  Json entry = {{"name", "g_" + key},
                {"ratios", ratios},
                {"continuous", continuous},
                {"action", {{"class", "keyboard"}, {"method", "press"}, {"args", {key}}}}};
  if (with_element) entry["view_element"] = {{"file", "fps.py"}, {"class", "FPSElement"}};
  return RecordedGesture::from_kwargs(entry);
}

// What the detector makes of the frames 0..24 of `frames`: the recording
// that matches them exactly.
GestureRecording recorded_from(const std::function<PersonPtr(size_t)>& frames, std::vector<int> ids) {
  // The probe has no gestures, so nothing can fire and clear its buffers; after the loop the
  // history still holds all the frames to be processed.
  GestureDetector probe(std::vector<RecordedGesturePtr>{});
  for (size_t i = 0; i < GestureDetector::BUFFER_SIZE; ++i) probe.process(frames(i));
  std::set<int> focus;
  for (const auto& p : FOCUS_POINTS) focus.insert(p.id);
  auto processed = process_landmarks(probe.point_history(), focus);
  GestureRecording out;
  for (int id : ids) out.emplace_back(id, processed.at(id));
  return out;
}

// The trajectory of a right wrist that does not move. A still body matches it at distance 0, so
// tests that use it depend only on counting calls.
const GestureRecording STILL = {{16, {{0, 0}, {0, 0}}}};

TEST(GestureDetector, FillsThenDetectsOnEveryCallUntilAGestureFires) {
  GestureHub hub;
  GestureDetector detector(std::vector<RecordedGesturePtr>{gesture("a", STILL)});
  for (int call = 1; call <= 24; ++call) detector.process(body_frame(cv::Point2d(320, 240)));
  EXPECT_FALSE(detector.buffer_filled());
  EXPECT_EQ(hub.pressed(), "");
  detector.process(body_frame(cv::Point2d(320, 240)));  // the 25th call runs the first pass
  EXPECT_EQ(hub.pressed(), "a");
  EXPECT_FALSE(detector.buffer_filled());  // a gesture that is not continuous clears the buffers
  // The emptied buffers need 25 new frames, so calls 26 to 49 stay silent and the 50th fires.
  for (int call = 1; call <= 24; ++call) detector.process(body_frame(cv::Point2d(320, 240)));
  EXPECT_EQ(hub.pressed(), "a");
  detector.process(body_frame(cv::Point2d(320, 240)));
  EXPECT_EQ(hub.pressed(), "aa");
}

TEST(GestureDetector, ContinuousGestureFiresOnTheNextCallAgain) {
  GestureHub hub;
  GestureDetector detector(std::vector<RecordedGesturePtr>{gesture("c", STILL, /*continuous=*/true, /*with_element=*/true)});
  EXPECT_EQ(detector.gestures[0]->view_element()->pose(), "g_c");
  // The buffers are full at call 25 and are not cleared by a continuous gesture, so calls 25, 26
  // and 27 each fire.
  for (int call = 1; call <= 27; ++call) detector.process(body_frame(cv::Point2d(320, 240)));
  EXPECT_EQ(hub.pressed(), "ccc");
  EXPECT_TRUE(detector.buffer_filled());
  EXPECT_EQ(detector.gestures[0]->view_element()->pose(), "g_c");

  GestureDetector once(std::vector<RecordedGesturePtr>{gesture("o", STILL, false, true)});
  for (int call = 1; call <= 25; ++call) once.process(body_frame(cv::Point2d(320, 240)));
  EXPECT_EQ(hub.pressed(), "ccco");
  // A gesture that is not continuous gives up its view element within the very call that fires it,
  // whereas the continuous one above keeps its own.
  EXPECT_EQ(once.gestures[0]->view_element()->pose(), std::nullopt);
}

TEST(GestureDetector, RecognisesAMovementAndRejectsAnother) {
  GestureHub hub;
  auto waving = [](size_t i) { return body_frame(wave(i)); };
  auto still = [](size_t) { return body_frame(cv::Point2d(320, 240)); };
  GestureDetector detector(std::vector<RecordedGesturePtr>{gesture("w", recorded_from(waving, {16}))});
  for (size_t i = 0; i < 25; ++i) detector.process(still(i));
  EXPECT_EQ(hub.pressed(), "");
  // Nothing fired, so the buffers still hold the still frames. Clearing them means the next
  // judgement comes at the 25th waving frame, on exactly the frames that were recorded.
  detector.clear_history();
  for (size_t i = 0; i < 25; ++i) detector.process(waving(i));
  EXPECT_EQ(hub.pressed(), "w");
}

TEST(GestureDetector, ALandmarkMissingInMoreThanHalfTheFramesIsNotJudged) {
  // Either side of half of 25 frames: 12 missing leaves 13 with a wrist and the gesture is judged,
  // 13 missing leaves 12 and it is not. The second gesture then shows that the pass itself still
  // ran.
  for (size_t missing : {12u, 13u}) {
    SCOPED_TRACE(missing);
    GestureHub hub;
    auto frames = [missing](size_t i) { return body_frame(i < missing ? std::nullopt : wave(i)); };
    GestureDetector detector(std::vector<RecordedGesturePtr>{gesture("m", recorded_from(frames, {16})), gesture("s", {{11, {{0, 0}, {0, 0}}}})});
    for (size_t i = 0; i < 25; ++i) detector.process(frames(i));
    // The shoulder gesture would fire too, but the exact wrist match is closer.
    EXPECT_EQ(hub.pressed(), missing == 12 ? "m" : "s");
  }
}

TEST(GestureDetector, EqualMeansGoToTheFirstListedAndEmptyRecordingsNeverFire) {
  GestureHub hub;
  // The empty recording stands first, where it would win if having no distances counted as a mean
  // of 0. The two others are identical, so only their place in the list separates them.
  GestureDetector detector(std::vector<RecordedGesturePtr>{gesture("e", {}), gesture("x", STILL), gesture("y", STILL)});
  for (int call = 1; call <= 25; ++call) detector.process(body_frame(cv::Point2d(320, 240)));
  EXPECT_EQ(hub.pressed(), "x");
}

TEST(GestureDetector, OverlappingCallsFireEachMovementOnce) {
  GestureHub hub;
  ThreadPool runs(5), actions(5);  // the runs drain first, then the actions they queued
  auto detector = std::make_shared<GestureDetector>(std::vector<RecordedGesturePtr>{gesture("a", STILL)}, &actions);
  // 100 calls fill the 25-frame buffers four times. Filling, judging and clearing have to act as
  // one step, since two runs judging the same full buffers would press the key more than four
  // times.
  for (int call = 1; call <= 100; ++call) {
    PersonPtr person = body_frame(cv::Point2d(320, 240));
    // The lambda shares ownership of the detector and the frame, so both live until the run has
    // finished on its worker.
    runs.post([detector, person] { detector->process(person); });
  }
  runs.shutdown();
  actions.shutdown();
  EXPECT_EQ(hub.pressed(), "aaaa");
}

// ---- loading recordings ----

class GestureFiles : public ::testing::Test {
 protected:
  void SetUp() override { install_drivers({{"keyboard", keyboard}}); }
  void TearDown() override { reset_drivers(); }
  void write(const std::string& file, const std::string& text) {
    corvane::testing::write_file(dir.path() / "gestures" / "json" / file, text);
  }
  // The mode is passed by non-const reference because loading writes into its entries.
  std::vector<RecordedGesturePtr> load(Json& mode) {
    return load_recorded_gestures(mode, nullptr, dir.path(), [this](const std::string& m) { messages.push_back(m); });
  }
  corvane::testing::TempDir dir;
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::vector<std::string> messages;
};

TEST_F(GestureFiles, LoadsRecordingsInTheirOrder) {
  write("wave.json", R"({"16": [[0.5, 0.6]], "15": [[0.1, 0.2], [0.3, 0.4]]})");
  write("nothing.json", "{}");
  // Four entries give two gestures: the .py file and the disabled entry are passed over without a
  // message, while a file with an empty object still loads.
  Json mode = Json::parse(R"({"gestures": [
      {"file": "wave.json", "continuous": true, "action": {"class": "keyboard", "method": "press", "args": ["w"]}},
      {"file": "walking.py"}, {"file": "nothing.json"}, {"file": "wave.json", "enabled": false}]})");
  auto gestures = load(mode);
  ASSERT_EQ(gestures.size(), 2u);
  EXPECT_EQ(gestures[0]->name(), "wave");
  EXPECT_EQ(gestures[0]->landmark_ids(), (std::set<int>{15, 16}));
  ASSERT_EQ(gestures[0]->ratios().size(), 2u);
  // The file lists 16 before 15, and the ratios keep that order instead of sorting by id;
  // landmark_ids is a set and so is sorted.
  EXPECT_EQ(gestures[0]->ratios()[0].first, 16);
  EXPECT_EQ(gestures[0]->ratios()[1].second.size(), 2u);
  EXPECT_EQ(gestures[0]->ratios()[1].second[1], cv::Point2d(0.3, 0.4));
  EXPECT_TRUE(gestures[0]->continuous());
  EXPECT_FALSE(gestures[1]->continuous());
  EXPECT_TRUE(gestures[1]->ratios().empty());
  EXPECT_FALSE(gestures[1]->method());
  // With no landmarks to compare, the check answers false even for a null argument, and the score
  // stays 0.
  EXPECT_FALSE(gestures[1]->check(nullptr));
  EXPECT_EQ(gestures[1]->score(), 0.0);
  EXPECT_TRUE(mode["gestures"][0].contains("hand"));
  EXPECT_TRUE(messages.empty());
}

TEST_F(GestureFiles, BadFilesRefuseTheirEntryAndNameTheFile) {
  // Each file breaks one rule: the top level must be an object, keys must be ids of tracked
  // points, and values must be non-empty lists of number pairs. In twice.json the keys differ as
  // text but both read as 15.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"list.json", "[[0, 0]]"},
      {"face.json", R"({"10": [[0, 0]]})"},
      {"word.json", R"({"wrist": [[0, 0]]})"},
      {"triple.json", R"({"15": [[0, 0, 0]]})"},
      {"text.json", R"({"15": [["a", 0]]})"},
      {"number.json", R"({"15": [0.5, 0.5]})"},
      {"empty.json", R"({"15": []})"},
      {"twice.json", R"({"15": [[0, 0]], "+15": [[1, 1]]})"},
      {"broken.json", R"({"15": )"},
  };
  Json list = Json::array();
  for (const auto& [file, text] : bad) {
    write(file, text);
    list.push_back({{"file", file}});
  }
  // The good entry follows all the bad ones, so it loads only if a refused file does not stop the
  // loop.
  write("good.json", R"({"15": [[0, 0], [1, 1]]})");
  list.push_back({{"file", "good.json"}});
  list.push_back({{"file", "absent.json"}});
  Json mode = {{"gestures", list}};
  auto gestures = load(mode);
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0]->name(), "good");
  // One message per bad file plus one for absent.json, in the order of the entries, which is why
  // index 1 below is face.json.
  ASSERT_EQ(messages.size(), bad.size() + 1);
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_NE(messages[i].find(bad[i].first), std::string::npos) << messages[i];
  EXPECT_NE(messages.back().find("absent.json"), std::string::npos);
  EXPECT_NE(messages[1].find("not a tracked body point"), std::string::npos) << messages[1];
}

// A still point comes out of the trajectory pipeline as two points at the
// origin, so a recording of n points all at (d, 0) lies n × d from it. The
// means below sit just either side of 0.8 + 0.02 × the points recorded for all
// of the gesture's landmarks together (the worked case: 2 × 20 points, 1.6).
TEST(GestureDetector, AcceptsAMeanDistanceBelowPointEightPlusTwoHundredthsPerRecordedPoint) {
  auto at = [](size_t n, double d) { return Trajectory(n, cv::Point2d(d, 0)); };
  struct Case {
    const char* name;
    GestureRecording recording;
    bool fires;
  };
  // The third row shows that the points are counted together. Both landmarks lie 1.3 away (20 ×
  // 0.065 and 10 × 0.13) and the limit is 0.8 + 0.02 × 30 = 1.4; counted per landmark, the limits
  // would be 1.2 and 1.0 and the gesture would be rejected.
  const std::vector<Case> cases = {
      {"2 x 20 points, mean 1.598 under 1.6", {{15, at(20, 0.0799)}, {16, at(20, 0.0799)}}, true},
      {"2 x 20 points, mean 1.602 over 1.6", {{15, at(20, 0.0801)}, {16, at(20, 0.0801)}}, false},
      {"20 + 10 points count 30 together, mean 1.3 under 1.4", {{15, at(20, 0.065)}, {16, at(10, 0.13)}}, true},
      {"2 x 10 points, mean 1.3 over 1.2", {{15, at(10, 0.13)}, {16, at(10, 0.13)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GestureHub hub;
    GestureDetector detector(std::vector<RecordedGesturePtr>{gesture("t", c.recording)});
    // Exactly one full buffer, hence one judgement and at most one press per row.
    for (size_t i = 0; i < GestureDetector::BUFFER_SIZE; ++i) detector.process(body_frame(cv::Point2d(320, 240)));
    EXPECT_EQ(hub.pressed(), c.fires ? "t" : "");
  }
}

}  // namespace
}  // namespace corvane
