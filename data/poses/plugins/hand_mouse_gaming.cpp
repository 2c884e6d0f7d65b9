/*
 * Steers a game cursor with one palm on top of the box mouse base. Construction settles the
 * smoother and the six box sizes from the settings and the configuration. During a frame the flags
 * may move or resize the box, the palm is smoothed, and move_call packs the screen point for the
 * driver. Smoothing also stores its point in the box, where a later re-centring finds it.
 */
#include "data/poses/plugins/hand_mouse_gaming.h"

#include "lib/drivers/flags.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"

namespace corvane::plugins::hand_mouse_gaming {

namespace {

// Box corners and sizes are whole pixels; the bound keeps every sum and
// product of the box arithmetic far inside the integer range. A box under 8
// pixels would have no area at the smallest zoom level of a far hand.
constexpr Range CORNER = Range::closed(-1e6, 1e6);
constexpr Range SIZE = Range::closed(8, 1e6);

bool read_jitter_correction() {
  const Json hands = config().get("hands", Json::object());
  // A "hands" value that is not an object counts as correction off instead of failing the pose.
  if (!hands.is_object()) return false;
  auto it = hands.find("jitter_correction");
  return it != hands.end() && truthy(*it);
}

// A 320 x 240 box gives 80 x 60 at factor 0.25 and 480 x 360 at 1.5. Levels derive from the
// configured size, so repeated zooming adds up no rounding error.
std::array<std::pair<int, int>, 6> zoom_levels_of(int width, int height) {
  std::array<std::pair<int, int>, 6> levels;
  for (size_t i = 0; i < levels.size(); ++i) {
    const double factor = HandMouseGaming::ZOOM_FACTORS[i];
    levels[i] = {truncate_pixel(width * factor), truncate_pixel(height * factor)};
  }
  return levels;
}

}  // namespace

SmootherFactory smoother_named(const Json& name) {
  if (name == "ExponentialSmoother") return [] { return std::make_unique<ExponentialSmoother>(0.5); };
  if (name == "OneEuroSmootherAutoCalibrate") return [] { return std::make_unique<OneEuroSmootherAutoCalibrate>(); };
  return [] { return std::make_unique<OneEuroSmoother>(); };
}

HandMouseGaming::Settings HandMouseGaming::defaults_for(Side hand) {
  Settings s;
  s.hand = hand;
  s.x = hand == Side::RIGHT ? 320 : 0;
  return s;
}

HandMouseGaming::HandMouseGaming(Settings s)
    : BoxHandMouse(s.hand, {.x = s.x, .y = s.y, .width = s.width, .height = s.height}, ScreenRounding::truncate,
                   "move_to_directinput"),
      jitter_correction_(read_jitter_correction()),
      zoom_levels_(zoom_levels_of(s.width, s.height)) {
  // Jitter correction takes precedence: a smoother chosen in the entry is then not used.
  if (jitter_correction_) {
    smoother_ = std::make_unique<ContracturesSmoother>(s.jitter_correction_strength);
  } else {
    smoother_ = s.smoother ? s.smoother() : std::make_unique<OneEuroSmoother>();
  }
}

std::shared_ptr<HandMouseGaming> HandMouseGaming::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "hand mouse for games");
  Settings s = defaults_for(read.required_side("hand"));
  // The hand is read first because it sets the default x. The narrowing casts lose nothing, as
  // CORNER and SIZE keep values within a million.
  s.x = static_cast<int>(read.integer({"x", s.x, CORNER}));
  s.y = static_cast<int>(read.integer({"y", s.y, CORNER}));
  s.width = static_cast<int>(read.integer({"width", s.width, SIZE}));
  s.height = static_cast<int>(read.integer({"height", s.height, SIZE}));
  s.jitter_correction_strength =
      read.integer({"jitter_correction_strength", s.jitter_correction_strength, Range::at_least(1)});
  const Json* smoother = read.find("smoother");
  s.smoother = smoother_named(smoother ? *smoother : Json());
  return std::make_shared<HandMouseGaming>(std::move(s));
}

bool HandMouseGaming::_handle_flags() {
  Flags& store = flags();
  if (store.is_set("reset_aoi_box")) {
    store.set("reset_aoi_box", false);
    _butterfly();
  }
  // If both zoom flags are up, zooming in wins and "aoi_zoom_out" stays raised for the next frame.
  if (store.is_set("aoi_zoom_in")) {
    store.set("aoi_zoom_in", false);
    _handle_zoom(true);
  } else if (store.is_set("aoi_zoom_out")) {
    store.set("aoi_zoom_out", false);
    _handle_zoom(false);
  }
  return true;
}

void HandMouseGaming::_butterfly() {
  const cv::Point point = box_->point();
  // The point (0, 0) stands for no smoothed palm yet; centring there would drag the box to the
  // picture's corner.
  if (point == cv::Point(0, 0)) return;
  box_->set_original_center(point);
}

void HandMouseGaming::_handle_zoom(bool zoom_in) {
  if (zoom_in) {
    // The index is unsigned, so zero is tested before subtracting; otherwise it would wrap to a
    // huge value.
    zoom_index_ = zoom_index_ == 0 ? 0 : zoom_index_ - 1;
  } else {
    zoom_index_ = std::min(zoom_levels_.size() - 1, zoom_index_ + 1);
  }
  const auto [width, height] = zoom_levels_[zoom_index_];
  box_->set_original_size(width, height);
}

cv::Point2d HandMouseGaming::smooth(cv::Point2d palm) {
  SmoothedPoint smoothed;
  {
    // The lock covers just the smoother's update, since that changes its state.
    std::lock_guard lock(smoother_mu_);
    smoothed = smoother_->update(palm.x, palm.y);
  }
  // The dot marks the smoothed palm, and re-centring goes there.
  box_->set_point({truncate_pixel(smoothed.first), truncate_pixel(smoothed.second)});
  return {smoothed.first, smoothed.second};
}

BoundCall HandMouseGaming::move_call(cv::Point2d screen) const {
  return {move_, Json::array({static_cast<long long>(screen.x), static_cast<long long>(screen.y), jitter_correction_})};
}

}  // namespace corvane::plugins::hand_mouse_gaming
