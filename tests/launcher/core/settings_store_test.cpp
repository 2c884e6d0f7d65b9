// The launcher's settings store on copies of the shipped configuration and
// nose-tracking mode: what a load reads, what a save writes, what it keeps,
// and files it refuses to touch.

#include <gtest/gtest.h>

#include <functional>

#include "launcher/core/action_table.h"
#include "launcher/core/settings_store.h"
#include "support/launcher_install.h"

namespace brelia {
namespace {

using corvane::testing::LauncherInstall;
using corvane::testing::read_file;
using corvane::testing::write_file;

// Parses strictly and throws on bad text, so a test that spoils a file must read it as text
// instead.
Json read_json(const std::filesystem::path& path) { return Json::parse(read_file(path)); }

// A table row: index + 1.
int row_of(const std::string& shown) {
  // Rows count from 1 because 0 in an action field means None. A name that is not in the table
  // gives -1, which is neither None nor a row.
  for (size_t i = 0; i < ActionTable().size(); ++i)
    if (ActionTable()[i].displayName == shown) return static_cast<int>(i) + 1;
  return -1;
}

// The pose must exist, since the result of the search is dereferenced unchecked. The reference
// points into the poses list of the given document, so look the pose up again after adding to that
// list.
Json& pose_named(Json& mode, const std::string& pose) { return *FindPoseByName(mode["poses"], pose); }
Json& pose_file(Json& mode, const std::string& file) { return *FindPoseByFile(mode["poses"], file); }

// The test framework builds a new fixture for each test, so edits to the files do not carry over
// from one test to the next. Within one test they do, which is why the table tests restore both
// files for each case. The install member must stay declared before files, which is initialized
// from it.
struct Store : ::testing::Test {
  LauncherInstall install;
  SettingsFiles files = install.files();

