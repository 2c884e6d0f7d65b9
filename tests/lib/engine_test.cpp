/*
 * Runs the engine's frame loop against scripted cameras, a fake window and recording drivers, and
 * checks what keys, reloads, camera switches and failures do. A test fills the mode controller's
 * content and the camera map first, then sets the engine up, scripts the keys and runs the loop
 * until a key, the exit flag, a closed window or an error ends it. The later tests use cameras
 * that deliver on their own clock and a keyboard that notes release times, to check how soon held
 * input is let go. The drivers are installed globally, so each fixture removes what it installed.
 */
#include "lib/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/palu_controller.h"
#include "lib/gestures/base/head_pose.h"
#include "lib/platform/fake_window.h"
#include "support/fake_events.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/scripted_capture.h"
#include "support/scripted_module.h"
#include "support/speech.h"
#include "lib/drivers/base/recording_drivers.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct FrameLoop : ::testing::Test {
  ScopedConfig settings{engine_settings()};
  // The engine uses paths such as data/modes relative to the working directory, so the tests run
  // inside the temporary settings directory. It is declared after the settings because it needs
  // their path.
  ScopedCwd cwd{settings.dir().path()};
  std::shared_ptr<ScriptedCaptureSource> capture = std::make_shared<ScriptedCaptureSource>();
  std::shared_ptr<platform::FakeWindowBackend> window = std::make_shared<platform::FakeWindowBackend>();
  std::shared_ptr<TestModeController> controller = std::make_shared<TestModeController>();
  std::shared_ptr<RecordingSystem> system = std::make_shared<RecordingSystem>();

  FrameLoop() {
    // Gives the reload tests a mode that exists as a file and differs from the running test_mode.
    write_file(settings.dir() / "data/modes/nose_tracking_facial.json", R"({"config": {}})");
    install_mode_controller(controller);
    install_system_driver(system);
    install_driver("palu_controller", std::make_shared<PaluController>());
  }
  // The installed drivers are global and would otherwise stay in place for the next test.
  ~FrameLoop() override {
    install_mode_controller(nullptr);
    install_system_driver(nullptr);
    install_driver("palu_controller", nullptr);
  }

  // Builds the engine, scripts `keys`, runs the loop until it ends by itself.
  // `after` runs when the loop has ended, before the engine closes.
  void run(std::vector<int> keys, const std::function<void(Corvane&)>& before = {},
           const std::function<void()>& after = {}) {
    ::testing::internal::CaptureStdout();
    try {
      Corvane cx(capture, window, [](const std::string&) -> ModulePtr { return nullptr; });
      cx.setup();
      // Runs after the set-up, so counters read here leave out the start-up, and before the keys
      // are scripted, so keys it scripts itself come first.
      if (before) before(cx);
      window->script_keys(std::move(keys));
      cx.run();
      // The engine is still open here, so mode and configuration can be checked before closing has
      // any effect on them.
      if (after) after();
      cx.close();
    } catch (...) {
      output = ::testing::internal::GetCapturedStdout();  // the next run captures again
      ADD_FAILURE() << output;
      throw;
    }
    output = ::testing::internal::GetCapturedStdout();
  }
  std::string output;
};

TEST_F(FrameLoop, KeyTable) {
  struct Case {
    std::vector<int> keys;
    std::vector<std::string> opened;
    int mode_loads;  // loads of the mode content after start-up
  };
  const std::string config_path = settings.store().path();
  // A row without a final 27 shows that its key ends the loop on its own. Otherwise 27, Escape,
  // ends it, and -1 is a poll without a key. The letters are character codes and case matters: 99
  // is c and opens the configuration, while 67 is C and does nothing; 82 is R, the reload.
  const std::vector<Case> cases = {
      {{27}, {}, 0},
      {{3}, {}, 0},
      {{17}, {}, 0},
      {{114, 67, 73, 77, -1, 27}, {}, 0},  // r, C, I, M: nothing
      {{99, 27}, {config_path}, 0},
      {{105, 27}, {"data/assets/icons"}, 0},
      {{109, 27}, {"data/modes/test_mode.json"}, 0},
      {{82, 27}, {}, 1},
  };
  for (const auto& c : cases) {
    // The recording driver lives as long as the fixture, so what the previous row opened has to be
    // cleared.
    system->opened.clear();
    int loads_before = -1;
    run(c.keys, [&](Corvane&) { loads_before = controller->loads; });
    EXPECT_EQ(system->opened, c.opened) << c.keys[0];
    EXPECT_EQ(controller->loads - loads_before, c.mode_loads) << c.keys[0];
  }
}

