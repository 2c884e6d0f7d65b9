// The launcher's dialog under QTest, offscreen, on copies of the shipped files,
// with a stand-in for starting the engine and a fixed camera list: which
// controls are enabled, and what "Launch" and "Cancel" write, show and start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <functional>

#include "launcher/core/dialog_template.h"
#include "launcher/core/settings_store.h"
#include "launcher/ui/main_dialog.h"
#include "support/launcher_install.h"

namespace brelia {
namespace {

using corvane::testing::LauncherInstall;
using corvane::testing::read_file;
using corvane::testing::write_file;

// One box the dialog asked for. The kind is the name of the LaunchPrompts method that was called,
// so a test can tell an error box from a question with the same title.
struct Prompt {
  std::string kind, title, text;
};

// Answers at once instead of opening a box, so a test never waits for a user. The boxes are kept
// in the order they were asked for, and tests rely on that order when they index into the list.
class RecordingPrompts : public LaunchPrompts {
 public:
  std::vector<Prompt> shown;
  // The preset reply to the question after a failed save; false goes back to the settings.
  bool answer_launch_anyway = false;
  void information(const std::string& title, const std::string& text) override { shown.push_back({"information", title, text}); }
  void error(const std::string& title, const std::string& text) override { shown.push_back({"error", title, text}); }
  bool launch_anyway(const std::string& title, const std::string& text) override {
    shown.push_back({"launch_anyway", title, text});
    return answer_launch_anyway;
  }
};

// Each test gets a fresh install folder and counters at zero. The dialog is declared last so that
// it is destroyed first: it holds a pointer to the prompts, and its services reach back into this
// fixture.
struct Dialog : ::testing::Test {
  LauncherInstall install;
  RecordingPrompts prompts;
  // The first two count calls to the services. The third is what the start service returns: 0 for
  // a start that worked, otherwise an error number.
  int saves = 0, starts = 0, start_error = 0;
  // What the watch of the started engine reports, and whether the dialog was still up then.
  std::string engine_failure;
  // Gets one entry per watch, so its length also tells how often the engine was watched.
  std::vector<bool> watched_while_visible;
  // The second camera has device number 2 but list index 1, so a mix-up of index and device number
  // shows up in the tests.
  std::vector<CameraItem> cameras = {{"Integrated Camera", 0}, {"USB Camera", 2}};
  std::unique_ptr<CBreliaRefactorDlg> dialog;

  // No widget may exist before the QApplication. The dialog pointer is still empty here and is
  // filled only by open().
  Dialog() { corvane::testing::ensure_qt_application(); }

