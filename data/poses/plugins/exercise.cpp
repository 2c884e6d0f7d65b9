/*
 * Judges from a single frame's elbows, wrists and nose whether the body holds a swimming stroke or
 * has both hands up. Both tests fetch their points first and answer false if one is absent, then
 * compare picture coordinates, so no state is kept between frames. The bound operation and its
 * arguments are passed on to the Pose base untouched.
 */
#include "data/poses/plugins/exercise.h"

#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::exercise {

namespace {

PoseArgs pose_args(BoundOperation method, Json args) {
  PoseArgs a;
  a.method = method;
  a.args = std::move(args);
  return a;
}

// The x of the named points, or none when the body lacks one.
std::optional<std::array<double, 4>> arm_xs(const Body& body) {
  std::optional<Point> le = body.get("left_elbow"), re = body.get("right_elbow"), lw = body.get("left_wrist"),
                       rw = body.get("right_wrist");
  if (!le || !re || !lw || !rw) return std::nullopt;
  return std::array<double, 4>{(*le)[0], (*re)[0], (*lw)[0], (*rw)[0]};
}

}  // namespace

ExercisePose::ExercisePose(BoundOperation method, Json args) : Pose(pose_args(method, std::move(args))) {}

double read_trigger_width(const Json& entry) {
  return EntryReader(entry, "swim pose").number({"trigger_width", 50, Range{}});
}

SwimPose::SwimPose(Stroke stroke, double trigger_width, BoundOperation method, Json args)
    : ExercisePose(method, std::move(args)), stroke_(stroke), trigger_width_(trigger_width) {}

bool SwimPose::test(const PersonPtr& person) {
  const BodyPtr& body = person->body();
  if (!body || body->empty()) return false;
  auto xs = arm_xs(*body);
  if (!xs) return false;
  const auto [left_elbow, right_elbow, left_wrist, right_wrist] = *xs;
  // Strictly greater: with a width of 50, a left elbow at x 300 and its wrist at 240 give 60 and
  // count as out, while a wrist at 250 gives exactly 50 and does not.
  const bool left_out = left_elbow - left_wrist > trigger_width_;
  const bool right_out = right_wrist - right_elbow > trigger_width_;
  switch (stroke_) {
    case Stroke::both:
      return left_out && right_out;
    case Stroke::left:
      // The resting wrist needs no margin, only to be inside its elbow. With a width of 50, a
      // right elbow at 400 and wrist at 430 satisfy no stroke at all.
      return left_out && right_elbow > right_wrist;
    case Stroke::right:
      return right_out && left_wrist > left_elbow;
  }
  return false;
}

}  // namespace corvane::plugins::exercise

namespace corvane::plugins::hands_above_head {

std::shared_ptr<HandsAboveHead> HandsAboveHead::from_kwargs(const Json& entry) {
  auto [method, args] = Pose::_get_method_and_args(entry);
  return std::make_shared<HandsAboveHead>(method, std::move(args));
}

bool HandsAboveHead::test(const PersonPtr& person) {
  const BodyPtr& body = person->body();
  if (!body || body->empty()) return false;
  std::optional<Point> left = body->get("left_wrist"), right = body->get("right_wrist"), nose = body->get("nose");
  if (!left || !right || !nose) return false;
  return (*left)[1] < (*nose)[1] && (*right)[1] < (*nose)[1];
}

}  // namespace corvane::plugins::hands_above_head
