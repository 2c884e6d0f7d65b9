#pragma once
// The head-steered game mouse: tilting (or turning) the head moves the cursor
// sideways in steps of 10 pixels, one step per frame, and a fish face clicks
// the left button once per fish-face episode. Optionally the green cartoon
// face follows the user's face.
//
// Threads: check (frame loop) judges the frame and feeds the face; the action
// of that frame clicks and moves from that judgement on the pose's strand. The
// click latch lives on the strand: the action sets it with the click and
// clears it on a frame without the fish face, and the check's clearing (a
// frame with neither fish face nor trigger) queues behind the actions. A frame
// without a face leaves the latch alone, so a fish face held across a loss of
// the face clicks once. Nothing is held.

#include <atomic>
#include <memory>
#include <utility>

#include "data/poses/plugins/head_steering.h"
#include "lib/common/json.h"
#include "lib/drivers/base/mouse.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/face_element.h"

namespace corvane::plugins::head_suika_controller {

class HeadSuikaController : public Pose {
 public:
  static constexpr double STEP = 10;  // pixels per frame

  using Settings = SteeringSettings;

  // Needs the driver table's "mouse".
  explicit HeadSuikaController(Settings settings);

  // Reads "method" and "show_face" (required: "show_face must be a boolean value").
  static std::shared_ptr<HeadSuikaController> from_kwargs(const Json& entry);

  std::pair<bool, bool> _get_triggers(const Person& person) const;

  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  TrackedPart tracked_part() const override { return TrackedPart::head; }

  Steering steering() const { return steering_; }
  const std::shared_ptr<FaceElement>& face_element() const { return face_; }
  // Whether the click of the current fish face has been sent.
  bool mouse_click() const { return mouse_click_.load(); }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  struct Decision {
    bool fish_face;
    bool left;
    bool right;
  };
  Decision decide(const Person& person) const;
  void act(const Decision& decision);

  const Steering steering_;
  std::shared_ptr<FaceElement> face_;
  std::shared_ptr<Mouse> mouse_;
  std::atomic<bool> mouse_click_{false};  // written on the strand only
};

}  // namespace corvane::plugins::head_suika_controller
