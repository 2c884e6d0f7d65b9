/*
 * Runs ModeController against files in a temporary data folder and checks how a mode is read and
 * what its loaders build. Reading a mode checks the file, merges its settings into the shared
 * configuration and decides the hand; the loaders then turn the entries of the mode data into
 * poses, gestures, controls, speech commands and sub-modes. The UnitPose objects they build keep
 * their class name and arguments for comparison. Loaders work on the mode read last, so a test
 * that rewrites a mode file calls set_mode before it loads.
 */
#include "lib/drivers/mode_controller.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/config.h"
#include "lib/drivers/mode_test_support.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct ModeFile : ::testing::Test, ModeWorld {};

// Works for UnitPose objects alone: for another event type the cast gives a null pointer, which is
// dereferenced here.
std::vector<std::string> classes_of(const std::vector<EventPtr>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(std::dynamic_pointer_cast<UnitPose>(e)->cls);
  return out;
}

std::vector<std::string> names_of(const std::vector<EventPtr>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e->event_name());
  return out;
}

// A mode's settings are laid over the configuration key by key. A key the mode does not name keeps
// its value, while a null or a list replaces what was there. The hand follows the merged result,
// so an explicit null gives null and an absent one gives the configuration's "right".
TEST_F(ModeFile, ReadingMergesTheModesSettingsAndDecidesTheHand) {
  struct Case {
    const char* mode_text;
    Json hand;
    std::vector<std::pair<const char*, Json>> settings;  // key path, value after the read
  };
  const std::vector<Case> cases = {
      {R"({})", "right", {{"view", Json{{"show_fps", false}, {"x", 1}}}}},
      {R"({"config": {}})", "right", {{"view/show_fps", false}}},
      {R"({"config": null})", "right", {}},
      // Only the named key changes; without "hand" the configuration's applies.
      {R"({"config": {"view": {"show_fps": true}}})", "right", {{"view/show_fps", true}, {"view/x", 1}}},
      {R"({"config": {"hand": "left"}})", "left", {{"hand", "left"}}},
      {R"({"config": {"hand": null, "a": [4]}})", nullptr, {{"a", Json{4}}, {"hand", nullptr}}},
      {R"({"config": {"a": null, "new": {"deep": {}}}})", "right", {{"a", nullptr}, {"new/deep", Json::object()}}},
      // An empty object under a key that holds a value leaves the value.
      {R"({"config": {"view": {"x": {}}}})", "right", {{"view/x", 1}}},
  };
  for (const auto& c : cases) {
    // Reloads the settings, so the merge of one case does not show in the next.
    settings.store().load();
    write_mode("a", c.mode_text);
    auto controller = this->controller();
    SCOPED_TRACE(c.mode_text);
    EXPECT_EQ(controller->mode(), "a");
    EXPECT_EQ(controller->data(), parse_json(c.mode_text));
    EXPECT_EQ(controller->hand(), c.hand);
    // "missing" comes back for a path that is not there, which keeps an absent key apart from one
    // set to null.
    for (const auto& [path, value] : c.settings) EXPECT_EQ(config().get(path, "missing"), value) << path;
  }
  write_mode("b", R"({"poses": [{"file": "x.py"}], "config": {"view": {"show_fps": true}}})");
  auto controller = this->controller();
  controller->set_mode("b");
  controller->set_mode("b");  // a second read merges the same values again
  EXPECT_EQ(config().get("view"), (Json{{"show_fps", true}, {"x", 1}}));
  EXPECT_EQ(controller->get("poses"), parse_json(R"([{"file": "x.py"}])"));
  // A key the mode does not have gives the caller's default.
  EXPECT_EQ(controller->get("nothing", 5), 5);
  EXPECT_EQ(controller->mode_path(), (data / "modes" / "b.json").string());
  EXPECT_EQ(ModeController::mode_file("data", "nose_tracking_facial"), "data/modes/nose_tracking_facial.json");

  // A mode's settings of many keys merge key by key, new keys in the mode's order.
  Json many = Json::object();
  // Counts down so that the order written, k2999 first and k0 last, differs from a sorted one.
  for (int i = 2999; i >= 0; --i) many["k" + std::to_string(i)] = i;
  // Already in the configuration, so it takes the new value but keeps its place before x, although
  // the mode lists it last.
  many["show_fps"] = "yes";
  write_mode("many", Json{{"config", {{"view", many}}}}.dump());
  controller->set_mode("many");
  Json expected = {{"show_fps", "yes"}, {"x", 1}};
  for (int i = 2999; i >= 0; --i) expected["k" + std::to_string(i)] = i;
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(encode_config_json(config().get("view"), std::nullopt), encode_config_json(expected, std::nullopt));
}

