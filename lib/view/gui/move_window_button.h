#pragma once
// An on-screen button that moves the view window to the next of six places at
// each press: the saved window position, the four screen corners and the
// centre. Its icon shows where the next press puts the window.
//
// The action runs on the action pool; it never touches the window itself: the
// view's move_window posts the move to the GUI thread. The new pair of looks
// is installed under the button's look lock, matched to whether the press is
// still held, so a release seen before the action finished cannot leave the
// icons crossed.

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "lib/view/gui/button.h"

namespace corvane {

class MoveWindowButton : public ButtonElement {
 public:
  // Position names in cycle order.
  static constexpr std::array<const char*, 6> POSITIONS = {"default",     "top_left",     "top_right",
                                                            "bottom_left", "bottom_right", "center"};
  static constexpr int MARGIN = 25;

  MoveWindowButton(cv::Point pos, int radius = 40, double opacity = 1.0);

  // Reads "pos", "radius" and "opacity"; every other key is ignored.
  static std::shared_ptr<MoveWindowButton> from_kwargs(const Json& entry);

  // True on the first frame of a press only.
  bool activate(const PersonPtr& person) override;
  // Moves the window one step along the cycle and changes the icon.
  void action(const PersonPtr& person, View* view) override;

  int window_index() const { return window_index_.load(); }

  // The screen size the corners are computed from: the display driver's, or
  // the window system's primary screen when no display driver is installed.
  static cv::Size screen_size();

 private:
  std::atomic<int> window_index_{0};
  // Position name to (first, second) look; see the .cpp for the order.
  std::map<std::string, std::pair<cv::Mat, cv::Mat>> images_;
};

}  // namespace corvane