TEST_F(FrameLoop, ReloadKeyRereadsTheConfigurationAndRebuildsTheConfiguredMode) {
  // The marker is only in the file and the mode is not the running one, so the two checks below
  // can hold only if the file was read again and its mode built.
  write_file(settings.store().path(), encode_config_json(parse_json(
      R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}, "marker": 7})")));
  run({82, 27});
  EXPECT_EQ(config().get("marker"), 7);
  EXPECT_EQ(controller->mode(), "nose_tracking_facial");
}

TEST_F(FrameLoop, AReloadThatCannotBeDoneKeepsTheRunningConfigurationAndMode) {
  const std::string path = settings.store().path();
  const std::string good = encode_config_json(parse_json(
      R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}, "marker": 1})"));
  // Valid JSON whose config is a number instead of an object: the mode exists, but building it
  // must fail.
  write_file(settings.dir() / "data/modes/broken.json", R"({"config": 5})");
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* message;
  };
  // The returned function runs much later, inside the engine run, so it keeps its own copy of the
  // text; the path outlives it and is taken by reference.
  auto config_text = [&](const std::string& text) { return [&, text] { write_file(path, text); }; };
  // The message lists the mode files present. The running test_mode is missing from the list
  // because this test writes no file for it.
  const std::string missing_mode = "the setting \"mode\" in '" + path +
                                   "' names the mode 'gone', which does not exist: there is no file "
                                   "'data/modes/gone.json'; the modes are: broken, nose_tracking_facial";
  const std::vector<Case> cases = {
      {"empty", config_text(""), "Could not reload the configuration: "},
      {"truncated", config_text(good.substr(0, good.size() / 2)), "Could not reload the configuration: "},
      {"deleted", [&] { std::filesystem::remove(path); }, "No such file or directory"},
      {"not UTF-8", config_text("{\"mode\": \"nose_tracking_facial\", \"x\": \"\xff\"}"), "Invalid UTF-8"},
      {"mode 5", config_text(R"({"mode": 5, "marker": 2})"), R"(the setting "mode" in ')"},
      {"no mode", config_text(R"({"marker": 2})"), R"(must name a mode, not None)"},
      // The setting is named, and the modes there are.
      {"missing mode file", config_text(R"({"mode": "gone", "marker": 2})"),
       missing_mode.c_str()},
      {"mode that cannot be read", config_text(R"({"mode": "broken", "marker": 2})"),
       R"(The "config" of the mode file 'data/modes/broken.json' must be an object, not 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good file and a freshly loaded store, and the damage comes only
    // after the engine is set up, so only the reload meets it.
    write_file(path, good);
    settings.store().load();
    // This value is not in the file, so it shows whether a failed reload left the configuration in
    // memory alone.
    settings.store().set("in_memory", true);  // a mode's merged setting, say
    int loads_before = 0;
    // R is pressed twice, so a second failure is also checked to leave everything as it was.
    run(
        {82, -1, 82, 27},
        [&](Corvane&) {
          loads_before = controller->loads;
          c.damage();
        },
        [&] {
          EXPECT_EQ(controller->loads, loads_before) << "no mode was rebuilt";
          EXPECT_EQ(controller->mode(), "test_mode");
          EXPECT_EQ(config().get("marker"), 1);
          EXPECT_EQ(config().get("in_memory"), true);
        });
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_NE(output.find("the running configuration and mode stay"), std::string::npos) << output;
  }
  // Repaired, the same key reloads.
  write_file(path, good);
  // Brings the store back to the good file before the engine starts. The new marker 3 is written
  // only after the set-up, so it can arrive only through the reload.
  settings.store().load();
  run({82, 27}, [&](Corvane&) { write_file(path, encode_config_json(parse_json(R"({"mode": "nose_tracking_facial", "marker": 3})"))); });
  EXPECT_EQ(config().get("marker"), 3);
  EXPECT_EQ(controller->mode(), "nose_tracking_facial");
}

