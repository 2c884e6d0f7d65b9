#pragma once
// Nose scroll: scrolls the focused window with head movements. Each time the
// nose tip has moved more than 0.05 x sensitivity (over x, y and depth) since
// the last accepted place, the pose scrolls up while the nose is above the
// line 0.45 of the picture's height and down while it is below it, by an
// amount that grows with the nose's height: y x sensitivity x scale factor.
// A latch makes it scroll on every second accepted movement only.
//
// Threads: check (frame loop) keeps the last accepted place and accepts a
// movement; the action of that frame works on that frame's nose point on the
// pose's strand, where the latch lives, so two actions never find it in the
// same state. Nothing is held.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/common/json.h"
#include "lib/drivers/base/mouse.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/landmarks.h"

namespace corvane::plugins::nose_scroll {

class NoseScroll : public Pose {
 public:
  struct Settings {
    double sensitivity = 1.2;
    double scale_factor = 1.0;
  };

  // Needs the driver table's "mouse".
  explicit NoseScroll(Settings settings);

  // Reads "sensitivity" and "scale_factor" (numbers, default 1.0 each).
  static std::shared_ptr<NoseScroll> from_kwargs(const Json& entry);

  // Scrolls by the amount for the person's nose tip, if any.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  TrackedPart tracked_part() const override { return TrackedPart::head; }

  // The vertical amount for a nose at `nose_tip`, or none; advances the latch.
  // Runs on the strand (or wherever the action runs).
  std::optional<double> calculate_scroll_amount(const Point& nose_tip);

  double sensitivity() const { return sensitivity_; }
  double scale_factor() const { return scale_factor_; }
  std::optional<Point> previous_nose_position() const;
  bool activation() const { return activation_.load(); }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  void act(const Point& nose_tip);

  const double sensitivity_;
  const double scale_factor_;
  std::shared_ptr<Mouse> mouse_;
  mutable std::mutex mu_;  // previous_
  std::optional<Point> previous_;
  std::atomic<bool> activation_{false};  // written on the strand only
};

}  // namespace corvane::plugins::nose_scroll
