/*
 * Maps both hands through one box to screen points and moves the cursor to the dominant one. test
 * does the work: it applies pending flags, updates the box, then maps, smooths and stores the
 * points in the mouse driver, from where action reads the dominant one. Mapping needs a pixel
 * size, which comes from the drawn box or from the view size that action records, so action has a
 * part to play before any point exists. published_ tells action that a point is there, and
 * view_mu_ guards the recorded size.
 */
#include "data/poses/plugins/touch_mouse.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"
#include "lib/view/elements/element_sizes.h"
#include "lib/view/view.h"

namespace corvane::plugins::touch_mouse {

namespace {

constexpr Range BOX_SIZE = Range::closed(TouchMouse::MIN_BOX_SIZE, 100000);

// A 320 x 240 box gives 80 x 60, 160 x 120, 240 x 180, 320 x 240, 400 x 300 and 480 x 360. Each
// level comes from the configured size, so zooming back and forth adds up no rounding loss.
std::array<std::pair<int, int>, 6> zoom_levels(int width, int height) {
  std::array<std::pair<int, int>, 6> levels{};
  for (size_t i = 0; i < levels.size(); ++i) {
    levels[i] = {static_cast<int>(width * TouchMouse::ZOOM_FACTORS[i]),
                 static_cast<int>(height * TouchMouse::ZOOM_FACTORS[i])};
  }
  return levels;
}

}  // namespace

TouchMouse::TouchMouse(Settings s)
    : HandPose(s.hand),
      box_(std::make_shared<AOIElement>(AOIElement::Options{s.x, s.y, s.width, s.height})),
      zoom_levels_(zoom_levels(s.width, s.height)),
      mouse_(shared_driver<WindowsMouse>("mouse")),
      display_(shared_driver<Display>("display")),
      flags_(shared_driver<Flags>("flags")),
      smoother_kind_(s.smoother),
      dom_smoother_(make_smoother(s.smoother, s.clock)),
      off_smoother_(make_smoother(s.smoother, s.clock)) {
  set_view_element(box_);
}

std::unique_ptr<Smoother> TouchMouse::make_smoother(SmootherKind kind, const Clock& clock) const {
  switch (kind) {
    case SmootherKind::exponential: return std::make_unique<ExponentialSmoother>(0.5);
    case SmootherKind::one_euro_auto_calibrate:
      return std::make_unique<OneEuroSmootherAutoCalibrate>(30.0, 1.0, 0.0, 1.0, 100, clock);
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enum.
    case SmootherKind::one_euro: break;
  }
  return std::make_unique<OneEuroSmoother>(1.0, 0.0, 1.0, clock);
}

std::shared_ptr<TouchMouse> TouchMouse::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "touch mouse");
  Settings s;
  s.hand = read.required_side("hand");
  s.x = static_cast<int>(read.integer({"x", s.hand == Side::RIGHT ? 320 : 0, ELEMENT_POSITION}));
  s.y = static_cast<int>(read.integer({"y", 240, ELEMENT_POSITION}));
  s.width = static_cast<int>(read.integer({"width", 320, BOX_SIZE}));
  s.height = static_cast<int>(read.integer({"height", 240, BOX_SIZE}));
  // Compared exactly; any other value is the default kind.
  const Json* smoother = read.find("smoother");
  if (smoother != nullptr && smoother->is_string()) {
    if (*smoother == "ExponentialSmoother") s.smoother = SmootherKind::exponential;
    if (*smoother == "OneEuroSmootherAutoCalibrate") s.smoother = SmootherKind::one_euro_auto_calibrate;
  }
  return std::make_shared<TouchMouse>(std::move(s));
}

// The thumb and index finger give only the direction; the distance comes from the hand's size.
// With the palm at (0.5, 0.5), the midpoint at (0.5, 0.3) and a size of 0.4, the point lies 0.45 *
// 0.4 = 0.18 along, at (0.5, 0.32).
cv::Vec3d TouchMouse::get_hand_point(const Hand& hand) {
  const cv::Vec3d c = hand.palm_center();
  const cv::Vec3d m = (hand["thumb_tip"] + hand["index_tip"]) / 2.0;
  const cv::Vec3d d = m - c;
  const double n = cv::norm(d);
  // A midpoint exactly on the palm centre has no direction; the zero vector avoids dividing by
  // zero and leaves the point at the palm centre.
  const cv::Vec3d u = n == 0 ? cv::Vec3d(0, 0, 0) : d / n;
  const double size = cv::norm(hand["wrist"] - hand["middle_tip"]);
  cv::Vec3d p = c + (HAND_POINT_OFFSET * size) * u;
  for (int i = 0; i < 3; ++i) p[i] = std::clamp(p[i], 0.0, 1.0);
  return p;
}

