#pragma once
// Head drive: drives a game steered with "w", "a" and "d" with the head alone.
// "w" (forward) is held while the face is not making the fish face, "a" while
// the head is tilted (or turned) to the left, "d" while it is to the right. A
// fish face with the head straight lets go of all three. Optionally the green
// cartoon face follows the user's face.
//
// Threads: check (frame loop) judges the frame and feeds the face; the action
// of that frame sets the three keys from that judgement, in frame order on the
// pose's strand, and the check's own release queues behind them. The keys go
// through the shared keyboard, whose record makes a repeated hold or release
// send nothing. What the pose holds is let go on a mode swap, at shutdown and
// once the face has been lost for "poses/release_after_lost" seconds.

#include <atomic>
#include <memory>
#include <utility>

#include "data/poses/plugins/head_steering.h"
#include "lib/common/json.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/face_element.h"

namespace corvane::plugins::head_drive {

class HeadDrive : public Pose {
 public:
  using Settings = SteeringSettings;

  // Needs the driver table's "keyboard".
  explicit HeadDrive(Settings settings);

  // Reads "method" and "show_face" (required: "show_face must be a boolean value").
  static std::shared_ptr<HeadDrive> from_kwargs(const Json& entry);

  // (left, right) by tilt or turn of the person's head.
  std::pair<bool, bool> _get_triggers(const Person& person) const;

  // Sets "w", "a" and "d" for the person's frame.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  TrackedPart tracked_part() const override { return TrackedPart::head; }
  // One of the three keys is held through this pose.
  bool holds_input() const override { return held_.load() != 0; }
  // Lets go of the three keys behind the queued actions.
  void release_held() override;

  Steering steering() const { return steering_; }
  const std::shared_ptr<FaceElement>& face_element() const { return face_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  struct Decision {
    bool forward;
    bool left;
    bool right;
  };
  Decision decide(const Person& person) const;
  void act(const Decision& decision);
  void release_keys();
  // release_keys behind the actions queued on the strand.
  void release_keys_queued();

  const Steering steering_;
  std::shared_ptr<FaceElement> face_;
  std::shared_ptr<Keyboard> keyboard_;
  std::atomic<unsigned> held_{0};  // a bit per key held, written on the strand
};

}  // namespace corvane::plugins::head_drive
