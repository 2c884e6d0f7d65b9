#pragma once
// Body joystick: an on-screen joystick (a joystick circle element) at a fixed
// place of the view. While a body point (the left wrist by default) lies in
// its square, nothing is held; outside, the direction from the square's
// centre picks one of eight sectors and the pose holds the key bound to that
// direction, or the two keys of a diagonal (W, S, A and D by default).
//
// The check places the point on the frame loop and decides whether the
// action runs; the action, on the pose's strand, turns the element's arrow
// and changes the held keys only when the sector changes. The flag
// "joystick" switches the joystick on (building the pose sets it) and off.
// A point lost or in the square, the flag off, a mode swap, shutdown and a
// body lost for "poses/release_after_lost" seconds let the keys up, queued
// behind the actions, and the pose starts again with no sector.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/poses/plugins/game_controls.h"
#include "lib/common/json.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/joystick_circle.h"

namespace corvane::plugins::move_joystick {

class Joystick : public Pose {
 public:
  static constexpr const char* FLAG = "joystick";

  // The key held for each direction.
  struct Keys {
    std::string up = "w";
    std::string down = "s";
    std::string left = "a";
    std::string right = "d";
  };

  struct Settings {
    Keys keys;
    int x = 100, y = 250;  // the element's top-left corner, view pixels
    int width = 60, height = 60;
    std::string landmark = "left_wrist";  // the body point that steers
    std::string skin = "common/joystick";
    BoundOperation method{};
    Json args = nullptr;
  };

  explicit Joystick(Settings settings);

  // Reads "up", "down", "left", "right" (key names), "pos" ([x, y] and
  // optionally width and height), "landmark", "skin" and "action".
  static std::shared_ptr<Joystick> from_kwargs(const Json& entry);

  // The sector of an angle in degrees (0 right, -90 up): 0 up-left, 1 up,
  // 2 up-right, 3 right, 4 down-right, 5 down, 6 down-left, 7 left.
  static int sector_of(double angle);
  // The keys a sector holds, each once.
  static std::vector<std::string> sector_keys(int sector, const Keys& keys);

  // Turns the arrow towards the point of the last check and holds the keys of its sector.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;

  bool holds_input() const override;
  void release_held() override;
  TrackedPart tracked_part() const override { return TrackedPart::body; }
  // The body shows the steering point.
  bool sees_tracked_part(const Person& person) const override;

  std::shared_ptr<JoystickCircle> element() const { return element_; }
  const Keys& keys() const { return keys_; }
  const std::string& landmark() const { return landmark_; }
  // The sector whose keys are held, none while nothing is.
  std::optional<int> state() const;

 protected:
  // True while the flag is on and the point lies outside the square.
  bool test(const PersonPtr& person) override;

 private:
  void act(cv::Point point);
  // Every bound key up and no sector; on the strand.
  void release_keys();
  void queue_release();

  const Keys keys_;
  const std::string landmark_;
  const std::shared_ptr<Keyboard> keyboard_;
  const std::shared_ptr<Flags> flags_;
  const std::shared_ptr<JoystickCircle> element_;
  mutable std::mutex mu_;
  std::optional<int> state_;
  WarnOnce release_failed_{"The body joystick could not let its keys up"};
};

}  // namespace corvane::plugins::move_joystick
