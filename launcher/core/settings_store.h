#pragma once
// The launcher's settings and their place in the engine's files: the
// configuration file and the nose-tracking mode file. A load reads both files
// and tells which settings they did not give; a save writes into them only
// what the user changed in the dialog, under the engine's file lock, so every
// other member, and every change another program made meanwhile, survives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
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

  // Writes into the files what differs between this record and `asLoaded`
  // (the record as LoadSettings filled it); a file none of whose settings
  // changed is not opened. The files written are locked, read, checked and
  // encoded before either is written; a file of the wrong shape (or that does
  // not parse) stops the save before anything is written. When the second
  // write fails the first file gets its old content back. Returns false with
  // `error` set.
  bool SaveSettings(const LauncherSettings& asLoaded, const SettingsFiles& files, SaveError& error) const;

  // Stores action `index` at `action`: the table row, and in keyboard output
  // "press" or "hold" as its method.
  void WriteKeyAction(Json& action, int index) const;
  // Sets the nose-tracking entry's "nose_tracking_mode" from the three mode fields.
  void WriteNoseTrackingMode(Json& modeDoc) const;
};

// One setting of the record, to name the ones a load could not read.
using SettingField = std::variant<std::int32_t LauncherSettings::*, bool LauncherSettings::*>;

// What a load could not read.
struct LoadReport {
  // Each names its file: a file that cannot be read or does not parse, a
  // member of the wrong shape, an entry the mode file lacks.
  std::vector<std::string> problems;
  // The settings those leave without a value: the dialog shows them blank and
  // a save never writes them.
  std::vector<SettingField> unread;
  bool unread_setting(SettingField field) const;
};

// Fills `settings` from both files. A file that cannot be read (or parsed)
// leaves the settings it holds untouched and gives false; the other file's
// settings are read all the same. Members of the wrong shape are skipped.
// Members the files lack take the engine's defaults (an absent action: none).
bool LoadSettings(LauncherSettings& settings, const SettingsFiles& files, LoadReport* report = nullptr);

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