  Json config() const { return read_json(files.config); }
  Json mode() const { return read_json(files.mode); }
  // Reads the file, applies the change and writes the whole document back with indent 2. The
  // launcher's own layout uses indent 4, so the file on disk is not yet in that layout when a save
  // follows.
  void edit_config(const std::function<void(Json&)>& change) {
    Json doc = config();
    change(doc);
    write_file(files.config, doc.dump(2));
  }
  void edit_mode(const std::function<void(Json&)>& change) {
    Json doc = mode();
    change(doc);
    write_file(files.mode, doc.dump(2));
  }
  // For files that are expected to be good: a reported problem or an unread setting fails the
  // test. Tests with spoiled files call LoadSettings themselves.
  LauncherSettings load() {
    LauncherSettings s;
    // The record is new on each call, so a setting that the files do not supply shows the record's
    // own initial value and nothing from an earlier load.
    LoadReport report;
    EXPECT_TRUE(LoadSettings(s, files, &report));
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    EXPECT_TRUE(report.unread.empty());
    return s;
  }
  // Loads, changes the record and saves it.
  void save(const std::function<void(LauncherSettings&)>& change) {
    // SaveSettings needs both records: the settings to write are those where working differs from
    // loaded. A change that sets a field to the value it already has therefore writes nothing.
    LauncherSettings loaded = load(), working = loaded;
    change(working);
    SaveError error;
    // A failed ASSERT returns from this helper only, so the calling test goes on with its own
    // checks after it.
    ASSERT_TRUE(working.SaveSettings(loaded, files, error)) << error.file << ": " << error.reason;
  }
};

TEST_F(Store, LoadsTheShippedFiles) {
  LauncherSettings s = load();
  // Fields not set below, such as the two tilt actions, are compared at their initial values, so
  // the test also shows that the load left them there.
  LauncherSettings expected;
  expected.outputMode = ControlMouse;
  expected.mouseMode = MouseJoystick;
  // The record holds tenths as whole numbers: 5 here stands for 0.5 in the mode file.
  expected.noseBoxSize = expected.cursorSpeed = expected.cursorSmoothing = 5;
  expected.speechEnabled = true;
  expected.facialGestures = true;
  expected.smileAction = row_of("Left Click");
  expected.openMouthAction = row_of("Right Click");
  expected.raisedEyebrowsAction = row_of("Reset Nose Box");
  expected.poutAction = row_of("Left Hold");
  expected.noseUpAction = row_of("Up Arrow Key");
  expected.noseDownAction = row_of("Down Arrow Key");
  expected.noseLeftAction = row_of("Left Arrow Key");
  expected.noseRightAction = row_of("Right Arrow Key");
  expected.cameraIndex = 0;
  expected.showFps = true;
  expected.arrowOverlay = true;
  expected.fullscreenOverlay = false;
  EXPECT_EQ(s, expected);
}

// Each case edits fresh copies of both documents through its files function, and its check then
// looks at the loaded record. The load goes through the fixture, so a case also fails if the edit
// is reported as a problem.
TEST_F(Store, LoadReadsEachMemberAndTakesTheEnginesDefaultsForAbsentOnes) {
  struct Case {
    const char* name;
    std::function<void(Json& config, Json& mode)> files;
    std::function<void(const LauncherSettings&)> check;
  } cases[] = {
      {"tenths truncate in single precision",
       [](Json&, Json& m) {
         // 0.25 in tenths is 2.5 and gives 2, so the load cuts off and does not round. The
         // smoothing is the integer 1, not 1.0, and must be accepted as a number and give 10.
         Json& nose = pose_file(m, NOSE_TRACKING_FILE);
         nose["box_size"] = 0.3;
         nose["sensitivity"] = 0.25;
         nose["smoothing"] = 1;
       },
       [](const LauncherSettings& s) {
         EXPECT_EQ(s.noseBoxSize, 3);
         EXPECT_EQ(s.cursorSpeed, 2);
         EXPECT_EQ(s.cursorSmoothing, 10);
       }},
      {"absent nose members are the engine's defaults",
       [](Json&, Json& m) {
         // The default smoothing of 4 differs from the shipped 5, so the check can tell a default
         // from a value that was really read.
         Json& nose = pose_file(m, NOSE_TRACKING_FILE);
         for (const char* key : {"box_size", "sensitivity", "smoothing", "nose_tracking_mode", "show_arrows"})
           nose.erase(key);
       },
       [](const LauncherSettings& s) {
         EXPECT_EQ(s.noseBoxSize, 5);
         EXPECT_EQ(s.cursorSpeed, 5);
         EXPECT_EQ(s.cursorSmoothing, 4);
         EXPECT_EQ(s.outputMode, ControlMouse);
         EXPECT_EQ(s.mouseMode, MouseJoystick);
         EXPECT_TRUE(s.arrowOverlay);
       }},
      {"a mode name in any letter case, as the engine reads it",
       [](Json&, Json& m) { pose_file(m, NOSE_TRACKING_FILE)["nose_tracking_mode"] = "keyboard_press"; },
       [](const LauncherSettings& s) {
         // The shipped file says joystick, but this edit replaced that name, so MouseDirect below
         // is what a new record starts with.
         EXPECT_EQ(s.outputMode, ControlKeyboard);
         EXPECT_EQ(s.keyMode, PressKeys);
         EXPECT_EQ(s.mouseMode, MouseDirect);  // keyboard names leave the mouse mode alone
       }},
      {"only the exact view mode overlay is the overlay",
       [](Json& c, Json&) { c["view"]["mode"] = "Overlay"; },
       [](const LauncherSettings& s) { EXPECT_FALSE(s.fullscreenOverlay); }},
      {"overlay", [](Json& c, Json&) { c["view"]["mode"] = "overlay"; },
       [](const LauncherSettings& s) { EXPECT_TRUE(s.fullscreenOverlay); }},
      {"absent config members are the engine's defaults",
       [](Json& c, Json&) {
         c["view"].erase("show_fps");
         c["speech"].erase("enabled");
         c["camera"]["source"] = 3;
       },
       [](const LauncherSettings& s) {
         // The shipped configuration has this switch on, so false can only come from the default
         // for an absent member. The speech switch defaults the other way, to true.
         EXPECT_FALSE(s.showFps);
         EXPECT_TRUE(s.speechEnabled);
         EXPECT_EQ(s.cameraIndex, 3);
       }},
      {"gestures with table actions and no enabled member switch gestures on",
       [](Json&, Json& m) {
         // An absent enabled member counts as true: the gestures still have their table actions,
         // and that is enough to turn the switch on.
         for (Json& p : m["poses"]) p.erase("enabled");
       },
       [](const LauncherSettings& s) { EXPECT_TRUE(s.facialGestures); }},
      {"gestures with no table action leave gestures off, enabled or not",
       [](Json&, Json& m) {
         // The switch needs one gesture that is both enabled and bound to a table action. Here
         // smile has no action, open_mouth has one outside the table, and the last two have table
         // actions but are disabled.
         pose_named(m, "smile")["action"] = Json::object();
         pose_named(m, "open_mouth")["action"] = {{"class", "keyboard"}, {"method", "press"}, {"args", {"ctrl+c"}}};
         pose_named(m, "raise_eyebrows")["enabled"] = false;
         pose_named(m, "fish_face")["enabled"] = false;
       },
       [](const LauncherSettings& s) {
         EXPECT_FALSE(s.facialGestures);
         EXPECT_EQ(s.smileAction, 0);
         EXPECT_EQ(s.openMouthAction, 0);
         // The action is read even though its pose, fish_face, is disabled: enabled counts for the
         // switch, not for the action field.
         EXPECT_EQ(s.poutAction, row_of("Left Hold"));
       }},
      {"an empty direction action keeps the field, a table one is read",
       [](Json&, Json& m) {
         Json& nose = pose_file(m, NOSE_TRACKING_FILE);
         // One direction has an empty action and the next has no entry at all, and both must leave
         // the field at 0 without a reported problem.
         nose["gaming_keys"]["up"]["action"] = Json::object();
         nose["gaming_keys"].erase("down");
         // The head tilt pose holds the action directly under the side's name, while the nose pose
         // wraps it in gaming_keys, the direction and an action member.
         pose_file(m, HEAD_TILT_FILE)["left"] = {{"class", "keyboard"}, {"method", "press"}, {"args", {"a"}}};
       },
       [](const LauncherSettings& s) {
         EXPECT_EQ(s.noseUpAction, 0);
         EXPECT_EQ(s.noseDownAction, 0);
         EXPECT_EQ(s.tiltLeftAction, row_of("A"));
         EXPECT_EQ(s.tiltRightAction, 0);
       }},
  };
  // The shipped texts are taken once before the loop and parsed anew for each case, so no case
  // sees the edits of an earlier one.
  const std::string config_text = read_file(files.config), mode_text = read_file(files.mode);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json cfg = Json::parse(config_text), md = Json::parse(mode_text);
    c.files(cfg, md);
    write_file(files.config, cfg.dump(2));
    write_file(files.mode, md.dump(2));
    c.check(load());
  }
}

TEST_F(Store, SaveWritesTheChangedSettingsInTheEnginesShapes) {
  struct Case {
    const char* name;
    std::function<void(LauncherSettings&)> change;
    std::function<void(Json& config, Json& mode)> check;
    std::function<void(Json& mode)> before = nullptr;  // a change to the shipped mode file before the load
  } cases[] = {
      {"sliders in tenths",
       [](LauncherSettings& s) {
         s.noseBoxSize = 3;
         s.cursorSpeed = 1;
         s.cursorSmoothing = 7;
       },
       [](Json&, Json& m) {
         Json& nose = pose_file(m, NOSE_TRACKING_FILE);
         // Comparing the written text catches what a numeric check with tolerance would miss: 3
         // divided by ten in single precision and then widened would come out as
         // 0.30000001192092896.
         EXPECT_EQ(nose["box_size"].dump(), "0.3");
         EXPECT_EQ(nose["sensitivity"].dump(), "0.1");
         EXPECT_EQ(nose["smoothing"].dump(), "0.7");
       }},
      {"overlay on", [](LauncherSettings& s) { s.fullscreenOverlay = true; },
       [](Json& c, Json&) {
         // Turning the overlay on writes two members, the mode and a transparency to go with it,
         // though the record has only the one switch.
         EXPECT_EQ(c["view"]["mode"], "overlay");
         EXPECT_EQ(c["view"]["transparency"].dump(), "0.3");
       }},
      {"config switches",
       [](LauncherSettings& s) {
         s.speechEnabled = false;
         s.showFps = false;
         s.cameraIndex = 4;
       },
       [](Json& c, Json&) {
         EXPECT_EQ(c["speech"]["enabled"], false);
         EXPECT_EQ(c["view"]["show_fps"], false);
         // The text form is compared because the JSON library treats 4 and 4.0 as equal, and the
         // source must stay an integer.
         EXPECT_EQ(c["camera"]["source"].dump(), "4");
         EXPECT_EQ(c["mode"], "nose_tracking_facial");  // never the launcher's to change
       }},
      {"a gesture set to None empties its action and keeps enabled",
       [](LauncherSettings& s) { s.smileAction = 0; },
       [](Json&, Json& m) {
         EXPECT_EQ(pose_named(m, "smile")["action"], Json::object());
         EXPECT_EQ(pose_named(m, "smile")["enabled"], true);
       }},
      {"a gesture set to None keeps its own enabled false while the gestures switch is on",
       [](LauncherSettings& s) {
         ASSERT_TRUE(s.facialGestures);  // from the other three gestures
         // The switch is on, but a gesture without an action must not take enabled from it. The
         // edit at the end of this case sets enabled to false before the load, so a save that
         // copied the switch would turn it to true.
         s.smileAction = 0;
       },
       [](Json&, Json& m) {
         EXPECT_EQ(pose_named(m, "smile")["action"], Json::object());
         EXPECT_EQ(pose_named(m, "smile")["enabled"], false);
       },
       [](Json& m) { pose_named(m, "smile")["enabled"] = false; }},
      {"a gesture set to a row gets the row's action and enabled from the gestures switch",
       [](LauncherSettings& s) {
         // Turning the switch off reaches all four gestures, also the three whose action did not
         // change in this save.
         s.smileAction = row_of("Stop Tracking");
         s.facialGestures = false;
       },
       [](Json&, Json& m) {
         EXPECT_EQ(pose_named(m, "smile")["action"],
                   Json::parse(R"({"class": "flags", "method": "set", "args": ["nose_tracking", false]})"));
         for (const char* p : {"smile", "open_mouth", "raise_eyebrows", "fish_face"})
           EXPECT_EQ(pose_named(m, p)["enabled"], false) << p;
       }},
      {"keyboard output presses the key of a row",
       [](LauncherSettings& s) {
         s.outputMode = ControlKeyboard;
         s.keyMode = PressKeys;
         s.noseUpAction = row_of("W");
         // A mouse row can be bound to a direction too. In keyboard output it keeps its class and
         // its button, and only its method follows the key mode, here press.
         s.tiltRightAction = row_of("Right Click");
       },
       [](Json&, Json& m) {
         Json& nose = pose_file(m, NOSE_TRACKING_FILE);
         EXPECT_EQ(nose["nose_tracking_mode"], "KEYBOARD_PRESS");
         EXPECT_EQ(nose["gaming_keys"]["up"]["action"], Json::parse(R"({"class": "keyboard", "method": "press", "args": ["w"]})"));
         EXPECT_EQ(nose["gaming_keys"]["down"]["action"]["method"], "press");  // unchanged keys follow the mode
         EXPECT_EQ(pose_file(m, HEAD_TILT_FILE)["right"], Json::parse(R"({"class": "mouse", "method": "press", "args": ["right"]})"));
       }},
      {"mouse output keeps the row's method",
       [](LauncherSettings& s) {
         s.mouseMode = MouseDirect;
         // The same W row as in the keyboard case is written with hold here, because in mouse
         // output the method comes from the table and not from keyMode.
         s.noseUpAction = row_of("W");
         s.arrowOverlay = false;
       },
       [](Json&, Json& m) {
         Json& nose = pose_file(m, NOSE_TRACKING_FILE);
         EXPECT_EQ(nose["nose_tracking_mode"], "MOUSE_DIRECT");
         EXPECT_EQ(nose["gaming_keys"]["up"]["action"], Json::parse(R"({"class": "keyboard", "method": "hold", "args": ["w"]})"));
         // One field in the record is stored in two poses, so a change must reach both or they
         // would disagree.
         EXPECT_EQ(nose["show_arrows"], false);
         EXPECT_EQ(pose_file(m, HEAD_TILT_FILE)["show_arrows"], false);
       }},
  };
  const std::string config_text = read_file(files.config), mode_text = read_file(files.mode);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(files.config, config_text);
    write_file(files.mode, mode_text);
    // This edit has to come after the restore and before save, because save loads the files first
    // and compares against what it loaded. Most cases leave the function empty, and calling an
    // empty std::function would throw.
    if (c.before) edit_mode(c.before);
    save(c.change);
    Json cfg = config(), md = mode();
    c.check(cfg, md);
  }
  // Overlay off again: the window, opaque (an integer, as the engine writes it).
  save([](LauncherSettings& s) { s.fullscreenOverlay = true; });
  // The shipped setting is already off, so switching it off writes nothing unless an earlier save
  // has switched it on. The transparency is compared as text to tell 0 from 0.0.
  save([](LauncherSettings& s) { s.fullscreenOverlay = false; });
  EXPECT_EQ(config()["view"]["mode"], "window");
  EXPECT_EQ(config()["view"]["transparency"].dump(), "0");
}