  // Rewrites the install's mode file through a parsed copy. Call it before open(), so that the
  // dialog loads the edited file.
  void edit_mode(const std::function<void(Json&)>& change) {
    Json doc = Json::parse(read_file(install.files().mode));
    change(doc);
    write_file(install.files().mode, doc.dump(2));
  }
  // Sets one key of the nose tracking pose. The mode file must contain that pose, because the
  // search result is dereferenced directly.
  void set_nose(const char* key, Json value) {
    edit_mode([&](Json& m) { (*FindPoseByFile(m["poses"], NOSE_TRACKING_FILE))[key] = value; });
  }
  // Builds and shows a dialog on the files as they are now. A second call replaces the dialog,
  // which ends the life of the reference returned earlier, but it resets neither the counters nor
  // the recorded boxes; a test that opens twice clears what it needs to.
  CBreliaRefactorDlg& open() {
    LaunchServices services{
        [this](const LauncherSettings& w, const LauncherSettings& l, SaveError& e) {
          // Counted before the save is tried, so a save that fails counts too.
          ++saves;
          return w.SaveSettings(l, install.files(), e);
        },
        [this] {
          ++starts;
          return start_error;
        },
        [this] {
          // Goes through the fixture's pointer, which open() has filled by the time a click on
          // Launch can lead here.
          watched_while_visible.push_back(dialog->isVisible());
          return engine_failure;
        },
    };
    dialog = std::make_unique<CBreliaRefactorDlg>(install.paths(), cameras, std::move(services), &prompts);
    dialog->show();
    return *dialog;
  }
  // Finds a control by its template id. The helpers below cast the result without a check, so the
  // id passed to them must belong to a control of the matching kind.
  QWidget* w(int id) const { return dialog->control(id); }
  bool enabled(int id) const { return w(id)->isEnabled(); }
  bool checked(int id) const { return static_cast<QAbstractButton*>(w(id))->isChecked(); }
  // Sends a real mouse click, which a disabled control ignores as it would for a user. Setters
  // such as setCurrentIndex() differ: Qt applies them to disabled widgets as well.
  void click(int id) { QTest::mouseClick(w(id), Qt::LeftButton, {}, w(id)->rect().center()); }
  QComboBox* combo(int id) const { return static_cast<QComboBox*>(w(id)); }
  QString label(int id) const { return static_cast<QLabel*>(w(id))->text(); }
  int slider(int id) const { return static_cast<QSlider*>(w(id))->value(); }
};

// Enabled while the output is the mouse, in Direct and Joystick alike. A slider's caption and
// number are listed with it, as they must be greyed together.
constexpr int MOUSE[] = {IDC_MOUSE_DIRECT, IDC_MOUSE_JOYSTICK, IDC_SLIDER_CURSOR_SPEED, IDC_STATIC_CURSOR_SPEED,
                         IDC_VALUE_CURSOR_SPEED};
// Kept apart from the other mouse controls because these need Direct as well as mouse output.
constexpr int SMOOTHING[] = {IDC_SLIDER_CURSOR_SMOOTHING, IDC_STATIC_CURSOR_SMOOTHING, IDC_VALUE_CURSOR_SMOOTHING};
// Enabled while the output is the keyboard, whichever of Press and Hold is chosen.
constexpr int KEYBOARD[] = {IDC_KEYBOARD_PRESS,   IDC_KEYBOARD_HOLD,     IDC_COMBO_NOSE_UP,    IDC_COMBO_NOSE_LEFT,
                            IDC_COMBO_NOSE_RIGHT, IDC_COMBO_NOSE_DOWN,   IDC_COMBO_TILT_LEFT,  IDC_COMBO_TILT_RIGHT,
                            IDC_STATIC_NOSE_UP,   IDC_STATIC_NOSE_LEFT,  IDC_STATIC_NOSE_RIGHT, IDC_STATIC_NOSE_DOWN,
                            IDC_STATIC_TILT_LEFT, IDC_STATIC_TILT_RIGHT, IDC_ARROW_OVERLAY};
// These follow the facial gestures check box and not the chosen output.
constexpr int GESTURES[] = {IDC_COMBO_SMILE,  IDC_COMBO_OPEN_MOUTH,  IDC_COMBO_RAISED_EYEBROWS,  IDC_COMBO_POUT,
                            IDC_STATIC_SMILE, IDC_STATIC_OPEN_MOUTH, IDC_STATIC_RAISED_EYEBROWS, IDC_STATIC_POUT};
// Not affected by the output or the gestures box. This holds for settings that could be read: with
// a broken configuration, some of these are disabled too, as a later test shows.
constexpr int ALWAYS[] = {IDC_SLIDER_NOSE_BOX_SIZE, IDC_STATIC_NOSE_BOX_SIZE, IDC_VALUE_NOSE_BOX_SIZE, IDC_SPEECH,
                          IDC_FACIAL_GESTURES, IDC_FPS, IDC_FULLSCREEN_OVERLAY, IDC_COMBO_CAMERA, IDC_STATIC_CAMERA,
                          IDC_ABOUT, IDC_HELP_TEXT, IDOK, IDCANCEL, IDC_CONTROL_MOUSE, IDC_CONTROL_KEYBOARD};

// Walks one dialog through a chain of clicks and compares the whole enabled and checked state
// after each step. A row therefore depends on the rows before it: smoothing is on in the last one
// only because the row above clicked Direct. The fifth row clicks Press Keys, goes to the mouse
// and back, and expects Hold again.
TEST_F(Dialog, EnablesTheControlsOfTheChosenOutput) {
  struct Step {
    const char* what;
    std::vector<int> clicks;
    bool mouse_checked, direct_checked, hold_checked, mouse, smoothing, keyboard, gestures;
  } steps[] = {
      // The shipped mode: the mouse as a joystick.
      {"as opened", {}, true, false, true, true, false, false, true},
      {"Direct", {IDC_MOUSE_DIRECT}, true, true, true, true, true, false, true},
      {"Joystick", {IDC_MOUSE_JOYSTICK}, true, false, true, true, false, false, true},
      {"keyboard output", {IDC_CONTROL_KEYBOARD}, false, false, true, false, false, true, true},
      // Press/Hold go back to the loaded choice when the output is switched back and forth.
      {"Press Keys, mouse, keyboard", {IDC_KEYBOARD_PRESS, IDC_CONTROL_MOUSE, IDC_CONTROL_KEYBOARD}, false, false, true,
       false, false, true, true},
      {"mouse output again", {IDC_CONTROL_MOUSE}, true, false, true, true, false, false, true},
      {"Direct, then gestures off", {IDC_MOUSE_DIRECT, IDC_FACIAL_GESTURES}, true, true, true, true, true, false, false},
      {"a click on a disabled control does nothing", {IDC_COMBO_NOSE_UP, IDC_KEYBOARD_PRESS}, true, true, true, true,
       true, false, false},
  };
  // Opened once, outside the loop, so that the clicks add up from step to step.
  open();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    for (int id : step.clicks) click(id);
    EXPECT_EQ(checked(IDC_CONTROL_MOUSE), step.mouse_checked);
    // Both buttons of a pair are checked, here and below, to prove that exactly one is on,
    // including in the group that is disabled.
    EXPECT_EQ(checked(IDC_CONTROL_KEYBOARD), !step.mouse_checked);
    EXPECT_EQ(checked(IDC_MOUSE_DIRECT), step.direct_checked);
    EXPECT_EQ(checked(IDC_MOUSE_JOYSTICK), !step.direct_checked);
    EXPECT_EQ(checked(IDC_KEYBOARD_HOLD), step.hold_checked);
    EXPECT_EQ(checked(IDC_KEYBOARD_PRESS), !step.hold_checked);
    for (int id : MOUSE) EXPECT_EQ(enabled(id), step.mouse) << id;
    for (int id : SMOOTHING) EXPECT_EQ(enabled(id), step.smoothing) << id;
    for (int id : KEYBOARD) EXPECT_EQ(enabled(id), step.keyboard) << id;
    for (int id : GESTURES) EXPECT_EQ(enabled(id), step.gestures) << id;
    for (int id : ALWAYS) EXPECT_TRUE(enabled(id)) << id;
  }
  // The disabled gesture lists still keep their choices.
  EXPECT_EQ(dialog->model().CollectSettings().smileAction, 9);
}

// The mode file has a single key for the nose tracking mode, so a keyboard value settles the
// output and Press or Hold but names no mouse mode. The mouse group then shows Direct, although
// the shipped file says joystick.
TEST_F(Dialog, OpensInKeyboardOutputWithTheMouseControlsOff) {
  set_nose("nose_tracking_mode", "KEYBOARD_PRESS");
  open();
  EXPECT_TRUE(checked(IDC_CONTROL_KEYBOARD));
  EXPECT_TRUE(checked(IDC_KEYBOARD_PRESS));
  EXPECT_TRUE(checked(IDC_MOUSE_DIRECT));  // shows the mouse mode, disabled
  for (int id : MOUSE) EXPECT_FALSE(enabled(id)) << id;
  for (int id : SMOOTHING) EXPECT_FALSE(enabled(id)) << id;
  for (int id : KEYBOARD) EXPECT_TRUE(enabled(id)) << id;
  EXPECT_EQ(combo(IDC_COMBO_NOSE_UP)->currentText(), "Up Arrow Key");
}

// With no change the save service is not called at all, so there is no "Changes Saved" box either.
// The start reports 0 and the watch an empty text, which adds no box.
TEST_F(Dialog, LaunchWithNothingChangedWritesNothingAndStartsTheEngineOnce) {
  const std::string config = read_file(install.files().config), mode = read_file(install.files().mode);
  open();
  click(IDOK);
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(read_file(install.files().config), config);
  EXPECT_EQ(read_file(install.files().mode), mode);
}

// Direct mode is set first because the smoothing slider is disabled in Joystick, and a disabled
// slider takes no keys.
TEST_F(Dialog, ChangingOnlyTheSmoothingSavesItThenSaysSoThenStarts) {
  set_nose("nose_tracking_mode", "MOUSE_DIRECT");
  const std::string config = read_file(install.files().config);
  open();
  w(IDC_SLIDER_CURSOR_SMOOTHING)->setFocus();
  // Two presses move the slider down to 3, which is stored in tenths as 0.3.
  QTest::keyClick(w(IDC_SLIDER_CURSOR_SMOOTHING), Qt::Key_Left);
  QTest::keyClick(w(IDC_SLIDER_CURSOR_SMOOTHING), Qt::Key_Left);
  EXPECT_EQ(label(IDC_VALUE_CURSOR_SMOOTHING), "3");  // the label follows the slider
  click(IDOK);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].kind, "information");
  EXPECT_EQ(prompts.shown[0].title, "Changes Saved");
  EXPECT_EQ(prompts.shown[0].text, "Your changes have been saved.\n\nCorvane will restart to apply the new settings.");
  Json mode = Json::parse(read_file(install.files().mode));
  // Compares the written text, not the number, so a rounding leftover such as 0.30000000000000004
  // would fail.
  EXPECT_EQ((*FindPoseByFile(mode["poses"], NOSE_TRACKING_FILE))["smoothing"].dump(), "0.3");
  EXPECT_EQ(read_file(install.files().config), config);  // nothing of it changed
}