// Reading a mode is all or nothing: name, hand, mode data and settings change together or stay
// together. Mode a is loaded first with a hand and a show_fps that differ from the configuration's
// own, so a partial change or a fall back to the configuration would show.
TEST_F(ModeFile, AFailedReadLeavesEverythingAsItWas) {
  write_mode("a", R"({"config": {"hand": "left", "view": {"show_fps": true}}, "poses": []})");
  auto controller = this->controller();
  // Taken after mode a was merged, so it already holds the left hand and show_fps true.
  const Json settings_before = config().data();
  write_mode("not_json", R"({"config": )");
  write_mode("list", R"([1, 2])");
  write_mode("bad_config", R"({"config": 5})");
  // The first key could be merged and the second cannot, because "hand" holds a text and the mode
  // puts an object with keys there. If keys were applied one at a time, show_fps would already be
  // false when the failure came.
  write_mode("conflict", R"({"config": {"view": {"show_fps": false}, "hand": {"side": "left"}}})");
  write_file(data / "inside.json", "{}");
  // 5 MiB of one object's keys: refused by its size, before it is parsed.
  std::string huge = "{";
  while (huge.size() < 5 * JSON_FILE_LIMIT) huge += "\"k" + std::to_string(huge.size()) + "\": 1, ";
  // The loop leaves a comma at the end, so a last key and a brace close the object. The text is
  // well-formed, which leaves its size as the reason for the refusal.
  write_mode("huge", huge + "\"end\": 1}");
  struct Case {
    std::string mode;
    const char* error;
  };
  // Each error is a fragment looked for in the message. The refused names cover a step to the
  // parent, a subfolder, an absolute path, the parent folder itself and an empty name.
  const std::vector<Case> cases = {
      // Names the modes there are (not "inside", which lies outside modes/).
      {"missing", "missing.json'; the modes are: a, bad_config, conflict, huge, list, not_json"},
      {"not_json", "not_json.json"},
      {"huge", "huge.json: the file is larger than 1 MiB"},
      {"list", "must hold a JSON object"},
      {"bad_config", "must be an object"},
      {"conflict", "\"hand\""},
      {"../inside", "must be a bare file name"},
      {"sub/mode", "must be a bare file name"},
      {"/etc/passwd", "must be a bare file name"},
      {"..", "must be a bare file name"},
      {"", "must be a bare file name"},
  };
  for (const auto& c : cases) {
    try {
      controller->set_mode(c.mode);
      ADD_FAILURE() << c.mode << " was read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.mode << ": " << e.what();
    }
    // Checked after each failure, so a change left behind is tied to the mode that caused it.
    EXPECT_EQ(controller->mode(), "a") << c.mode;
    EXPECT_EQ(controller->hand(), "left") << c.mode;
    EXPECT_EQ(controller->get("poses"), Json::array()) << c.mode;
    EXPECT_EQ(config().data(), settings_before) << c.mode;  // nothing merged, not even "view/show_fps"
  }
}

TEST_F(ModeFile, StartsOnlyOnAReadableConfiguredMode) {
  // A null mode is a ValueError and a named mode without a file is a FileNotFoundError; both leave
  // the constructor, so no half-made controller exists.
  settings.store().set("mode", nullptr);
  EXPECT_THROW(ModeController{options()}, ValueError);
  settings.store().set("mode", "gone");
  EXPECT_THROW(ModeController{options()}, FileNotFoundError);
}

// An entry's "enabled" goes by truth value: zero, null and empty values switch it off, and the
// text "false" leaves it on because it is not empty.
TEST_F(ModeFile, EnabledSwitchFollowsTheTruthRules) {
  Json entries = Json::array();
  const std::vector<std::pair<Json, bool>> cases = {
      {false, false}, {0, false}, {nullptr, false}, {"", false}, {Json::array(), false}, {Json::object(), false},
      {true, true},   {1, true},  {"false", true},  {Json::array({0}), true}};
  // The tag is the index of the case, so the poses that come out say which entries were taken.
  for (size_t i = 0; i < cases.size(); ++i)
    entries.push_back(Json{{"file", "held_key.py"}, {"enabled", cases[i].first}, {"tag", i}});
  entries.push_back(Json{{"file", "held_key.py"}, {"tag", cases.size()}});  // absent: enabled
  write_mode("a", Json{{"poses", entries}}.dump());
  auto built = controller()->load_plugin_poses();
  std::vector<Json> tags;
  for (const auto& e : built) tags.push_back(std::dynamic_pointer_cast<UnitPose>(e)->kwargs["tag"]);
  // Cases 6 to 9 are the true ones, and 10 is the entry without a switch.
  EXPECT_EQ(tags, (std::vector<Json>{6, 7, 8, 9, 10}));
}