TEST_F(Store, SaveKeepsEveryMemberItDoesNotWriteExactly) {
  Json long_vector = Json::array();
  for (int i = 0; i < 100; ++i) long_vector.push_back(i / 3.0);
  // Adds values that are easily damaged by a rewrite: small numbers, a hundred thirds with long
  // fractions, and a letter outside ASCII. It goes into the root of both files and into the nose
  // pose, which the save does change.
  auto extras = [&](Json& doc) {
    doc["extra"] = {{"small", 0.035}, {"tiny", 1e-07}, {"vector", long_vector}, {"text", "é"}};
  };
  edit_config([&](Json& c) {
    extras(c);
    c["view"]["transparency"] = 0.25;  // a window the user made see-through by hand
  });
  edit_mode([&](Json& m) {
    extras(m);
    extras(pose_file(m, NOSE_TRACKING_FILE));
    // A pose of a kind the record has no settings for must stay in the list with its members as
    // they are.
    m["poses"].push_back({{"file", "hand_pose.py"}, {"weight", 0.035}});
    pose_named(m, "open_mouth")["action"] = {{"class", "keyboard"}, {"method", "press"}, {"args", {"ctrl+c"}}};
    // The record can only show 0.35 as 3. If the save wrote every field back, the file would lose
    // the finer value and hold 0.3.
    pose_file(m, NOSE_TRACKING_FILE)["box_size"] = 0.35;
    pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"]["up"]["action"] = {
        {"class", "keyboard"}, {"method", "press"}, {"args", {"media_volume_up"}}};
  });
  // Taken after the edits and before the save, so the extra members are part of what must survive.
  const Json config_before = config(), mode_before = mode();
  save([](LauncherSettings& s) {
    s.cursorSmoothing = 9;
    s.showFps = false;
  });
  Json config_after = config(), mode_after = mode();
  // The two changes that were asked for are undone in the copies, and the whole documents are then
  // compared. Any other difference, wherever it is, fails the test, without listing the members
  // one by one.
  config_after["view"]["show_fps"] = true;
  EXPECT_EQ(config_after, config_before);
  pose_file(mode_after, NOSE_TRACKING_FILE)["smoothing"] = 0.5;
  // Also the finer box size, the action outside the table and the one a key list cannot show.
  EXPECT_EQ(mode_after, mode_before);
  EXPECT_EQ(read_file(files.config).back(), '}');  // no line end after the last bracket
}

