// The shipped nose-tracking mode and the settings it needs: every entry builds
// through the plug-in table, in the shapes the settings launcher edits.

#include <gtest/gtest.h>

#include <set>

#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/nose_tracking_event.h"
#include "data/poses/plugins/plugins.h"
#include "lib/common/errors.h"
#include "lib/config.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Parses `text`, failing on an object that names a key twice (the parser would keep the last).
Json parse_without_duplicates(const std::string& text) {
  // A stack with one set of keys per object still open, so a name is compared only with its
  // siblings: {"a": {"x": 1}, "b": {"x": 2}} passes, while {"x": 1, "x": 2} fails at the second x.
  std::vector<std::set<std::string>> keys;
  return Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end) keys.pop_back();
    if (event == Json::parse_event_t::key) {
      EXPECT_TRUE(keys.back().insert(parsed.get<std::string>()).second) << "duplicate key " << parsed;
    }
    // True keeps the parsed value; false would drop it from the result. A duplicate therefore
    // fails the test but parsing goes on, and later duplicates are reported too.
    return true;
  });
}

Json shipped(const char* file) { return parse_without_duplicates(read_file(source_dir() / file)); }

TEST(ShippedSettings, TheConfigurationHoldsWhatTheModeReads) {
  Json settings = shipped("data/config.json");
  for (const char* key : {"view/width", "view/height", "head/tilt_left", "head/tilt_right",
                          "head/calibration_metrics/tilt_left/range_val", "camera/width"}) {
    EXPECT_TRUE(is_number(Config::get_in(key, settings))) << key;
  }
  EXPECT_EQ(Config::get_in("mode", settings), "nose_tracking_facial");
}

// The view width is set through a static call and so outlives a test. It is cleared before and
// after each one, so that a width left by another test cannot shift the icon positions checked
// here.
struct ShippedMode : PoseFixture {
  ScopedCwd cwd{source_dir()};
  ShippedMode() { plugins::head_pose::HeadPose::set_view_width(std::nullopt); }
  ~ShippedMode() override { plugins::head_pose::HeadPose::set_view_width(std::nullopt); }
};

TEST_F(ShippedMode, EveryEntryBuildsThroughThePluginTable) {
  Json mode = shipped("data/modes/nose_tracking_facial.json");
  for (const char* key : {"config", "poses", "gestures", "gui", "speech", "enabled_submodes"}) {
    EXPECT_TRUE(mode.contains(key)) << key;
  }
  std::vector<EventPtr> built;
  std::vector<std::string> skipped;
  for (const Json& entry : mode["poses"]) {
    ASSERT_TRUE(entry["file"].is_string());
    const std::string stem = plugin_stem(entry["file"].get<std::string>());
    const Unit<EventPtr>& unit = pose_plugin_units().get(stem);
    const UnitClass<EventPtr>* cls = nullptr;
    // Takes the first concrete class derived from Pose; abstract bases and helper classes in the
    // same unit are passed over.
    for (const auto& c : unit.classes)
      if (c.concrete() && c.is_a("Pose") && !cls) cls = &c;
    ASSERT_TRUE(cls) << stem;
    Json kwargs = entry;
    kwargs["name"] = stem;
    try {
      // Only PoseEmptyError counts as a skipped entry. Any other exception leaves the loop and
      // fails the test.
      built.push_back(cls->make(kwargs));
    } catch (const PoseEmptyError&) {
      skipped.push_back(stem);
    }
  }
  EXPECT_EQ(skipped, std::vector<std::string>{"head_tilt"}) << "shipped without tilt actions";
  ASSERT_EQ(built.size(), 5u);
  // Poses are built in the order of the mode's entries, so this also requires the nose entry to
  // come before the gestures.
  auto nose = std::dynamic_pointer_cast<plugins::nose_tracking_event::NoseTrackingEvent>(built[0]);
  ASSERT_TRUE(nose);
  EXPECT_EQ(nose->mode(), plugins::nose_tracking_event::NoseTrackingMode::MOUSE_JOYSTICK);
  EXPECT_EQ(nose->gaming_actions().size(), 4u);
  std::vector<int> icons;
  for (size_t i = 1; i < built.size(); ++i) {
    auto gesture = std::dynamic_pointer_cast<plugins::head_pose::HeadPose>(built[i]);
    ASSERT_TRUE(gesture);
    icons.push_back(gesture->element()->x());
  }
  // The icons stand 50 apart and centred on 320, the middle of a 640 wide view: (245 + 395) / 2 =
  // 320.
  EXPECT_EQ(icons, (std::vector<int>{245, 295, 345, 395}));
}

TEST_F(ShippedMode, EntriesKeepTheShapesTheLauncherEdits) {
  Json mode = shipped("data/modes/nose_tracking_facial.json");
  std::set<std::string> gestures;
  for (const Json& entry : mode["poses"]) {
    const std::string file = entry["file"];
    // An action is either an empty object, meaning none is set, or exactly class, method and args.
    // The object check comes first because empty() also holds for null and for an empty array.
    auto is_action = [](const Json& a) {
      return a.is_object() && (a.empty() || (a.size() == 3 && a["class"].is_string() && a["method"].is_string() &&
                                             a["args"].is_array()));
    };
    if (file == "nose_tracking_event.py") {
      for (const char* key : {"box_size", "sensitivity", "smoothing"}) EXPECT_TRUE(is_number(entry[key])) << key;
      EXPECT_TRUE(entry["show_arrows"].is_boolean());
      EXPECT_TRUE(entry["nose_tracking_mode"].is_string());
      for (const char* d : {"up", "down", "left", "right"}) EXPECT_TRUE(is_action(entry["gaming_keys"][d]["action"])) << d;
    } else if (file == "head_tilt.py") {
      EXPECT_TRUE(is_action(entry["left"]));
      EXPECT_TRUE(is_action(entry["right"]));
      EXPECT_TRUE(entry["show_arrows"].is_boolean());
    } else {
      // Every remaining entry must be a gesture, so a mode entry for another plug-in fails here
      // until it gets a branch of its own.
      EXPECT_EQ(file, "head_pose.py");
      gestures.insert(entry["pose"].get<std::string>());
      EXPECT_TRUE(is_action(entry["action"]));
      EXPECT_TRUE(entry["enabled"].is_boolean());
    }
  }
  // The set hides repeats; a gesture listed twice shows up instead in the count of five built
  // poses above.
  EXPECT_EQ(gestures, (std::set<std::string>{"smile", "open_mouth", "raise_eyebrows", "fish_face"}));
}

}  // namespace
}  // namespace corvane