TEST_F(ModeFile, PosesSplitIntoRecordingsAndPluginsWithTheFirstConcretePoseClass) {
  write_file(data / "poses" / "json" / "wave.json", HAND_RECORDING);
  // The subfolder becomes part of the event name, giving sub/deep.
  write_file(data / "poses" / "json" / "sub" / "deep.json", HAND_RECORDING);
  write_file(data / "gestures" / "json" / "swipe.json", R"({"16": [[0, 0], [1, 1]]})");
  // By index, poses 0 and 9 are recordings, and 1, 3 and 6 give plug-in poses. Entries 4, 5 and 7
  // give nothing, 2 has an ending no loader takes, and 8 is switched off, so it does not matter
  // that off.json was never written.
  write_mode("a", R"({
    "poses": [
      {"file": "wave.json", "lenience": 0.5},
      {"file": "held_key.py", "action": {"class": "keyboard", "method": "hold", "args": ["shift"]}},
      {"file": "notes.txt"},
      {"file": "two_classes.py"},
      {"file": "all_abstract.py"},
      {"file": "no_pose.py"},
      {"file": "imported_first.py", "hand": "left"},
      {"file": "empty_entry.py"},
      {"file": "off.json", "enabled": 0},
      {"file": "sub/deep.json", "hand": null}
    ],
    "gestures": [{"file": "swipe.json", "continuous": true}, {"file": "walking.py"}],
    "config": {"hand": "left"}})");
  auto controller = this->controller();

  auto recorded = controller->load_json_poses();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]->event_name(), "wave");
  EXPECT_EQ(recorded[0]->hand(), "left");  // the mode's hand
  EXPECT_EQ(recorded[0]->lenience(), 0.5);
  EXPECT_EQ(recorded[1]->event_name(), "sub/deep");
  // An explicit null gives no hand at all and is not replaced by the mode's "left".
  EXPECT_EQ(recorded[1]->hand(), std::nullopt);

  auto plugins = controller->load_plugin_poses();
  EXPECT_EQ(classes_of(plugins), (std::vector<std::string>{"HeldKey", "First", "Imported"}));
  EXPECT_EQ(names_of(plugins), (std::vector<std::string>{"held_key", "two_classes", "imported_first"}));
  EXPECT_EQ(plugins[0]->method().name(), "hold");
  // The entry is passed on whole with two additions: the mode's hand, and a name made from the
  // file name without its ending.
  EXPECT_EQ(std::dynamic_pointer_cast<UnitPose>(plugins[0])->kwargs,
            parse_json(R"({"file": "held_key.py", "action": {"class": "keyboard", "method": "hold", "args": ["shift"]},
                           "hand": "left", "name": "held_key"})"));

  ASSERT_EQ(controller->load_json_gestures().size(), 1u);
  EXPECT_EQ(classes_of(controller->load_plugin_gestures()), std::vector<std::string>{"Walking"});

  // The hand written into each built entry stays in the mode data.
  const Json poses = controller->get("poses");
  EXPECT_EQ(poses[0]["hand"], "left");
  EXPECT_EQ(poses[6]["hand"], "left");
  EXPECT_EQ(poses[9]["hand"], nullptr);
  // Entries passed over for their ending or their switch are not written to, so 2 and 8 have no
  // "hand", while 9 keeps the null it came with.
  EXPECT_FALSE(poses[2].contains("hand"));
  EXPECT_FALSE(poses[8].contains("hand"));
}

