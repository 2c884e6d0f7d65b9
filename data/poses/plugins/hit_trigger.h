#pragma once
// Hit trigger: a round target over the camera picture that fires the entry's
// action once a chosen body point has stayed inside it for the dwell time.
// The point is one named body point, or the listed one nearest the target.
// An optional flag keeps the target's picture in step with it: each change
// seen while the trigger is idle swaps the picture once. A toggle trigger
// fires once per stay and swaps its picture whenever it is let go.
//
// Threads: check (frame loop) chooses the point and times it in the element;
// the base action runs the bound operation on the pose's strand. What the
// operation holds is let go when the point leaves, on a mode swap, at shutdown
// and once no body has been seen for "poses/release_after_lost" seconds.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/hit_trigger.h"

namespace corvane::plugins::hit_trigger {

class HitTrigger : public Pose {
 public:
  struct Settings {
    cv::Point2d pos{0, 0};
    std::vector<std::string> landmarks{"left_wrist"};  // one name, or the candidates in order
    bool nearest = false;                              // the entry gave a list
    HitTriggerElement::Options element;                // radius, colour, pictures, dwell, toggle
    std::optional<std::string> flag;
  };

  HitTrigger(Settings settings, BoundOperation method, Json args);

  // Every key is optional; a false value takes the default like an absent one.
  // Refused: a "pos" that is not two numbers, a "landmark" that is not a name
  // or a list of names, an "animation" other than 1 or 2, a skin path leaving
  // data/assets, a missing picture, an unresolved action. `clock` times the dwell.
  static std::shared_ptr<HitTrigger> from_kwargs(const Json& entry, Clock clock = monotonic_seconds);

  // The nearer of a candidate and the running choice to `pos`; a tie keeps the
  // running choice, and a missing candidate leaves it as it was.
  static std::optional<cv::Point2d> closer(const std::optional<cv::Point2d>& landmark,
                                           const std::optional<cv::Point2d>& closest, const cv::Point2d& pos);

  void deactivate() override;
  TrackedPart tracked_part() const override { return TrackedPart::body; }

  const std::shared_ptr<HitTriggerElement>& element() const { return element_; }
  const cv::Point2d& pos() const { return pos_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  std::optional<cv::Point2d> chosen_point(const Person& person) const;

  const cv::Point2d pos_;
  const std::vector<std::string> landmarks_;
  const bool nearest_;
  const std::optional<std::string> flag_;
  std::shared_ptr<HitTriggerElement> element_;
  std::shared_ptr<Flags> flags_;  // with a flag only
  std::optional<bool> prev_flag_state_;  // frame loop only
};

}  // namespace corvane::plugins::hit_trigger