TEST_F(FrameLoop, AReloadWaitsForTheConfigurationLockWithoutStoppingTheLoop) {
  const std::string path = settings.store().path();
  for (bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "held");
    // The file says 9 and the memory, set below, says 1, so the marker tells whether the reload
    // took place.
    write_file(path, encode_config_json(parse_json(
        R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}, "marker": 9})")));
    settings.store().set("marker", 1);
    // Another program holds the file's own lock, as a writer that rewrites it in place does.
    int other = ::open(path.c_str(), O_RDONLY);
    // A flock lock belongs to the open file description, so this separate open blocks the engine's
    // own one even though both are in the same process.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    int loads_before = 0, polls_before = 0;
    std::vector<int> keys = {82};
    // With the R before them and the Escape after them these make 1 + 35 + 1 = 37 polls.
    keys.insert(keys.end(), 35, -1);  // 35 s on the clock below
    keys.push_back(27);
    auto let_go = [&] {
      // This can be called twice, from the clock and again after the loop, so the descriptor is
      // set to -1 to close it only once.
      if (other >= 0) ::close(other);
      other = -1;
    };
    run(
        keys,
        [&](Corvane& cx) {
          loads_before = controller->loads;
          polls_before = window->polls();
          // A second a frame; the other program lets go after 5 s, or only
          // when the loop has ended (the window position is saved then).
          cx.set_clock([&] {
            // Time is the number of polls since the start, so the waiting is tested without real
            // delays and does not depend on the machine's speed.
            double now = window->polls() - polls_before;
            if (released && now >= 5) let_go();
            return now;
          });
        },
        let_go);
    // A reload that blocked the loop on the lock would never get here in the held case: the lock
    // is let go only once the loop is over.
    EXPECT_EQ(window->polls() - polls_before, 37) << "every frame was shown while the reload waited";
    const std::string waiting = "Another program holds the lock of the configuration file '" + path + "'; the reload waits for it\n";
    ASSERT_NE(output.find(waiting), std::string::npos) << output;
    // The first and the last occurrence are the same one, so the message was not repeated on every
    // frame.
    EXPECT_EQ(output.find(waiting), output.rfind(waiting)) << "said once";
    if (released) {
      EXPECT_EQ(controller->loads, loads_before + 1);
      EXPECT_EQ(config().get("marker"), 9);
      EXPECT_EQ(output.find("given up"), std::string::npos) << output;
    } else {
      EXPECT_EQ(controller->loads, loads_before);
      EXPECT_NE(output.find("The reload is given up"), std::string::npos) << output;
    }
  }
}

// A landmark module that counts the frames it is given.
struct CountingModule : Module {
  std::vector<PersonPtr> process(const cv::Mat& image) override {
    ++runs;
    EXPECT_FALSE(image.empty());
    return {};
  }
  void close() override {}
  // Atomic, so the test can read the count whichever thread runs the module.
  std::atomic<int> runs{0};
};

TEST_F(FrameLoop, NoLandmarkModelRunsOnTheNoCameraPicture) {
  // A pose that needs "head" makes the engine ask the factory for that module, so without a camera
  // the module is loaded and still must not run.
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"head"})};
  for (bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "camera" : "no camera");
    capture->cameras.clear();
    if (camera) capture->cameras[0] = {};
    // A new module for each round, so that its count starts from zero.
    auto face = std::make_shared<CountingModule>();
    ::testing::internal::CaptureStdout();
    Corvane cx(capture, window, [&](const std::string& name) -> ModulePtr { return name == "head" ? face : nullptr; });
    cx.setup();
    window->script_keys({-1, -1, -1, -1, 27});
    const int polls_before = window->polls();
    cx.run();
    cx.close();
    ::testing::internal::GetCapturedStdout();
    // Four empty polls and the Escape make five, with or without a camera.
    EXPECT_EQ(window->polls() - polls_before, 5) << "every frame is still shown";
    if (camera) {
      EXPECT_GE(face->runs.load(), 5);
    } else {
      EXPECT_EQ(face->runs.load(), 0);
    }
  }
}