TEST_F(ModeFile, BrokenEntriesFailTheLoaderWithAClearError) {
  struct Case {
    const char* poses;
    const char* error;
  };
  // The texts are fragments of the message. The entry that brings its own "name" fails because the
  // loader passes a name itself.
  const std::vector<Case> cases = {
      {R"([{"name": "x"}])", "b.json: entry 1 of \"poses\": the entry has no \"file\""},
      {R"([{"file": 5}])", "b.json: entry 1 of \"poses\": the entry's \"file\" must be a text, not 5"},
      {R"([7])", "must be an object"},
      {R"({"file": "x.py"})", "must be a list"},
      {R"([{"file": "nope.py"}])", "No module named 'data.poses.plugins.nope'"},
      {R"([{"file": "held_key.py", "name": "x"}])", "multiple values for keyword argument 'name'"},
      {R"([{"file": "broken.py"}])", "broken plug-in"},
  };
  write_mode("a", "{}");
  auto controller = this->controller();
  for (const auto& c : cases) {
    write_mode("b", std::string(R"({"poses": )") + c.poses + "}");
    // The file under the same name has just been rewritten, and the loader sees the new text only
    // after this read.
    controller->set_mode("b");
    try {
      controller->load_plugin_poses();
      ADD_FAILURE() << c.poses << " loaded";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.poses << ": " << e.what();
    }
  }
  // An absent list, a null and an empty list all mean that there are no poses, unlike the object
  // refused above.
  for (const char* none : {R"({})", R"({"poses": null})", R"({"poses": []})"}) {
    write_mode("b", none);
    controller->set_mode("b");
    EXPECT_TRUE(controller->load_json_poses().empty());
    EXPECT_TRUE(controller->load_plugin_poses().empty());
  }
}

// Here the whole message is compared: the path of the mode file, the number and file of the entry,
// then the cause. Entries are counted from 1, so a fault at index 1 is reported as entry 2. Speech
// commands are named by their phrase instead.
TEST_F(ModeFile, EntryErrorsNameTheModeFileTheEntryAndTheKey) {
  write_file(data / "poses" / "json" / "wave.json", HAND_RECORDING);
  struct Case {
    const char* mode;
    // Chosen per case, because recordings, plug-ins, controls and speech commands have separate
    // loaders.
    std::function<void(ModeController&)> load;
    std::string error;  // after "<mode file>: "
  };
  auto plugins = [](ModeController& c) { c.load_plugin_poses(); };
  auto recorded = [](ModeController& c) { c.load_json_poses(); };
  // In the chain cases step 1 is valid and step 2 is not, which shows that later steps are checked
  // at load, before the action is triggered. NaN is refused by the lower bound of "lenience"
  // although NaN < 0 is false, so that check cannot be a plain less-than.
  const std::vector<Case> cases = {
      {R"({"poses": [{"file": "two_classes.py"}, {"file": "held_key.py", "action": {"class": "rocket", "method": "x"}}]})",
       plugins, R"(entry 2 of "poses" ('held_key.py'): there is no driver 'rocket')"},
      {R"({"poses": [{"file": "held_key.py", "action": {"method": "hold", "args": ["a"]}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): the "action" has no "class")"},
      {R"({"poses": [{"file": "held_key.py", "action": {"class": "keyboard"}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): the "action" has no "method")"},
      {R"({"poses": [{"file": "held_key.py", "action": {"class": 5, "method": "hold"}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): the "class" of an action must name a driver, not 5)"},
      {R"({"poses": [{"file": "held_key.py", "view_element": {"file": "text.py"}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): the "view_element" has no "class")"},
      {R"({"poses": [{"file": "broken.py"}]})", plugins, R"(entry 1 of "poses" ('broken.py'): broken plug-in)"},
      {R"({"poses": "x"})", plugins, R"(The "poses" of a mode must be a list of entries, not 'x')"},
      {R"({"poses": [{"file": "wave.json", "action": {"class": "rocket", "method": "x"}}]})", recorded,
       R"(entry 1 of "poses" ('wave.json'): there is no driver 'rocket')"},
      {R"({"poses": [{"file": "wave.json"}, {"files": "wave.json"}]})", recorded,
       R"(entry 2 of "poses": the entry has no "file")"},
      // Numbers out of range, in the entry itself and in its view element.
      {R"({"poses": [{"file": "wave.json", "lenience": -0.5}]})", recorded,
       R"(entry 1 of "poses" ('wave.json'): The recorded pose "lenience" must be at least 0, not -0.5)"},
      {R"({"poses": [{"file": "wave.json", "lenience": NaN}]})", recorded,
       R"(entry 1 of "poses" ('wave.json'): The recorded pose "lenience" must be at least 0, not nan)"},
      {R"({"poses": [{"file": "held_key.py", "view_element": {"file": "traffic_light.py",
          "class": "TrafficLightElement", "args": [[0, 0], null, 50000, "x.png"]}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): TrafficLightElement() argument 'radius' must be from 0 to 1024, not 50000)"},
      {R"({"poses": [{"file": "held_key.py", "view_element": {"file": "text.py", "class": "TextElement",
          "args": ["hi", [0, 0], [0, 0, 0], 1, 0, 1e12]}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): TextElement() argument 'line_thickness' must be from 1 to 32767, not 1000000000000.0)"},
      // A chain is checked whole with the mode: a bad later step is refused here.
      {R"({"poses": [{"file": "held_key.py", "action": {"class": "keyboard", "method": "chain",
          "args": [{"hold": ["a"]}, {"single_hold": ["b", 1e308]}]}}]})", plugins,
       R"(entry 1 of "poses" ('held_key.py'): RecordingKeyboard.chain() step 2: RecordingKeyboard.single_hold() argument 'duration' must be at most 3600, not 1e+308)"},
      {R"({"speech": {"go": {"action": {"class": "keyboard", "method": "chain", "args": [{"key_down": ["a"]}, {"sleep": ["1"]}]}}}})",
       [](ModeController& c) { c.load_speech_commands(); },
       R"(the speech command 'go': RecordingKeyboard.chain() step 2: RecordingKeyboard.sleep() argument 'seconds' must be a number, not 'str')"},
      {R"({"gui": [{"file": "button.py"}, {"file": "slider.py"}]})", [](ModeController& c) { c.load_gui_elements(); },
       R"(entry 2 of "gui" ('slider.py'): No module named 'lib.view.gui.slider')"},
      {R"({"speech": {"go": {"action": {"class": "rocket", "method": "x"}}}})",
       [](ModeController& c) { c.load_speech_commands(); }, R"(the speech command 'go': there is no driver 'rocket')"},
  };
  write_mode("a", "{}");
  auto controller = this->controller();
  for (const auto& c : cases) {
    write_mode("b", c.mode);
    controller->set_mode("b");
    try {
      c.load(*controller);
      ADD_FAILURE() << c.mode << " loaded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), controller->mode_path() + ": " + c.error) << c.mode;
    }
  }
  // The kind of error stays, so callers still tell them apart.
  write_mode("b", R"({"poses": [{"file": "held_key.py", "action": {"method": "hold"}}]})");
  controller->set_mode("b");
  try {
    controller->load_plugin_poses();
  } catch (const KeyError& e) {
    // The key is still just the missing name, although the message now has the file and the entry
    // in front of it.
    EXPECT_EQ(e.key(), "class");
  }
}