// Three changed values: each file comes out as the launcher's layout of the
// file it read (indent 4, keys sorted, no line end after the last bracket)
// with only those values changed, the others exactly as they were.
TEST_F(Store, ASaveWritesTheLaunchersLayoutWithOnlyTheChangedValues) {
  // The expected documents are read before the save and get the same three changes by hand, in the
  // form the file uses: speed 8 becomes 0.8, and the row becomes its action object.
  Json config_expected = config(), mode_expected = mode();
  save([](LauncherSettings& s) {
    s.showFps = false;
    s.cursorSpeed = 8;
    s.smileAction = row_of("Left Double Click");
  });
  config_expected["view"]["show_fps"] = false;
  pose_file(mode_expected, NOSE_TRACKING_FILE)["sensitivity"] = 0.8;
  pose_named(mode_expected, "smile")["action"] = {{"class", "mouse"}, {"method", "double_click"}, {"args", {"left"}}};
  // Whole texts are compared here, so order, spacing and number format count, for instance 1
  // against 1.0, which a comparison of parsed documents would let through.
  EXPECT_EQ(read_file(files.config), config_expected.dump(4));
  EXPECT_EQ(read_file(files.mode), mode_expected.dump(4));
}

// Saves and reloads each key-capable row through the six direction fields under three output
// settings, 60 rounds in all. Each save starts from the files the round before left behind, so
// rows are also replaced by other rows and not only written over the shipped actions.
TEST_F(Store, EveryKeyRowRoundTripsInEveryOutputMode) {
  std::vector<int> key_rows;
  for (size_t i = 0; i < ActionTable().size(); ++i)
    if (ActionTable()[i].keyCapable) key_rows.push_back(static_cast<int>(i) + 1);
  ASSERT_EQ(key_rows.size(), 20u);
  // Pointers to members let the same loop set the six fields and compare them afterwards. A new
  // direction field must be added here to be covered.
  std::int32_t LauncherSettings::*fields[] = {&LauncherSettings::noseUpAction,  &LauncherSettings::noseDownAction,
                                              &LauncherSettings::noseLeftAction, &LauncherSettings::noseRightAction,
                                              &LauncherSettings::tiltLeftAction, &LauncherSettings::tiltRightAction};
  struct Output {
    std::int32_t output, key;
  } outputs[] = {{ControlMouse, HoldKeys}, {ControlKeyboard, PressKeys}, {ControlKeyboard, HoldKeys}};
  for (const auto& out : outputs) {
    for (size_t r = 0; r < key_rows.size(); ++r) {
      LauncherSettings expected;
      save([&](LauncherSettings& s) {
        s.outputMode = out.output;
        s.keyMode = out.key;
        // Each field gets a row shifted by its own index, so the six rows in a round differ and
        // swapped fields would show. With 20 rows, round 18 uses positions 18, 19, 0, 1, 2 and 3;
        // over all rounds each field meets each row.
        for (size_t f = 0; f < std::size(fields); ++f) s.*fields[f] = key_rows[(r + f) % key_rows.size()];
        // The copy is taken inside the change function because the working record exists only
        // within save.
        expected = s;
      });
      LauncherSettings back = load();
      SCOPED_TRACE(testing::Message() << "output " << out.output << " keys " << out.key << " row " << key_rows[r]);
      EXPECT_EQ(back.outputMode, expected.outputMode);
      // The file has one mode name for output and key mode together, and a mouse name says nothing
      // about hold or press. The key mode therefore cannot come back in mouse output and is not
      // compared.
      if (out.output == ControlKeyboard) {
        EXPECT_EQ(back.keyMode, expected.keyMode);
      }
      for (auto field : fields) EXPECT_EQ(back.*field, expected.*field);
    }
  }
}

