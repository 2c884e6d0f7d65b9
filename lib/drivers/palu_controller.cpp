#include "lib/drivers/palu_controller.h"

#include "lib/drivers/base/args.h"

namespace corvane {

void PhraseSet::add(const std::string& phrase) {
  std::lock_guard lock(mu_);
  phrases_.insert(phrase);
}

bool PhraseSet::contains(const std::string& phrase) const {
  std::lock_guard lock(mu_);
  return phrases_.count(phrase) != 0;
}

std::set<std::string> PhraseSet::snapshot() const {
  std::lock_guard lock(mu_);
  return phrases_;
}

void PhraseSet::replace(std::set<std::string> phrases) {
  std::lock_guard lock(mu_);
  phrases_.swap(phrases);
}

PaluController::PaluController(Json locked_speaker) : locked_speaker_(std::move(locked_speaker)) {}

std::string PaluController::remove_locked_speaker_speech_trigger() const {
  std::lock_guard lock(mu_);
  return remove_trigger_;
}

void PaluController::set_remove_locked_speaker_speech_trigger(const std::string& phrase) {
  std::lock_guard lock(mu_);
  remove_trigger_ = phrase;
}

std::map<std::string, JsonSubmodePtr> PaluController::json_submodes() const {
  std::lock_guard lock(mu_);
  return json_submodes_;
}

std::map<std::string, PluginSubmodePtr> PaluController::plugin_submodes() const {
  std::lock_guard lock(mu_);
  return plugin_submodes_;
}

JsonSubmodePtr PaluController::json_submode(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = json_submodes_.find(name);
  return it == json_submodes_.end() ? nullptr : it->second;
}

PluginSubmodePtr PaluController::plugin_submode(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = plugin_submodes_.find(name);
  return it == plugin_submodes_.end() ? nullptr : it->second;
}

void PaluController::set_json_submode(const std::string& name, JsonSubmodePtr submode) {
  std::lock_guard lock(mu_);
  json_submodes_[name] = std::move(submode);
}

void PaluController::set_plugin_submode(const std::string& name, PluginSubmodePtr submode) {
  std::lock_guard lock(mu_);
  plugin_submodes_[name] = std::move(submode);
}

void PaluController::switch_submodes(const std::vector<std::string>& names, bool on) {
  for (const auto& name : names) {
    if (JsonSubmodePtr s = json_submode(name)) s->enabled.store(on);
    if (PluginSubmodePtr s = plugin_submode(name)) s->enabled.store(on);
    if (name == "speech_commands") set_speech_command_submode_enabled(on);
  }
}

void PaluController::enable_submodes(const std::vector<std::string>& names) { switch_submodes(names, true); }
void PaluController::disable_submodes(const std::vector<std::string>& names) { switch_submodes(names, false); }

Json PaluController::locked_speaker() const {
  std::lock_guard lock(mu_);
  return locked_speaker_;
}

void PaluController::remove_locked_speaker() {
  std::lock_guard lock(mu_);
  locked_speaker_ = nullptr;
}

const OperationTable& PaluController::palu_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    auto flag = [&t](const char* name, std::atomic<bool> PaluController::*field, bool value) {
      t.def(name, [name, field, value](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        a.done();
        (static_cast<PaluController&>(self).*field).store(value);
        return Json();
      });
    };
    flag("start_transcription", &PaluController::transcribing, true);
    flag("stop_transcription", &PaluController::transcribing, false);
    flag("start_speaker_identification", &PaluController::identifying_speaker, true);
    flag("stop_speaker_identification", &PaluController::identifying_speaker, false);
    flag("enable_speaker_id", &PaluController::speaker_id_enabled, true);
    flag("disable_speaker_id", &PaluController::speaker_id_enabled, false);
    t.def("enable_submodes", [](Driver& self, const Json& args) {
      ArgReader a(self, "enable_submodes", args);
      static_cast<PaluController&>(self).enable_submodes(a.texts("submodes"));
      return Json();
    });
    t.def("disable_submodes", [](Driver& self, const Json& args) {
      ArgReader a(self, "disable_submodes", args);
      static_cast<PaluController&>(self).disable_submodes(a.texts("submodes"));
      return Json();
    });
    t.def("remove_locked_speaker", [](Driver& self, const Json& args) {
      ArgReader a(self, "remove_locked_speaker", args);
      a.done();
      static_cast<PaluController&>(self).remove_locked_speaker();
      return Json();
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