TEST_F(ModeFile, EntriesNoLoaderTakesAreReportedOnceWhenTheModeIsRead) {
  // head_pose has no ending and walk.txt one that no loader takes. button.json is reported because
  // controls come from .py entries alone. The entry "off" has no ending either but is switched
  // off, so nothing is said about it.
  write_mode("a", R"({"poses": [{"file": "head_pose"}, {"file": "held_key.py"}, {"file": "off", "enabled": false}],
                      "gestures": [{"file": "walk.txt"}], "gui": [{"file": "button.json"}]})");
  ::testing::internal::CaptureStdout();
  // The constructor reads the start mode and prints the lines, so the capture has to surround it.
  auto controller = this->controller();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string file = controller->mode_path();
  EXPECT_EQ(printed,
            file + R"(: entry 1 of "poses" ('head_pose') is left out: its "file" ends in neither ".py" nor ".json")" "\n" +
            file + R"(: entry 1 of "gestures" ('walk.txt') is left out: its "file" ends in neither ".py" nor ".json")" "\n" +
            file + R"(: entry 1 of "gui" ('button.json') is left out: its "file" does not end in ".py")" "\n");
  // The loaders themselves say nothing more.
  ::testing::internal::CaptureStdout();
  controller->load_plugin_poses();
  controller->load_plugin_gestures();
  controller->load_gui_elements();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ModeFile, RecordingsThatLeaveTheirFolderAreRefusedWithAMessage) {
  write_file(data / "modes" / "inside.json", HAND_RECORDING);  // a real file, reached by ".."
  write_file(data / "poses" / "json" / "ok.json", HAND_RECORDING);
  write_mode("a", R"({"poses": [{"file": "../../modes/inside.json"}, {"file": "/etc/passwd.json"},
                                {"file": "sub/../../x.json"}, {"file": "ok.json"}]})");
  auto controller = this->controller();
  ::testing::internal::CaptureStderr();
  auto recorded = controller->load_json_poses();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]->event_name(), "ok");
  for (const char* file : {"../../modes/inside.json", "/etc/passwd.json", "sub/../../x.json"})
    EXPECT_NE(printed.find(file), std::string::npos) << printed;
}

