#pragma once
// Events and drivers for processor and frame-loop tests.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/drivers/base/system.h"
#include "lib/drivers/mode_controller.h"
#include "lib/gestures/base/event.h"
#include "lib/modules/person.h"

namespace corvane::testing {

// An event whose check reads the named person parts and is true when it got
// a person (or always, for a control); records where its action ran.
class FakeEvent : public Event {
 public:
  explicit FakeEvent(std::vector<std::string> reads = {}, std::vector<std::string> force = {})
      : reads_(std::move(reads)), force_(std::move(force)) {}

  std::vector<std::string> force_load_modules() const override { return force_; }
  bool check(const PersonPtr& person) override {
    ++checks;
    if (throw_on_check) throw ValueError("broken check");
    if (!person) return true;
    for (const auto& part : reads_) {
      if (part == "hands") (void)person->hands();
      if (part == "body") (void)person->body();
      if (part == "head") (void)person->head();
      if (part == "speech") (void)person->speech();
      if (part == "nose") (void)person->body()->at("nose");  // a missing point, not a missing member
    }
    return true;
  }
  bool activate(const PersonPtr& person) override { return check(person) && fire; }
  BoundOperation method() const override { return method_; }
  void action(const PersonPtr& person, View*) override {
    std::lock_guard<std::mutex> lock(mu);
    action_threads.push_back(std::this_thread::get_id());
    if (on_action) on_action();
  }

  BoundOperation method_;
  bool fire = true;
  bool throw_on_check = false;
  std::function<void()> on_action;
  std::atomic<int> checks{0};
  std::mutex mu;
  std::vector<std::thread::id> action_threads;

 private:
  std::vector<std::string> reads_;
  std::vector<std::string> force_;
};

class FakeSpeechController : public Driver {
 public:
  DriverRole role() const override { return DriverRole::SpeechController; }
  std::string class_name() const override { return "PaluController"; }
};

// A mode controller with lists given by the test; counts swaps and sub-mode loads.
class TestModeController : public ModeController {
 public:
  TestModeController() : ModeController("test_mode", Json::object()) {}
  std::vector<EventPtr> load_speech_commands() override {
    ++loads;
    return content.speech_commands;
  }
  std::vector<EventPtr> load_plugin_poses() override { return content.poses; }
  std::vector<EventPtr> load_plugin_gestures() override { return content.gestures; }
  std::vector<EventPtr> load_gui_elements() override { return content.gui_elements; }
  void load_speech_submodes() override { ++submode_loads; }
  std::vector<RecordedGesturePtr> load_json_gestures() override { return recorded_gestures; }
  std::vector<RecordedPosePtr> load_json_poses() override { return recorded_poses; }

  ModeContent content;
  std::vector<RecordedGesturePtr> recorded_gestures;
  std::vector<RecordedPosePtr> recorded_poses;
  int submode_loads = 0;
  int loads = 0;
};

// A recorded pose and a recorded gesture with no action.
inline RecordedPosePtr recorded_pose(const std::string& name = "fist", const Json& action = nullptr,
                                     const Json& hand = nullptr) {
  Json entry = {{"name", name}, {"ratios", std::vector<double>(21, 0.5)}, {"hand", hand}};
  if (!action.is_null()) entry["action"] = action;
  return RecordedPose::from_kwargs(entry);
}
inline RecordedGesturePtr recorded_gesture(const std::string& name = "wave") {
  return RecordedGesture::from_kwargs(Json{{"name", name}, {"ratios", {{"16", {{0, 0}, {1, 1}}}}}});
}

// A system driver that records the paths it was asked to open.
class RecordingSystem : public System {
 public:
  void open_path(const std::string& path) override { opened.push_back(path); }
  std::vector<std::string> opened;
};

}  // namespace corvane::testing
