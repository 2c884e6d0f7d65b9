/*
 * Fires a bound operation when an index fingertip enters one strip of the picture. from_kwargs
 * checks the entry, and the constructor turns it into a centre and two half widths as fractions of
 * the picture. test then compares the fingertip with the wide or the narrow band, depending on
 * is_active_, which is_hand_in_tranch clears and test sets.
 */
#include "data/poses/plugins/splitscreen_tennis.h"

#include "lib/common/errors.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::splitscreen_tennis {

namespace {

// The light sits on a fixed 640 x 480 grid, whatever the view's size.
constexpr int GRID_WIDTH = 640, GRID_HEIGHT = 480;

// For "num_splits" and "order" only the key and range are used, as both are required; their
// default of 1 is not read.
constexpr IntegerSetting NUM_SPLITS{"num_splits", 1, Range::closed(1, 10000)};
constexpr IntegerSetting ORDER{"order", 1, Range::closed(-10000, 10000)};
constexpr NumberSetting BUFFER{"buffer_percentage", 20, Range::closed(0, 1e6)};
constexpr IntegerSetting LIGHT_HEIGHT{"traffic_light_height", 100, Range::closed(-100000, 100000)};

PoseArgs pose_args(BoundOperation method, Json args) {
  PoseArgs a;
  a.method = method;
  a.args = std::move(args);
  return a;
}

}  // namespace

// With 4 splits, order 2 and a buffer of 20 the centre is 1.5 / 4 = 0.375, the half widths 0.6 / 4
// = 0.15 and 0.4 / 4 = 0.1. The fingertip enters from 0.275 up to 0.475 and leaves below 0.225 or
// from 0.525 on. The light's x is 0.375 * 640 = 240.
SplitscreenTennis::SplitscreenTennis(Settings s, BoundOperation method, Json args)
    : HandPose(s.hand, pose_args(method, std::move(args))),
      centre_pos_((s.order - 0.5) / s.num_splits),
      active_width_((0.5 + s.buffer_percentage / 200) / s.num_splits),
      unactive_width_((0.5 - s.buffer_percentage / 200) / s.num_splits),
      horizontal_(s.horizontal) {
  if (s.num_splits < 1) throw ValueError("The screen tranche \"num_splits\" must be 1 or more");
  if (s.view_element_disabled) return;
  const cv::Point pos = horizontal_ ? cv::Point(s.traffic_light_height, truncate_pixel(centre_pos_ * GRID_HEIGHT))
                                    : cv::Point(truncate_pixel(centre_pos_ * GRID_WIDTH), s.traffic_light_height);
  light_ = std::make_shared<TrafficLightElement>(pos, TrafficLightElement::Options{.radius = s.radius, .skin = s.skin});
  set_view_element(light_);
}

std::shared_ptr<SplitscreenTennis> SplitscreenTennis::from_kwargs(const Json& entry) {
  EntryReader e(entry, "screen tranche");
  auto [method, args] = Pose::_get_method_and_args(entry);
  Settings s;
  s.hand = require_hand(entry);
  s.num_splits = static_cast<int>(e.required_integer(NUM_SPLITS.key, NUM_SPLITS.range));
  s.order = static_cast<int>(e.required_integer(ORDER.key, ORDER.range));
  s.buffer_percentage = e.number(BUFFER);
  s.view_element_disabled = e.flag("view_element_disabled", false);
  s.horizontal = e.flag("horizontal", false);
  s.traffic_light_height = static_cast<int>(e.integer(LIGHT_HEIGHT));
  if (e.given("skin")) s.skin = e.asset("skin", "");
  return std::make_shared<SplitscreenTennis>(std::move(s), method, std::move(args));
}

bool SplitscreenTennis::is_hand_in_tranch(double c, bool is_active) {
  if (is_active) {
    if (centre_pos_ - active_width_ <= c && c < centre_pos_ + active_width_) return true;
    is_active_ = false;
    return false;
  }
  return centre_pos_ - unactive_width_ <= c && c < centre_pos_ + unactive_width_;
}

bool SplitscreenTennis::test(const PersonPtr& person) {
  HandPtr hand = seen_hand(*person, hand_);
  // Returns with the state untouched, so a hand lost inside the tranche and found inside it again
  // does not fire a second time.
  if (!hand || hand->empty()) return false;
  const Point tip = hand->index_tip();
  const bool in = is_hand_in_tranch(horizontal_ ? tip[1] : tip[0], is_active_);
  // is_hand_in_tranch has already cleared is_active_ if the fingertip left, so this is true on the
  // entering frame alone.
  const bool entered = in && !is_active_;
  if (entered) is_active_ = true;
  if (light_) light_->set_active(is_active_);
  return entered;
}

}  // namespace corvane::plugins::splitscreen_tennis