// An entry with another ending, a switched-off entry and a unit without a control class add
// nothing. A toolbox without elements is skipped with a line on stdout, and the entries after it
// still load; the second toolbox has a button inside and is built.
TEST_F(ModeFile, ControlsAreTheDeepestElementClassAndAnEmptyToolboxIsSkippedWithAMessage) {
  write_mode("a", R"({"gui": [
      {"file": "button.py", "text": "ok"},
      {"file": "move_window_button.py"},
      {"file": "toolbox.py"},
      {"file": "toolbox.py", "elements": [{"file": "button.py"}]},
      {"file": "equal_depth.py"},
      {"file": "no_control.py"},
      {"file": "button.json"},
      {"file": "button.py", "enabled": false}
    ]})");
  auto controller = this->controller();
  ::testing::internal::CaptureStdout();
  auto controls = controller->load_gui_elements();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Skipping the on-screen control 'toolbox.py': No elements provided for the toolbox.\n");
  EXPECT_EQ(classes_of(controls), (std::vector<std::string>{"ButtonElement", "MoveWindowButton", "Toolbox", "Left"}));
  EXPECT_EQ(names_of(controls), (std::vector<std::string>{"button", "move_window_button", "toolbox", "equal_depth"}));
  // Unlike a pose entry, a control entry is not given the mode's hand.
  EXPECT_FALSE(std::dynamic_pointer_cast<UnitPose>(controls[0])->kwargs.contains("hand"));

  write_mode("a", R"({"gui": [{"file": "slider.py"}]})");
  controller->set_mode("a");
  // A control whose module does not exist fails the load, unlike the empty toolbox, which is
  // skipped.
  EXPECT_THROW(controller->load_gui_elements(), KeyError);
}

// Loading speech commands also sorts their phrases by what the action does. phrases_to_ignore
// takes the phrase of each command that was built. Phrases for enable_submodes and
// stop_transcription go into the transcription set, and those for remove_locked_speaker and
// start_speaker_identification into the speaker set, so they work while the usual checks are on.
TEST_F(ModeFile, SpeechCommandsRegisterTheirPhrases) {
  // Builds the entry of one command, with an empty argument list unless one is given.
  auto action = [](const char* cls, const char* method, Json args = Json::array()) {
    return Json{{"action", {{"class", cls}, {"method", method}, {"args", args}}}};
  };
  Json speech = Json::object();
  speech["type it"] = action("keyboard", "press", {"a"});
  speech["dictate"] = action("palu_controller", "enable_submodes", {"digits"});
  speech["forget me"] = action("palu_controller", "remove_locked_speaker");
  speech["who"] = action("palu_controller", "start_speaker_identification");
  // An entry without an action gives no command, so its phrase is not registered anywhere.
  speech["nothing"] = Json{{"ignore", true}};
  speech["off"] = action("keyboard", "press", {"b"});
  speech["off"]["enabled"] = false;  // speech entries have no switch
  write_mode("a", Json{{"speech", speech}}.dump());
  write_mode("b", Json{{"speech", {{"stop", action("palu_controller", "stop_transcription")}}}}.dump());
  auto controller = this->controller();

  auto commands = controller->load_speech_commands();
  // The commands come out in the order of the mode's entries.
  EXPECT_EQ(names_of(commands), (std::vector<std::string>{"type it", "dictate", "forget me", "who", "off"}));
  EXPECT_EQ(palu->phrases_to_ignore.snapshot(),
            (std::set<std::string>{"type it", "dictate", "forget me", "who", "off"}));
  EXPECT_EQ(palu->transcription_always_allowed_commands.snapshot(), std::set<std::string>{"dictate"});
  EXPECT_EQ(palu->spkid_always_allowed_commands.snapshot(), (std::set<std::string>{"forget me", "who"}));
  EXPECT_EQ(palu->remove_locked_speaker_speech_trigger(), "forget me");

  // The next mode's load: earlier phrases stay ignored while typing, but no
  // longer bypass the speaker check.
  controller->set_mode("b");
  controller->load_speech_commands();
  EXPECT_TRUE(palu->phrases_to_ignore.contains("type it"));
  EXPECT_TRUE(palu->transcription_always_allowed_commands.contains("stop"));
  EXPECT_TRUE(palu->spkid_always_allowed_commands.snapshot().empty());
  // Mode b has no command that removes the speaker, and the phrase found earlier stays in place
  // rather than being cleared.
  EXPECT_EQ(palu->remove_locked_speaker_speech_trigger(), "forget me");

  write_mode("b", R"({"speech": {"x": 5}})");
  controller->set_mode("b");
  // A command entry must be an object; a number is refused with the error's usual type.
  EXPECT_THROW(controller->load_speech_commands(), TypeError);
}

