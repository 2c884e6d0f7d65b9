/*
 * Builds the surroundings of a mode controller test. Fake event classes keep what they were built
 * with, unit tables list them under plug-in names, and ModeWorld puts recording drivers into the
 * driver table. A test creates a ModeWorld, writes its mode files, then calls controller(), which
 * passes the options and the tables of test_sources() to a new ModeController. Events come from
 * the factories in those tables, so a test can read the chosen class and its arguments off the
 * object. The driver table is filled by the world's constructor and reset by its destructor, so
 * the world must outlive the work done with its drivers.
 */
#pragma once
// A recording of a hand pose: 21 ratios.
inline const char* const HAND_RECORDING =
    "[0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0]";

// A data folder, a configuration, the driver table and unit tables for the
// mode controller's tests: modes are written as files and loaded for real.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/common/errors.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "lib/gestures/base/pose.h"
#include "support/fake_drivers.h"
#include "support/scoped_config.h"
#include "support/temp_dir.h"

namespace corvane::testing {

// A pose whose test answers `fire`; it keeps the class that built it and the
// keyword arguments it was given, and counts the objects alive.
class UnitPose : public Pose {
 public:
  // The count rises only after the Pose base is built. If the base constructor throws, the
  // destructor does not run either, so the two stay balanced.
  explicit UnitPose(PoseArgs args) : Pose(std::move(args)) { ++live; }
  ~UnitPose() override { --live; }

  // Filled in by unit_pose() after construction, so still empty while the constructor runs.
  std::string cls;
  Json kwargs;
  // Atomic, so a test can change the answer while another thread evaluates the pose.
  std::atomic<bool> fire{true};
  // One count for the whole process that no test start resets: a pose kept alive by an earlier
  // test is still included.
  static inline std::atomic<int> live{0};