// Each case breaks the shape of one member while the file stays valid JSON. The member text is the
// start of the expected message and serves both the load report and the save error.
TEST_F(Store, FilesOfTheWrongShapeAreReportedAndNeitherFileIsWritten) {
  struct Case {
    bool in_config;
    std::function<void(Json&)> change;
    const char* member;
  } cases[] = {
      {true, [](Json& c) { c["speech"] = 3; }, "\"speech\" must be an object"},
      {true, [](Json& c) { c["view"]["show_fps"] = "yes"; }, "\"view/show_fps\" must be true or false"},
      {true, [](Json& c) { c["camera"]["source"] = 1.5; }, "\"camera/source\" must be a whole number"},
      {true, [](Json& c) { c = Json::array({1}); }, "the file must hold a JSON object"},
      {false, [](Json& m) { m["poses"] = Json::object({{"a", 1}}); }, "\"poses\" must be a list"},
      {false, [](Json& m) { m["poses"].push_back(5); }, "\"poses[6]\" must be an object"},
      {false, [](Json& m) { pose_file(m, NOSE_TRACKING_FILE)["box_size"] = "big"; }, "\"poses[0]/box_size\" must be a number"},
      {false, [](Json& m) { pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"] = Json::array(); }, "\"poses[0]/gaming_keys\" must be an object"},
      {false, [](Json& m) { pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"]["up"]["action"] = "w"; },
       "\"poses[0]/gaming_keys/up/action\" must be an action object"},
      {false, [](Json& m) { pose_file(m, HEAD_TILT_FILE)["left"] = 1; }, "\"poses[1]/left\" must be an action object"},
      {false, [](Json& m) { pose_named(m, "smile")["enabled"] = 1; }, "\"poses[2]/enabled\" must be true or false"},
      {false, [](Json& m) { pose_file(m, NOSE_TRACKING_FILE)["nose_tracking_mode"] = 2; }, "\"poses[0]/nose_tracking_mode\" must be a text"},
      {false, [](Json& m) { pose_file(m, NOSE_TRACKING_FILE)["nose_tracking_mode"] = "MOUSE_FAST"; },
       "\"poses[0]/nose_tracking_mode\" must be MOUSE_JOYSTICK, MOUSE_DIRECT, KEYBOARD_HOLD or KEYBOARD_PRESS"},
  };
  const std::string config_text = read_file(files.config), mode_text = read_file(files.mode);
  // The numbers in the expected messages are positions in the shipped poses list, counted from 0.
  // The shipped list has six poses, so the one a case appends is reported as poses[6]. Changing
  // the number or order of shipped poses means changing these texts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    write_file(files.config, config_text);
    write_file(files.mode, mode_text);
    if (c.in_config) {
      edit_config(c.change);
    } else {
      edit_mode(c.change);
    }
    // The spoiled texts are the reference for the checks below: a refused save must leave the bad
    // file as the user has it and not repair or replace it.
    const std::string config_bad = read_file(files.config), mode_bad = read_file(files.mode);
    const std::string file = (c.in_config ? files.config : files.mode).string();

    LauncherSettings s;
    LoadReport report;
    // The load still returns true, because both files could be read and parsed. A wrong shape
    // shows only in the report, so a caller that looks at the return value alone would not notice
    // it.
    EXPECT_TRUE(LoadSettings(s, files, &report));
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].rfind(file + ": " + c.member, 0), 0u) << report.problems[0];

    LauncherSettings working = s;
    // One change belongs to the configuration and the next to the mode file, so the save has work
    // in both. A fault in either must stop it before the good file is written.
    working.speechEnabled = !working.speechEnabled;
    working.cursorSmoothing = 1;
    SaveError error;
    EXPECT_FALSE(working.SaveSettings(s, files, error));
    EXPECT_EQ(error.file, file);
    // Here the reason starts with the member itself, without the path that the load report puts in
    // front, because the error carries the path in its own field.
    EXPECT_EQ(error.reason.rfind(c.member, 0), 0u) << error.reason;
    EXPECT_EQ(read_file(files.config), config_bad);
    EXPECT_EQ(read_file(files.mode), mode_bad);
  }
}

