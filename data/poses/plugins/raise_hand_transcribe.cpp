/*
 * Runs dictation while a forearm is held up, with no hold time before it starts. Each check
 * compares body points; the first raised frame marks the dictation as this pose's own and leaves a
 * request that the action uses up. Frames that fail the check are counted, and a full count queues
 * the stop, so brief tracking gaps do not cut the dictation off.
 */
#include "data/poses/plugins/raise_hand_transcribe.h"

#include <cmath>

#include "lib/common/json.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/palu_controller.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/logger.h"
#include "lib/modules/person.h"

namespace corvane::plugins::raise_hand_transcribe {

namespace {

PoseArgs with_speech(PoseArgs args) {
  args.force_load_modules = {"speech"};
  return args;
}

}  // namespace

// The joints are taken from the opposite side: Side::RIGHT reads left_wrist and left_elbow, and
// also makes left_eye the first eye of the facing test.
RaiseHandTranscribe::RaiseHandTranscribe(Side hand, bool facing_camera, PoseArgs args)
    : Pose(with_speech(std::move(args))),
      wrist_(hand == Side::RIGHT ? "left_wrist" : "right_wrist"),
      elbow_(hand == Side::RIGHT ? "left_elbow" : "right_elbow"),
      first_eye_(hand == Side::RIGHT ? "left_eye" : "right_eye"),
      second_eye_(hand == Side::RIGHT ? "right_eye" : "left_eye"),
      facing_camera_(facing_camera),
      controller_(shared_driver<PaluController>("palu_controller")) {}

std::shared_ptr<RaiseHandTranscribe> RaiseHandTranscribe::from_kwargs(const Json& entry) {
  EntryReader reader(entry, "raised-hand dictation");
  auto [method, args] = reader.action("action");
  const Side hand = reader.required_side("hand");
  const bool facing = reader.flag("facing_camera", true);
  PoseArgs a;
  a.method = method;
  a.args = std::move(args);
  return std::make_shared<RaiseHandTranscribe>(hand, facing, std::move(a));
}

bool RaiseHandTranscribe::is_facing_camera(const Person& person) const {
  if (!facing_camera_) return true;
  const BodyPtr& body = person.body();
  if (!body) return false;
  auto first = body->get(first_eye_), second = body->get(second_eye_), nose = body->get("nose");
  if (!first || !second || !nose) return false;
  // The nose must lie strictly between the eyes in x, in this order: 0.45, 0.50, 0.55 passes,
  // while the mirrored order fails.
  return (*first)[0] < (*nose)[0] && (*second)[0] > (*nose)[0];
}

bool RaiseHandTranscribe::raised(const Person& person) const {
  const BodyPtr& body = person.body();
  if (!body || !*body) return false;
  auto wrist = body->get(wrist_), elbow = body->get(elbow_);
  if (!wrist || !elbow) return false;
  auto nose = body->get("nose");
  if (!nose) return false;
  print_line("nose_y " + float_text((*nose)[1]));
  print_line("wrist_y " + float_text((*wrist)[1]));
  // A smaller y counts as higher, so the wrist must be above both elbow and nose, with the forearm
  // close to vertical.
  return (*wrist)[1] < (*elbow)[1] && std::abs((*wrist)[0] - (*elbow)[0]) < WRIST_ELBOW_X_THRESHOLD &&
         is_facing_camera(person) && (*wrist)[1] < (*nose)[1];
}

bool RaiseHandTranscribe::test(const PersonPtr& person) {
  if (raised(*person)) {
    misses_ = 0;
    // Later raised frames find the flag already set and make no new request, although the check
    // still returns true.
    if (!transcribing_.exchange(true)) start_requested_.store(true);
    return true;
  }
  // The count stops at BUFFER_SIZE, so it cannot overflow during a long absence; any raised frame
  // sets it back to zero.
  if (misses_ < BUFFER_SIZE) ++misses_;
  if (misses_ == BUFFER_SIZE) stop_ongoing_transcription();
  return false;
}

void RaiseHandTranscribe::action(const PersonPtr&, View*) {
  if (start_requested_.exchange(false)) controller_->start_transcription();
}

void RaiseHandTranscribe::stop_ongoing_transcription() {
  if (!transcribing_.exchange(false)) return;
  run_after_actions([controller = controller_] { controller->stop_transcription(); });
}

void RaiseHandTranscribe::release_held() {
  misses_ = 0;
  stop_ongoing_transcription();
  Pose::release_held();
}

}  // namespace corvane::plugins::raise_hand_transcribe