// The click on the FPS box matters: without a change Launch would skip the save, and nothing could
// fail. The file is spoiled only after opening, so that loading works and saving alone goes wrong.
TEST_F(Dialog, AFailedSaveOffersToGoBackOrToLaunchAnyway) {
  open();
  click(IDC_FPS);
  write_file(install.files().config, "{\"view\": ");  // spoiled after the dialog opened
  ::testing::internal::CaptureStderr();
  click(IDOK);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].kind, "launch_anyway");
  EXPECT_EQ(prompts.shown[0].title, "Save Error");
  // The question must name the file and say what is wrong with it, so that the user can find and
  // mend it.
  EXPECT_NE(prompts.shown[0].text.find(install.files().config.string()), std::string::npos) << prompts.shown[0].text;
  EXPECT_NE(prompts.shown[0].text.find("does not parse"), std::string::npos) << prompts.shown[0].text;
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(dialog->isVisible());  // back to the settings

  // The same dialog tries again. The file is still broken, so the question comes back, and this
  // time the answer lets the engine start without a save.
  prompts.answer_launch_anyway = true;
  click(IDOK);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // The save must leave a file it cannot parse exactly as it was, not replace it.
  EXPECT_EQ(read_file(install.files().config), "{\"view\": ");
}

// A start that fails, and an engine that stops right after its start: each
// is reported after the save, once the dialog has closed.
TEST_F(Dialog, AFailedStartOrAnEngineThatStopsAtOnceIsReportedAfterTheSave) {
  // One row per way to fail. ENOENT is 2, hence "Error code: 2" in the first; the second starts
  // well, and its text comes from the watch.
  struct Case {
    int start_error;
    std::string engine_failure, title, text;
    std::vector<bool> watched_while_visible;
  } cases[] = {
      {ENOENT, "", "Launch Error", "Unable to launch Corvane. Error code: 2", {}},
      {0, "Corvane stopped right after it started (exit code 1).", "Corvane Stopped",
       "Corvane stopped right after it started (exit code 1).", {false}},
  };
  const std::string config = read_file(install.files().config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Restores the shipped configuration, where speech is on. The first case saved it as off, so
    // without this the click in the second case would switch it on again and the last check would
    // fail.
    write_file(install.files().config, config);
    start_error = c.start_error;
    engine_failure = c.engine_failure;
    watched_while_visible.clear();
    prompts.shown.clear();
    open();
    click(IDC_SPEECH);
    click(IDOK);
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].title, "Changes Saved");
    EXPECT_EQ(prompts.shown[1].kind, "error");
    EXPECT_EQ(prompts.shown[1].title, c.title);
    EXPECT_EQ(prompts.shown[1].text, c.text);
    // A single false means the engine was watched once, after the dialog had been hidden.
    if (c.start_error == 0) {
      EXPECT_EQ(watched_while_visible, c.watched_while_visible);
    }
    // The dialog counts as accepted even when the engine could not be started, and the save made
    // before it stands.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Json::parse(read_file(install.files().config))["speech"]["enabled"], false);
  }

  // An engine that keeps running: no box.
  start_error = 0;
  engine_failure.clear();
  prompts.shown.clear();
  // Nothing is changed before Launch, so no save box can appear and a box here could come only
  // from the start or the watch.
  open();
  click(IDOK);
  EXPECT_TRUE(prompts.shown.empty());
}

