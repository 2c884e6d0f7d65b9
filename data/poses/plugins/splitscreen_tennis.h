#pragma once
// Screen tranche: the picture is cut into "num_splits" equal tranches, side by
// side (told apart by x) or stacked (by y); the pose watches the index
// fingertip of one hand and fires once each time it enters the tranche chosen
// by "order" (1 = leftmost or topmost). A band of hysteresis at the edges
// keeps a fingertip that jitters across an edge from firing again. An
// optional traffic light shows whether the fingertip counts as inside.
//
// Threads: check (frame loop) keeps the tranche state and the light; the base
// action runs the bound operation once per entry on the pose's strand.

#include <memory>
#include <optional>
#include <string>

#include "lib/common/json.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/view/elements/traffic_light.h"

namespace corvane::plugins::splitscreen_tennis {

class SplitscreenTennis : public HandPose {
 public:
  struct Settings {
    Side hand = Side::RIGHT;
    int num_splits = 1;  // 1 or more
    int order = 1;
    double buffer_percentage = 20;
    bool view_element_disabled = false;
    bool horizontal = false;
    int traffic_light_height = 100;  // the light's y (side by side) or x (stacked), in view pixels
    int radius = 30;
    std::optional<std::string> skin;
  };

  SplitscreenTennis(Settings settings, BoundOperation method, Json args);

  // Refused: no usable "hand", "num_splits" missing or below 1, no "order",
  // non-numeric or out-of-range values, a skin path leaving data/assets.
  static std::shared_ptr<SplitscreenTennis> from_kwargs(const Json& entry);

  // The band test of one coordinate: the wide band while inside (leaving it
  // clears the state), the narrow one to enter.
  bool is_hand_in_tranch(double landmark_coord, bool is_active);

  double centre_pos() const { return centre_pos_; }
  double active_width() const { return active_width_; }
  double unactive_width() const { return unactive_width_; }
  bool is_inside() const { return is_active_; }
  const std::shared_ptr<TrafficLightElement>& light() const { return light_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const double centre_pos_;
  const double active_width_;
  const double unactive_width_;
  const bool horizontal_;
  std::shared_ptr<TrafficLightElement> light_;  // null when switched off
  bool is_active_ = false;                      // the tranche state; frame loop only
};

}  // namespace corvane::plugins::splitscreen_tennis
