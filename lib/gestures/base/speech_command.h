#pragma once
// A spoken phrase bound to a driver operation. Its test holds on the rising
// edge of a match only: the recogniser keeps one utterance in the person's
// speech text over many frames, and each new utterance fires once.
//
// With transcription off a command matches when its phrase occurs in the
// speech text and its ignore text does not; with transcription on the whole
// text must be the phrase, and only the speech-commands sub-mode or the
// commands always allowed during transcription match.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

// What speech commands read of the speech controller. The speech controller
// (the hub's "palu_controller") implements it; without one, transcription
// counts as off.
class SpeechCommandFlags {
 public:
  virtual ~SpeechCommandFlags() = default;
  virtual bool transcription_enabled() const = 0;
  virtual bool speech_command_submode_enabled() const = 0;
  virtual bool transcription_always_allowed(const std::string& phrase) const = 0;
};

class SpeechCommand : public Pose {
 public:
  SpeechCommand(std::string name, BoundOperation method, Json args = Json::array(),
                ViewElementPtr view_element = nullptr, std::optional<std::string> ignore = std::nullopt);

  // The entry's keys plus "name" (the phrase). PoseEmptyError "No method
  // provided for speech command." when the entry binds no operation;
  // ValueError when "ignore" is present and not a text.
  static std::shared_ptr<SpeechCommand> from_kwargs(const Json& entry);

  // Whether the phrase matches the person's speech text now. MissingMemberError
  // when the person's speech was removed (the processor's module probe).
  bool should_trigger(const PersonPtr& person) const;

  // Marks the command inactive, so that the next utterance fires again; a
  // spoken command releases nothing.
  void deactivate() override;
  // Speech follows no body part: losing the person never releases a command.
  TrackedPart tracked_part() const override { return TrackedPart::none; }

  const std::string& ignore() const { return ignore_; }
  bool triggered() const { return triggered_.load(); }

 protected:
  // True only on the rising edge of should_trigger.
  bool test(const PersonPtr& person) override;

 private:
  std::string ignore_;
  std::atomic<bool> triggered_{false};
};

}  // namespace corvane
