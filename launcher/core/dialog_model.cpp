/*
 * Models the settings dialog as plain control states looked up by id, with no window involved. The
 * constructor fills the states from the loaded settings and the camera list; click, move_slider
 * and select then change them, ignoring disabled controls. CollectSettings turns the states back
 * into settings, and Launch saves those if they differ from the loaded ones before starting the
 * engine. The binding tables tie control ids to settings fields and serve both directions, so
 * showing and collecting stay in step. Settings that could not be read are marked unknown, which
 * overrides every later attempt to enable their controls.
 */
#include "launcher/core/dialog_model.h"

#include <algorithm>

#include "launcher/core/dialog_template.h"

namespace brelia {

namespace {

constexpr int MOUSE_GROUP[] = {IDC_MOUSE_DIRECT, IDC_MOUSE_JOYSTICK, IDC_SLIDER_CURSOR_SPEED, IDC_STATIC_CURSOR_SPEED,
                               IDC_VALUE_CURSOR_SPEED};
// Kept apart from MOUSE_GROUP because smoothing needs more than mouse control: it is enabled only
// while the direct mouse mode is chosen as well.
constexpr int SMOOTHING[] = {IDC_SLIDER_CURSOR_SMOOTHING, IDC_STATIC_CURSOR_SMOOTHING, IDC_VALUE_CURSOR_SMOOTHING};
// The arrow overlay box is in this group and in CHECK_BOXES: it is greyed out under mouse control,
// yet its tick is kept and still collected.
constexpr int KEYBOARD_GROUP[] = {IDC_KEYBOARD_PRESS,   IDC_KEYBOARD_HOLD,    IDC_COMBO_NOSE_UP,   IDC_COMBO_NOSE_LEFT,
                                  IDC_COMBO_NOSE_RIGHT, IDC_COMBO_NOSE_DOWN,  IDC_COMBO_TILT_LEFT, IDC_COMBO_TILT_RIGHT,
                                  IDC_STATIC_NOSE_UP,   IDC_STATIC_NOSE_LEFT, IDC_STATIC_NOSE_RIGHT, IDC_STATIC_NOSE_DOWN,
                                  IDC_STATIC_TILT_LEFT, IDC_STATIC_TILT_RIGHT, IDC_ARROW_OVERLAY};
constexpr int GESTURE_GROUP[] = {IDC_COMBO_SMILE,  IDC_COMBO_OPEN_MOUTH,  IDC_COMBO_RAISED_EYEBROWS,  IDC_COMBO_POUT,
                                 IDC_STATIC_SMILE, IDC_STATIC_OPEN_MOUTH, IDC_STATIC_RAISED_EYEBROWS, IDC_STATIC_POUT};
constexpr int CHECK_BOXES[] = {IDC_SPEECH, IDC_FACIAL_GESTURES, IDC_FPS, IDC_ARROW_OVERLAY, IDC_FULLSCREEN_OVERLAY};

// Each radio and the other radio of its pair.
int partner(int radio) {
  switch (radio) {
    case IDC_CONTROL_MOUSE: return IDC_CONTROL_KEYBOARD;
    case IDC_CONTROL_KEYBOARD: return IDC_CONTROL_MOUSE;
    case IDC_MOUSE_DIRECT: return IDC_MOUSE_JOYSTICK;
    case IDC_MOUSE_JOYSTICK: return IDC_MOUSE_DIRECT;
    case IDC_KEYBOARD_PRESS: return IDC_KEYBOARD_HOLD;
    case IDC_KEYBOARD_HOLD: return IDC_KEYBOARD_PRESS;
    default: return 0;
  }
}

// The member pointer lets one row serve for reading the field at set-up, for marking it unknown
// and for writing it back in CollectSettings.
struct SliderBinding {
  int slider, label;
  std::int32_t LauncherSettings::*field;
};
constexpr SliderBinding SLIDERS[] = {
    {IDC_SLIDER_NOSE_BOX_SIZE, IDC_VALUE_NOSE_BOX_SIZE, &LauncherSettings::noseBoxSize},
    {IDC_SLIDER_CURSOR_SPEED, IDC_VALUE_CURSOR_SPEED, &LauncherSettings::cursorSpeed},
    {IDC_SLIDER_CURSOR_SMOOTHING, IDC_VALUE_CURSOR_SMOOTHING, &LauncherSettings::cursorSmoothing},
};

struct CheckBinding {
  int id;
  bool LauncherSettings::*field;
};
constexpr CheckBinding CHECKS[] = {
    {IDC_SPEECH, &LauncherSettings::speechEnabled},
    {IDC_FACIAL_GESTURES, &LauncherSettings::facialGestures},
    {IDC_FPS, &LauncherSettings::showFps},
    {IDC_ARROW_OVERLAY, &LauncherSettings::arrowOverlay},
    {IDC_FULLSCREEN_OVERLAY, &LauncherSettings::fullscreenOverlay},
};

}  // namespace

const std::vector<ActionListBinding>& ActionListBindings() {
  static const std::vector<ActionListBinding> bindings = {
      {IDC_COMBO_SMILE, &LauncherSettings::smileAction, false},
      {IDC_COMBO_OPEN_MOUTH, &LauncherSettings::openMouthAction, false},
      {IDC_COMBO_RAISED_EYEBROWS, &LauncherSettings::raisedEyebrowsAction, false},
      {IDC_COMBO_POUT, &LauncherSettings::poutAction, false},
      {IDC_COMBO_NOSE_UP, &LauncherSettings::noseUpAction, true},
      {IDC_COMBO_NOSE_LEFT, &LauncherSettings::noseLeftAction, true},
      {IDC_COMBO_NOSE_RIGHT, &LauncherSettings::noseRightAction, true},
      {IDC_COMBO_NOSE_DOWN, &LauncherSettings::noseDownAction, true},
      {IDC_COMBO_TILT_LEFT, &LauncherSettings::tiltLeftAction, true},
      {IDC_COMBO_TILT_RIGHT, &LauncherSettings::tiltRightAction, true},
  };
  return bindings;
}

DialogModel::DialogModel(const LauncherSettings& loaded, std::vector<CameraItem> cameras,
                         std::vector<SettingField> unread)
    : working_(loaded), loaded_(loaded), unread_(std::move(unread)), cameras_(std::move(cameras)) {
  // The shared id IDC_STATIC cannot tell one control from another, so controls carrying it get no
  // state.
  for (const auto& control : MainDialogTemplate())
    if (control.id != IDC_STATIC) states_[control.id].text = control.text;

  // Comes first because EnableMouseGroup looks at the direct radio to decide on smoothing, and
  // that radio has to reflect the stored mode by then.
  SyncMouseMode(working_.mouseMode);
  if (working_.outputMode == ControlMouse) {
    EnableMouseGroup(true);
    EnableKeyboardGroup(false);
  } else {
    OnControlKeyboard();  // the mouse controls, smoothing included, are disabled
  }
  // Needed for the mouse branch above, which disables the keyboard group without choosing either
  // of its radios.
  check_radio(working_.keyMode != PressKeys ? IDC_KEYBOARD_HOLD : IDC_KEYBOARD_PRESS);
  for (const auto& check : CHECKS) at(check.id).checked = working_.*check.field;
  EnableGestureGroup(working_.facialGestures);
  for (const auto& s : SLIDERS) SetupSlider(s.slider, s.label, working_.*s.field);

  for (const auto& binding : ActionListBindings()) {
    ActionList& list = actionLists_[binding.id];
    FillActionCombo(list, binding.keysOnly);
    at(binding.id).items = list.items;
    // Stored choices are the row plus 1, so a stored 23 means row 22, the key "0", which sits at
    // position 11 of a keys-only list. A stored 0 becomes row -1 and selects "None".
    at(binding.id).selected = ActionIndexToComboPos(list, working_.*binding.field - 1);
  }

  ControlState& camera = at(IDC_COMBO_CAMERA);
  for (const auto& item : cameras_) camera.items.push_back(item.name);
  auto it = std::find_if(cameras_.begin(), cameras_.end(),
                         [&](const CameraItem& item) { return item.device == working_.cameraIndex; });
  // A stored camera that is not in the list leaves nothing selected, and CollectSettings then
  // keeps the loaded device number.
  camera.selected = it == cameras_.end() ? -1 : static_cast<int>(it - cameras_.begin());
  // Has to be last: the steps above set ticks, selections and enabled states, which this clears
  // for the settings that could not be read.
  MarkUnknown(unread_);
}

// Puts the controls of each unread setting into a blank, disabled state, so the dialog does not
// pass off a default as the user's stored choice. The flag stays set, and both enable and
// check_radio respect it from then on.
void DialogModel::MarkUnknown(const std::vector<SettingField>& unread) {
  // The controls that show each setting.
  struct Shows {
    SettingField field;
    std::vector<int> ids;
  };
  // Both radios of a pair are listed, since check_radio tests the flag only on the radio it is
  // asked to check.
  std::vector<Shows> shows = {
      {&LauncherSettings::outputMode, {IDC_CONTROL_MOUSE, IDC_CONTROL_KEYBOARD}},
      {&LauncherSettings::mouseMode, {IDC_MOUSE_DIRECT, IDC_MOUSE_JOYSTICK}},
      {&LauncherSettings::keyMode, {IDC_KEYBOARD_PRESS, IDC_KEYBOARD_HOLD}},
      {&LauncherSettings::cameraIndex, {IDC_COMBO_CAMERA}},
  };
  for (const auto& s : SLIDERS) shows.push_back({s.field, {s.slider, s.label}});
  for (const auto& c : CHECKS) shows.push_back({c.field, {c.id}});
  for (const auto& b : ActionListBindings()) shows.push_back({b.field, {b.id}});
  for (const auto& show : shows) {
    // Fields are compared as member pointers, so a match means the very same setting and not
    // merely an equal value.
    if (std::find(unread.begin(), unread.end(), show.field) == unread.end()) continue;
    for (int id : show.ids) {
      ControlState& s = at(id);
      s.unknown = true;
      s.enabled = false;
      s.checked = false;
      s.selected = -1;
    }
  }
  for (const auto& s : SLIDERS)
    if (at(s.slider).unknown) at(s.label).text = "?";
}

// Group switches go through here, so turning a whole group on cannot revive a control whose
// setting is unknown.
void DialogModel::enable(int id, bool on) { at(id).enabled = on && !at(id).unknown; }

// An id without a state yields a shared default one, which lets callers read any id without a
// check and without adding an entry to the map.
const ControlState& DialogModel::state(int id) const {
  static const ControlState none;
  auto it = states_.find(id);
  return it == states_.end() ? none : it->second;
}

// Keeps exactly one radio of a known pair checked. For an unknown pair it does nothing, leaving
// both unchecked.
void DialogModel::check_radio(int id) {
  if (at(id).unknown) return;
  at(id).checked = true;
  at(partner(id)).checked = false;
}

void DialogModel::EnableSmoothing(bool on) {
  for (int id : SMOOTHING) enable(id, on);
}

// Smoothing follows the direct radio as it is now, so a caller that changes the mouse mode must
// bring the radio or the smoothing up to date itself.
void DialogModel::EnableMouseGroup(bool on) {
  check_radio(on ? IDC_CONTROL_MOUSE : IDC_CONTROL_KEYBOARD);
  for (int id : MOUSE_GROUP) enable(id, on);
  EnableSmoothing(on && at(IDC_MOUSE_DIRECT).checked);
}

void DialogModel::EnableKeyboardGroup(bool on) {
  check_radio(on ? IDC_CONTROL_KEYBOARD : IDC_CONTROL_MOUSE);
  for (int id : KEYBOARD_GROUP) enable(id, on);
}

void DialogModel::EnableGestureGroup(bool on) {
  for (int id : GESTURE_GROUP) enable(id, on);
}

void DialogModel::SyncMouseMode(int mouseMode) {
  check_radio(mouseMode == MouseJoystick ? IDC_MOUSE_JOYSTICK : IDC_MOUSE_DIRECT);
  EnableSmoothing(mouseMode != MouseJoystick);
}

void DialogModel::OnControlMouse() {
  EnableMouseGroup(true);
  SyncMouseMode(working_.mouseMode);
  EnableKeyboardGroup(false);
}

// The mouse group is switched off last, and that also disables smoothing whatever the mouse mode
// is.
void DialogModel::OnControlKeyboard() {
  EnableKeyboardGroup(true);
  check_radio(working_.keyMode != PressKeys ? IDC_KEYBOARD_HOLD : IDC_KEYBOARD_PRESS);
  EnableMouseGroup(false);
}

void DialogModel::OnDirect() {
  // The mode is stored in working_ as well as in the radio, because OnControlMouse restores the
  // radios from working_. Without this, switching to keyboard control and back would undo the
  // choice.
  working_.mouseMode = MouseDirect;
  check_radio(IDC_MOUSE_DIRECT);
  EnableSmoothing(true);
}

void DialogModel::OnJoystick() {
  working_.mouseMode = MouseJoystick;
  check_radio(IDC_MOUSE_JOYSTICK);
  EnableSmoothing(false);
}

// The thumb is held within 1 to 10 while the label shows the value given: 14 puts the thumb at 10
// beside the text "14".
void DialogModel::SetupSlider(int slider, int label, int value) {
  at(slider).position = std::clamp(value, 1, 10);
  at(label).text = std::to_string(value);  // the stored number, even outside the slider's range
}

// Radios are checked and never toggled, so clicking a chosen one again leaves it chosen. Ids that
// are neither radios nor check boxes fall through both parts without effect.
void DialogModel::click(int id) {
  auto it = states_.find(id);
  if (it == states_.end() || !it->second.enabled) return;
  switch (id) {
    case IDC_CONTROL_MOUSE:
      check_radio(id);
      OnControlMouse();
      return;
    case IDC_CONTROL_KEYBOARD:
      check_radio(id);
      OnControlKeyboard();
      return;
    case IDC_MOUSE_DIRECT:
      OnDirect();
      return;
    case IDC_MOUSE_JOYSTICK:
      OnJoystick();
      return;
    case IDC_KEYBOARD_PRESS:
    case IDC_KEYBOARD_HOLD:
      check_radio(id);
      return;
    default:
      break;
  }
  if (std::find(std::begin(CHECK_BOXES), std::end(CHECK_BOXES), id) != std::end(CHECK_BOXES)) {
    it->second.checked = !it->second.checked;
    // The gesture lists are only enabled or disabled here; their selections survive while the box
    // is off.
    if (id == IDC_FACIAL_GESTURES) EnableGestureGroup(it->second.checked);
  }
}

void DialogModel::move_slider(int id, int position) {
  for (const auto& s : SLIDERS) {
    if (s.slider != id || !at(id).enabled) continue;
    at(id).position = std::clamp(position, 1, 10);
    // The label is written from the clamped position, so after a move the text and the thumb
    // agree: a request for 12 shows 10.
    at(s.label).text = std::to_string(at(id).position);
  }
}

void DialogModel::select(int id, int position) {
  auto it = states_.find(id);
  if (it == states_.end() || !it->second.enabled) return;
  // Position -1 is allowed and means no selection; anything else outside the list is ignored and
  // the old selection stays.
  if (position < -1 || position >= static_cast<int>(it->second.items.size())) return;
  it->second.selected = position;
}

LauncherSettings DialogModel::CollectSettings() const {
  // Starting from a copy of working_ carries along any field that no control shows.
  LauncherSettings s = working_;
  s.outputMode = state(IDC_CONTROL_MOUSE).checked ? ControlMouse : ControlKeyboard;
  s.mouseMode = state(IDC_MOUSE_DIRECT).checked ? MouseDirect : MouseJoystick;
  s.keyMode = state(IDC_KEYBOARD_PRESS).checked ? PressKeys : HoldKeys;
  for (const auto& slider : SLIDERS) s.*slider.field = state(slider.slider).position;
  for (const auto& check : CHECKS) s.*check.field = state(check.id).checked;
  // Disabled lists are collected as well: their choices are kept for later.
  for (const auto& binding : ActionListBindings()) {
    int selected = state(binding.id).selected;
    // The reverse of the constructor's step: position 11 of a keys-only list is row 22 and is
    // stored as 23. "None" and no selection both give 0, without a table lookup.
    s.*binding.field = selected <= 0 ? 0 : ComboPosToActionIndex(actionLists_.at(binding.id), selected) + 1;
  }
  int camera = state(IDC_COMBO_CAMERA).selected;
  s.cameraIndex = camera >= 0 && camera < static_cast<int>(cameras_.size()) ? cameras_[camera].device : loaded_.cameraIndex;
  // What the dialog could not show it leaves as it was.
  for (const auto& field : unread_) std::visit([&](auto member) { s.*member = loaded_.*member; }, field);
  return s;
}

// Start is attempted when nothing changed, when saving worked, or when the user accepts going on
// after a failed save. Declining that offer is the one path that returns Stay, and it does so
// before anything is started.
LaunchOutcome Launch(const DialogModel& model, const LaunchServices& services, LaunchPrompts& prompts) {
  const LauncherSettings settings = model.CollectSettings();
  if (!(settings == model.loaded())) {
    SaveError error;
    // The save service gets the loaded settings next to the new ones, so it can tell which values
    // differ.
    if (services.save(settings, model.loaded(), error)) {
      prompts.information("Changes Saved", "Your changes have been saved.\n\nCorvane will restart to apply the new settings.");
    } else if (!prompts.launch_anyway("Save Error", "Your changes could not be saved to " + error.file + ":\n" +
                                                        error.reason +
                                                        "\n\nStart Corvane anyway with the settings it had before, "
                                                        "or go back to the settings?")) {
      return LaunchOutcome::Stay;
    }
  }
  // A nonzero code is reported to the user, but the outcome is Close all the same.
  if (int err = services.start(); err != 0) {
    prompts.error("Launch Error", "Unable to launch Corvane. Error code: " + std::to_string(err));
  }
  return LaunchOutcome::Close;
}

}  // namespace brelia
