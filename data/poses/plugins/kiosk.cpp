/*
 * Steers the mouse with the palm and works the left button with a pinch of thumb and index finger.
 * test keeps the view box and the feed's source up to date; action then moves the cursor, smooths
 * the pinch distance and calls the mouse when the pinch begins or ends. text_, threshold_ and
 * last_hand_open_ are atomic because they are also used outside the actions, while the rest of the
 * changing state belongs to the strand.
 */
#include "data/poses/plugins/kiosk.h"

#include <algorithm>
#include <cmath>

#include "lib/common/json.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/logger.h"
#include "lib/modules/person.h"

namespace corvane::plugins::kiosk {

namespace {

const Json LEFT = Json::array({"left"});

// A positive finite number at `key`, else the fallback: silently when the
// key is absent, with a warning when its value cannot be used.
double positive_setting(const Config& store, const char* key, double fallback, std::vector<std::string>& warnings) {
  const Json value = store.get(key);
  if (value.is_null()) return fallback;
  if (is_number(value) && std::isfinite(as_double(value)) && as_double(value) > 0) return as_double(value);
  warnings.push_back("The setting \"" + std::string(key) + "\" must be a number above 0, not " + repr_text(value) +
                     "; the kiosk uses " + float_text(fallback) + ".");
  return fallback;
}

}  // namespace

KioskSettings read_kiosk_settings(const Config& store) {
  KioskSettings s;
  s.pinch_threshold = positive_setting(store, "hands/pinch_sensitivity", s.pinch_threshold, s.warnings);
  s.movement_threshold = positive_setting(store, "kiosk/mouse_movement_threshold", s.movement_threshold, s.warnings);
  const Json window = store.get("kiosk/sliding_window_N");
  if (!window.is_null()) {
    // A whole number written as 10.0 is accepted and 10.5 is not; the finite test comes first so
    // that infinity cannot pass as its own floor.
    const bool whole = is_number(window) && std::isfinite(as_double(window)) &&
                       std::floor(as_double(window)) == as_double(window);
    // The lower limit leaves DistanceWindow at least one value to take a median from. The upper
    // one bounds both the cast and the buffer that is copied and sorted for a frame.
    if (whole && as_double(window) >= 1 && as_double(window) <= 1e6) {
      s.window = static_cast<long long>(as_double(window));
    } else {
      s.warnings.push_back("The setting \"kiosk/sliding_window_N\" must be a whole number of frames, 1 or more, not " +
                           repr_text(window) + "; the kiosk uses " + std::to_string(s.window) + ".");
    }
  }
  return s;
}

std::string landmark_text(const Hand& hand) {
  const Json points = hand.all_landmarks();
  std::string out = "{";
  for (auto it = points.begin(); it != points.end(); ++it) {
    if (it != points.begin()) out += ", ";
    out += "\"" + it.key() + "\": [";
    for (size_t i = 0; i < it.value().size(); ++i) {
      if (i > 0) out += ", ";
      out += float_text(it.value()[i].get<double>());
    }
    out += "]";
  }
  return out + "}";
}

HandMouse::HandMouse(Side hand, KioskSettings settings, Seams seams)
    : HandPose(hand),
      box_(std::make_shared<AOIElement>(AOIElement::Options{.x = 200, .y = 100, .width = 400, .height = 300})),
      movement_threshold_(settings.movement_threshold),
      seams_(std::move(seams)),
      move_to_(find_driver("mouse")->bind("move_to")),
      hold_(find_driver("mouse")->bind("hold")),
      release_(find_driver("mouse")->bind("release")),
      press_(find_driver("mouse")->bind("press")),
      threshold_(settings.pinch_threshold),
      text_(std::make_shared<const std::string>("0")),
      last_distance_(static_cast<size_t>(settings.window)) {
  set_view_element(box_);
}

std::shared_ptr<HandMouse> HandMouse::from_kwargs(const Json& entry) {
  const Side hand = require_hand(entry);
  KioskSettings settings = read_kiosk_settings(config());
  for (const std::string& warning : settings.warnings) get_logger("kiosk").warning(warning);
  Seams seams;
  seams.feed = process_feed();
  auto pose = std::make_shared<HandMouse>(hand, std::move(settings), std::move(seams));
  // Done after construction because the feed holds the pose by weak pointer, which needs an
  // existing shared owner.
  pose->seams_.feed->serve(pose);
  return pose;
}

void HandMouse::print(const std::string& line) const {
  if (seams_.print) {
    seams_.print(line);
  } else {
    print_line(line);
  }
}

bool HandMouse::test(const PersonPtr& person) {
  const HandPtr hand = seen_hand(*person, hand_);
  if (!hand) return false;
  box_->update_bounds(*hand);
  // The pose that runs is the one the feed serves, also after a return to a
  // cached mode.
  if (seams_.feed && !seams_.feed->serves(this)) {
    seams_.feed->serve(std::static_pointer_cast<HandMouse>(shared_from_this()));
  }
  return hand->visible();
}

double DistanceWindow::push(double distance) {
  values_.push_back(distance);
  if (values_.size() <= size_) return distance;
  values_.pop_front();
  // A copy is sorted, since values_ must stay in order of arrival for the oldest to be dropped
  // next. With size 3 and the distances 0.2, 0.1, 0.3, 0.05, the first three come back unchanged;
  // the fourth drops 0.2 and returns 0.1, the middle of 0.05, 0.1 and 0.3.
  std::vector<double> sorted(values_.begin(), values_.end());
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

void HandMouse::action(const PersonPtr& person, View*) {
  // The person must be one that test accepted: the hands and the hand are used here without a
  // check.
  const Hand& hand = *(*person->hands())[hand_];
  const Point& palm = hand.palm_center();
  const cv::Point2d target(palm[0] * display().width() * SCREEN_SCALE, palm[1] * display().height() * SCREEN_SCALE);
  // The first frame gets a step of zero and therefore cannot count as a jump.
  if (!last_mouse_position_) last_mouse_position_ = target;
  const cv::Point2d step = target - *last_mouse_position_;
  // Stored before the jump check, so a jump costs one frame and the next step is measured from the
  // new place. The threshold is a squared length: with 12000, a step of (100, 40) gives 11600 and
  // is followed, while (100, 50) gives 12500 and is not.
  last_mouse_position_ = target;
  // A jump is not followed, nor is its frame's pinch judged.
  if (step.x * step.x + step.y * step.y > movement_threshold_) return;
  move_to_(Json::array({target.x, target.y}));

  const double raw = hand.distance("index_tip", "thumb_tip");
  print("Distance: " + float_text(raw));
  const double d = last_distance_.push(raw);
  text_.store(std::make_shared<const std::string>(landmark_text(hand)));

  // A distance equal to the threshold counts as open.
  const bool hand_open = !(d < threshold_.load());
  const bool was_open = last_hand_open_.load();
  if (hand_open && !was_open) {
    release_(LEFT);
    print("Mouse release");
    // The release has already ended the hold, so the press is a click of its own. A pinch held at
    // 10.0 s and opened at 10.3 s clicks; one opened at 10.5 s does not, because the limit itself
    // is excluded.
    if (seams_.clock() - last_hand_open_time_ < SHORT_PINCH) {
      press_(LEFT);
      print("Mouse press");
    }
  } else if (!hand_open && was_open) {
    hold_(LEFT);
    print("Mouse hold");
    last_hand_open_time_ = seams_.clock();
  }
  // Updated after the mouse calls, so if one of them throws the change is seen again on the next
  // judged frame.
  last_hand_open_.store(hand_open);
}

void HandMouse::release_held() {
  HandPose::release_held();
  auto self = std::static_pointer_cast<HandMouse>(shared_from_this());
  // Behind the queued actions, so a hold still waiting cannot come after it.
  run_after_actions([self] {
    // The exchange marks the hand as open and tells whether it already was, so a button that is
    // not held gets no second release.
    if (self->last_hand_open_.exchange(true)) return;
    self->release_(LEFT);
    self->print("Mouse release");
  });
}

}  // namespace corvane::plugins::kiosk