// With the dysarthric language set, loading speech commands also writes the model's grammar from
// the phrases of the commands that were built. The grammar step reads words.txt and relabel, so
// both have to be in place first.
TEST_F(ModeFile, TheDysarthricModelGetsTheGrammarOfTheBuiltPhrases) {
  const auto graph = data / "ml_models" / "speech" / "dysarthric-english" / "graph";
  write_file(graph / "words.txt", "<eps> 0\n!SIL 1\nstop 2\ngo 3\n");
  write_file(data / "ml_models" / "speech" / "dysarthric-english" / "relabel", "");
  settings.store().set("speech/language", "dysarthric-english");
  const Json go = {{"action", {{"class", "keyboard"}, {"method", "press"}, {"args", {"g"}}}}};
  write_mode("a", R"({"poses": []})");
  // "stop" has no action, so it gives no command and no phrase in the grammar, although the word
  // is known. "go on" does give a command, but "on" is not in words.txt.
  write_mode("b", Json{{"speech", {{"stop", Json::object()}, {"go", go}, {"go on", go}}}}.dump());
  write_mode("c", Json{{"speech", {{"stop", Json::object()}}}}.dump());
  auto controller = this->controller();

  controller->load_speech_commands();  // no "speech": no grammar
  // Without a "speech" key no file is written, in contrast to mode c below, where the key is there
  // but yields no command.
  EXPECT_FALSE(std::filesystem::exists(graph / "Gr.fst"));

  controller->set_mode("b");
  ::testing::internal::CaptureStdout();
  controller->load_speech_commands();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The phrase \"go on\" contains words the dysarthric speech model can't recognise. Skipping...\n");
  const auto with_go = read_file(graph / "Gr.fst");

  controller->set_mode("c");  // every entry skipped: the grammar of silence alone
  controller->load_speech_commands();
  const auto silence_only = read_file(graph / "Gr.fst");
  // The path for "go" is gone, which makes the file smaller; a file left over from mode b would
  // have the same size.
  EXPECT_LT(silence_only.size(), with_go.size());
}

