#pragma once
// Exercise positions seen through the body points: both hands above the head,
// and three swimming strokes in which both wrists, only the left or only the
// right are held out sideways beyond their elbows by more than "trigger_width"
// pixels (the other arm's wrist inside its elbow). Each holds while the
// position is held; the base activation fires the entry's action.
//
// Threads: check (frame loop) reads the body alone; the base action runs the
// bound operation on the pose's strand. A held key is let go when the
// position ends, on a mode swap, at shutdown and once no body has been seen
// for "poses/release_after_lost" seconds.

#include <array>
#include <memory>
#include <optional>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane::plugins::exercise {

class ExercisePose : public Pose {
 public:
  ExercisePose(BoundOperation method, Json args);
  TrackedPart tracked_part() const override { return TrackedPart::body; }
  // No score is counted: always 0.
  int get_score() const { return 0; }
};

// The swim strokes' width, "trigger_width" (default 50 pixels; any number).
double read_trigger_width(const Json& entry);

}  // namespace corvane::plugins::exercise

namespace corvane::plugins::hands_above_head {

// Both wrists higher than the nose (smaller y).
class HandsAboveHead : public exercise::ExercisePose {
 public:
  using ExercisePose::ExercisePose;
  static std::shared_ptr<HandsAboveHead> from_kwargs(const Json& entry);

 protected:
  bool test(const PersonPtr& person) override;
};

}  // namespace corvane::plugins::hands_above_head

namespace corvane::plugins::exercise {

// Which wrists must be out; the others must stay inside their elbows.
enum class Stroke { both, left, right };

class SwimPose : public ExercisePose {
 public:
  SwimPose(Stroke stroke, double trigger_width, BoundOperation method, Json args);
  double trigger_width() const { return trigger_width_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const Stroke stroke_;
  const double trigger_width_;
};

template <Stroke S>
class Swim : public SwimPose {
 public:
  Swim(double trigger_width, BoundOperation method, Json args) : SwimPose(S, trigger_width, method, std::move(args)) {}
  static std::shared_ptr<Swim> from_kwargs(const Json& entry) {
    auto [method, args] = Pose::_get_method_and_args(entry);
    return std::make_shared<Swim>(read_trigger_width(entry), method, std::move(args));
  }
};

}  // namespace corvane::plugins::exercise

namespace corvane::plugins::swim_both_arms {
using SwimBothArms = exercise::Swim<exercise::Stroke::both>;
}
namespace corvane::plugins::swim_left_arm {
using LeftArmSwim = exercise::Swim<exercise::Stroke::left>;
}
namespace corvane::plugins::swim_right_arm {
using RightArmSwim = exercise::Swim<exercise::Stroke::right>;
}
