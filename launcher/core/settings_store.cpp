#include "launcher/core/settings_store.h"

#include <algorithm>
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

// A member that is there and not null.
bool present(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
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

using Fields = std::vector<SettingField>;

// The settings each file holds, and the nose-tracking entry's.
const Fields CONFIG_FIELDS = {&LauncherSettings::speechEnabled, &LauncherSettings::cameraIndex,
                              &LauncherSettings::showFps, &LauncherSettings::fullscreenOverlay};
const Fields MODE_NAME_FIELDS = {&LauncherSettings::outputMode, &LauncherSettings::mouseMode, &LauncherSettings::keyMode};
const Fields DIRECTION_FIELDS = [] {
  Fields f;
  for (const auto& d : DIRECTIONS) f.push_back(d.field);
  return f;
}();
const Fields NOSE_FIELDS = [] {
  Fields f = MODE_NAME_FIELDS;
  for (const auto& slider : SLIDERS) f.push_back(slider.field);
  f.insert(f.end(), DIRECTION_FIELDS.begin(), DIRECTION_FIELDS.end());
  f.push_back(&LauncherSettings::arrowOverlay);
  return f;
}();
const Fields MODE_FIELDS = [] {
  Fields f = NOSE_FIELDS;
  for (const auto& g : GESTURES) f.push_back(g.field);
  for (const auto& t : TILTS) f.push_back(t.field);
  f.push_back(&LauncherSettings::facialGestures);
  return f;
}();

// Reads members of one file, noting every member of the wrong shape and the
// settings it leaves unread.
class Reader {
 public:
  // "<member> <what is wrong>", or only what is wrong for the file as a whole:
  // a save refuses to write into such a file.
  std::vector<std::string> problems;
  // Entries the store looks for and does not find: not wrong, but their
  // settings have nowhere to come from or go to.
  std::vector<std::string> missing;
  Fields unread;

  void problem(const std::string& member, const std::string& what, const Fields& fields) {
    problems.push_back((member.empty() ? "the file " : "\"" + member + "\" ") + what);
    not_read(fields);
  }
  void missing_entry(const std::string& entry, const std::string& settings, const Fields& fields) {
    missing.push_back("has no entry with " + entry + ", so " + settings + " cannot be shown or changed");
    not_read(fields);
  }
  void not_read(const Fields& fields) { unread.insert(unread.end(), fields.begin(), fields.end()); }

  // The object at `key`; null when absent or null, and when not an object (a problem).
  const Json* object(const Json& parent, const char* key, const std::string& where, const Fields& fields) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return nullptr;
    if (!it->is_object()) {
      wrong(where, "must be an object", *it, fields);
      return nullptr;
    }
    return &*it;
  }

  // The value at `key` when it has the wanted type; nullopt when absent, and
  // when of another type (a problem).
  std::optional<bool> boolean(const Json& parent, const char* key, const std::string& where, const Fields& fields) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    if (!it->is_boolean()) return wrong(where, "must be true or false", *it, fields), std::nullopt;
    return it->get<bool>();
  }
  std::optional<double> number(const Json& parent, const char* key, const std::string& where, const Fields& fields) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    if (!it->is_number()) return wrong(where, "must be a number", *it, fields), std::nullopt;
    return it->get<double>();
  }
  std::optional<std::string> text(const Json& parent, const char* key, const std::string& where, const Fields& fields) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    if (!it->is_string()) return wrong(where, "must be a text", *it, fields), std::nullopt;
    return it->get<std::string>();
  }
  std::optional<std::int32_t> integer(const Json& parent, const char* key, const std::string& where, const Fields& fields) {
    auto it = parent.find(key);
    if (it == parent.end()) return std::nullopt;
    bool fits = it->is_number_integer() &&
                (it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                                          : it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                                it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
    if (!fits) return wrong(where, "must be a whole number", *it, fields), std::nullopt;
    return static_cast<std::int32_t>(it->get<std::int64_t>());
  }

  // A stored action's index: 0 when absent, null or {}, nullopt when of the
  // wrong shape (a problem).
  std::optional<int> action(const Json& parent, const char* key, const std::string& where, bool keyList,
                            SettingField field) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return 0;
    if (!it->is_object()) return wrong(where, "must be an action object", *it, {field}), std::nullopt;
    return FindActionIndex(*it, keyList);
  }

 private:
  void wrong(const std::string& where, const std::string& rule, const Json& value, const Fields& fields) {
    std::string shown = value.dump();
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    problem(where, rule + ", not " + shown, fields);
  }
};

