#include "launcher/core/settings_store.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "launcher/core/locked_file.h"

namespace brelia {

namespace {

// The engine's values for members its mode file lacks.
constexpr const char* ENGINE_NOSE_TRACKING_MODE = "MOUSE_JOYSTICK";
constexpr double ENGINE_BOX_SIZE = 0.5;
constexpr double ENGINE_SENSITIVITY = 0.5;
constexpr double ENGINE_SMOOTHING = 0.4;

// A member name and the action field it holds.
struct ActionMember {
  const char* name;
  std::int32_t LauncherSettings::*field;
};
// The facial gestures by their "pose", the nose directions of "gaming_keys", the head tilts.
constexpr ActionMember GESTURES[] = {
    {"smile", &LauncherSettings::smileAction},
    {"open_mouth", &LauncherSettings::openMouthAction},
    {"raise_eyebrows", &LauncherSettings::raisedEyebrowsAction},
    {"fish_face", &LauncherSettings::poutAction},
};
constexpr ActionMember DIRECTIONS[] = {
    {"up", &LauncherSettings::noseUpAction},
    {"right", &LauncherSettings::noseRightAction},
    {"left", &LauncherSettings::noseLeftAction},
    {"down", &LauncherSettings::noseDownAction},
};
constexpr ActionMember TILTS[] = {
    {"left", &LauncherSettings::tiltLeftAction},
    {"right", &LauncherSettings::tiltRightAction},
};

struct Slider {
  const char* key;
  std::int32_t LauncherSettings::*field;
  double engine_default;
};
constexpr Slider SLIDERS[] = {
    {"box_size", &LauncherSettings::noseBoxSize, ENGINE_BOX_SIZE},
    {"sensitivity", &LauncherSettings::cursorSpeed, ENGINE_SENSITIVITY},
    {"smoothing", &LauncherSettings::cursorSmoothing, ENGINE_SMOOTHING},
};

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A file value in tenths: x * 10 in single precision, truncated (0.3 -> 3,
// 0.25 -> 2, 1 -> 10), kept far from the integer limits.
std::int32_t tenths(double value) {
  float product = static_cast<float>(value) * 10.0f;
  if (!(product > -1e6f)) product = -1e6f;
  if (!(product < 1e6f)) product = 1e6f;
  return static_cast<std::int32_t>(product);
}

template <typename J>
J* find_pose(J& poses, const char* member, const std::string& wanted) {
  if (!poses.is_array()) return nullptr;
  for (auto& pose : poses) {
    if (!pose.is_object()) continue;
    auto it = pose.find(member);
    if (it != pose.end() && it->is_string() && it->template get_ref<const std::string&>() == wanted) return &pose;
  }
  return nullptr;
}

// Reads members of one file, noting every member of the wrong shape.
class Reader {
 public:
  // "<member> <what is wrong>", or only what is wrong for the file as a whole.
  std::vector<std::string> problems;

  void problem(const std::string& member, const std::string& what) {
    problems.push_back((member.empty() ? "the file " : "\"" + member + "\" ") + what);
  }

  // The object at `key`; null when absent or null, and when not an object (a problem).
  const Json* object(const Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return nullptr;
    if (!it->is_object()) {
      wrong(where, "must be an object", *it);
      return nullptr;
    }
    return &*it;
  }

  // The value at `key` when it has the wanted type; nullopt when absent, and
  // when of another type (a problem).
  std::optional<bool> boolean(const Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    if (!it->is_boolean()) return wrong(where, "must be true or false", *it), std::nullopt;
    return it->get<bool>();
  }
  std::optional<double> number(const Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    if (!it->is_number()) return wrong(where, "must be a number", *it), std::nullopt;
    return it->get<double>();
  }
  std::optional<std::string> text(const Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    if (!it->is_string()) return wrong(where, "must be a text", *it), std::nullopt;
    return it->get<std::string>();
  }
  std::optional<std::int32_t> integer(const Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    bool fits = it->is_number_integer() &&
                (it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                                          : it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                                it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
    if (!fits) return wrong(where, "must be a whole number", *it), std::nullopt;
    return static_cast<std::int32_t>(it->get<std::int64_t>());
  }

  // A stored action: its index, or nullopt when absent, null or of the wrong shape.
  std::optional<int> action(const Json& parent, const char* key, const std::string& where, bool keyList) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) return wrong(where, "must be an action object", *it), std::nullopt;
    return FindActionIndex(*it, keyList);
  }

 private:
  void wrong(const std::string& where, const std::string& rule, const Json& value) {
    std::string shown = value.dump();
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    problem(where, rule + ", not " + shown);
  }
};

void read_config(LauncherSettings& s, const Json& config, Reader& r) {
  if (!config.is_object()) return r.problem("", "must hold a JSON object");
  // Absent members keep the engine's own defaults: speech on, no frame rate, the window view.
  s.speechEnabled = true;
  s.showFps = false;
  s.fullscreenOverlay = false;
  if (const Json* speech = r.object(config, "speech", "speech")) {
    if (auto v = r.boolean(*speech, "enabled", "speech/enabled")) s.speechEnabled = *v;
  }
  if (const Json* camera = r.object(config, "camera", "camera")) {
    if (auto v = r.integer(*camera, "source", "camera/source")) s.cameraIndex = *v;
  }
  if (const Json* view = r.object(config, "view", "view")) {
    if (auto v = r.boolean(*view, "show_fps", "view/show_fps")) s.showFps = *v;
    if (auto v = r.text(*view, "mode", "view/mode")) s.fullscreenOverlay = *v == "overlay";
  }
}

void read_mode(LauncherSettings& s, const Json& mode, Reader& r) {
  if (!mode.is_object()) return r.problem("", "must hold a JSON object");
  auto it = mode.find("poses");
  if (it == mode.end() || it->is_null()) return;
  if (!it->is_array()) return r.problem("poses", "must be a list of pose entries");
  const Json& poses = *it;
  for (size_t i = 0; i < poses.size(); ++i) {
    if (!poses[i].is_object()) r.problem("poses[" + std::to_string(i) + "]", "must be an object");
  }
  auto where = [&](const Json* pose, const std::string& member) {
    return "poses[" + std::to_string(pose - &poses[0]) + "]/" + member;
  };

  for (const auto& gesture : GESTURES) {
    const Json* pose = find_pose(poses, "pose", gesture.name);
    if (pose == nullptr) continue;
    auto index = r.action(*pose, "action", where(pose, "action"), false);
    auto enabled = r.boolean(*pose, "enabled", where(pose, "enabled"));
    if (!index) continue;
    s.*gesture.field = *index;
    if (*index > 0 && enabled.value_or(true)) s.facialGestures = true;
  }

  if (const Json* nose = find_pose(poses, "file", NOSE_TRACKING_FILE)) {
    for (const auto& slider : SLIDERS) {
      auto v = r.number(*nose, slider.key, where(nose, slider.key));
      if (v || !nose->contains(slider.key)) s.*slider.field = tenths(v.value_or(slider.engine_default));
    }
    auto arrows = r.boolean(*nose, "show_arrows", where(nose, "show_arrows"));
    if (arrows || !nose->contains("show_arrows")) s.arrowOverlay = arrows.value_or(true);
    r.text(*nose, "nose_tracking_mode", where(nose, "nose_tracking_mode"));
    if (const Json* keys = r.object(*nose, "gaming_keys", where(nose, "gaming_keys"))) {
      for (const auto& d : DIRECTIONS) {
        const std::string at = where(nose, std::string("gaming_keys/") + d.name);
        const Json* key = r.object(*keys, d.name, at);
        if (key == nullptr) continue;
        auto index = r.action(*key, "action", at + "/action", true);
        if (index && !(*key)["action"].empty()) s.*d.field = *index;
      }
    }
  }

  if (const Json* tilt = find_pose(poses, "file", HEAD_TILT_FILE)) {
    for (const auto& t : TILTS) {
      auto index = r.action(*tilt, t.name, where(tilt, t.name), true);
      if (index && !(*tilt)[t.name].empty()) s.*t.field = *index;
    }
  }
  ReadNoseTrackingMode(s, mode);
}

// A whole file's text, read under a lock that stays while `lock` lives.
std::string read_locked(const std::filesystem::path& path, LockedFile::Mode mode, std::chrono::milliseconds wait,
                        std::optional<LockedFile>& lock, LockedFile::Writers writers = LockedFile::Writers::FileLockOnly) {
  lock.emplace(path, mode, wait, writers);
  return lock->read_all();
}

bool parse_or_report(const std::string& text, Json& doc, std::string& reason) {
  if (ParseJsonText(text, doc, reason)) return true;
  std::cerr << "Error reading file: " << reason << std::endl;
  return false;
}

}  // namespace

Json* FindPoseByName(Json& poses, const std::string& name) { return find_pose(poses, "pose", name); }
Json* FindPoseByFile(Json& poses, const std::string& file) { return find_pose(poses, "file", file); }

int FindActionIndex(const Json& action, bool keyList) {
  if (!action.is_object()) return 0;
  auto cls = action.find("class");
  auto method = action.find("method");
  if (cls == action.end() || !cls->is_string() || method == action.end() || !method->is_string()) return 0;
  std::vector<ActionArg> args;
  auto a = action.find("args");
  if (a != action.end() && a->is_array() && !a->empty()) {
    try {
      args = ActionArgsFromJson(*a);
    } catch (const std::runtime_error&) {
      return 0;  // an argument no row can hold
    }
  }
  const std::string& c = cls->get_ref<const std::string&>();
  const std::string& m = method->get_ref<const std::string&>();
  const auto& table = ActionTable();
  for (size_t row = 0; row < table.size(); ++row) {
    const ActionEntry& e = table[row];
    if (keyList && !e.keyCapable) continue;
    bool method_matches = e.method == m || (keyList && (m == "press" || m == "hold"));
    if (e.className == c && method_matches && e.args == args) return static_cast<int>(row) + 1;
  }
  return 0;
}

void WriteActionFromTable(int index, Json& action) {
  const auto& table = ActionTable();
  if (index < 1 || index > static_cast<int>(table.size())) {
    action = Json::object();
    return;
  }
  const ActionEntry& e = table[index - 1];
  if (!action.is_object()) action = Json::object();
  action["class"] = e.className;
  action["method"] = e.method;
  Json args = Json::array();
  for (const auto& arg : e.args) args.push_back(ActionArgToJson(arg));
  action["args"] = std::move(args);
}

void WriteGesturePose(Json& poses, const std::string& name, int index, bool enabled) {
  Json* pose = FindPoseByName(poses, name);
  if (pose == nullptr) return;
  if (index == 0) {
    (*pose)["action"] = Json::object();
    return;
  }
  Json action;
  WriteActionFromTable(index, action);
  (*pose)["action"] = std::move(action);
  (*pose)["enabled"] = enabled;
}

void ReadNoseTrackingMode(LauncherSettings& settings, const Json& modeDoc) {
  if (!modeDoc.is_object() || !modeDoc.contains("poses")) return;
  const Json* nose = find_pose(modeDoc["poses"], "file", NOSE_TRACKING_FILE);
  if (nose == nullptr) return;
  auto it = nose->find("nose_tracking_mode");
  if (it != nose->end() && !it->is_string()) return;
  const std::string name = ascii_upper(it == nose->end() ? ENGINE_NOSE_TRACKING_MODE : it->get<std::string>());
  if (name == "MOUSE_DIRECT") {
    settings.outputMode = ControlMouse;
    settings.mouseMode = MouseDirect;
  } else if (name == "MOUSE_JOYSTICK") {
    settings.outputMode = ControlMouse;
    settings.mouseMode = MouseJoystick;
  } else if (name == "KEYBOARD_PRESS") {
    settings.outputMode = ControlKeyboard;
    settings.keyMode = PressKeys;
  } else if (name == "KEYBOARD_HOLD") {
    settings.outputMode = ControlKeyboard;
    settings.keyMode = HoldKeys;
  }
}

void LauncherSettings::WriteNoseTrackingMode(Json& modeDoc) const {
  const char* name = outputMode == ControlKeyboard ? (keyMode == HoldKeys ? "KEYBOARD_HOLD" : "KEYBOARD_PRESS")
                                                   : (mouseMode == MouseJoystick ? "MOUSE_JOYSTICK" : "MOUSE_DIRECT");
  if (!modeDoc.is_object() || !modeDoc.contains("poses")) return;
  if (Json* nose = FindPoseByFile(modeDoc["poses"], NOSE_TRACKING_FILE)) (*nose)["nose_tracking_mode"] = name;
}

void LauncherSettings::WriteKeyAction(Json& action, int index) const {
  if (index == 0) {
    action = Json::object();
    return;
  }
  WriteActionFromTable(index, action);
  if (outputMode == ControlKeyboard && action.contains("method")) action["method"] = keyMode == HoldKeys ? "hold" : "press";
}

bool LoadSettings(LauncherSettings& settings, const SettingsFiles& files, std::vector<std::string>* problems) {
  Json config, mode;
  for (auto [path, doc] : {std::pair{&files.config, &config}, std::pair{&files.mode, &mode}}) {
    std::string text, reason;
    try {
      std::optional<LockedFile> lock;
      text = read_locked(*path, LockedFile::Mode::Shared, files.lock_wait, lock);
    } catch (const FileError& e) {
      std::cerr << "Failed to open file: " << path->string() << std::endl;
      if (problems != nullptr) problems->push_back(path->string() + ": " + e.what());
      return false;
    }
    if (!parse_or_report(text, *doc, reason)) {
      if (problems != nullptr) problems->push_back(path->string() + ": the file does not parse (" + reason + ")");
      return false;
    }
  }
  LauncherSettings read = settings;
  Reader config_reader, mode_reader;
  read_config(read, config, config_reader);
  read_mode(read, mode, mode_reader);
  if (problems != nullptr) {
    for (const auto& p : config_reader.problems) problems->push_back(files.config.string() + ": " + p);
    for (const auto& p : mode_reader.problems) problems->push_back(files.mode.string() + ": " + p);
  }
  settings = read;
  return true;
}

bool LauncherSettings::SaveSettings(const LauncherSettings& asLoaded, const SettingsFiles& files,
                                    SaveError& error) const {
  struct Doc {
    const std::filesystem::path* path;
    std::optional<LockedFile> lock;
    std::string original_text;
    Json original, edited;
  };
  Doc config{&files.config, {}, {}, {}, {}}, mode{&files.mode, {}, {}, {}, {}};
  auto fail = [&](const Doc& doc, std::string reason) {
    error = {doc.path->string(), std::move(reason)};
    return false;
  };

  // Both files are locked (always in this order) and stay locked until both are written.
  for (Doc* doc : {&config, &mode}) {
    try {
      // The configuration's writers (the engine among them) also take the lock file beside it.
      const auto writers = doc == &config ? LockedFile::Writers::LockBeside : LockedFile::Writers::FileLockOnly;
      doc->original_text = read_locked(*doc->path, LockedFile::Mode::Exclusive, files.lock_wait, doc->lock, writers);
    } catch (const FileError& e) {
      std::cerr << "Failed to open file: " << doc->path->string() << std::endl;
      return fail(*doc, e.what());
    }
    std::string reason;
    if (!parse_or_report(doc->original_text, doc->original, reason)) {
      return fail(*doc, "the file does not parse (" + reason + "); it was left as it is");
    }
    // A member of the wrong shape would be lost or misread: write nothing.
    LauncherSettings scratch;
    Reader reader;
    if (doc == &config) {
      read_config(scratch, doc->original, reader);
    } else {
      read_mode(scratch, doc->original, reader);
    }
    if (!reader.problems.empty()) return fail(*doc, reader.problems.front() + "; nothing was written");
    doc->edited = doc->original;
  }

  // Only what the user changed is written, so that values this dialog cannot
  // show (another transparency, an action outside the table, a finer box
  // size) and changes other programs made since the load are kept.
  auto changed = [&](auto field) { return this->*field != asLoaded.*field; };
  Json& c = config.edited;
  if (changed(&LauncherSettings::speechEnabled)) c["speech"]["enabled"] = speechEnabled;
  if (changed(&LauncherSettings::showFps)) c["view"]["show_fps"] = showFps;
  if (changed(&LauncherSettings::fullscreenOverlay)) {
    c["view"]["mode"] = fullscreenOverlay ? "overlay" : "window";
    c["view"]["transparency"] = fullscreenOverlay ? Json(0.3) : Json(0);
  }
  if (changed(&LauncherSettings::cameraIndex)) c["camera"]["source"] = cameraIndex;

  Json& m = mode.edited;
  if (m.contains("poses") && m["poses"].is_array()) {
    Json& poses = m["poses"];
    const bool modeChanged = changed(&LauncherSettings::outputMode) || changed(&LauncherSettings::mouseMode) ||
                             changed(&LauncherSettings::keyMode);
    if (modeChanged) WriteNoseTrackingMode(m);
    for (const auto& g : GESTURES) {
      if (changed(g.field) || (changed(&LauncherSettings::facialGestures) && this->*g.field != 0)) {
        WriteGesturePose(poses, g.name, this->*g.field, facialGestures);
      }
    }
    // A key action's method follows the output and key modes.
    const bool keyMethodsChanged = changed(&LauncherSettings::outputMode) || changed(&LauncherSettings::keyMode);
    auto key_action_changed = [&](std::int32_t LauncherSettings::*field) {
      return changed(field) || (keyMethodsChanged && this->*field != 0);
    };
    if (Json* nose = FindPoseByFile(poses, NOSE_TRACKING_FILE)) {
      for (const auto& slider : SLIDERS) {
        // Written as value / 10 in double precision: 3 gives exactly 0.3.
        if (changed(slider.field)) (*nose)[slider.key] = static_cast<double>(this->*slider.field) / 10.0;
      }
      for (const auto& d : DIRECTIONS) {
        if (key_action_changed(d.field)) WriteKeyAction((*nose)["gaming_keys"][d.name]["action"], this->*d.field);
      }
      if (changed(&LauncherSettings::arrowOverlay)) (*nose)["show_arrows"] = arrowOverlay;
    }
    if (Json* tilt = FindPoseByFile(poses, HEAD_TILT_FILE)) {
      for (const auto& t : TILTS) {
        if (key_action_changed(t.field)) WriteKeyAction((*tilt)[t.name], this->*t.field);
      }
      if (changed(&LauncherSettings::arrowOverlay)) (*tilt)["show_arrows"] = arrowOverlay;
    }
  }

  // Both texts are made before either file is touched.
  std::string config_text, mode_text;
  for (auto [doc, text] : {std::pair{&config, &config_text}, std::pair{&mode, &mode_text}}) {
    if (doc->edited == doc->original) continue;  // nothing changed in it: leave it as it is
    try {
      *text = EncodeJson(doc->edited);
    } catch (const Json::exception& e) {
      std::cerr << "Error writing file: " << e.what() << std::endl;
      return fail(*doc, std::string("the settings cannot be encoded (") + e.what() + ")");
    }
  }
  // Both files are replaced whole (a new file renamed over each), so that a
  // kill leaves the old or the new content and no reader sees half of it.
  auto restore_config = [&] {
    try {
      if (!config_text.empty()) config.lock->replace_all(config.original_text);
    } catch (const FileError&) {
    }
  };
  try {
    if (!config_text.empty()) config.lock->replace_all(config_text);
  } catch (const FileError& e) {
    std::cerr << "Error writing file: " << e.what() << std::endl;
    restore_config();
    return fail(config, e.what());
  }
  try {
    if (!mode_text.empty()) mode.lock->replace_all(mode_text);
  } catch (const FileError& e) {
    std::cerr << "Error writing file: " << e.what() << std::endl;
    restore_config();  // the two files change together or not at all
    return fail(mode, e.what());
  }
  return true;
}

}  // namespace brelia