TEST_F(FrameLoop, MarkersStayOffTheNoCameraPictureAndControlsStayOnIt) {
  // Paints its area red; OpenCV keeps the channels in the order blue, green, red.
  struct Patch : ViewElement {
    explicit Patch(cv::Rect where) : area(where) {}
    void update(cv::Mat& frame) override { frame(area).setTo(cv::Scalar(0, 0, 255)); }
    cv::Rect area;
  };
  // The marker belongs to a pose and covers the top left corner, well away from the control.
  struct Marked : FakeEvent {
    Marked() : FakeEvent({"head"}) {}
    std::vector<ViewElementPtr> view_elements() const override { return {marker}; }
    ViewElementPtr marker = std::make_shared<Patch>(cv::Rect(0, 0, 20, 20));
  };
  // An on-screen control is both an event and something drawn. It is kept from firing, so only its
  // drawing matters here.
  struct Control : FakeEvent, Patch {
    Control() : Patch(cv::Rect(600, 440, 20, 20)) { fire = false; }
  };
  controller->content.poses = {std::make_shared<Marked>()};
  controller->content.gui_elements = {std::make_shared<Control>()};
  const cv::Vec3b red(0, 0, 255);
  for (bool camera : {true, false}) {
    SCOPED_TRACE(camera ? "camera" : "no camera");
    capture->cameras.clear();
    if (camera) capture->cameras[0] = {};
    ::testing::internal::CaptureStdout();
    Corvane cx(capture, window, [](const std::string&) -> ModulePtr { return std::make_shared<NoOne>(); });
    cx.setup();
    window->script_keys({-1, -1, 27});
    cx.run();
    cx.close();
    ::testing::internal::GetCapturedStdout();
    const cv::Mat shown = window->state(View::WINDOW_NAME).last_frame;
    ASSERT_EQ(shown.size(), cv::Size(640, 480));
    // The indices are row, then column. (5, 5) lies in the marker's 20 by 20 corner; (450, 610)
    // lies in the control, which covers rows 440 to 459 and columns 600 to 619.
    EXPECT_EQ(shown.at<cv::Vec3b>(5, 5) == red, camera) << "the marker is drawn only over a camera picture";
    EXPECT_EQ(shown.at<cv::Vec3b>(450, 610), red) << "the on-screen control is always there";
  }
}

TEST_F(FrameLoop, DigitSwitchesCameraAndNoCameraShowsTheSourceList) {
  // Adds a second camera beside camera 0. The key 50 in the run below is the character 2, so the
  // engine opens 0 at the start and then 2.
  capture->cameras[2] = {};
  run({50, 27});
  EXPECT_NE(output.find("Detected sources:  ['2']"), std::string::npos) << output;
  EXPECT_NE(output.find("Attempting change camera to 2"), std::string::npos);
  EXPECT_EQ(capture->opened, (std::vector<int>{0, 2}));
  EXPECT_EQ(config().get("camera/source"), 2);
  EXPECT_GT(window->state(View::WINDOW_NAME).frames_shown, 0);
}

TEST_F(FrameLoop, ClosingTheWindowOrTheExitFlagEndsTheLoop) {
  // No keys are scripted for this run, so only the closed window can end the loop.
  window->close_after_polls(View::WINDOW_NAME, 3);
  run({});
  EXPECT_EQ(window->polls(), 3) << "no frame is shown after the window was closed";

  auto exit_pose = std::make_shared<FakeEvent>();
  // The exit flag is set from within an action, while the loop is handling a frame.
  exit_pose->on_action = [&] { system->exit(); };
  controller->content.gui_elements = {exit_pose};
  // The window counts its polls over all runs, so the second run is measured from here.
  int polls_before = window->polls();
  run({});
  EXPECT_TRUE(system->exit_flag.load());
  EXPECT_GE(window->polls(), polls_before + 1) << "the frame that set the flag is still shown";
}

TEST_F(FrameLoop, AFailingCaptureThreadEndsTheLoopWithAClearError) {
  capture->cameras[0].throws = false;
  ::testing::internal::CaptureStdout();
  Corvane cx(capture, window, [](const std::string&) -> ModulePtr { return nullptr; });
  cx.setup();
  // The camera works during the set-up and fails only afterwards, so the error arises on the
  // capture thread and has to be carried over to run(), which throws it on the calling thread.
  capture->cameras[0].throws = true;
  try {
    cx.run();
    ADD_FAILURE() << "the loop did not end";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("The camera capture thread failed: the capture device stopped answering"),
              std::string::npos)
        << e.what();
  }
  // The engine must still be able to close after the loop ended with an error.
  cx.close();
  ::testing::internal::GetCapturedStdout();
}

TEST_F(FrameLoop, CloseAttemptsEveryStepAndRaisesTheFirstError) {
  // A module whose close fails: the view is still closed and the error reported.
  struct FailingClose : Module {
    std::vector<PersonPtr> process(const cv::Mat&) override { return {}; }
    void close() override { throw RuntimeError("module close failed"); }
  };
  // Without a pose that needs a module the factory would not be asked, and no close could fail.
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands"})};
  ::testing::internal::CaptureStdout();
  Corvane cx(capture, window, [](const std::string&) -> ModulePtr { return std::make_shared<FailingClose>(); });
  cx.setup();
  EXPECT_THROW(cx.close(), RuntimeError);
  // The window is gone although the module's close threw, so the error was kept until the
  // remaining steps were done.
  EXPECT_EQ(window->destroyed(), std::vector<std::string>{View::WINDOW_NAME});
  EXPECT_TRUE(cx.close_requested());
  ::testing::internal::GetCapturedStdout();
}

