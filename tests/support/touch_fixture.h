#pragma once
// What the touch and pen pose tests share: hands that pinch chosen fingers,
// and the real desktop mouse, touch driver and pen mouse on recording
// backends (waits recorded, not slept), entered in the hub table.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/drivers/hub.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/pen_mouse.h"
#include "lib/drivers/windows/touch.h"
#include "lib/modules/person.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/pointer_input.h"
#include "support/hand_shapes.h"
#include "support/pose_fixture.h"

namespace corvane::testing {

// One hand: its palm centre (normalised, mirrored), a size unit, which
// fingers touch the thumb tip, and the depth of every point. In units the
// wrist lies 1 below the palm centre and the middle knuckle 1 above it; the
// thumb tip sits at (-1.2, -0.5) and a pinched fingertip on it, an open one
// 1.5 above its knuckle. palm_scalar is about 5.3 units and an open tip lies
// at least 0.4 of it from the thumb, so any pinch threshold below that (the
// shipped 0.1) tells them apart.
struct TouchHand {
  cv::Point2d palm{0.5, 0.5};
  double unit = 0.02;
  bool index = false, middle = false, ring = false, pinky = false;
  double z = 0;
  bool wrist = true;
};

inline PointMap touch_hand_points(const TouchHand& h) {
  auto at = [&](double u, double v) { return Point(h.palm.x + u * h.unit, h.palm.y + v * h.unit, h.z); };
  const Point thumb = at(-1.2, -0.5);
  PointMap p;
  if (h.wrist) p.emplace_back("wrist", at(0, 1));
  p.emplace_back("thumb_lowerj", at(-0.6, 0.5));
  p.emplace_back("thumb_base", at(-0.8, 0.2));
  p.emplace_back("thumb_upperj", at(-1.0, -0.2));
  p.emplace_back("thumb_tip", thumb);
  const std::pair<const char*, double> fingers[] = {{"index", -0.5}, {"middle", 0}, {"ring", 0.35}, {"pinky", 0.7}};
  const bool pinched[] = {h.index, h.middle, h.ring, h.pinky};
  for (int i = 0; i < 4; ++i) {
    const std::string f = fingers[i].first;
    const double u = fingers[i].second;
    p.emplace_back(f + "_base", at(u, f == "pinky" ? -0.9 : -1));
    p.emplace_back(f + "_lowerj", at(u, -1.5));
    p.emplace_back(f + "_upperj", at(u, -2));
    p.emplace_back(f + "_tip", pinched[i] ? thumb : at(u, -2.5));
  }
  return p;
}

inline PersonPtr person_with_touch_hands(std::optional<TouchHand> left, std::optional<TouchHand> right) {
  auto points = [](const std::optional<TouchHand>& h) -> std::optional<PointMap> {
    if (!h) return std::nullopt;
    return touch_hand_points(*h);
  };
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(Hands::from_points(points(left), points(right))));
  return person;
}

inline PersonPtr person_with_touch_hand(Side side, const TouchHand& hand) {
  return side == Side::LEFT ? person_with_touch_hands(hand, std::nullopt) : person_with_touch_hands(std::nullopt, hand);
}

// Records the driver's waits instead of sleeping.
template <class Base>
class Waitless : public Base {
 public:
  using Base::Base;
  void pause(double seconds) override {
    std::lock_guard lock(mu_);
    waits_.push_back(seconds);
  }
  std::vector<double> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<double> waits_;
};

// The desktop mouse, the touch driver and the pen mouse over recorders.
struct TouchDrivers {
  std::shared_ptr<platform::PointerRecorder> pointer = std::make_shared<platform::PointerRecorder>();
  std::shared_ptr<platform::InputRecorder> input = std::make_shared<platform::InputRecorder>();
  std::shared_ptr<Waitless<WindowsMouse>> mouse = std::make_shared<Waitless<WindowsMouse>>(0.2, input);
  std::shared_ptr<WindowsTouch> touch = std::make_shared<WindowsTouch>(2, 2, pointer, input);
  std::shared_ptr<Waitless<PenMouse>> pen = std::make_shared<Waitless<PenMouse>>(0.2, input, pointer);

  // Enters them in the hub table as "mouse", "touch" and "mouse_pen".
  void install() const {
    install_driver("mouse", mouse);
    install_driver("touch", touch);
    install_driver("mouse_pen", pen);
  }
  // A contact, the pen, a button or a key is down.
  bool something_down() const {
    return !pointer->contacts_down().empty() || pointer->pen_in_contact() || !input->buttons_down().empty() ||
           !input->keys_down().empty();
  }
};

struct TouchPoseFixture : PoseFixture {
  ShippedHandThresholds thresholds;
  TouchDrivers drivers;
  TouchPoseFixture() { drivers.install(); }
};

}  // namespace corvane::testing
