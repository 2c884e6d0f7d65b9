#pragma once
// Hand mouse for games: the palm of one hand steers the cursor through a box
// on the view that stands for the whole screen, with the game path's absolute
// move (for games that ignore a placed cursor). The palm point is smoothed
// (the entry's smoother, or a frame-averaging one when "hands/jitter_correction"
// is on, which also turns on the driver's smoothing), mapped from the box onto
// the screen, clamped to its edges and truncated.
//
// The box shrinks while the hand looks small, steps through six zoom sizes on
// the flags "aoi_zoom_in" and "aoi_zoom_out", re-centres on the smoothed palm
// on "reset_aoi_box" (the flags are lowered as they are handled, re-centring
// first, then at most one zoom step, all before the box is sized in that
// frame) and can be dragged in the view; the red dot marks the smoothed palm.
//
// check runs on the frame loop; the frame also decides the target (smoother
// included) and the move runs on the pose's coalescing strand, so the 0.1 s
// wait of each game-path move builds no backlog.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "data/poses/plugins/box_hand_mouse.h"
#include "lib/drivers/base/smoothers.h"

namespace corvane::plugins::hand_mouse_gaming {

using SmootherFactory = std::function<std::unique_ptr<Smoother>()>;

// The entry's "smoother" name to a factory: "ExponentialSmoother" (alpha 0.5)
// and "OneEuroSmootherAutoCalibrate" exactly; anything else the One Euro smoother.
SmootherFactory smoother_named(const Json& name);

class HandMouseGaming : public BoxHandMouse {
 public:
  static constexpr std::array<double, 6> ZOOM_FACTORS{0.25, 0.5, 0.75, 1.0, 1.25, 1.5};
  static constexpr size_t START_ZOOM = 3;

  struct Settings {
    Side hand = Side::RIGHT;
    int x = 320;
    int y = 240;
    int width = 320;
    int height = 240;
    long long jitter_correction_strength = 5;
    SmootherFactory smoother;  // empty: the One Euro smoother
  };

  // Reads "hands/jitter_correction" from the configuration.
  explicit HandMouseGaming(Settings settings);

  // Reads "hand" (required), "x", "y", "width", "height" (whole numbers of
  // pixels, the sizes at least 8; defaults by hand), "jitter_correction_strength"
  // (at least 1) and "smoother"; every other key is ignored.
  static std::shared_ptr<HandMouseGaming> from_kwargs(const Json& entry);
  static Settings defaults_for(Side hand);

  bool jitter_correction() const { return jitter_correction_; }
  const std::array<std::pair<int, int>, 6>& zoom_levels() const { return zoom_levels_; }
  size_t zoom_index() const { return zoom_index_; }
  Smoother& smoother() { return *smoother_; }

  // The three flags; true in every case.
  bool _handle_flags();
  // Centres the box on the last smoothed palm point; none yet keeps it.
  void _butterfly();
  // One zoom level smaller (zoom_in) or larger, staying within the list.
  void _handle_zoom(bool zoom_in);

 protected:
  void before_bounds() override { _handle_flags(); }
  cv::Point2d smooth(cv::Point2d palm) override;
  BoundCall move_call(cv::Point2d screen) const override;

 private:
  const bool jitter_correction_;
  const std::array<std::pair<int, int>, 6> zoom_levels_;
  size_t zoom_index_ = START_ZOOM;  // frame loop only
  std::mutex smoother_mu_;
  std::unique_ptr<Smoother> smoother_;
};

}  // namespace corvane::plugins::hand_mouse_gaming