TEST_F(FrameLoop, EveryKeyOfAPollIsHandledAndTheWayOutComesFirst) {
  // Two keys that came in one frame: both act in that frame.
  run({27}, [&](Corvane&) { window->script_keys_at_once({99, 105}); });
  // The pair was scripted before the single Escape, so both keys act, in their order, and the loop
  // ends with the next poll.
  EXPECT_EQ(system->opened, (std::vector<std::string>{settings.store().path(), "data/assets/icons"}));
  // Escape behind a digit and a file key: the loop ends, and nothing else acts.
  system->opened.clear();
  // Camera 2 exists, so the digit would cause a real switch if it were handled before the Escape
  // in the same batch.
  capture->cameras[2] = {};
  run({}, [&](Corvane&) { window->script_keys_at_once({50, 99, 27, 105}); });
  EXPECT_TRUE(system->opened.empty());
  EXPECT_EQ(output.find("Attempting change camera"), std::string::npos) << output;
}

// A keyboard that notes when each key went up.
class TimedKeyboard : public RecordingKeyboard {
 public:
  void key_up(const Key& key) override {
    RecordingKeyboard::key_up(key);
    std::lock_guard<std::mutex> lock(mu);
    // Only the first release is kept: a later one, such as a release on closing, must not move the
    // time the tests measure.
    if (!released) released = monotonic_seconds();
  }
  std::optional<double> released_at() {
    // The release can come from another thread than the one asking, so the time is read under the
    // same lock it is written under.
    std::lock_guard<std::mutex> lock(mu);
    return released;
  }
  std::mutex mu;
  std::optional<double> released;
};

// Holds its input on every person it is shown (as an on-screen control, on
// every frame) until something lets go of it: the lost-tracking rule, a
// camera switch.
class Holds : public HeadPose {
 public:
  Holds(BoundOperation method, Json args) : HeadPose(pose_args(method, std::move(args))) {}

 protected:
  // Stays active for as long as a person is in view, so the input is let go only when something
  // other than the pose decides it.
  bool test(const PersonPtr&) override { return true; }

 private:
  // Static, because it runs while the arguments of the base class are being made, before this
  // object is constructed.
  static PoseArgs pose_args(BoundOperation method, Json args) {
    PoseArgs a;
    a.method = method;
    a.args = std::move(args);
    a.force_load_modules = {"head"};
    return a;
  }
};

// Holds "x".
class HoldX : public Holds {
 public:
  // The hold is bound to the keyboard installed at this moment, so the test's keyboard has to be
  // installed before the pose is made.
  HoldX() : Holds(keyboard().bind("hold"), Json::array({"x"})) {}
};

// The face module: a face on bright frames, nobody on dark ones, after `cost`.
struct FaceOnBright : Module {
  explicit FaceOnBright(std::chrono::milliseconds cost = {}) : cost(cost) {}
  std::vector<PersonPtr> process(const cv::Mat& image) override {
    // Stands for the time a real model takes, which is what makes the loop slower than the camera.
    std::this_thread::sleep_for(cost);
    if (image.at<cv::Vec3b>(0, 0)[0] < 128) return {};
    // Read from the pixel next to the one that decides the brightness, so the number cannot change
    // whether a face is found.
    last_face_number = image.at<cv::Vec3b>(0, 1)[1];
    return {std::make_shared<Person>(Person::from_dict(parse_json(R"({"head": {"nose-tip": [0.5, 0.5, 0]}})")))};
  }
  void close() override {}
  std::chrono::milliseconds cost;
  std::atomic<int> last_face_number{-1};  // of the last frame with a face, as `numbered_frame` marks it
};

cv::Mat plain_frame(bool bright) { return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(bright ? 255 : 0)); }

// A plain frame that carries the low byte of its number for the module to read.
cv::Mat numbered_frame(long long n, bool bright) {
  cv::Mat frame = plain_frame(bright);
  // One byte holds numbers up to 255: frame 45 is marked 45, but frame 300 would be marked 44.
  frame.at<cv::Vec3b>(0, 1)[1] = static_cast<uchar>(n & 0xFF);
  return frame;
}

struct HeldKeyLoop : FrameLoop {
  static constexpr double GRACE = 0.5;
  std::shared_ptr<TimedKeyboard> keys = std::make_shared<TimedKeyboard>();

