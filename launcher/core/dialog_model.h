#pragma once
// What the main dialog shows and does, without a toolkit: the state of every
// control, the rules that enable and disable them, collecting the settings
// from the controls, the change test and the launch. The Qt dialog mirrors
// these states onto its widgets and reports the user's input here.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "launcher/core/action_table.h"
#include "launcher/core/camera_list.h"
#include "launcher/core/settings_store.h"

namespace brelia {

struct ControlState {
  bool enabled = true;
  // Radios and check boxes.
  bool checked = false;
  // Sliders: the position (1 to 10).
  int position = 1;
  // Value labels: the text.
  std::string text;
  // Drop-down lists: the items and the selected position (-1 for none).
  std::vector<std::string> items;
  int selected = -1;
  // The files did not give this control's setting: it shows nothing (no
  // check, no selection, "?" for a value) and is never enabled, so the
  // setting keeps what the files hold.
  bool unknown = false;
};

class DialogModel {
 public:
  // The dialog as it opens on `loaded` settings with `cameras` in the camera
  // list; the controls of the `unread` settings show no value.
  DialogModel(const LauncherSettings& loaded, std::vector<CameraItem> cameras, std::vector<SettingField> unread = {});

  // The state of control `id` of the main dialog template.
  const ControlState& state(int id) const;

  // The user's input, as the controls report it. Input to a disabled control
  // is ignored, as the control would not deliver it.
  void click(int id);                     // a radio or a check box
  void move_slider(int id, int position);  // a slider, while it is dragged
  void select(int id, int position);       // a drop-down list

  // The settings the controls show now. With no camera selected, the loaded
  // camera is kept.
  LauncherSettings CollectSettings() const;
  bool changed() const { return !(CollectSettings() == loaded_); }
  const LauncherSettings& loaded() const { return loaded_; }

  // The device number of each camera list item.
  const std::vector<CameraItem>& cameras() const { return cameras_; }

 private:
  ControlState& at(int id) { return states_[id]; }
  void enable(int id, bool on);
  void MarkUnknown(const std::vector<SettingField>& unread);
  void check_radio(int id);
  void EnableMouseGroup(bool on);
  void EnableKeyboardGroup(bool on);
  void EnableGestureGroup(bool on);
  void SyncMouseMode(int mouseMode);
  void EnableSmoothing(bool on);
  void OnControlMouse();
  void OnControlKeyboard();
  void OnDirect();
  void OnJoystick();
  void SetupSlider(int slider, int label, int value);

  LauncherSettings working_;
  LauncherSettings loaded_;
  std::vector<SettingField> unread_;
  std::vector<CameraItem> cameras_;
  std::map<int, ActionList> actionLists_;
  std::map<int, ControlState> states_;
};

// The ten action lists with the settings they show, and whether they offer key rows only.
struct ActionListBinding {
  int id;
  std::int32_t LauncherSettings::*field;
  bool keysOnly;
};
const std::vector<ActionListBinding>& ActionListBindings();

// The message boxes of a launch.
class LaunchPrompts {
 public:
  virtual ~LaunchPrompts() = default;
  virtual void information(const std::string& title, const std::string& text) = 0;
  virtual void error(const std::string& title, const std::string& text) = 0;
  // A failed save: true to start the engine anyway, false to go back to the dialog.
  virtual bool launch_anyway(const std::string& title, const std::string& text) = 0;
};

struct LaunchServices {
  std::function<bool(const LauncherSettings& working, const LauncherSettings& asLoaded, SaveError& error)> save;
  // Starts the engine: 0 or the error number.
  std::function<int()> start;
  // Once the dialog has closed: waits a short while for the engine that was
  // started to fail, and gives the message for a box when it did (empty
  // otherwise). May be left empty.
  std::function<std::string()> watch;
};

enum class LaunchOutcome { Close, Stay };

// "Launch": saves the settings when they changed, starts the engine and
// closes, or stays open when a save failed and the user goes back.
LaunchOutcome Launch(const DialogModel& model, const LaunchServices& services, LaunchPrompts& prompts);

}  // namespace brelia
