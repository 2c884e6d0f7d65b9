/*
 * Scrolls by the change in a size-independent distance between two pinching hands. test() counts
 * consecutive gesture frames, submit_action() passes that count with the person to the strand, and
 * zoom() compares the new distance with last_hands_dist_. That field carries over from one queued
 * action to the next, so the actions must run in order and one at a time.
 */
#include "data/poses/plugins/zoom_pinch.h"

#include <algorithm>
#include <cmath>

#include "data/poses/plugins/hand_common.h"
#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"

namespace corvane::plugins::zoom_pinch {

namespace {

// The zoom shape: the index pinched, no other finger, the palm towards the camera.
bool zoom_shape(const Hand& hand) {
  return hand.index_pinched() && !hand.middle_pinched() && !hand.ring_pinched() && !hand.pinky_pinched() &&
         hand.palm_facing_camera();
}

}  // namespace

// The minimum of 2 means that, counting from zero, the first frame of a gesture only records its
// distance, and scrolling does not start from one left by an earlier gesture. The starting
// distance matters if frames_held starts high enough for the first frame to scroll.
ZoomEvent::ZoomEvent(const Settings& s)
    : dom_hand_(s.hand == Side::LEFT ? Side::LEFT : Side::RIGHT),
      off_hand_(opposite(dom_hand_)),
      n_frames_for_switch_(std::max(2.0, s.frames_for_switch)),
      movement_threshold_(s.movement_threshold),
      last_hands_dist_(s.starting_distance),
      frames_held_(s.frames_held) {}

std::shared_ptr<ZoomEvent> ZoomEvent::from_kwargs(const Json& entry) {
  auto it = entry.find("hand");
  // A missing or null hand is a ValueError, a value of another type a TypeError. Upper-casing the
  // text accepts any letter case.
  if (it == entry.end() || it->is_null()) throw ValueError("hand must not be None");
  if (!it->is_string()) throw TypeError("\"hand\" must be \"left\" or \"right\", not " + repr_text(*it));
  Settings s;
  s.hand = side_from_name(ascii_upper(it->get<std::string>()));
  s.frames_for_switch = required_setting_number("hands/zoom/frames_for_switch");
  s.movement_threshold = required_setting_number("hands/zoom/movement_threshold");
  s.starting_distance = required_setting_number("hands/zoom/starting_distance");
  s.frames_held = required_setting_number("hands/zoom/frames_held");
  return std::make_shared<ZoomEvent>(s);
}

std::optional<double> ZoomEvent::_get_hands_dist(const Hand& first, const Hand& second) {
  const double fingers_dist = cv::norm(first["index_tip"] - second["index_tip"]);
  const double tot_palm_height = first.distance("middle_base", "wrist") + second.distance("middle_base", "wrist");
  if (tot_palm_height == 0) return std::nullopt;
  return 2 * fingers_dist / tot_palm_height;
}

bool ZoomEvent::test(const PersonPtr& person) {
  const Hand* dom = hand_common::found_hand(*person, dom_hand_);
  const Hand* off = hand_common::found_hand(*person, off_hand_);
  if (dom != nullptr && off != nullptr && zoom_shape(*dom) && zoom_shape(*off)) {
    frames_held_.store(frames_held_.load() + 1);
    return true;
  }
  // One frame without the gesture restarts the count, so the wait before scrolling begins anew.
  frames_held_.store(0);
  return false;
}

void ZoomEvent::action(const PersonPtr& person, View*) { zoom(*person, frames_held_.load()); }

void ZoomEvent::submit_action(ThreadPool& pool, const PersonPtr& person, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  // Read now, since later checks may raise or clear the counter before the queued action runs.
  const double held = frames_held_.load();
  strand_for(pool)->post([this, keep, person, held] { zoom(*person, held); });
}

void ZoomEvent::zoom(const Person& person, double frames_held) {
  // Both hands are dereferenced unchecked, so the person must be one for which test() held.
  const Hands& hands = *person.hands();
  const std::optional<double> hands_dist = _get_hands_dist(*hands[dom_hand_], *hands[off_hand_]);
  if (!hands_dist) return;  // no palm to measure by: this frame cannot tell
  if (frames_held >= n_frames_for_switch_) {
    // From 2.0 to 2.3 with a threshold of 0.1, the wheel scrolls by 0.3 on both axes.
    const double speed = *hands_dist - last_hands_dist_;
    if (std::fabs(speed) > movement_threshold_) mouse().scroll(speed, speed);
  }
  // Recorded even when nothing was scrolled, so slow changes do not add up: steps of 0.05 under a
  // threshold of 0.1 never scroll.
  last_hands_dist_ = *hands_dist;
}

}  // namespace corvane::plugins::zoom_pinch