  HeldKeyLoop() {
    // Installed before the pose below is made, because the pose binds to the current keyboard on
    // construction.
    install_driver("keyboard", keys);
    settings.store().set("poses/release_after_lost", GRACE);
    controller->content.poses = {std::make_shared<HoldX>()};
  }
  ~HeldKeyLoop() override { install_driver("keyboard", nullptr); }
};

TEST_F(HeldKeyLoop, ALoopSlowerThanTheCameraLetsGoWithinTheGraceOfThePersonLeaving) {
  // A 30 fps camera and a face module that takes 60 ms a frame: the loop
  // takes every other frame or so. The person leaves at frame 45.
  constexpr long long LEAVES = 45;
  // The camera runs for the grace and one more second after the person left: 45 + 30 * 1.5 = 90
  // frames.
  constexpr long long FRAMES = LEAVES + static_cast<long long>(30 * (GRACE + 1.0));
  static_assert(FRAMES < 256, "numbered_frame carries one byte");
  std::mutex delivered_mu;
  std::vector<double> delivered(FRAMES + 1, 0.0);
  auto camera = std::make_shared<PacedCaptureSource>(30, [](long long n) { return numbered_frame(n, n < LEAVES); });
  camera->delivered = [&](long long n) {
    // The camera may deliver more frames before the loop notices the exit flag; those have no slot
    // in the list.
    if (n <= FRAMES) {
      std::lock_guard<std::mutex> lock(delivered_mu);
      delivered[static_cast<size_t>(n)] = monotonic_seconds();
    }
    if (n == FRAMES) system->exit();
  };
  // A frame takes 60 ms here and the camera sends one about every 33 ms, so some frames must be
  // dropped.
  auto face = std::make_shared<FaceOnBright>(std::chrono::milliseconds(60));
  ::testing::internal::CaptureStdout();
  {
    Corvane cx(camera, window, [&](const std::string& name) -> ModulePtr { return name == "head" ? face : nullptr; });
    cx.setup();
    cx.run();
    cx.close();
    EXPECT_GT(cx.dropped_frames(), 0u) << "the loop was slower than the camera";
  }
  ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> log = keys->log.entries();
  ASSERT_EQ(log, (std::vector<std::string>{"down x", "up x"}));
  ASSERT_TRUE(keys->released_at().has_value());
  // The grace counts from the last frame the loop saw the person on; a busy
  // loop may have taken that one a few periods before the person left.
  const int last_seen = face->last_face_number.load();
  // The module starts at -1, so this makes sure a face was seen at all before the number is used
  // as an index.
  ASSERT_GE(last_seen, 0);
  ASSERT_LT(last_seen, LEAVES);
  std::lock_guard<std::mutex> lock(delivered_mu);
  // The lower limit counts from the last frame the loop saw the person on, the upper one from the
  // first frame without them. Together they put the release no sooner than 0.5 s after the one and
  // no later than 0.8 s after the other.
  EXPECT_GE(*keys->released_at() - delivered[static_cast<size_t>(last_seen)], GRACE)
      << "let go before the grace was over";
  EXPECT_LE(*keys->released_at() - delivered[LEAVES], GRACE + 0.3)
      << "the frames the loop had no time for, or the time a frame waited for its turn, were added to the grace";
}

