#pragma once
// The main dialog's layout as data: every control with its id, kind, text and
// place in dialog units, in tab order. The Qt view builds its widgets from it.

#include <vector>

namespace brelia {

enum ControlId : int {
  IDC_STATIC = -1,
  IDOK = 1,
  IDCANCEL = 2,
  IDC_FACIAL_GESTURES = 1000,
  IDC_COMBO_SMILE = 1001,
  IDC_SPEECH = 1002,
  IDC_COMBO_OPEN_MOUTH = 1003,
  IDC_COMBO_RAISED_EYEBROWS = 1004,
  IDC_COMBO_POUT = 1005,
  IDC_COMBO_NOSE_UP = 1006,
  IDC_CONTROL_MOUSE = 1007,
  IDC_CONTROL_KEYBOARD = 1008,
  IDC_MOUSE_DIRECT = 1009,
  IDC_MOUSE_JOYSTICK = 1010,
  IDC_COMBO_NOSE_LEFT = 1011,
  IDC_COMBO_NOSE_DOWN = 1012,
  IDC_COMBO_NOSE_RIGHT = 1013,
  IDC_COMBO_CAMERA = 1014,
  IDC_COMBO_TILT_LEFT = 1018,
  IDC_FPS = 1019,
  IDC_ARROW_OVERLAY = 1020,
  IDC_FULLSCREEN_OVERLAY = 1021,
  IDC_HELP_TEXT = 1022,
  IDC_ABOUT = 1023,
  IDC_COMBO_TILT_RIGHT = 1024,
  IDC_STATIC_CURSOR_SPEED = 1025,
  IDC_STATIC_NOSE_UP = 1026,
  IDC_STATIC_NOSE_LEFT = 1027,
  IDC_SLIDER_NOSE_BOX_SIZE = 1028,
  IDC_STATIC_NOSE_RIGHT = 1029,
  IDC_SLIDER_CURSOR_SPEED = 1030,
  IDC_KEYBOARD_PRESS = 1031,
  IDC_KEYBOARD_HOLD = 1032,
  IDC_STATIC_NOSE_DOWN = 1033,
  IDC_STATIC_TILT_LEFT = 1034,
  IDC_STATIC_TILT_RIGHT = 1035,
  IDC_STATIC_SMILE = 1036,
  IDC_STATIC_OPEN_MOUTH = 1037,
  IDC_STATIC_RAISED_EYEBROWS = 1038,
  IDC_STATIC_POUT = 1039,
  IDC_STATIC_CURSOR_SMOOTHING = 1040,
  IDC_SLIDER_CURSOR_SMOOTHING = 1041,
  IDC_STATIC_TRACKING = 1042,
  IDC_STATIC_NOSE_BOX_SIZE = 1043,
  IDC_STATIC_CAMERA = 1045,
  IDC_VALUE_NOSE_BOX_SIZE = 1048,
  IDC_VALUE_CURSOR_SPEED = 1049,
  IDC_VALUE_CURSOR_SMOOTHING = 1050,
};

enum class ControlKind { GroupBox, Radio, Label, Slider, CheckBox, ComboBox, PushButton, DefaultPushButton };

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  // Place and size in dialog units.
  int x, y, cx, cy;
  // The first radio of a group.
  bool groupStart = false;
};

inline constexpr int MAIN_DIALOG_WIDTH = 400;
inline constexpr int MAIN_DIALOG_HEIGHT = 250;
inline constexpr const char* WINDOW_TITLE = "Corvane Brelia 2.0";

// The controls in tab order.
const std::vector<ControlTemplate>& MainDialogTemplate();

// The text viewer: 331 x 210 units, the OK button and the text area.
inline constexpr int VIEWER_WIDTH = 331;
inline constexpr int VIEWER_HEIGHT = 210;
inline constexpr ControlTemplate VIEWER_OK{IDOK, ControlKind::DefaultPushButton, "OK", 274, 189, 50, 14};
inline constexpr ControlTemplate VIEWER_CONTENT{1046, ControlKind::Label, "", 7, 7, 317, 174};

}  // namespace brelia