// Makes changes of several kinds first, so that there is something to lose, then leaves by the
// button in one round and by the key in the other.
TEST_F(Dialog, CancelAndEscapeWriteNothingAndStartNothing) {
  const std::string config = read_file(install.files().config), mode = read_file(install.files().mode);
  for (bool escape : {false, true}) {
    open();
    click(IDC_SPEECH);
    click(IDC_CONTROL_KEYBOARD);
    combo(IDC_COMBO_NOSE_UP)->setCurrentIndex(1);
    // Escape is sent to the dialog itself, where QDialog turns it into a rejection.
    if (escape) {
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    } else {
      click(IDCANCEL);
    }
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
  }
  // Neither counter can be negative, so a sum of 0 means both are 0.
  EXPECT_EQ(saves + starts, 0);
  EXPECT_EQ(read_file(install.files().config), config);
  EXPECT_EQ(read_file(install.files().mode), mode);
}

// The slider counts in tenths: 5.0 in the file is 50, beyond the slider's end at 10. The label
// still shows the 50, while the slider stands at 10 and 1.0 is saved. Launch saves here without
// any user change, because the value brought into range differs from the stored one.
TEST_F(Dialog, ASliderValueOutsideItsRangeShowsTheNumberAndSavesTheNearestEnd) {
  set_nose("box_size", 5.0);
  open();
  EXPECT_EQ(slider(IDC_SLIDER_NOSE_BOX_SIZE), 10);
  EXPECT_EQ(label(IDC_VALUE_NOSE_BOX_SIZE), "50");
  click(IDOK);
  EXPECT_EQ(saves, 1);
  Json mode = Json::parse(read_file(install.files().mode));
  EXPECT_EQ((*FindPoseByFile(mode["poses"], NOSE_TRACKING_FILE))["box_size"].dump(), "1.0");
}