std::optional<cv::Size> TouchMouse::view_size() const {
  std::lock_guard lock(view_mu_);
  return view_size_;
}

std::optional<cv::Size> TouchMouse::box_pixels(const AOIElement::Box& box) const {
  return box.frame ? box.frame : view_size();
}

std::optional<std::pair<int, int>> TouchMouse::_scale_to_screen(const cv::Vec3d& point) const {
  const AOIElement::Box box = box_->box();
  const std::optional<cv::Size> frame = box_pixels(box);
  if (!frame) return std::nullopt;
  std::optional<cv::Point2d> screen = box_to_screen(box, frame_pixels(point[0], point[1], *frame),
                                                    cv::Size(display_->width(), display_->height()),
                                                    ScreenRounding::truncate);
  if (!screen) return std::nullopt;
  return std::make_pair(truncate_pixel(screen->x), truncate_pixel(screen->y));
}

bool TouchMouse::test(const PersonPtr& person) {
  const HandsPtr& hands = person->hands();
  if (!hands || !*hands) {
    box_->reset_point();
    return false;
  }
  // The off hand is mapped before the flags and bounds are handled, so it goes through the box as
  // the previous check left it.
  const HandPtr off = seen_hand(*person, opposite(hand_));
  if (off && off->visible()) {
    if (auto screen = _scale_to_screen(get_hand_point(*off))) {
      auto [x, y] = off_smoother_->update(screen->first, screen->second);
      mouse_->off_hand.set({std::trunc(x), std::trunc(y)});
    }
  }
  const HandPtr dom = seen_hand(*person, hand_);
  if (!dom) {
    box_->reset_point();
    return false;
  }
  // Reached only with a dominant hand, so a flag raised while it is gone stays set until it is
  // back. Must run before set_point below, as a reset centres the box on the point of an earlier
  // check.
  handle_flags();
  box_->update_bounds(*dom);
  const AOIElement::Box box = box_->box();
  if (const std::optional<cv::Size> frame = box_pixels(box)) {
    const cv::Vec3d point = get_hand_point(*dom);
    box_->set_point(ViewElement::scale_point(point, frame->width, frame->height));
    if (auto screen = _scale_to_screen(point)) {
      auto [x, y] = dom_smoother_->update(screen->first, screen->second);
      mouse_->dom_hand.set({std::trunc(x), std::trunc(y)});
      // Set after the point is stored, so an action that sees true finds a point to read.
      published_.store(true);
    }
  }
  // A hand that is found but not visible has still updated the shared point; only the drawn point
  // is dropped and the pose does not count as shown.
  if (dom->visible()) return true;
  box_->reset_point();
  return false;
}

void TouchMouse::handle_flags() {
  // Each flag is cleared before it is acted on, so one request gives one step. If both zoom flags
  // are set, zooming in wins and the other waits for the next check.
  if (flags_->is_set("reset_aoi_box")) {
    flags_->set("reset_aoi_box", false);
    butterfly();
  }
  if (flags_->is_set("aoi_zoom_in")) {
    flags_->set("aoi_zoom_in", false);
    handle_zoom(true);
  } else if (flags_->is_set("aoi_zoom_out")) {
    flags_->set("aoi_zoom_out", false);
    handle_zoom(false);
  }
}

void TouchMouse::butterfly() {
  const cv::Point point = box_->point();
  // No hand point drawn since the last loss: the box stays where it is
  // rather than jumping to the view's corner.
  if (point == cv::Point(0, 0)) return;
  box_->set_original_center(point);
}

void TouchMouse::handle_zoom(bool zoom_in) {
  // A lower index is a smaller box: zooming in from index 3 to 2 takes 320 x 240 to 240 x 180. At
  // either end the index stays put.
  zoom_index_ = zoom_in ? std::max(0, zoom_index_ - 1)
                        : std::min(static_cast<int>(zoom_levels_.size()) - 1, zoom_index_ + 1);
  const auto [w, h] = zoom_levels_[static_cast<size_t>(zoom_index_)];
  box_->set_original_size(w, h);
}

void TouchMouse::action(const PersonPtr&, View* view) {
  // Comes before the check of published_, because the first mapping may depend on this size;
  // returning earlier could leave both waiting for each other.
  if (view != nullptr) {
    std::lock_guard lock(view_mu_);
    if (!view_size_) view_size_ = cv::Size(view->width(), view->height());
  }
  // Until a check has mapped the hand there is no point to go to.
  if (!published_.load()) return;
  const auto [x, y] = mouse_->dom_hand.get();
  mouse_->move_to(x, y, false);
}

}  // namespace corvane::plugins::touch_mouse
