#pragma once
// The launcher's settings and their place in the engine's files: the
// configuration file and the nose-tracking mode file. A load reads both files;
// a save writes into them only what the user changed in the dialog, under the
// engine's file lock, so every other member, and every change another program
// made meanwhile, survives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/core/json_document.h"

namespace brelia {

enum OutputMode : std::int32_t { ControlMouse = 0, ControlKeyboard = 1 };
enum MouseMode : std::int32_t { MouseDirect = 0, MouseJoystick = 1 };
enum KeyMode : std::int32_t { PressKeys = 0, HoldKeys = 1 };

// The nose-tracking entry's plug-in file, and the head tilt's.
inline constexpr const char* NOSE_TRACKING_FILE = "nose_tracking_event.py";
inline constexpr const char* HEAD_TILT_FILE = "head_tilt.py";

struct SettingsFiles {
  std::filesystem::path config;
  std::filesystem::path mode;
  // How long a load or save waits for another program's lock on a file.
  std::chrono::milliseconds lock_wait{5000};
};

// Why a save wrote nothing: the file and the reason.
struct SaveError {
  std::string file;
  std::string reason;
};

struct LauncherSettings {
  std::int32_t outputMode = ControlMouse;
  std::int32_t mouseMode = MouseDirect;
  std::int32_t keyMode = HoldKeys;
  // In tenths: the files hold value / 10.
  std::int32_t noseBoxSize = 5;
  std::int32_t cursorSpeed = 5;
  std::int32_t cursorSmoothing = 5;
  bool speechEnabled = true;
  bool facialGestures = false;
  // Action indexes: 0 for none, else the action table's row + 1.
  std::int32_t smileAction = 0;
  std::int32_t openMouthAction = 0;
  std::int32_t raisedEyebrowsAction = 0;
  std::int32_t poutAction = 0;
  std::int32_t noseUpAction = 0;
  std::int32_t noseLeftAction = 0;
  std::int32_t noseRightAction = 0;
  std::int32_t noseDownAction = 0;
  std::int32_t tiltLeftAction = 0;
  std::int32_t tiltRightAction = 0;
  // The capture device number ("camera/source").
  std::int32_t cameraIndex = 0;
  bool showFps = true;
  bool arrowOverlay = true;
  bool fullscreenOverlay = false;

  bool operator==(const LauncherSettings&) const = default;

  // Writes into both files what differs between this record and `asLoaded`
  // (the record as LoadSettings filled it). Both files are locked, read,
  // checked and encoded before either is written; a file of the wrong shape
  // stops the save before anything is written. When the second write fails
  // the first file gets its old content back. Returns false with `error` set.
  bool SaveSettings(const LauncherSettings& asLoaded, const SettingsFiles& files, SaveError& error) const;

  // Stores action `index` at `action`: the table row, and in keyboard output
  // "press" or "hold" as its method.
  void WriteKeyAction(Json& action, int index) const;
  // Sets the nose-tracking entry's "nose_tracking_mode" from the three mode fields.
  void WriteNoseTrackingMode(Json& modeDoc) const;
};

// Fills `settings` from both files. A file that cannot be read (or parsed)
// leaves `settings` untouched and gives false. Members of the wrong shape are
// skipped and reported in `problems` (each naming the file and the member).
// Members the files lack take the engine's defaults.
bool LoadSettings(LauncherSettings& settings, const SettingsFiles& files, std::vector<std::string>* problems = nullptr);

// Carries "nose_tracking_mode" into the three mode fields; any letter case, as
// the engine reads it; an unknown name changes nothing.
void ReadNoseTrackingMode(LauncherSettings& settings, const Json& modeDoc);

// The first element of `poses` whose "pose" (or "file") member is `name`; null when none.
Json* FindPoseByName(Json& poses, const std::string& name);
Json* FindPoseByFile(Json& poses, const std::string& file);

// The action index of the first table row that `action` names exactly; 0 when
// none does. For the key-action lists (`keyList`) only key-capable rows
// match, and the methods "press" and "hold" match as well as the row's own,
// since keyboard output stores those.
int FindActionIndex(const Json& action, bool keyList = false);

// Makes `action` the action object of table index `index`, or {} outside the table.
void WriteActionFromTable(int index, Json& action);

// Stores a facial gesture's action and "enabled" in the pose named `name`.
void WriteGesturePose(Json& poses, const std::string& name, int index, bool enabled);

}  // namespace brelia
