/*
 * Keeps the main dialog's controls in one constant table and hands out a reference to it. Each row
 * gives its coordinates outright, so where a control is drawn does not depend on its row, while
 * the row order carries the tab order and the radio groups. The ids tie a row to its state in
 * DialogModel and to its icon in TooltipTable, so an id changed here must still suit both.
 */
#include "launcher/core/dialog_template.h"

namespace brelia {

// The table is built on the first call and the same object is returned afterwards, so references
// into it hold until static objects are destroyed at exit. C++ runs that construction once even
// when several threads make the first call.
const std::vector<ControlTemplate>& MainDialogTemplate() {
  using K = ControlKind;
  // A row that leaves out the last value gets groupStart false: Control Mouse starts a group with
  // true, and Control Keyboard joins it. Five group boxes share the id IDC_STATIC (-1), so a
  // lookup by id cannot tell them apart. The smoothing rows and the value labels come after Cancel
  // in the order but are drawn further up: the smoothing label's y of 122 lies inside the mouse
  // box, which spans 70 to 140.
  static const std::vector<ControlTemplate> controls = {
      {IDC_STATIC_TRACKING, K::GroupBox, "Nose Tracking Output", 10, 10, 185, 30},
      {IDC_CONTROL_MOUSE, K::Radio, "Control Mouse", 15, 23, 90, 8, true},
      {IDC_CONTROL_KEYBOARD, K::Radio, "Control Keyboard", 105, 23, 90, 8},
      {IDC_STATIC, K::GroupBox, "General Settings", 10, 40, 185, 30},
      {IDC_STATIC_NOSE_BOX_SIZE, K::Label, "Nose Box Size", 15, 53, 47, 8},
      {IDC_SLIDER_NOSE_BOX_SIZE, K::Slider, "", 114, 53, 80, 9},
      {IDC_STATIC, K::GroupBox, "Mouse Settings", 10, 70, 185, 70},
      {IDC_MOUSE_DIRECT, K::Radio, "Direct", 15, 83, 29, 8, true},
      {IDC_MOUSE_JOYSTICK, K::Radio, "Joystick", 15, 96, 34, 8},
      {IDC_STATIC_CURSOR_SPEED, K::Label, "Cursor Speed", 15, 109, 44, 8},
      {IDC_SLIDER_CURSOR_SPEED, K::Slider, "", 115, 109, 80, 9},
      {IDC_STATIC, K::GroupBox, "Interaction", 10, 142, 185, 95},
      {IDC_SPEECH, K::CheckBox, "Enable Speech", 20, 155, 57, 8},
      {IDC_FACIAL_GESTURES, K::CheckBox, "Enable Facial Gestures", 20, 168, 82, 8},
      {IDC_STATIC_SMILE, K::Label, "Smile", 20, 181, 19, 8},
      {IDC_COMBO_SMILE, K::ComboBox, "", 110, 181, 80, 30},
      {IDC_STATIC_OPEN_MOUTH, K::Label, "Open Mouth", 20, 194, 42, 8},
      {IDC_COMBO_OPEN_MOUTH, K::ComboBox, "", 110, 194, 80, 30},
      {IDC_STATIC_RAISED_EYEBROWS, K::Label, "Raised Eyebrows", 20, 207, 56, 8},
      {IDC_COMBO_RAISED_EYEBROWS, K::ComboBox, "", 110, 207, 80, 30},
      {IDC_STATIC_POUT, K::Label, "Pout", 20, 220, 15, 8},
      {IDC_COMBO_POUT, K::ComboBox, "", 110, 220, 80, 30},
      {IDC_STATIC, K::GroupBox, "Keyboard Settings", 205, 10, 185, 130},
      {IDC_ABOUT, K::PushButton, "About", 317, 10, 50, 14},
      {IDC_HELP_TEXT, K::PushButton, "?", 372, 10, 18, 14},
      {IDC_KEYBOARD_PRESS, K::Radio, "Press Keys", 210, 23, 42, 8, true},
      {IDC_KEYBOARD_HOLD, K::Radio, "Hold Keys", 210, 36, 42, 8},
      {IDC_STATIC_NOSE_UP, K::Label, "Nose Up", 210, 58, 30, 8},
      {IDC_COMBO_NOSE_UP, K::ComboBox, "", 305, 58, 80, 30},
      {IDC_STATIC_NOSE_LEFT, K::Label, "Nose Left", 210, 71, 32, 9},
      {IDC_COMBO_NOSE_LEFT, K::ComboBox, "", 305, 71, 80, 30},
      {IDC_STATIC_NOSE_RIGHT, K::Label, "Nose Right", 210, 84, 37, 9},
      {IDC_COMBO_NOSE_RIGHT, K::ComboBox, "", 305, 84, 80, 30},
      {IDC_STATIC_NOSE_DOWN, K::Label, "Nose Down", 210, 97, 39, 9},
      {IDC_COMBO_NOSE_DOWN, K::ComboBox, "", 305, 97, 80, 30},
      {IDC_STATIC_TILT_LEFT, K::Label, "Tilt Head Left", 210, 110, 45, 9},
      {IDC_COMBO_TILT_LEFT, K::ComboBox, "", 305, 110, 80, 30},
      {IDC_STATIC_TILT_RIGHT, K::Label, "Tilt Head Right", 210, 123, 50, 8},
      {IDC_COMBO_TILT_RIGHT, K::ComboBox, "", 305, 123, 80, 30},
      {IDC_STATIC, K::GroupBox, "Advanced Settings", 205, 142, 185, 69},
      {IDC_STATIC_CAMERA, K::Label, "Camera", 210, 155, 25, 8},
      {IDC_COMBO_CAMERA, K::ComboBox, "", 305, 155, 80, 30},
      {IDC_FPS, K::CheckBox, "Show FPS", 210, 168, 40, 8},
      {IDC_ARROW_OVERLAY, K::CheckBox, "Arrow Overlay", 210, 181, 56, 8},
      {IDC_FULLSCREEN_OVERLAY, K::CheckBox, "Fullscreen Overlay", 210, 194, 68, 8},
      {IDOK, K::DefaultPushButton, "Launch", 205, 217, 85, 20},
      {IDCANCEL, K::PushButton, "Cancel", 305, 217, 85, 20},
      {IDC_STATIC_CURSOR_SMOOTHING, K::Label, "Cursor Smoothing", 15, 122, 60, 8},
      {IDC_SLIDER_CURSOR_SMOOTHING, K::Slider, "", 115, 122, 80, 9},
      {IDC_VALUE_NOSE_BOX_SIZE, K::Label, "1", 105, 54, 8, 8},
      {IDC_VALUE_CURSOR_SPEED, K::Label, "1", 105, 110, 8, 8},
      {IDC_VALUE_CURSOR_SMOOTHING, K::Label, "1", 105, 123, 8, 8},
  };
  return controls;
}

}  // namespace brelia
