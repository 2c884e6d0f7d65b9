#pragma once
// What the game-controller pose tests share besides the general pose fixture:
// both virtual pads over one recording controller bus in the hub, the hand
// thresholds, and persons with hands (drawn by hand_shapes.h), a body point
// or a face whose outer eye corners set the roll.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "lib/common/errors.h"
#include "lib/drivers/windows/gamepad.h"
#include "lib/modules/person.h"
#include "lib/platform/virtual_pad.h"
#include "support/body_fixture.h"
#include "support/faces.h"
#include "support/hand_shapes.h"
#include "support/pose_fixture.h"

namespace corvane::testing {

template <class Pad>
class WaitlessPad : public Pad {
 public:
  using Pad::Pad;
  void pause(double) override {}
};

// Both pads over one recording bus, entered in the hub as "x360_gamepad" and
// "ds4_gamepad". A pad plugs its controller in on first use.
struct GamePads {
  std::shared_ptr<platform::PadRecorder> bus = std::make_shared<platform::PadRecorder>();
  std::shared_ptr<X360Gamepad> x360 = std::make_shared<WaitlessPad<X360Gamepad>>(bus);
  std::shared_ptr<DS4Gamepad> ds4 = std::make_shared<WaitlessPad<DS4Gamepad>>(bus);

  void install() const {
    install_driver("ds4_gamepad", ds4);
    install_driver("x360_gamepad", x360);
  }
  // Every report the Xbox 360 pad sent, the initial one first; none before it plugged in.
  std::vector<platform::XusbReport> x360_sent() const {
    return x360->has_device() ? bus->x360_reports(x360->device()->target()) : std::vector<platform::XusbReport>{};
  }
  std::vector<platform::Ds4Report> ds4_sent() const {
    return ds4->has_device() ? bus->ds4_reports(ds4->device()->target()) : std::vector<platform::Ds4Report>{};
  }
  // What the controllers show now: the last report sent (the initial one before any).
  platform::XusbReport x360_shown() const {
    auto sent = x360_sent();
    return sent.empty() ? platform::XusbReport{} : sent.back();
  }
  platform::Ds4Report ds4_shown() const {
    auto sent = ds4_sent();
    return sent.empty() ? platform::Ds4Report{} : sent.back();
  }
  // Nothing pressed, sticks centred and triggers at rest on both controllers.
  bool neutral() const { return x360_shown() == platform::XusbReport{} && ds4_shown() == platform::Ds4Report{}; }
};

// An upright open hand (hand_shapes.h) as a hand object. `pinched` puts the
// index tip on the thumb tip. `front_back` and `left_right` lean the palm:
// the wrist moves so that (middle knuckle - wrist) z and x over their height
// give those tilts.
inline HandPtr open_hand(Side side, bool pinched = false, double front_back = 0, double left_right = 0) {
  HandShape shape = side == Side::LEFT ? left_hand() : right_hand();
  if (pinched) shape.pinch("index");
  if (front_back != 0 || left_right != 0) {
    PointMap points = hand_points(shape);
    Point knuckle, wrist;
    for (const auto& [name, p] : points) {
      if (name == "middle_base") knuckle = p;
      if (name == "wrist") wrist = p;
    }
    const double dy = knuckle[1] - wrist[1];
    shape.move("wrist", Point(knuckle[0] - left_right * dy, wrist[1], knuckle[2] - front_back * dy));
  }
  return std::make_shared<Hand>(side, hand_points(shape));
}

// The same hand as a fist.
inline HandPtr closed_hand(Side side) {
  HandShape shape = side == Side::LEFT ? left_hand() : right_hand();
  shape.closed = true;
  return std::make_shared<Hand>(side, hand_points(shape));
}

// A person with the given hands (null: that hand not seen).
inline PersonPtr person_with_hands(HandPtr left, HandPtr right) {
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(std::nullopt, std::move(left), std::move(right)));
  return person;
}

// A person whose face has its outer eye corners at the given places (the
// other points of the frontal face unchanged).
inline PersonPtr person_with_eye_corners(cv::Point2d left_eye_left, cv::Point2d right_eye_right) {
  PointMap points = frontal_face_points();
  for (auto& [name, p] : points) {
    if (name == "left-eye-left") p = Point(left_eye_left.x, left_eye_left.y, 0);
    if (name == "right-eye-right") p = Point(right_eye_right.x, right_eye_right.y, 0);
  }
  auto person = std::make_shared<Person>();
  person->set_head(std::make_shared<Head>(points));
  return person;
}

// A face rolled by `degrees` as the head-tilt joystick measures it: the outer
// eye corners 0.2 apart about (0.5, 0.4), "left-eye-left" on the right and
// lower for a positive roll.
inline PersonPtr person_with_roll(double degrees) {
  const double rad = degrees * CV_PI / 180.0, half = 0.1;
  return person_with_eye_corners({0.5 + half * std::cos(rad), 0.4 + half * std::sin(rad)},
                                 {0.5 - half * std::cos(rad), 0.4 - half * std::sin(rad)});
}

// An entry and the exact message that refuses it.
struct Refusal {
  const char* entry;
  const char* message;
};

// Every entry must be refused by `make` with its message.
template <class Make>
void expect_refusals(Make make, std::initializer_list<Refusal> refusals) {
  for (const Refusal& r : refusals) {
    try {
      make(r.entry);
      ADD_FAILURE() << "built: " << r.entry;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), r.message) << r.entry;
    }
  }
}

struct GameFixture : PoseFixture {
  GamePads pads;
  ShippedHandThresholds hand_thresholds;

  GameFixture() { pads.install(); }
};

}  // namespace corvane::testing