void read_config(LauncherSettings& s, const Json& config, Reader& r) {
  if (!config.is_object()) return r.problem("", "must hold a JSON object", CONFIG_FIELDS);
  // Absent members keep the engine's own defaults: speech on, no frame rate, the window view.
  s.speechEnabled = true;
  s.showFps = false;
  s.fullscreenOverlay = false;
  if (const Json* speech = r.object(config, "speech", "speech", {&LauncherSettings::speechEnabled})) {
    if (auto v = r.boolean(*speech, "enabled", "speech/enabled", {&LauncherSettings::speechEnabled})) s.speechEnabled = *v;
  }
  if (const Json* camera = r.object(config, "camera", "camera", {&LauncherSettings::cameraIndex})) {
    if (auto v = r.integer(*camera, "source", "camera/source", {&LauncherSettings::cameraIndex})) s.cameraIndex = *v;
  }
  if (const Json* view = r.object(config, "view", "view", {&LauncherSettings::showFps, &LauncherSettings::fullscreenOverlay})) {
    if (auto v = r.boolean(*view, "show_fps", "view/show_fps", {&LauncherSettings::showFps})) s.showFps = *v;
    if (auto v = r.text(*view, "mode", "view/mode", {&LauncherSettings::fullscreenOverlay})) s.fullscreenOverlay = *v == "overlay";
  }
}

// Carries a "nose_tracking_mode" name into the three mode fields, in any
// letter case, as the engine reads it; an unknown name changes nothing and
// gives false.
bool apply_nose_tracking_mode(LauncherSettings& settings, const std::string& given) {
  const std::string name = ascii_upper(given);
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
  } else {
    return false;
  }
  return true;
}