TEST_F(Store, MissingConfigObjectsReadAsDefaultsAndAreMadeWhenSaved) {
  edit_config([](Json& c) {
    c.erase("speech");
    c.erase("view");
    // A null where an object belongs is treated like an absent one: it reads as the default
    // without a problem and is replaced by an object on save.
    c["camera"] = nullptr;
  });
  LauncherSettings s = load();
  EXPECT_TRUE(s.speechEnabled);
  EXPECT_FALSE(s.showFps);
  EXPECT_FALSE(s.fullscreenOverlay);
  EXPECT_EQ(s.cameraIndex, 0);
  // The three values all differ from the defaults just loaded; a value equal to its default would
  // not be written and its object would not be made.
  save([](LauncherSettings& w) {
    w.speechEnabled = false;
    w.showFps = true;
    w.cameraIndex = 1;
  });
  Json c = config();
  EXPECT_EQ(c["speech"], (Json{{"enabled", false}}));
  // The new object holds only the changed member. The view mode is still at its default and is not
  // written along with it.
  EXPECT_EQ(c["view"], (Json{{"show_fps", true}}));
  EXPECT_EQ(c["camera"], (Json{{"source", 1}}));
}

TEST_F(Store, AFileThatCannotBeReadKeepsItsSettingsUnreadAndIsNeverWritten) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    bool config_lost;  // else the mode file is
  } cases[] = {
      {"no mode file", [&] { std::filesystem::remove(files.mode); }, false},
      {"no configuration file", [&] { std::filesystem::remove(files.config); }, true},
      {"NaN in the configuration", [&] { write_file(files.config, "{\"view\": {\"transparency\": NaN}}"); }, true},
      {"two values in the mode file", [&] { write_file(files.mode, "{}\n{}"); }, false},
  };
  const std::string config_text = read_file(files.config), mode_text = read_file(files.mode);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(files.config, config_text);
    write_file(files.mode, mode_text);
    // Loaded while both files are good, to have the shipped values at hand for the file that stays
    // readable. It has to come before the spoiling.
    const LauncherSettings shipped = load();
    c.spoil();
    // Remembers which files exist, because a save must not create a missing one any more than it
    // may rewrite a bad one.
    const bool had_config = std::filesystem::exists(files.config), had_mode = std::filesystem::exists(files.mode);
    const std::string config_now = had_config ? read_file(files.config) : "", mode_now = had_mode ? read_file(files.mode) : "";

    LauncherSettings s;
    // These values differ from the shipped ones, 9 against 5 and false against true. The checks
    // below can then tell a setting the load kept from one it read.
    s.cursorSpeed = 9;
    s.showFps = false;
    const LauncherSettings before = s;
    LoadReport report;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadSettings(s, files, &report));
    std::string err = ::testing::internal::GetCapturedStderr();
    // A missing file gives the first message and one that cannot be parsed gives the second; the
    // cases contain both kinds.
    EXPECT_TRUE(err.rfind("Failed to open file: ", 0) == 0 || err.rfind("Error reading file: ", 0) == 0) << err;
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].rfind((c.config_lost ? files.config : files.mode).string() + ": ", 0), 0u);
    // The lost file's settings keep the record's values and are named unread;
    // the other file's are its own.
    EXPECT_EQ(report.unread_setting(&LauncherSettings::showFps), c.config_lost);
    EXPECT_EQ(report.unread_setting(&LauncherSettings::mouseMode), !c.config_lost);
    EXPECT_EQ(s.showFps, c.config_lost ? before.showFps : shipped.showFps);
    // Expectations run opposite to showFps, since the cursor speed lives in the mode file: it is
    // read when the configuration is lost and kept when the mode file is.
    EXPECT_EQ(s.cursorSpeed, c.config_lost ? shipped.cursorSpeed : before.cursorSpeed);
    EXPECT_EQ(s.mouseMode, c.config_lost ? shipped.mouseMode : before.mouseMode);
    EXPECT_EQ(s.smileAction, c.config_lost ? shipped.smileAction : before.smileAction);

    // A change to both files writes neither.
    LauncherSettings working = s;
    // This change belongs to the configuration and the next one to the mode file, so whichever
    // file is lost, the save needs it and must fail as a whole.
    working.showFps = !s.showFps;
    working.noseBoxSize = 2;
    SaveError error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(working.SaveSettings(s, files, error));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.file, (c.config_lost ? files.config : files.mode).string());
    EXPECT_FALSE(error.reason.empty());
    EXPECT_EQ(std::filesystem::exists(files.config), had_config);
    EXPECT_EQ(std::filesystem::exists(files.mode), had_mode);
    if (had_config) {
      EXPECT_EQ(read_file(files.config), config_now);
    }
    if (had_mode) {
      EXPECT_EQ(read_file(files.mode), mode_now);
    }

    // A change to the readable file alone is saved there; the lost one stays as it is.
    working = s;
    // Picks a setting from the file that can still be read, so the save has nothing to write in
    // the lost one.
    if (c.config_lost) {
      working.noseBoxSize = 2;
    } else {
      working.showFps = !s.showFps;
    }
    // A lost file blocks only the saves that have a change for it; otherwise one bad file would
    // make all settings impossible to save.
    ASSERT_TRUE(working.SaveSettings(s, files, error)) << error.file << ": " << error.reason;
    EXPECT_EQ(std::filesystem::exists(files.config), had_config);
    EXPECT_EQ(std::filesystem::exists(files.mode), had_mode);
    if (c.config_lost) {
      if (had_config) {
        EXPECT_EQ(read_file(files.config), config_now);
      }
      Json m = mode();
      EXPECT_EQ(pose_file(m, NOSE_TRACKING_FILE)["box_size"].dump(), "0.2");
    } else {
      if (had_mode) {
        EXPECT_EQ(read_file(files.mode), mode_now);
      }
      EXPECT_EQ(config()["view"]["show_fps"], working.showFps);
    }
  }
}