// Device 2 is the second camera, so index 1 is selected. Device 7 is not in the list, so nothing
// is selected, yet the settings must still carry 7; otherwise a plain Launch would overwrite the
// number of a camera that is merely unplugged.
TEST_F(Dialog, TheCameraListSelectsTheConfiguredDeviceAndKeepsItWhenNoneIsSelected) {
  for (int device : {2, 7}) {
    SCOPED_TRACE(device);
    Json config = Json::parse(read_file(install.files().config));
    config["camera"]["source"] = device;
    write_file(install.files().config, config.dump(2));
    open();
    EXPECT_EQ(combo(IDC_COMBO_CAMERA)->currentIndex(), device == 2 ? 1 : -1);
    EXPECT_EQ(dialog->model().CollectSettings().cameraIndex, device);
    EXPECT_FALSE(dialog->model().changed());
  }
  // Works on the dialog of the last round, device 7 with no selection. Index 0 is the integrated
  // camera, whose device number 0 is what gets saved.
  combo(IDC_COMBO_CAMERA)->setCurrentIndex(0);
  click(IDOK);
  EXPECT_EQ(Json::parse(read_file(install.files().config))["camera"]["source"], 0);
}

TEST_F(Dialog, ListsShowTheStoredActionsAndNoneForOnesTheyDoNotOffer) {
  // Stores a key that the list does not offer. In the braces, pairs that begin with a string
  // become a JSON object and the single item becomes an array, so "args" holds one key.
  edit_mode([](Json& m) {
    (*FindPoseByFile(m["poses"], NOSE_TRACKING_FILE))["gaming_keys"]["left"]["action"] = {
        {"class", "keyboard"}, {"method", "press"}, {"args", {"media_volume_up"}}};
  });
  open();
  // The gesture lists are longer than the nose direction lists, so one action may be offered in
  // the first and missing from the second.
  EXPECT_EQ(combo(IDC_COMBO_SMILE)->count(), 33);
  EXPECT_EQ(combo(IDC_COMBO_NOSE_UP)->count(), 21);
  EXPECT_EQ(combo(IDC_COMBO_SMILE)->currentText(), "Left Click");
  EXPECT_EQ(combo(IDC_COMBO_RAISED_EYEBROWS)->currentText(), "Reset Nose Box");
  EXPECT_EQ(combo(IDC_COMBO_NOSE_LEFT)->currentText(), "None");
  EXPECT_EQ(combo(IDC_COMBO_TILT_LEFT)->currentText(), "None");
}

