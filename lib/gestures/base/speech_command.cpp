/*
 * Builds spoken commands from mode entries and decides when one fires. test asks should_trigger
 * whether the phrase matches the speech text now, and triggered_ remembers the last answer, so a
 * text that stays in place over several calls fires once. How strict the match is depends on flags
 * read afresh from the speech controller.
 */
#include "lib/gestures/base/speech_command.h"

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/modules/person.h"

namespace corvane {

SpeechCommand::SpeechCommand(std::string name, BoundOperation method, Json args, ViewElementPtr view_element,
                             std::optional<std::string> ignore)
    : Pose(args_of(std::move(name), method, std::move(args), std::move(view_element))),
      ignore_(ignore.value_or(std::string())) {}

std::shared_ptr<SpeechCommand> SpeechCommand::from_kwargs(const Json& entry) {
  Extracted data = _extract_data(entry);
  if (!data.method) throw PoseEmptyError("No method provided for speech command.");
  std::optional<std::string> ignore;
  if (auto it = entry.find("ignore"); it != entry.end() && !it->is_null()) {
    if (!it->is_string()) {
      throw ValueError("Speech command '" + entry_name(entry).value_or("") + "': \"ignore\" must be a text, not " +
                       repr_text(*it));
    }
    ignore = it->get<std::string>();
  }
  return std::make_shared<SpeechCommand>(entry_name(entry).value_or(std::string()), data.method,
                                         std::move(data.args), std::move(data.view_element), std::move(ignore));
}

bool SpeechCommand::should_trigger(const PersonPtr& person) const {
  bool transcribing = false;
  bool submode = false;
  const SpeechCommandFlags* flags = nullptr;
  DriverPtr controller = try_driver("palu_controller");
  if (controller) flags = dynamic_cast<const SpeechCommandFlags*>(controller.get());
  if (flags) {
    transcribing = flags->transcription_enabled();
    submode = flags->speech_command_submode_enabled();
  }
  if (!person) throw MissingMemberError("speech", "'NoneType' object has no attribute 'speech'");
  const std::string& speech = person->speech();
  const std::string phrase = name_.value_or(std::string());
  if (transcribing) {
    if (phrase != speech) return false;
    return submode || flags->transcription_always_allowed(phrase);
  }
  if (speech.find(phrase) == std::string::npos) return false;
  // An empty text is found in every string, so without the empty() test a command lacking an
  // ignore text would never match. With phrase "open" and ignore "open door", "please open"
  // matches and "open door now" does not.
  return ignore_.empty() || speech.find(ignore_) == std::string::npos;
}

bool SpeechCommand::test(const PersonPtr& person) {
  // exchange sets the flag and returns its old value in one step, so a match that was already seen
  // yields false.
  if (should_trigger(person)) return !triggered_.exchange(true);
  triggered_.store(false);
  return false;
}

// triggered_ is left alone, so a phrase still in the speech text does not fire again.
void SpeechCommand::deactivate() { active_.store(false); }

}  // namespace corvane
