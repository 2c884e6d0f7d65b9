#pragma once
// Facial gestures: fires the mode's action while the face shows one named
// expression (smile, open mouth, raised eyebrows, fish face) or the head is
// turned or tilted to one side, and shows one icon per pose in a row along
// the top of the view, lit while its expression is seen.
//
// A change of expression counts once it has been seen for
// "poses/facial_gesture_min_duration" seconds of camera time (default 0.08),
// at its start and at its end alike: a label that flickers for a frame or two
// neither fires the gesture nor ends it, so a once-per-activation click
// fires once per expression. A person without a frame time is judged as it
// is. A frame without a face answers false at once and starts afresh.
//
// The icons of the poses of one mode are laid out side by side, centred
// across the view width. Poses of other modes that the mode cache keeps alive
// keep their own row and take no slot in the current mode's row.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/hit_trigger.h"

namespace corvane::plugins::head_pose {

class HeadPose : public Pose {
 public:
  static constexpr int RADIUS = 20;
  static constexpr int PADDING = 10;
  static constexpr int Y_POS = 30;
  static constexpr const char* MIN_DURATION_KEY = "poses/facial_gesture_min_duration";
  static constexpr double DEFAULT_MIN_DURATION = 0.08;

  // `pose` names a head predicate ("smile", "open_mouth", ...). `group` is the
  // mode the pose belongs to; by default the mode being loaded. ValueError
  // "Gesture type <pose> is not valid." for a name that is no predicate;
  // FileNotFoundError when its icon cannot be read.
  HeadPose(std::string pose, BoundOperation method, Json args, std::string group = current_group());
  ~HeadPose() override;

  // Reads "action" (PoseEmptyError "No method provided for head pose." when
  // absent or empty) and "pose" (TypeError when absent or not a text).
  static std::shared_ptr<HeadPose> from_kwargs(const Json& entry);

  // Places every registered pose's icon in its group's row.
  static void _update_positions();
  // The registered poses, in order of construction.
  static std::vector<const HeadPose*> instances();

  // The width the rows are centred across: "view/width", read once (else
  // "camera/width", else 640). set_view_width(nullopt) makes the next use read it again.
  static int view_width();
  static void set_view_width(std::optional<int> width);
  // The mode being loaded, or "" when no mode controller exists.
  static std::string current_group();

  // Follows the face; letting go also puts the icon out.
  TrackedPart tracked_part() const override { return TrackedPart::head; }
  void release_held() override;
  // The seconds a change of expression must last (read when the pose is built).
  double min_duration() const { return min_duration_; }

  const std::string& pose_name() const { return pose_; }
  // The predicate's own name ("smiling" for "smile"): the icon's name.
  const std::string& defining_name() const { return defining_name_; }
  const std::string& group() const { return group_; }
  const HitTriggerElementPtr& element() const { return element_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const std::string pose_;
  std::string defining_name_;
  const std::string group_;
  HitTriggerElementPtr element_;

  // The expression as the pose follows it, and since when (frame time) the
  // classifier has said otherwise. Frame loop only.
  bool settle(bool value, const std::optional<double>& frame_time);
  void forget();
  const double min_duration_;
  bool seen_ = false;
  std::optional<double> changed_since_;
};

}  // namespace corvane::plugins::head_pose
