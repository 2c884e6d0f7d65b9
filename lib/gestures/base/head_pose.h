#pragma once
// Base of the poses that need the face. It adds nothing but the kind: the
// processor learns that such a pose needs the face module from what its test reads.

#include <memory>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

class HeadPose : public Pose {
 public:
  explicit HeadPose(PoseArgs args = {}) : Pose(std::move(args)) {}

  // A head pose follows the face.
  TrackedPart tracked_part() const override { return TrackedPart::head; }

  // Ignores the entry: T built with no arguments.
  template <class T>
  static std::shared_ptr<T> from_kwargs(const Json&) {
    return std::make_shared<T>();
  }
};

}  // namespace corvane