 protected:
  bool test(const PersonPtr&) override { return fire.load(); }
};

// The factory of class `cls`.
inline UnitClass<EventPtr>::Factory unit_pose(const std::string& cls) {
  // The name is captured by copy because the factory outlives the reference it was given.
  return [cls](const Json& kwargs) -> EventPtr {
    auto pose = Pose::from_kwargs<UnitPose>(kwargs);
    pose->cls = cls;
    pose->kwargs = kwargs;
    return pose;
  };
}

// The ancestor list starts with the class itself: concrete("HeldKey", {"Pose"}) lists HeldKey,
// Pose.
inline UnitClass<EventPtr> concrete(const std::string& name, std::vector<std::string> ancestors) {
  ancestors.insert(ancestors.begin(), name);
  return UnitClass<EventPtr>{name, std::move(ancestors), unit_pose(name)};
}

// Same list as concrete(), but the null factory marks a class that cannot be built.
inline UnitClass<EventPtr> abstract(const std::string& name, std::vector<std::string> ancestors) {
  ancestors.insert(ancestors.begin(), name);
  return UnitClass<EventPtr>{name, std::move(ancestors), nullptr};
}

// The plug-in units the tests name.
inline std::shared_ptr<const EventUnitTable> test_pose_units() {
  // The replaced factories fail in two distinct ways, so tests can tell an event with nothing to
  // do from a plug-in that breaks.
  auto empty = concrete("Empty", {"Pose"});
  empty.make = [](const Json&) -> EventPtr { throw PoseEmptyError("nothing to do"); };
  auto broken = concrete("Broken", {"Pose"});
  broken.make = [](const Json&) -> EventPtr { throw ValueError("broken plug-in"); };
  // Each unit is one case of choosing a class: one concrete beside an abstract, two concrete, none
  // concrete, no concrete pose, and a base listed ahead of the class derived from it.
  return std::make_shared<EventUnitTable>(
      "data.poses.plugins",
      std::vector<Unit<EventPtr>>{
          {"held_key", {abstract("HandPose", {"Pose"}), concrete("HeldKey", {"Pose"})}},
          {"two_classes", {concrete("First", {"Pose"}), concrete("Second", {"Pose"})}},
          {"all_abstract", {abstract("HandPose", {"Pose"}), abstract("HeadPose", {"Pose"})}},
          {"no_pose", {concrete("Helper", {}), abstract("Pose", {})}},
          {"imported_first", {concrete("Imported", {"Pose"}), concrete("Own", {"Imported", "Pose"})}},
          {"empty_entry", {empty}},
          {"broken", {broken}},
      });
}

inline std::shared_ptr<const EventUnitTable> test_gui_units() {
  auto toolbox = concrete("Toolbox", {"ButtonElement", "ViewElement", "Pose"});
  toolbox.make = [](const Json& kwargs) -> EventPtr {
    // A missing "elements" key is read as a null value and so takes the same path as an empty one.
    if (!truthy(kwargs.value("elements", Json()))) throw PoseEmptyError("No elements provided for the toolbox.");
    return unit_pose("Toolbox")(kwargs);
  };
  auto button = concrete("ButtonElement", {"ViewElement", "Pose"});
  // Ancestor lists differ in length on purpose: ButtonElement has 3 entries and MoveWindowButton
  // 4, while Left and Right tie at 2. Plain has no ViewElement among its ancestors.
  return std::make_shared<EventUnitTable>(
      "lib.view.gui",
      std::vector<Unit<EventPtr>>{
          {"button", {button}},
          {"move_window_button", {button, concrete("MoveWindowButton", {"ButtonElement", "ViewElement", "Pose"})}},
          {"toolbox", {button, toolbox}},
          {"equal_depth", {abstract("ViewElement", {}), concrete("Left", {"ViewElement"}), concrete("Right", {"ViewElement"})}},
          {"no_control", {concrete("Plain", {"Pose"})}},
      });
}

class UnitSubmode : public PluginSubmode {
 public:
  explicit UnitSubmode(std::string cls) : cls(std::move(cls)) {}
  std::string transform_text(const std::string& text) override { return text; }
  const std::string cls;
};

inline UnitClass<PluginSubmodePtr> submode_class(const std::string& name) {
  return {name, {name, "PluginSubmode"}, [name](const Json&) { return std::make_shared<UnitSubmode>(name); }};
}

// In "twice" an unrelated class sits between two real sub-modes; "digits" lists the abstract base
// before its one concrete class.
inline std::shared_ptr<const SubmodeUnitTable> test_submode_units() {
  return std::make_shared<SubmodeUnitTable>(
      "data.speech_submodes.plugins",
      std::vector<Unit<PluginSubmodePtr>>{
          {"digits", {{"PluginSubmode", {"PluginSubmode"}, nullptr}, submode_class("DigitsSubmode")}},
          {"twice", {submode_class("FirstKind"), {"Helper", {"Helper"}, nullptr}, submode_class("SecondKind")}},
      });
}

inline ModeSources test_sources() {
  ModeSources s;
  s.pose_plugins = test_pose_units();
  s.gesture_plugins = std::make_shared<EventUnitTable>(
      "data.gestures.plugins", std::vector<Unit<EventPtr>>{{"walking", {concrete("Walking", {"Pose"})}}});
  s.gui_controls = test_gui_units();
  s.speech_submode_plugins = test_submode_units();
  return s;  // speech commands: the engine's own class
}

// The settings, the data folder and the driver table of one test.
struct ModeWorld {
  // The "mode" value "a" matches the file that write_mode("a", ...) creates, modes/a.json.
  ScopedConfig settings{Json{{"mode", "a"},
                             {"hand", "right"},
                             {"view", {{"show_fps", false}, {"x", 1}}},
                             {"a", {1, 2, 3}},
                             {"speech", {{"enabled", true}}}}};
  TempDir data;
  // The world shares these drivers with the table, so a test can read the recordings directly.
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingMouse> mouse = std::make_shared<RecordingMouse>();
  std::shared_ptr<RecordingPad> pad = std::make_shared<RecordingPad>();
  std::shared_ptr<PaluController> palu = std::make_shared<PaluController>();
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();

  ModeWorld() {
    std::filesystem::create_directories(data / "speech_submodes" / "json");
    install_drivers({{"keyboard", keyboard},
                     {"mouse", mouse},
                     {"system", system},
                     {"palu_controller", palu},
                     {"x360_gamepad", pad}});
  }
  // Runs before the members are destroyed, so the table is reset while the drivers, folder and
  // settings still exist.
  ~ModeWorld() { reset_drivers(); }

  void write_mode(const std::string& name, const std::string& text) const {
    write_file(data / "modes" / (name + ".json"), text);
  }

  // Every call builds new unit tables, but palu is the same object that the driver table holds.
  ModeControllerOptions options() const {
    ModeControllerOptions o;
    o.data_dir = data.path();
    o.palu = palu;
    o.sources = test_sources();
    return o;
  }

  // A controller on the mode of the "mode" setting, installed as the hub's.
  std::shared_ptr<ModeController> controller() {
    auto c = std::make_shared<ModeController>(options());
    install_mode_controller(c);
    return c;
  }
};

}  // namespace corvane::testing