TEST_F(Store, AnActionTheListsCannotShowIsKeptUntilTheUserPicksAnother) {
  const Json volume = {{"class", "keyboard"}, {"method", "press"}, {"args", {"media_volume_up"}}};
  edit_mode([&](Json& m) { pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"]["up"]["action"] = volume; });
  LauncherSettings s = load();
  EXPECT_EQ(s.noseUpAction, 0);  // not a key row: the list shows None
  // The field is 0 in both records, so the action counts as unchanged and stays, even though this
  // change of output mode makes the save rewrite the actions of the directions that do show a row.
  save([](LauncherSettings& w) { w.outputMode = ControlKeyboard; });
  Json m = mode();
  EXPECT_EQ(pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"]["up"]["action"], volume);
  save([](LauncherSettings& w) { w.noseUpAction = row_of("S"); });
  m = mode();
  EXPECT_EQ(pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"]["up"]["action"]["args"], Json::array({"s"}));
  // The same 0 now empties the action, because the loaded field holds the row for S and 0 is a
  // real change. What counts is the difference from the loaded record, not the value itself.
  save([](LauncherSettings& w) { w.noseUpAction = 0; });
  m = mode();
  EXPECT_EQ(pose_file(m, NOSE_TRACKING_FILE)["gaming_keys"]["up"]["action"], Json::object());
}

}  // namespace
}  // namespace brelia
