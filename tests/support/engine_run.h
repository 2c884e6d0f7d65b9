#pragma once
// Runs the real engine on a scripted camera: start-up as the program does it
// (configuration, person model, driver hub with the test's driver classes,
// the mode file), then the main object's setup, frame loop and close, with the
// real processor, face landmark module, view and drivers. The run works in a
// temporary folder whose data/ holds the test's configuration and mode file
// beside links to the shipped assets, models and speech sub-modes; the frame loop reads the
// camera on its own thread ("realtime_processing"), so frames are processed
// one by one in path order, and it ends once the path has been delivered.
// A frame's actions run on the action workers after it; a test that reads the
// drivers between frames first waits for them (wait_for_actions).

#include <chrono>
#include <filesystem>
#include <memory>

#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/head_tilt.h"
#include "data/poses/plugins/head_turn.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/platform/input_recorder.h"
#include "lib/engine.h"
#include "lib/modules/modules.h"
#include "lib/platform/fake_window.h"
#include "support/face_frames.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane::testing {

// The main object's set-up, frame loop and close, as the main routine runs
// them: closed also when the loop fails.
inline void setup_run_close(Corvane& cx) {
  cx.setup();
  try {
    cx.run();
  } catch (...) {
    cx.close();
    throw;
  }
  cx.close();
}

class EngineRun {
 public:
  // `mode`: the mode file's content; `settings` are merged over the shipped configuration.
  explicit EngineRun(const Json& mode, const Json& settings = Json::object()) {
    namespace fs = std::filesystem;
    const fs::path data = dir_ / "data";
    fs::create_directories(data / "modes");
    fs::create_directories(data / "ml_models");
    fs::create_directory_symlink(source_dir() / "data/assets", data / "assets");
    fs::create_directory_symlink(source_dir() / "data/ml_models/head", data / "ml_models/head");
    fs::create_directory_symlink(source_dir() / "data/speech_submodes", data / "speech_submodes");
    Json config = read_json_file(source_dir() / "data/config.json");
    Config::deep_merge(config, parse_json(R"({"mode": "e2e", "realtime_processing": true,
        "view": {"low_light": false, "window_position": [0, 0]}, "speech": {"enabled": false}})"));
    Config::deep_merge(config, settings);
    write_file(data / "config.json", encode_config_json(config));
    write_file(data / "modes/e2e.json", encode_config_json(mode));
    cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    store_ = std::make_shared<Config>("data/config.json", "data/config.local.json");
    store_->load();
    install_config(store_);
    plugins::head_tilt::set_tilt_thresholds(std::nullopt);
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    plugins::head_pose::HeadPose::set_view_width(std::nullopt);
  }

  ~EngineRun() {
    reset_drivers();
    Head::set_classifier(classifier_before_);
    Head::set_thresholds(head_before_);
    Hand::set_thresholds(hands_before_);
    plugins::head_tilt::set_tilt_thresholds(std::nullopt);
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    plugins::head_pose::HeadPose::set_view_width(std::nullopt);
    install_config(std::make_shared<Config>());
    cwd_.reset();
  }

  // What the driver hub makes; the test sets display, keyboard, mouse and system.
  DriverClasses classes;
  std::shared_ptr<platform::WindowBackend> window = std::make_shared<platform::FakeWindowBackend>();
  // Runs after the start-up and before the main object is built (a scripted classifier, say).
  std::function<void()> before_loop;
  // Builds the landmark modules (a scripted speech module, say).
  ModuleFactory modules = Processor::default_module_factory;

  // Start-up, then the loop over `source` until its path has been delivered, then close.
  void run(const std::shared_ptr<FaceFrameSource>& source) {
    prepare_person_model(config());
    setup_drivers(classes);
    if (before_loop) before_loop();
    source->on_end = [] { system_driver().exit(); };
    Corvane cx(source, window, modules);
    struct Running {
      Corvane*& engine;
      ~Running() { engine = nullptr; }
    } running{engine_ = &cx};
    setup_run_close(cx);
  }

  // From the frame source's callbacks during run(): waits until the actions
  // of the frames delivered so far have run, so that what the drivers hold
  // is what those frames asked for, however far the action workers lag
  // behind the frame loop on a busy machine.
  void wait_for_actions() {
    if (engine_ == nullptr) throw RuntimeError("wait_for_actions outside run()");
    if (!engine_->processor().wait_for_actions(std::chrono::seconds(30))) {
      throw RuntimeError("the actions of the frames so far did not finish within 30 s");
    }
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ScopedCwd> cwd_;
  std::shared_ptr<Config> store_;
  Corvane* engine_ = nullptr;  // during run()
  std::shared_ptr<const FacialGestureClassifier> classifier_before_ = Head::classifier();
  HeadThresholds head_before_ = Head::thresholds();
  HandThresholds hands_before_ = Hand::thresholds();
};

// A 1920 x 1080 display and the desktop keyboard, mouse and system drivers
// over `recorder`.
inline void record_desktop_input(DriverClasses& classes, std::shared_ptr<platform::InputRecorder> recorder) {
  classes.display = [] { return std::make_shared<Display>(1920, 1080); };
  classes.keyboard = [recorder] { return std::make_shared<WindowsKeyboard>(recorder); };
  classes.mouse = [recorder] { return std::make_shared<WindowsMouse>(0.2, recorder); };
  classes.system = [] { return std::make_shared<WindowsSystem>(); };
}

// The nose-tracking entry of a test mode.
inline Json nose_entry(const char* mode, const Json& extra = Json::object()) {
  Json entry = parse_json(R"({"file": "nose_tracking_event.py", "box_size": 0.5, "sensitivity": 0.5,
      "smoothing": 0.5, "show_arrows": true, "gaming_keys": {
        "up": {"action": {"class": "keyboard", "method": "hold", "args": ["up"]}},
        "down": {"action": {"class": "keyboard", "method": "hold", "args": ["down"]}},
        "left": {"action": {"class": "keyboard", "method": "hold", "args": ["left"]}},
        "right": {"action": {"class": "keyboard", "method": "hold", "args": ["right"]}}}})");
  entry["nose_tracking_mode"] = mode;
  Config::deep_merge(entry, extra);
  return entry;
}

inline Json mode_with(std::vector<Json> poses) {
  Json mode = parse_json(R"({"config": {}, "gestures": [], "gui": [], "speech": {}, "enabled_submodes": []})");
  mode["poses"] = Json(std::move(poses));
  return mode;
}

}  // namespace corvane::testing
