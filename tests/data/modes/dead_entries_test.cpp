// A mode entry whose key, button or body point name the engine does not know
// is refused when the mode loads, naming the file, the entry and the name:
// one misspelt value in each action-taking shape of the shipped modes.
// Loaded silently, such an entry did nothing when the user moved.

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/input_recorder.h"
#include "support/game_fixture.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"
#include "support/shipped_modes.h"
#include "support/temp_dir.h"
#include "support/touch_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct DeadEntries : TouchPoseFixture {
  ScopedCwd cwd{source_dir()};
  ScopedHeadThresholds thresholds;
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();

  GamePads pads;

  DeadEntries() {
    Head::set_classifier(std::make_shared<ScriptedClassifier>());
    install_driver("palu_controller", std::make_shared<PaluController>());
    // The desktop keyboard and mouse: their names are the ones a mode file may use.
    auto input = std::make_shared<platform::InputRecorder>();
    install_driver("keyboard", std::make_shared<WindowsKeyboard>(input));
    install_driver("mouse", std::make_shared<WindowsMouse>(0.2, input));
    pads.install();
    // The shipped settings, which some entries read when they are built.
    settings.store().merge_in_memory(read_json_file(source_dir() / "data" / "config.json"));
  }
  ~DeadEntries() override {
    install_mode_controller(nullptr);
    Head::set_classifier(previous);
  }

  // Builds every list of `mode` (with `data` as its file, beside the shipped
  // recordings and sub-modes) as a mode load does; the refusal's message, or
  // "" when everything was built.
  std::string load(const std::string& mode, const Json& data) {
    namespace fs = std::filesystem;
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(source_dir() / "data")) {
      if (entry.path().filename() != "modes") fs::create_directory_symlink(entry.path(), dir / entry.path().filename().string());
    }
    fs::create_directories(dir / "modes");
    write_file(dir / "modes" / (mode + ".json"), encode_config_json(data));
    ModeController::Options options;
    options.data_dir = dir.path();
    auto controller = std::make_shared<ModeController>("none", Json::object(), options);
    try {
      controller->set_mode(mode);
    } catch (const std::exception& e) {
      return e.what();
    }
    install_mode_controller(controller);
    try {
      (void)controller->load_plugin_poses();
      (void)controller->load_plugin_gestures();
      (void)controller->load_json_poses();
      (void)controller->load_json_gestures();
      (void)controller->load_gui_elements();
      (void)controller->load_speech_commands();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(DeadEntries, EveryShippedModeLoads) {
  for (const std::string& mode : shipped_mode_names()) EXPECT_EQ(load(mode, shipped_mode(mode)), "") << mode;
}

TEST_F(DeadEntries, ABadKeyButtonOrBodyPointNameIsRefusedNamingFileEntryAndName) {
  struct Case {
    const char* mode;
    const char* where;  // a JSON pointer into the shipped mode
    const char* value;  // JSON
    const char* entry;  // how the refusal names the entry
    const char* name;   // the bad name as the refusal shows it
  };
  const Case cases[] = {
      // Nose tracking's direction keys, and the facial gestures beside it.
      {"nose_tracking_facial", "/poses/0/gaming_keys/left/action/args/0", R"("no_such_key")",
       R"(entry 1 of "poses" ('nose_tracking_event.py'): "gaming_keys" 'left')", "'no_such_key'"},
      {"nose_tracking_facial", "/poses/0/gaming_keys/up/action",
       R"({"class": "mouse", "method": "hold", "args": ["middle_finger"]})",
       R"(entry 1 of "poses" ('nose_tracking_event.py'): "gaming_keys" 'up')", "names no button or key that driver has: 'middle_finger'"},
      {"nose_tracking_facial", "/poses/2/action", R"({"class": "keyboard", "method": "hold", "args": ["no_such_key"]})",
       R"(entry 3 of "poses" ('head_pose.py'))", "'no_such_key'"},
      {"nose_tracking_facial", "/poses/3/action/args/0", R"("middle_finger")", R"(entry 4 of "poses" ('head_pose.py'))",
       "names no button or key that driver has: 'middle_finger'"},
      {"nose_tracking_facial", "/poses/2/action/method", R"("hodl")", R"(entry 3 of "poses" ('head_pose.py'))", "hodl"},
      // Body points: the pointer, the tracking box, the joystick, the triggers, the steering.
      {"body_mouse", "/poses/0/landmark", R"("right_wirst")", R"(entry 1 of "poses" ('body_mouse.py'))",
       "'right_wirst'"},
      {"body_point_tracking", "/poses/0/landmark", R"("right_wirst")",
       R"(entry 1 of "poses" ('body_point_tracking_event.py'))", "'right_wirst'"},
      {"body_point_tracking", "/poses/0/gaming_keys/up", R"("no_such_key")",
       R"(entry 1 of "poses" ('body_point_tracking_event.py'))", "'no_such_key'"},
      {"body_point_tracking", "/poses/1/left/action", R"({"class": "keyboard", "method": "hold", "args": ["no_such_key"]})",
       R"(entry 2 of "poses" ('body_head_turn.py'))", "'no_such_key'"},
      {"body_joystick", "/poses/0/landmark", R"("left_wirst")", R"(entry 1 of "poses" ('move_joystick.py'))",
       "'left_wirst'"},
      {"body_joystick", "/poses/0/up", R"("no_such_key")", R"(entry 1 of "poses" ('move_joystick.py'))",
       "'no_such_key'"},
      {"body_triggers", "/poses/0/landmark", R"("right_wirst")", R"(entry 1 of "poses" ('hit_trigger.py'))",
       "'right_wirst'"},
      {"body_triggers", "/poses/0/landmark", R"(["right_wrist", "left_wirst"])", R"(entry 1 of "poses" ('hit_trigger.py'))",
       "'left_wirst'"},
      {"body_triggers", "/poses/1/landmark", R"("right_wirst")", R"(entry 2 of "poses" ('trigger_dial.py'))",
       "'right_wirst'"},
      {"body_triggers", "/poses/4/action/args/0", R"("no_such_key")", R"(entry 5 of "poses" ('hands_above_head.py'))",
       "'no_such_key'"},
      {"driving", "/poses/0/left", R"({"module": "body", "landmark": "left_wirst"})", R"(entry 1 of "poses" ('drive.py'))",
       "'left_wirst'"},
      // Hands.
      {"hand_gestures", "/poses/0/action/args/0", R"("middle_finger")", R"(entry 1 of "poses" ('hand_pinch_hold.py'))",
       "names no button or key that driver has: 'middle_finger'"},
      {"hand_gestures", "/poses/1/action/args/0", R"("no_such_key")", R"(entry 2 of "poses" ('hand_pinch_hold.py'))",
       "'no_such_key'"},
      {"hand_gestures", "/poses/2/action/args/0", R"("no_such_key")", R"(entry 3 of "poses" ('joystick_press.py'))",
       "'no_such_key'"},
      {"hand_pinch_touch", "/poses/1/action/args/0", R"("middle_finger")", R"(entry 2 of "poses" ('hand_pinch_touch.py'))",
       "names no button or key that driver has: 'middle_finger'"},
      // A gesture, a spoken command and an on-screen button.
      {"walking", "/gestures/0/action/args/0", R"("no_such_key")", R"(entry 1 of "gestures" ('walking.py'))",
       "'no_such_key'"},
      {"hand_mouse_gaming", "/speech/box smaller/action",
       R"({"class": "keyboard", "method": "press", "args": ["no_such_key"]})", "'box smaller'", "'no_such_key'"},
      {"hand_mouse_gaming", "/gui", R"([{"file": "button.py", "pos": [100, 100], "action": {"class": "keyboard", "method": "press", "args": ["no_such_key"]}}])",
       R"(entry 1 of "gui")", "'no_such_key'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.where + " = " + c.value);
    Json data = shipped_mode(c.mode);
    data[nlohmann::ordered_json::json_pointer(c.where)] = parse_json(c.value);
    const std::string why = load(c.mode, data);
    ASSERT_NE(why, "") << "loaded";
    EXPECT_NE(why.find(c.mode + std::string(".json")), std::string::npos) << why;
    EXPECT_NE(why.find(c.entry), std::string::npos) << why;
    EXPECT_NE(why.find(c.name), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace corvane
