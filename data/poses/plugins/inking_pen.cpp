/*
 * The check reads the finger pinches, sends clicks and key presses at once and fits the box to the
 * hand. decide() then maps the palm through that box to a screen point and adds the pinch and mean
 * depth, and act() passes the finished move to the pen. Keyboard and mouse belong to this pose
 * unless given in the settings, while the pen and the display come from the shared drivers.
 */
#include "data/poses/plugins/inking_pen.h"

#include "lib/drivers/hub.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::inking_pen {

namespace {

// A keyboard and a mouse of the pose's own, of the platform's classes.
std::shared_ptr<Keyboard> own_keyboard() {
  // A registered factory goes first; the Windows class is the fallback when none is set.
  if (const auto& make = driver_classes().keyboard) return make();
  return std::make_shared<WindowsKeyboard>();
}
std::shared_ptr<Mouse> own_mouse() {
  if (const auto& make = driver_classes().mouse) return make();
  return std::make_shared<WindowsMouse>();
}

}  // namespace

HandMouse::HandMouse(Settings s)
    : CoalescedPose(s.hand),
      box_(std::make_shared<AOIElement>(AOIElement::Options{320, 240, 320, 240, cv::Scalar(255, 0, 0)})),
      keyboard_(s.keyboard ? std::move(s.keyboard) : own_keyboard()),
      clicker_(s.mouse ? std::move(s.mouse) : own_mouse()),
      pen_mouse_(shared_driver<PenMouse>("mouse_pen")),
      display_(shared_driver<Display>("display")) {
  set_view_element(box_);
}

std::shared_ptr<HandMouse> HandMouse::from_kwargs(const Json& entry) {
  Settings s;
  s.hand = EntryReader(entry, "inking pen").required_side("hand");
  return std::make_shared<HandMouse>(std::move(s));
}

void HandMouse::press(const std::string& key) {
  // A press, not a key left down: nothing would ever let it up.
  keyboard_->key_down(Key::text(key));
  keyboard_->key_up(Key::text(key));
}

bool HandMouse::test(const PersonPtr& person) {
  const HandPtr hand = seen_hand(*person, hand_);
  if (!hand) return false;
  // Kept for decide(), which puts it into the move.
  index_pinch_.store(hand->index_pinched());
  // The counter advances only on frames with the pinch and is not reset when the fingers open, so
  // two separate pinches of one frame each also make a click. The counter for "e" carries over in
  // the same way.
  if (hand->middle_pinched() && ++index_counter_ >= CLICK_CADENCE) {
    index_counter_ = 0;
    clicker_->mouse_down("left");
    clicker_->mouse_up("left");
  }
  if (hand->ring_pinched()) press("p");
  if (hand->pinky_pinched() && ++counter_ >= E_CADENCE) {
    counter_ = 0;
    press("e");
  }
  // Runs after the pinches and before decide() reads the box, so the palm is mapped through bounds
  // that fit the current hand.
  box_->update_bounds(*hand);
  return hand->visible();
}

std::optional<PenMove> HandMouse::decide(const PersonPtr& person, View* view) {
  const HandPtr hand = seen_hand(*person, hand_);
  if (!hand) return std::nullopt;
  const AOIElement::Box box = box_->box();
  // Without a frame size the palm cannot be put into pixels, so this frame yields no move.
  const std::optional<cv::Size> frame = mapping_frame(box, view);
  if (!frame) return std::nullopt;
  const cv::Vec3d palm = hand->palm_center();
  std::optional<cv::Point2d> target = box_to_screen(box, frame_pixels(palm[0], palm[1], *frame),
                                                    cv::Size(display_->width(), display_->height()),
                                                    ScreenRounding::none);
  if (!target) return std::nullopt;
  // Averages z over the hand's points, then scales it: a mean of 0.02 becomes a depth of 130. The
  // division needs a hand with at least one point.
  double z = 0;
  for (const auto& [name, point] : hand->items()) z += point[2];
  return PenMove{target->x, target->y, index_pinch_.load(), z / static_cast<double>(hand->size()) * DEPTH_FACTOR};
}

void HandMouse::act(const PenMove& m) { pen_mouse_->move_to(m.x, m.y, m.pinch, m.depth); }

bool HandMouse::holds_input() const { return pen_mouse_->pen_in_contact(); }

void HandMouse::release_held() {
  Pose::release_held();
  // keep holds the pose alive until the pen is lifted. Locking the weak pointer gives null, not an
  // exception, when no shared pointer owns the pose.
  run_after_actions([this, keep = weak_from_this().lock()] { pen_mouse_->lift_pen(); });
}

}  // namespace corvane::plugins::inking_pen