void read_mode(LauncherSettings& s, const Json& mode, Reader& r) {
  if (!mode.is_object()) return r.problem("", "must hold a JSON object", MODE_FIELDS);
  auto it = mode.find("poses");
  if (it == mode.end() || it->is_null()) {
    r.missing.push_back("has no \"poses\" list, so none of the nose-tracking settings can be shown or changed");
    return r.not_read(MODE_FIELDS);
  }
  if (!it->is_array()) return r.problem("poses", "must be a list of pose entries", MODE_FIELDS);
  const Json& poses = *it;
  for (size_t i = 0; i < poses.size(); ++i) {
    if (!poses[i].is_object()) r.problem("poses[" + std::to_string(i) + "]", "must be an object", {});
  }
  auto where = [&](const Json* pose, const std::string& member) {
    return "poses[" + std::to_string(pose - &poses[0]) + "]/" + member;
  };

  bool gestures_found = false, gestures_on = false;
  for (const auto& gesture : GESTURES) {
    const Json* pose = find_pose(poses, "pose", gesture.name);
    if (pose == nullptr) {
      r.missing_entry("\"pose\": \"" + std::string(gesture.name) + "\"", "its action", {gesture.field});
      continue;
    }
    gestures_found = true;
    auto index = r.action(*pose, "action", where(pose, "action"), false, gesture.field);
    auto enabled = r.boolean(*pose, "enabled", where(pose, "enabled"), {&LauncherSettings::facialGestures});
    if (!index) continue;
    s.*gesture.field = *index;
    if (*index > 0 && enabled.value_or(true)) gestures_on = true;
  }
  if (gestures_found) {
    s.facialGestures = gestures_on;
  } else {
    r.not_read({&LauncherSettings::facialGestures});
  }

  if (const Json* nose = find_pose(poses, "file", NOSE_TRACKING_FILE)) {
    for (const auto& slider : SLIDERS) {
      auto v = r.number(*nose, slider.key, where(nose, slider.key), {slider.field});
      if (v || !nose->contains(slider.key)) s.*slider.field = tenths(v.value_or(slider.engine_default));
    }
    auto arrows = r.boolean(*nose, "show_arrows", where(nose, "show_arrows"), {&LauncherSettings::arrowOverlay});
    if (arrows || !nose->contains("show_arrows")) s.arrowOverlay = arrows.value_or(true);
    auto name = r.text(*nose, "nose_tracking_mode", where(nose, "nose_tracking_mode"), MODE_NAME_FIELDS);
    if ((name || !nose->contains("nose_tracking_mode")) &&
        !apply_nose_tracking_mode(s, name.value_or(ENGINE_NOSE_TRACKING_MODE))) {
      r.problem(where(nose, "nose_tracking_mode"),
                "must be MOUSE_JOYSTICK, MOUSE_DIRECT, KEYBOARD_HOLD or KEYBOARD_PRESS, not \"" + name.value_or("") + "\"",
                MODE_NAME_FIELDS);
    }
    const Json* keys = r.object(*nose, "gaming_keys", where(nose, "gaming_keys"), DIRECTION_FIELDS);
    const bool keys_wrong = keys == nullptr && present(*nose, "gaming_keys");
    for (const auto& d : DIRECTIONS) {
      if (keys_wrong) continue;
      const std::string at = where(nose, std::string("gaming_keys/") + d.name);
      const Json* key = keys == nullptr ? nullptr : r.object(*keys, d.name, at, {d.field});
      if (key == nullptr) {
        if (keys == nullptr || !present(*keys, d.name)) s.*d.field = 0;  // no action that way
        continue;
      }
      if (auto index = r.action(*key, "action", at + "/action", true, d.field)) s.*d.field = *index;
    }
  } else {
    r.missing_entry("\"file\": \"" + std::string(NOSE_TRACKING_FILE) + "\"", "the nose-tracking settings", NOSE_FIELDS);
  }

  if (const Json* tilt = find_pose(poses, "file", HEAD_TILT_FILE)) {
    for (const auto& t : TILTS) {
      if (auto index = r.action(*tilt, t.name, where(tilt, t.name), true, t.field)) s.*t.field = *index;
    }
  } else {
    r.missing_entry("\"file\": \"" + std::string(HEAD_TILT_FILE) + "\"", "the head-tilt actions",
                    {&LauncherSettings::tiltLeftAction, &LauncherSettings::tiltRightAction});
  }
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

bool LoadReport::unread_setting(SettingField field) const {
  return std::find(unread.begin(), unread.end(), field) != unread.end();
}

bool LoadSettings(LauncherSettings& settings, const SettingsFiles& files, LoadReport* report) {
  LoadReport ignored;
  LoadReport& out = report != nullptr ? *report : ignored;
  struct File {
    const std::filesystem::path* path;
    void (*read)(LauncherSettings&, const Json&, Reader&);
    const Fields* fields;
  };
  bool all_read = true;
  LauncherSettings read = settings;
  for (const File& file : {File{&files.config, read_config, &CONFIG_FIELDS}, File{&files.mode, read_mode, &MODE_FIELDS}}) {
    const std::string name = file.path->string();
    // A file that cannot be read leaves its settings unread; the other one is read all the same.
    auto not_read = [&](const std::string& why) {
      out.problems.push_back(name + ": " + why);
      out.unread.insert(out.unread.end(), file.fields->begin(), file.fields->end());
      all_read = false;
    };
    std::string text, reason;
    try {
      std::optional<LockedFile> lock;
      text = read_locked(*file.path, LockedFile::Mode::Shared, files.lock_wait, lock);
    } catch (const FileError& e) {
      std::cerr << "Failed to open file: " << name << std::endl;
      not_read(e.what());
      continue;
    }
    Json doc;
    if (!parse_or_report(text, doc, reason)) {
      not_read("the file does not parse (" + reason + ")");
      continue;
    }
    Reader reader;
    file.read(read, doc, reader);
    for (const auto& p : reader.problems) out.problems.push_back(name + ": " + p);
    for (const auto& p : reader.missing) out.problems.push_back(name + ": " + p);
    out.unread.insert(out.unread.end(), reader.unread.begin(), reader.unread.end());
  }
  settings = read;
  return all_read;
}

bool LauncherSettings::SaveSettings(const LauncherSettings& asLoaded, const SettingsFiles& files,
                                    SaveError& error) const {
  auto changed = [&](auto field) { return this->*field != asLoaded.*field; };
  auto differs = [&](const Fields& fields) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const SettingField& field) { return std::visit(changed, field); });
  };
  struct Doc {
    const std::filesystem::path* path;
    // Only a file that holds a changed setting is opened at all, so one that
    // cannot be read stops no save of the other.
    bool wanted;
    std::optional<LockedFile> lock;
    std::string original_text;
    Json original, edited;
  };
  Doc config{&files.config, differs(CONFIG_FIELDS), {}, {}, {}, {}};
  Doc mode{&files.mode, differs(MODE_FIELDS), {}, {}, {}, {}};
  auto fail = [&](const Doc& doc, std::string reason) {
    error = {doc.path->string(), std::move(reason)};
    return false;
  };

  // The files are locked (always in this order) and stay locked until both are written.
  for (Doc* doc : {&config, &mode}) {
    if (!doc->wanted) continue;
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
    if (!doc->wanted || doc->edited == doc->original) continue;  // nothing changed in it: leave it as it is
    try {
      *text = EncodeJson(doc->edited);
    } catch (const std::exception& e) {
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