// The file parses, but "view" is a string where an object belongs. Only the settings inside "view"
// lose their values; the other sections are read as usual.
TEST_F(Dialog, SettingsThatCannotBeReadAreReportedOnceTheDialogIsUpAndShowNoValue) {
  Json config = Json::parse(read_file(install.files().config));
  config["view"] = "big";
  write_file(install.files().config, config.dump(2));
  open();
  // Runs the event loop for a moment, so that the box that follows the showing of the dialog is
  // recorded before the checks.
  QTest::qWait(50);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].title, "Settings Not Read");
  EXPECT_NE(prompts.shown[0].text.find("\"view\" must be an object"), std::string::npos) << prompts.shown[0].text;
  for (int id : {IDC_FPS, IDC_FULLSCREEN_OVERLAY}) {
    // The third state of the check box stands for "not known", which a user can tell from "off".
    EXPECT_EQ(static_cast<QCheckBox*>(w(id))->checkState(), Qt::PartiallyChecked) << id;
    EXPECT_FALSE(enabled(id)) << id;
  }
  EXPECT_TRUE(enabled(IDC_SPEECH));  // "speech" reads well
}

// A configuration that does not parse: the dialog still shows the mode file's
// own values, leaves the configuration's blank, and Launch writes only what
// the user changed.
TEST_F(Dialog, ABrokenConfigurationLeavesTheModeFileShownAndUnwritten) {
  // The comma after true makes this invalid JSON. The camera part before it looks complete, but
  // the file counts as a whole, so the camera list stays blank too.
  const std::string broken = "{\"camera\": {\"source\": 0},\n  \"view\": {\"show_fps\": true,}\n}\n";
  write_file(install.files().config, broken);
  const std::string mode = read_file(install.files().mode);
  open();
  QTest::qWait(50);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_NE(prompts.shown[0].text.find(install.files().config.string() + ": the file does not parse"), std::string::npos)
      << prompts.shown[0].text;

  // The shipped mode: joystick, gestures on with their actions, arrow keys.
  EXPECT_TRUE(checked(IDC_CONTROL_MOUSE));
  EXPECT_TRUE(checked(IDC_MOUSE_JOYSTICK));
  EXPECT_FALSE(checked(IDC_MOUSE_DIRECT));
  EXPECT_TRUE(checked(IDC_FACIAL_GESTURES));
  EXPECT_EQ(combo(IDC_COMBO_SMILE)->currentText(), "Left Click");
  EXPECT_EQ(combo(IDC_COMBO_POUT)->currentText(), "Left Hold");
  EXPECT_EQ(combo(IDC_COMBO_NOSE_UP)->currentText(), "Up Arrow Key");
  // The slider shows tenths, so 5 stands for a box size of 0.5.
  EXPECT_EQ(slider(IDC_SLIDER_NOSE_BOX_SIZE), 5);
  // The configuration's settings: no value, and out of reach.
  for (int id : {IDC_SPEECH, IDC_FPS, IDC_FULLSCREEN_OVERLAY}) {
    EXPECT_EQ(static_cast<QCheckBox*>(w(id))->checkState(), Qt::PartiallyChecked) << id;
    EXPECT_FALSE(enabled(id)) << id;
  }
  EXPECT_EQ(combo(IDC_COMBO_CAMERA)->currentIndex(), -1);
  EXPECT_FALSE(enabled(IDC_COMBO_CAMERA));
  click(IDC_SPEECH);  // ignored

  // Launch with nothing changed: nothing written, the engine started.
  click(IDOK);
  // Also proves that the click on the disabled speech box changed nothing, since a change would
  // have led to a save.
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(read_file(install.files().config), broken);
  EXPECT_EQ(read_file(install.files().mode), mode);

  // A changed slider is saved into the mode file alone.
  prompts.shown.clear();
  open();
  QTest::qWait(50);
  // Slider position 3 is stored as 0.3, the one value that differs in the expected file.
  static_cast<QSlider*>(w(IDC_SLIDER_NOSE_BOX_SIZE))->setValue(3);
  click(IDOK);
  EXPECT_EQ(read_file(install.files().config), broken);
  Json saved = Json::parse(read_file(install.files().mode)), expected = Json::parse(mode);
  (*FindPoseByFile(expected["poses"], NOSE_TRACKING_FILE))["box_size"] = 0.3;
  // Compares parsed documents, so the layout of the saved file is free, but an extra, missing or
  // altered value would fail.
  EXPECT_EQ(saved, expected);
  // Takes the last box, because the one about the unreadable configuration is recorded before it.
  EXPECT_EQ(prompts.shown.back().title, "Changes Saved");
}

}  // namespace
}  // namespace brelia
