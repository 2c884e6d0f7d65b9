#pragma once
// Forcefield event: one hand works a row of buttons by its depth, the size of
// the hand in the picture (wrist to little-finger knuckle). The range from
// "forcefield/forcefields_start" to "forcefield/forcefields_end" is cut into
// one more equal band than there are "buttons"; band 0 lies below the first
// boundary, band k owns the k-th text. Once the hand has stayed in one band
// for "depth_buffer_size" (default 10) consecutive frames with the hand, the
// band's button is triggered; moving deeper triggers each band reached and
// keeps the shallower ones; settling back in band 0 releases every triggered
// button, and coming back to a triggered band releases it (the next steady
// frame triggers it again).
//
// A text is "" (no button), "<key>_hold" or "<key>_press" (another word sends
// nothing), or "mouse_<button>_<mouse operation>" such as "mouse_left_hold";
// texts are checked when the mode loads. What is held is let go, and the
// triggered band forgotten, on a mode swap, at shutdown and after the hand has
// been lost for "poses/release_after_lost" seconds.
//
// The check measures the band on the frame loop; each steady frame's action
// works the buttons for that frame's band, one at a time on the pose's strand.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/drivers/base/driver.h"
#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::forcefield_event {

class ForcefieldEvent : public HandPose {
 public:
  // One text of "buttons" with the calls that trigger and release it.
  struct Button {
    std::string text;
    std::optional<BoundCall> trigger;  // none: "" or a key word other than hold and press
    std::optional<BoundCall> release;  // none: ""
  };
  // The calls of a text on the hub's keyboard and mouse. ValueError naming the
  // text for the wrong number of parts or a mouse operation that does not exist.
  static Button parse_button(const std::string& text);

  struct Settings {
    Side hand = Side::RIGHT;
    std::vector<Button> buttons;
    long long depth_buffer_size = 10;
    double depth_start = 0;
    double depth_end = 0;
  };

  explicit ForcefieldEvent(Settings settings);

  // Reads "hand", "buttons" (PoseEmptyError "No buttons provided for
  // forcefield event." when empty), "depth_buffer_size" (a whole number, at
  // least 1) and the two settings (ValueError naming a missing one).
  static std::shared_ptr<ForcefieldEvent> from_kwargs(const Json& entry);

  // start + i * (end - start) / (n + 1) for i = 1 .. n.
  static std::vector<double> _calculate_depth_boundaries(double depth_start, double depth_end, size_t num_buttons);
  // The number of the band the hand lies in: a depth at or above the last
  // boundary is the last band, any other the place of the first boundary above it.
  int _get_hand_depth_level(const Hand& hand) const;

  // Works the buttons for the band of the latest check.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // Any button is triggered.
  bool holds_input() const override;
  // Releases every triggered button behind the queued actions and forgets
  // the triggered band and the run of bands.
  void release_held() override;

  const std::vector<double>& depth_boundaries() const { return boundaries_; }
  int current_level() const { return current_level_.load(); }
  int triggered_level() const;
  std::vector<bool> triggered() const;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // What a steady frame at `level` does (strand).
  void walk(int level);
  // Releases every triggered button, attempting all; then the first error.
  void release_all();
  void release(size_t index);

  const std::vector<Button> buttons_;
  const std::vector<double> boundaries_;
  const size_t ring_capacity_;
  std::deque<int> ring_;  // frame loop only
  std::atomic<int> current_level_{0};

  mutable std::mutex mu_;  // flags_, triggered_level_; never held across a driver call
  std::vector<bool> flags_;
  int triggered_level_ = 0;
};

}  // namespace corvane::plugins::forcefield_event