TEST_F(HeldKeyLoop, ACameraThatStopsDeliveringLeavesTheKeysAnsweringAndTheHeldKeyComesUp) {
  // Ten frames with the person, then reads that never return.
  auto camera = std::make_shared<PacedCaptureSource>(30, [](long long) { return plain_frame(true); });
  camera->stalled = 10;
  // Set from the camera's callback and read by the test at the end, hence atomic.
  std::atomic<double> last_frame{0};
  camera->delivered = [&](long long) { last_frame = monotonic_seconds(); };
  auto face = std::make_shared<FaceOnBright>();
  ::testing::internal::CaptureStdout();
  std::atomic<double> escape_at{0};
  std::atomic<bool> ended{false};
  double ended_at = 0;
  {
    Corvane cx(camera, window, [&](const std::string& name) -> ModulePtr { return name == "head" ? face : nullptr; });
    cx.setup();
    // The user presses Escape once the key is up again (or after 10 s). A
    // loop still running 10 s later gets its camera back, so that a failing
    // test ends.
    std::thread user([&] {
      // Polls every 10 ms, at most 1000 times, which is the 10 s limit.
      for (int i = 0; i < 1000 && !keys->released_at(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      escape_at = monotonic_seconds();
      window->script_keys({27});
      for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      camera->unstall();
    });
    cx.run();
    // Taken before the flag lets the other thread go on, so the measured time covers only the
    // loop's own ending.
    ended_at = monotonic_seconds();
    ended = true;
    user.join();
    cx.close();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(keys->log.entries(), (std::vector<std::string>{"down x", "up x"})) << "the key came up without frames";
  ASSERT_TRUE(keys->released_at().has_value());
  // No frame arrives to tell that the person is gone, so the grace has to run on the clock from
  // the last delivered frame.
  EXPECT_LE(*keys->released_at() - last_frame.load(), GRACE + 0.3)
      << "the wait for frames that never came was added to the grace";
  EXPECT_LT(ended_at - escape_at, 2.0) << "Escape ended the loop without waiting for the camera";
  EXPECT_NE(out.find("The camera did not answer within 500 ms; the engine ends without waiting for it"),
            std::string::npos)
      << out;
}

// A capture source that hears each probe and open of a camera on the main thread.
struct WatchedCaptureSource : ScriptedCaptureSource {
  std::function<void()> on_device;
  bool probe(int index) override {
    // Called before the device is touched, so the test sees what is held at the moment the wait
    // would begin.
    if (on_device) on_device();
    return ScriptedCaptureSource::probe(index);
  }
  std::unique_ptr<Capture> open(int index) override {
    if (on_device) on_device();
    return ScriptedCaptureSource::open(index);
  }
};

TEST_F(HeldKeyLoop, ACameraSwitchLetsGoOfWhatIsHeldBeforeItWaitsForTheDevices) {
  // The switch stops the loop for as long as the devices take, so no tick
  // could let go meanwhile. The face stays in view throughout.
  std::shared_ptr<RecordingMouse> pointer;
  auto watched = std::make_shared<WatchedCaptureSource>();
  // Both cameras show bright pictures, so the face module finds a face before and after the switch
  // and the lost-tracking rule stays out of it.
  watched->cameras[0].colour = watched->cameras[2].colour = cv::Scalar::all(255);
  using Held = std::set<std::string>;
  auto held = [&] {
    Held out;
    for (const Key& key : keys->held()) out.insert("key " + key.name);
    for (const MouseButton& button : pointer->held()) out.insert("button " + button);
    return out;
  };
  // The keyboard's entries come first and then the mouse's, not in order of time. That is enough
  // because each case uses only one of the two.
  auto presses = [&] {
    std::vector<std::string> out = keys->log.entries();
    for (const std::string& entry : pointer->log.entries()) out.push_back("button " + entry);
    return out;
  };
  using Log = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void()> place;
    Log switched;  // up to the end of the loop, for a digit of another camera
    Log same;      // for the digit of the current camera
  };
  const std::vector<Case> cases = {
      // Pressed again by the pose still active on the frames after the switch.
      {"a pose's key", [&] { controller->content.poses = {std::make_shared<HoldX>()}; },
       {"down x", "up x", "down x"}, {"down x"}},
      {"an on-screen control's button",
       [&] {
         controller->content.poses.clear();
         // Bound to the mouse installed at that moment, so this function must run after the
         // drivers of its round are installed.
         controller->content.gui_elements = {std::make_shared<Holds>(mouse().bind("hold"), Json::array({"left"}))};
       },
       {"button down left", "button up left", "button down left"}, {"button down left"}},
      // Pressed by an action that has finished: only the keyboard knows of it.
      {"a key the keyboard holds for no event",
       [&] {
         controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"head"})};
         controller->content.gui_elements.clear();
         // Held directly on the keyboard with no event behind it, so nothing presses y again after
         // the switch, and its log ends with the up.
         keys->hold({Key::text("y")});
       },
       {"down y", "up y"}, {"down y"}},
  };
  auto face = std::make_shared<FaceOnBright>();
  const ModuleFactory modules = [&](const std::string& name) -> ModulePtr { return name == "head" ? face : nullptr; };
  for (const auto& c : cases) {
    // Adding 48 turns the digit into its character code: 2 becomes 50 and 0 becomes 48.
    for (int digit : {2, 0}) {  // another camera; the current one, which changes nothing
      SCOPED_TRACE(std::string(c.name) + ", digit " + std::to_string(digit));
      settings.store().set("camera/source", 0);  // a switch leaves the new index there
      // New drivers for each round give empty logs. The helpers above refer to the variables, so
      // they follow the replacement.
      install_driver("keyboard", keys = std::make_shared<TimedKeyboard>());
      install_driver("mouse", pointer = std::make_shared<RecordingMouse>());
      c.place();
      std::vector<Held> at_device;  // what was held at each probe or open, once the actions had run
      Log pressed;
      bool actions_ran = true;
      ::testing::internal::CaptureStdout();
      {
        Corvane cx(watched, window, modules);
        cx.setup();
        // Set only after the set-up, so the devices opened at the start are not counted.
        watched->on_device = [&] {
          // Presses and releases run as actions of their own, so what is held can be judged only
          // once they are done. The wait stands before the &&, so it happens even after an earlier
          // one failed.
          actions_ran = cx.processor().wait_for_actions(std::chrono::seconds(5)) && actions_ran;
          at_device.push_back(held());
        };
        // The empty polls before the digit give the hold time to go down, and those after it let a
        // pose that is still active press again.
        window->script_keys({-1, -1, -1, 48 + digit, -1, -1, -1, 27});
        cx.run();
        watched->on_device = nullptr;
        actions_ran = cx.processor().wait_for_actions(std::chrono::seconds(5)) && actions_ran;
        // Read before the engine closes, so that releases made on closing do not appear in the
        // log.
        pressed = presses();
        cx.close();
      }
      output = ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(actions_ran) << "the actions and releases ended";
      // The current camera's digit must leave the hold alone and touch no device. Another camera's
      // digit gives two device calls, each with nothing held.
      EXPECT_EQ(pressed, digit == 0 ? c.same : c.switched);
      // The probe of the new camera and its opening.
      EXPECT_EQ(at_device, digit == 0 ? std::vector<Held>{} : std::vector<Held>(2)) << "held while the loop waited";
      EXPECT_EQ(output.find("Could not release"), std::string::npos) << output;
      EXPECT_EQ(output.find("Attempting change camera") != std::string::npos, digit != 0) << output;
    }
  }
  install_driver("mouse", nullptr);
}