// The sub-modes come from the files of a folder and from plug-ins, and "enabled_submodes" switches
// on those it names. A load builds new objects, so no switch carries over from the mode before,
// apart from the speech-commands one, which is not a built object.
TEST_F(ModeFile, SubmodesAreBuiltAnewAndTheListedOnesSwitchedOn) {
  const auto folder = data / "speech_submodes" / "json";
  write_file(folder / "fixes.json", R"({"single_words": {"won": "one"}, "multiple_words": null})");
  // The name ends at the first dot, so this file becomes x and not x.y.
  write_file(folder / "x.y.json", R"({"multiple_words": {"full stop": "."}})");
  // Ends in "json" without a dot before it and is still taken, under its full name.
  write_file(folder / "plainjson", "{}");
  write_file(folder / "notes.txt", "not a sub-mode");
  write_file(folder / "speakers.json", R"({"alice": [0.1]})");
  // A folder is passed over even when its name has the right ending.
  std::filesystem::create_directories(folder / "dir.json");
  // "nope" matches no sub-mode and 3 is not a text; neither stops the load. "speech_commands" is a
  // switch of the controller rather than a file or a plug-in.
  write_mode("a", R"({"enabled_submodes": ["fixes", "digits", "speech_commands", "nope", 3]})");
  write_mode("b", R"({})");
  auto controller = this->controller();

  controller->load_speech_submodes();
  std::map<std::string, JsonSubmodePtr> files;  // the listing's order is the file system's
  for (const auto& [name, submode] : palu->json_submodes()) files[name] = submode;
  std::vector<std::string> names;
  for (const auto& [name, submode] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"fixes", "plainjson", "speakers", "x"}));
  EXPECT_EQ(files["fixes"]->single_words, parse_json(R"({"won": "one"})"));
  // A null in the file reads as an empty object.
  EXPECT_EQ(files["fixes"]->multiple_words, Json::object());
  EXPECT_EQ(files["x"]->multiple_words, parse_json(R"({"full stop": "."})"));
  EXPECT_TRUE(files["fixes"]->enabled);
  EXPECT_FALSE(files["x"]->enabled);
  auto plugins = palu->plugin_submodes();
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<UnitSubmode>(palu->plugin_submode("digits"))->cls, "DigitsSubmode");
  EXPECT_EQ(std::dynamic_pointer_cast<UnitSubmode>(palu->plugin_submode("twice"))->cls,
            "SecondKind");  // the last class stays
  EXPECT_TRUE(palu->plugin_submode("digits")->enabled);
  EXPECT_FALSE(palu->plugin_submode("twice")->enabled);
  // The load rebuilds what transcription applies and the sub-modes line.
  EXPECT_EQ(palu->tables()->single_word_corrections.at("won"), "one");
  EXPECT_EQ(palu->tables()->enabled_plugins, std::vector<PluginSubmodePtr>{palu->plugin_submode("digits")});
  // The line does not follow the mode's list, which starts with "fixes": the speech-commands
  // switch comes first, then the file, then the plug-in.
  EXPECT_EQ(palu->submodes_enabled_text->text(), "Submodes: speech_commands, fixes, digits");
  EXPECT_TRUE(palu->speech_command_submode_enabled());

  // A mode that lists nothing: new objects, all off; the speech-commands switch stays.
  controller->set_mode("b");
  controller->load_speech_submodes();
  // The map still owns the old object, so its address cannot be reused, and a different pointer
  // proves a rebuild rather than a reset.
  EXPECT_NE(palu->json_submode("fixes"), files["fixes"]);
  EXPECT_FALSE(palu->json_submode("fixes")->enabled);
  EXPECT_FALSE(palu->plugin_submode("digits")->enabled);
  EXPECT_TRUE(palu->speech_command_submode_enabled());

  write_file(folder / "speakers.json", "[]");
  // Fetched again because the load for mode b replaced the object. It must be the same one after
  // the failure, so the new set can be put in place only once all files have been read.
  const JsonSubmodePtr fixes = palu->json_submode("fixes");
  EXPECT_THROW(controller->load_speech_submodes(), TypeError);
  EXPECT_EQ(palu->json_submode("fixes"), fixes) << "a failed load changes no sub-mode";
  // Without its folder the load fails; a missing folder does not count as an empty one.
  std::filesystem::remove_all(folder);
  EXPECT_THROW(controller->load_speech_submodes(), FileNotFoundError);
}

TEST_F(ModeFile, AnAbstractSubmodeClassFailsTheLoad) {
  write_mode("a", "{}");
  auto o = options();
  // Replaces the plug-in table with a single unit whose one class has a null factory, so there is
  // nothing to build. A pose unit with abstract classes alone is passed over, but a sub-mode class
  // that cannot be made stops the load.
  o.sources.speech_submode_plugins = std::make_shared<SubmodeUnitTable>(
      "data.speech_submodes.plugins",
      std::vector<Unit<PluginSubmodePtr>>{{"half", {{"HalfDone", {"HalfDone", "PluginSubmode"}, nullptr}}}});
  ModeController controller(o);
  EXPECT_THROW(controller.load_speech_submodes(), TypeError);
}

TEST_F(ModeFile, ModeFileOperationsByName) {
  write_mode("a", "{}");
  write_mode("b", R"({"config": {"hand": "left"}})");
  auto controller = this->controller();
  // The four names must bind to equal operations, so a mode file may use whichever it likes.
  for (const char* alias : {"swap_modes", "change_mode", "change_modes"})
    EXPECT_EQ(controller->bind(alias), controller->bind("swap_mode")) << alias;
  EXPECT_FALSE(controller->bind("swap_mode").once_per_activation());
  controller->bind("set_mode")(Json{"b"});
  // The value comes from b's own settings, which shows that the bound call really read the file.
  EXPECT_EQ(controller->hand(), "left");
  // Too few arguments here and too many in the next call; the count is checked before a mode is
  // read or looked for.
  EXPECT_THROW(controller->bind("swap_mode")(Json::array()), TypeError);
  EXPECT_THROW(controller->bind("swap_mode")(Json{"a", true, 3}), TypeError);
}

}  // namespace
}  // namespace corvane
