/*
 * Registers each pose in a process-wide list, from which the icon rows are computed again whenever
 * a pose is built or destroyed. In each frame the check asks the head for the named predicate,
 * passes the raw answer through a time filter, and uses the filtered value both to light the icon
 * and as its result. A missing head or face resets the filter, so time seen before a gap never
 * counts after it.
 */
#include "data/poses/plugins/head_pose.h"

#include <algorithm>
#include <mutex>

#include "lib/common/arith.h"
#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/logger.h"
#include "lib/modules/person.h"

namespace corvane::plugins::head_pose {

namespace {

// Guards g_instances and the layout. Laying out also takes g_width_mu through view_width, so the
// order is registry first, then width; taking them the other way round could deadlock.
std::mutex g_registry_mu;
std::vector<HeadPose*> g_instances;

std::mutex g_width_mu;
std::optional<int> g_view_width;

int read_view_width() {
  // The first key with a usable number wins, so a view width out of range falls through to the
  // camera's width.
  for (const char* key : {"view/width", "camera/width"}) {
    Json v = config().get(key);
    // A mode's "config" may set any number here: only a window side converts.
    if (is_number(v) && Range::closed(1, MAX_WINDOW_SIDE).contains(as_double(v))) return static_cast<int>(as_double(v));
  }
  get_logger("data.poses.plugins.head_pose")
      .warning("The setting \"view/width\" is missing; the facial gesture icons are centred across 640 pixels.");
  return 640;
}

// How long a changed expression must be seen before the pose follows it, in
// seconds of camera time: "poses/facial_gesture_min_duration", 0 to 1.
double read_min_duration() {
  // The last warning is remembered across poses, so a mode with many poses and one bad value logs
  // it once, while a different bad value is reported again.
  static std::mutex warned_mu;
  static std::string warned;
  const Json v = config().get(HeadPose::MIN_DURATION_KEY);
  if (v.is_null()) return HeadPose::DEFAULT_MIN_DURATION;
  if (is_number(v) && Range::closed(0, 1).contains(as_double(v))) return as_double(v);
  const std::string message = std::string("The setting \"") + HeadPose::MIN_DURATION_KEY +
                              "\" must be a number of seconds from 0 to 1, not " + repr_text(v) +
                              "; the facial gestures use " + float_text(HeadPose::DEFAULT_MIN_DURATION) + ".";
  std::lock_guard lock(warned_mu);
  if (message != warned) get_logger("data.poses.plugins.head_pose").warning(message);
  warned = message;
  return HeadPose::DEFAULT_MIN_DURATION;
}

// Lays the rows out; the caller holds the registry lock.
void layout_locked() {
  const int width = HeadPose::view_width();
  std::vector<std::string> groups;
  for (const HeadPose* pose : g_instances)
    if (std::find(groups.begin(), groups.end(), pose->group()) == groups.end()) groups.push_back(pose->group());
  for (const std::string& group : groups) {
    std::vector<HeadPose*> row;
    for (HeadPose* pose : g_instances)
      if (pose->group() == group) row.push_back(pose);
    const int n = static_cast<int>(row.size());
    const int step = 2 * HeadPose::RADIUS + HeadPose::PADDING;
    // Three icons take 3 * 40 + 2 * 10 = 140 pixels. In a width of 640 the first centre is 500 / 2
    // + 20 = 270 and the others follow at 320 and 370, which puts the row's middle at 320.
    const int total_width = n * 2 * HeadPose::RADIUS + (n - 1) * HeadPose::PADDING;
    const int start_x = floor_div(width - total_width, 2) + HeadPose::RADIUS;
    for (int i = 0; i < n; ++i) row[i]->element()->set_x(start_x + i * step);
  }
}

}  // namespace

int HeadPose::view_width() {
  // The lock is held during the read as well, so two first callers cannot both read the setting.
  std::lock_guard lock(g_width_mu);
  if (!g_view_width) g_view_width = read_view_width();
  return *g_view_width;
}

void HeadPose::set_view_width(std::optional<int> width) {
  std::lock_guard lock(g_width_mu);
  g_view_width = width;
}

std::string HeadPose::current_group() {
  auto controller = std::dynamic_pointer_cast<ModeController>(try_driver("mode_controller"));
  return controller ? controller->mode() : std::string();
}

HeadPose::HeadPose(std::string pose, BoundOperation method, Json args, std::string group)
    : Pose([&] {
        PoseArgs a;
        a.method = method;
        a.args = std::move(args);
        return a;
      }()),
      pose_(std::move(pose)),
      group_(std::move(group)),
      min_duration_(read_min_duration()) {
  // A name without a predicate splits into two errors: one for a head member that is no gesture,
  // one for a name the head does not know.
  std::optional<std::string> name = Head::predicate_name(pose_);
  if (!name && Head::is_other_member(pose_)) {
    throw MissingMemberError(pose_, "\"pose\" names the head's '" + pose_ +
                                        "', which is not a facial gesture or a head turn or tilt");
  }
  if (!name) throw ValueError("Gesture type " + pose_ + " is not valid.");
  defining_name_ = *name;
  HitTriggerElement::Options o;
  o.radius = RADIUS;
  o.skin = "facial_gestures/" + defining_name_ + ".png";
  element_ = std::make_shared<HitTriggerElement>(cv::Point(0, Y_POS), std::move(o));
  set_view_element(element_);
  // Registration comes last because the list holds raw pointers: a constructor that throws earlier
  // never runs the destructor, and would leave a dangling entry behind.
  std::lock_guard lock(g_registry_mu);
  g_instances.push_back(this);
  layout_locked();
}

HeadPose::~HeadPose() {
  std::lock_guard lock(g_registry_mu);
  auto it = std::find(g_instances.begin(), g_instances.end(), this);
  if (it == g_instances.end()) return;
  g_instances.erase(it);
  // The remaining icons of the row close the gap and are centred again.
  layout_locked();
}

void HeadPose::_update_positions() {
  std::lock_guard lock(g_registry_mu);
  layout_locked();
}

std::vector<const HeadPose*> HeadPose::instances() {
  std::lock_guard lock(g_registry_mu);
  return {g_instances.begin(), g_instances.end()};
}

std::shared_ptr<HeadPose> HeadPose::from_kwargs(const Json& entry) {
  auto [method, args] = Pose::_get_method_and_args(entry);
  if (!method) throw PoseEmptyError("No method provided for head pose.");
  auto it = entry.find("pose");
  if (it == entry.end() || !it->is_string()) {
    throw TypeError("A facial gesture needs a \"pose\" text, not " + (it == entry.end() ? std::string("nothing") : repr_text(*it)));
  }
  return std::make_shared<HeadPose>(it->get<std::string>(), method, std::move(args));
}

void HeadPose::release_held() {
  Pose::release_held();
  // The icon is put out here because a check without a face returns before it touches the icon.
  element_->active = false;
  forget();
}

void HeadPose::forget() {
  seen_ = false;
  changed_since_.reset();
}

// With a minimum of 0.08, a change first seen at 1.00 is still held back at 1.04 and accepted at
// 1.10. If the old value returns in between, the timer is cleared and the next change starts from
// zero.
bool HeadPose::settle(bool value, const std::optional<double>& frame_time) {
  // Taking the value over at once makes the comparison below succeed, so the timing code never
  // runs without a frame time.
  if (!frame_time || min_duration_ <= 0) seen_ = value;  // nothing to time it by
  if (value == seen_) {
    changed_since_.reset();
    return seen_;
  }
  // The classifier's label jumps to a neighbouring expression, or back to
  // rest, for a frame or two in the middle of one: the pose follows a change
  // only once it has lasted, so one smile gives one click.
  if (!changed_since_) changed_since_ = *frame_time;
  // On the first differing frame the difference is 0, which is below any positive minimum, so one
  // frame alone never flips the state.
  if (*frame_time - *changed_since_ >= min_duration_) {
    seen_ = value;
    changed_since_.reset();
  }
  return seen_;
}

bool HeadPose::test(const PersonPtr& person) {
  const HeadPtr& head = person->head();
  if (!head) {
    forget();
    return false;
  }
  bool value;
  try {
    value = head->predicate(pose_);
  } catch (const MissingPointError&) {
    forget();
    return false;  // no face in this frame: the icon keeps its state
  } catch (const MissingMemberError&) {
    forget();
    return false;
  }
  const bool settled = settle(value, person->frame_time());
  // The icon shows the filtered value, so it never lights for a flicker that the pose itself
  // ignores.
  element_->active = settled;
  return settled;
}

}  // namespace corvane::plugins::head_pose