TEST_F(FrameLoop, ReloadBuildsTheRunningModeAfreshInsteadOfFromTheCache) {
  // A listed object that a cached swap would take over as it is.
  controller->content.speech_commands = {std::make_shared<FakeEvent>()};
  // The running mode needs a file here, because the reload looks up the mode named in the
  // configuration.
  write_file(settings.dir() / "data/modes/test_mode.json", R"({"config": {}})");
  write_file(settings.store().path(), encode_config_json(parse_json(
      R"({"mode": "test_mode", "camera": {"source": 0, "width": 640, "height": 480}})")));
  int loads_before = 0;
  run({82, -1, 82, 27}, [&](Corvane&) { loads_before = controller->loads; });
  // Two presses give two loads, so the second one was not answered from the first one's result
  // either.
  EXPECT_EQ(controller->loads - loads_before, 2) << "each R reads the running mode's file again";
  EXPECT_EQ(controller->mode(), "test_mode");
}

TEST_F(FrameLoop, AModeThatNeedsTheCameraAfterAStartWithoutOneOpensIt) {
  auto face = std::make_shared<CountingModule>();
  capture->cameras[0] = {};
  // At the start the only event needs speech, which gives the engine no reason to open camera 0
  // although it is there.
  controller->content.speech_commands = {std::make_shared<FakeEvent>(std::vector<std::string>{"speech"})};
  write_file(settings.dir() / "data/modes/test_mode.json", R"({"config": {}})");
  write_file(settings.store().path(), encode_config_json(parse_json(
      R"({"mode": "test_mode", "camera": {"source": 0, "width": 640, "height": 480}})")));
  ::testing::internal::CaptureStdout();
  Corvane cx(capture, window, [&](const std::string& name) -> ModulePtr {
    if (name == "speech") return quiet_speech_module();
    return name == "head" ? face : nullptr;
  });
  cx.setup();
  EXPECT_TRUE(capture->opened.empty()) << "a mode of voice phrases only needs no camera";
  // The reload brings a mode that follows the head.
  controller->content.speech_commands.clear();
  // The controller hands out its content at the next load, so the same mode name now brings a pose
  // that needs the head.
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"head"})};
  std::vector<int> keys = {-1, 82};
  // One empty poll, the R, and ten more empty polls before the Escape give the camera time to open
  // and its pictures time to reach the module.
  keys.resize(12, -1);
  keys.push_back(27);
  window->script_keys(keys);
  cx.run();
  cx.close();
  output = ::testing::internal::GetCapturedStdout();
  // The camera was opened by the reload, and only once.
  EXPECT_EQ(capture->opened, std::vector<int>{0}) << output;
  EXPECT_GT(face->runs.load(), 0) << "the new mode saw the camera's pictures, not the black one";
}

}  // namespace
}  // namespace corvane
