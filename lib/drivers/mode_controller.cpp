#include "lib/drivers/mode_controller.h"

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/recordings.h"
#include "lib/processor.h"
#include "lib/view/view.h"

namespace corvane {

ModeController::ModeController() : main_thread_(std::this_thread::get_id()) {
  Json mode = config().get("mode");
  if (!mode.is_string()) throw ValueError("The setting \"mode\" must name a mode, not " + py_repr(mode));
  load_mode_file(mode.get<std::string>());
}

ModeController::ModeController(std::string mode, Json mode_data)
    : mode_(std::move(mode)), mode_data_(std::move(mode_data)), main_thread_(std::this_thread::get_id()) {}

std::string ModeController::mode_file(const std::string& mode) {
  if (mode.empty() || mode == "." || mode == ".." || mode.find('/') != std::string::npos ||
      mode.find('\\') != std::string::npos || mode.find('\0') != std::string::npos) {
    throw ValueError("A mode is named by a bare file name, not " + py_repr(Json(mode)));
  }
  return "data/modes/" + mode + ".json";
}

void ModeController::load_mode_file(const std::string& mode) {
  std::string path = mode_file(mode);
  Json data = read_json_file(path);
  if (!data.is_object()) throw ValueError("The mode file '" + path + "' must hold a JSON object");
  const Json settings = data.value("config", Json::object());
  if (!settings.is_object()) throw ValueError("The \"config\" of the mode file '" + path + "' must be an object");
  config().merge_in_memory(settings);
  std::lock_guard<std::mutex> lock(state_mu_);
  mode_ = mode;
  mode_data_ = std::move(data);
}

std::string ModeController::mode() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return mode_;
}

std::string ModeController::mode_path() const { return mode_file(mode()); }

Json ModeController::mode_data() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return mode_data_;
}

Json ModeController::hand() const {
  Json settings;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    settings = mode_data_.is_object() ? mode_data_.value("config", Json()) : Json();
  }
  if (settings.is_object() && !settings.empty()) return settings.value("hand", Json());
  return config().get("hand", Json());
}

std::vector<RecordedPosePtr> ModeController::load_json_poses() {
  const Json default_hand = hand();
  std::lock_guard<std::mutex> lock(state_mu_);
  return load_recorded_poses(mode_data_, default_hand, "data");
}

std::vector<RecordedGesturePtr> ModeController::load_json_gestures() {
  const Json default_hand = hand();
  std::lock_guard<std::mutex> lock(state_mu_);
  return load_recorded_gestures(mode_data_, default_hand, "data");
}

void ModeController::swap_mode(const std::string& mode, bool cache) {
  if (std::this_thread::get_id() != main_thread_) {
    std::lock_guard<std::mutex> lock(queue_mu_);
    queued_.emplace_back(mode, cache);
    return;
  }
  swap_now(mode, cache);
}

void ModeController::run_queued_swaps() {
  std::deque<std::pair<std::string, bool>> swaps;
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    swaps.swap(queued_);
  }
  for (auto& [mode, cache] : swaps) swap_now(mode, cache);
}

void ModeController::swap_now(const std::string& mode, bool cache) {
  std::unique_lock<std::mutex> lock(swap_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a switch is in progress
  if (cache) {
    if (processor != nullptr) {
      cache_[this->mode()] = {processor->speech_commands, processor->poses, processor->gestures,
                              processor->gui_elements};
    }
    load_mode_file(mode);
    if (processor != nullptr) {
      auto it = cache_.find(mode);
      processor->load(it != cache_.end() ? it->second : ModeContent{});
    }
  } else {
    cache_.clear();
    load_mode_file(mode);
    if (processor != nullptr) processor->load();
  }
  if (view != nullptr && processor != nullptr) view->load_elements(*processor);
}

const OperationTable& ModeController::operations() const {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    t.def("swap_mode", [](Driver& self, const Json& args) {
      if (args.empty() || args.size() > 2 || !args[0].is_string()) {
        throw TypeError("swap_mode() takes a mode name and an optional cache flag");
      }
      static_cast<ModeController&>(self).swap_mode(args[0].get<std::string>(), args.size() < 2 || truthy(args[1]));
      return Json();
    });
    t.alias("swap_modes", "swap_mode");
    t.alias("change_mode", "swap_mode");
    t.alias("change_modes", "swap_mode");
    return t;
  }();
  return table;
}

}  // namespace corvane
