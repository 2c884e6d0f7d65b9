/*
 * Finds the folder the program runs from and prepares the tooltip rows for the info icons.
 * TooltipTable gives rows without texts, and LoadTooltipTexts then fills in those that the
 * language file names, so a missing or damaged file leaves the icons' rows in place with their
 * texts unchanged.
 */
#include "launcher/core/launcher_files.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "launcher/core/dialog_template.h"

namespace brelia {

// Linux keeps a link to the running executable at this path, so the result does not depend on the
// current directory. If the link cannot be read the result is empty, and paths built on it, such
// as data/config.json, become relative to the current directory.
std::filesystem::path OwnFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Each call returns a fresh table that the caller may fill. The key string must equal the member
// name in the tooltip file, since the lookup compares text and not ids.
std::vector<TooltipEntry> TooltipTable() {
  return {
      {"IDC_STATIC_TRACKING", IDC_STATIC_TRACKING, -210, 3, ""},
      {"IDC_STATIC_NOSE_BOX_SIZE", IDC_STATIC_NOSE_BOX_SIZE, 5, 3, ""},
      {"IDC_MOUSE_DIRECT", IDC_MOUSE_DIRECT, 5, 3, ""},
      {"IDC_MOUSE_JOYSTICK", IDC_MOUSE_JOYSTICK, 5, 3, ""},
      {"IDC_STATIC_CURSOR_SPEED", IDC_STATIC_CURSOR_SPEED, 5, 3, ""},
      {"IDC_STATIC_CURSOR_SMOOTHING", IDC_STATIC_CURSOR_SMOOTHING, 5, 3, ""},
      {"IDC_SPEECH", IDC_SPEECH, 5, 3, ""},
      {"IDC_FACIAL_GESTURES", IDC_FACIAL_GESTURES, 5, 3, ""},
      {"IDC_STATIC_SMILE", IDC_STATIC_SMILE, 5, 3, ""},
      {"IDC_STATIC_OPEN_MOUTH", IDC_STATIC_OPEN_MOUTH, 5, 3, ""},
      {"IDC_STATIC_RAISED_EYEBROWS", IDC_STATIC_RAISED_EYEBROWS, 5, 3, ""},
      {"IDC_STATIC_POUT", IDC_STATIC_POUT, 5, 3, ""},
      {"IDC_KEYBOARD_PRESS", IDC_KEYBOARD_PRESS, 5, 3, ""},
      {"IDC_KEYBOARD_HOLD", IDC_KEYBOARD_HOLD, 5, 3, ""},
      {"IDC_STATIC_NOSE_UP", IDC_STATIC_NOSE_UP, 5, 3, ""},
      {"IDC_STATIC_NOSE_LEFT", IDC_STATIC_NOSE_LEFT, 5, 3, ""},
      {"IDC_STATIC_NOSE_RIGHT", IDC_STATIC_NOSE_RIGHT, 5, 3, ""},
      {"IDC_STATIC_NOSE_DOWN", IDC_STATIC_NOSE_DOWN, 5, 3, ""},
      {"IDC_STATIC_TILT_LEFT", IDC_STATIC_TILT_LEFT, 5, 3, ""},
      {"IDC_STATIC_TILT_RIGHT", IDC_STATIC_TILT_RIGHT, 5, 3, ""},
      {"IDC_STATIC_CAMERA", IDC_STATIC_CAMERA, 5, 3, ""},
      {"IDC_FPS", IDC_FPS, 5, 3, ""},
      {"IDC_ARROW_OVERLAY", IDC_ARROW_OVERLAY, 5, 3, ""},
      {"IDC_FULLSCREEN_OVERLAY", IDC_FULLSCREEN_OVERLAY, 5, 3, ""},
  };
}

bool LoadTooltipTexts(std::vector<TooltipEntry>& table, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  Json doc;
  std::string reason;
  if (!ParseJsonText(text.str(), doc, reason)) {
    std::cerr << "Error reading file: " << file.string() << ": " << reason << std::endl;
    // True means only that the file could be opened, so a parse error also ends here.
    return true;
  }
  if (!doc.is_object()) {
    // An empty array or null counts as empty and fills nothing without a message.
    if (!doc.empty()) std::cerr << "Error reading file: " << file.string() << ": it does not hold an object" << std::endl;
    return true;
  }
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) continue;  // not a tooltip text
    for (auto& row : table) {
      if (row.key == key) {
        row.text = value.get<std::string>();
        // Keys are unique in TooltipTable, so the first match is the only one.
        break;
      }
    }
  }
  return true;
}

}  // namespace brelia
