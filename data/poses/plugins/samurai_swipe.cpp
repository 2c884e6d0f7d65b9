/*
 * Steers the cursor with a stretched hand and holds the left button while thumb and index finger
 * are spread. On a frame, test picks the steering hand and stores it in current_, decide turns its
 * middle fingertip into a move and a spread verdict, and act carries both out on the strand.
 * decide therefore counts on a test that returned true for the same person. click_held_ links the
 * two sides: act sets it, while test and release_held only queue a release behind the actions
 * already waiting.
 */
#include "data/poses/plugins/samurai_swipe.h"

#include "lib/drivers/base/mouse.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::samurai_swipe {

namespace {

AOIElementPtr box_for(Side side) {
  return std::make_shared<AOIElement>(
      AOIElement::Options{.x = side == Side::RIGHT ? 320 : 0, .y = 240, .width = 320, .height = 240});
}

// A null pointer or an empty hand counts as not stretched, so test can pass whatever it found.
bool stretched(const HandPtr& hand) {
  return hand && *hand && hand->middle_stretched() && hand->ring_stretched() && hand->pinky_stretched();
}

}  // namespace

SamuraiSwipe::SamuraiSwipe(Side dom_hand, Side off_hand, std::optional<double> sensitivity)
    : dom_hand_(dom_hand),
      off_hand_(off_hand),
      sensitivity_(sensitivity),
      boxes_{box_for(Side::LEFT), box_for(Side::RIGHT)},
      move_(find_driver("mouse")->bind("move_to_directinput")) {
  set_view_element(box_of(opposite(dom_hand_)));
  set_view_element(box_of(dom_hand_));
  show_box(dom_hand_);
}

std::shared_ptr<SamuraiSwipe> SamuraiSwipe::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "samurai swipe");
  const Side dom = read.required_side("dom_hand");
  const Side off = read.required_side("off_hand");
  std::optional<double> sensitivity;
  if (read.find("sensitivity") != nullptr) sensitivity = read.number({"sensitivity", 0.0, Range::above(0)});
  return std::make_shared<SamuraiSwipe>(dom, off, sensitivity);
}

std::optional<Side> SamuraiSwipe::current_hand() const {
  const int side = current_.load();
  // Works on one loaded value, so the check for "none" and the cast below cannot see two different
  // sides.
  if (side < 0) return std::nullopt;
  return static_cast<Side>(side);
}

TrackedPart SamuraiSwipe::tracked_part() const {
  const std::optional<Side> side = current_hand();
  if (!side) return TrackedPart::person;
  return *side == Side::LEFT ? TrackedPart::left_hand : TrackedPart::right_hand;
}

void SamuraiSwipe::show_box(Side side) {
  box_of(opposite(side))->visible = false;
  box_of(side)->visible = true;
}

bool SamuraiSwipe::test(const PersonPtr& person) {
  const HandsPtr& hands = person->hands();
  const HandPtr none;
  const HandPtr& dom = hands ? (*hands)[dom_hand_] : none;
  const HandPtr& off = hands ? (*hands)[off_hand_] : none;
  // Comes before the early return and before current_ can change, so the button is also let go
  // when no hand is left or when the other hand takes over on this very frame.
  if (const std::optional<Side> current = current_hand(); current && click_held_.load()) {
    const HandPtr& steering = hands ? (*hands)[*current] : none;
    if (!steering || !*steering) release_button();
  }
  if (!hands || !*hands) return false;
  if (stretched(dom)) {
    current_.store(side_value(dom_hand_));
    return true;
  }
  if (stretched(off)) {
    current_.store(side_value(off_hand_));
    return true;
  }
  return false;
}

std::optional<Decision> SamuraiSwipe::decide(const PersonPtr& person, View* view) {
  const Side side = *current_hand();
  show_box(side);
  // A copy, so borrowing the other box's frame below leaves the element itself unchanged.
  AOIElement::Box box = box_of(side)->box();
  // A box just shown has not been drawn yet; the other one was, on the same frames.
  if (!box.frame) box.frame = box_of(opposite(side))->box().frame;
  const std::optional<cv::Size> frame = mapping_frame(box, view);
  if (!frame) return std::nullopt;
  const Hand& hand = *(*person->hands())[side];
  const Point& tip = hand.at("middle_tip");
  const std::optional<cv::Point2d> screen = box_to_screen(box, frame_pixels(tip[0], tip[1], *frame),
                                                          {display().width(), display().height()},
                                                          ScreenRounding::truncate);
  if (!screen) return std::nullopt;
  Decision d{BoundCall{move_, Json::array({static_cast<long long>(screen->x), static_cast<long long>(screen->y)})}};
  // Dividing by the little finger's length makes the spread independent of how large the hand
  // appears. Tips 0.25 apart over a finger of 0.125 give 2: spread for a sensitivity of 1.5, not
  // spread for one of 2.
  const double reference = hand.distance("pinky_tip", "pinky_base");
  // No threshold, or a little finger of no length, leaves the button alone.
  if (sensitivity_ && reference != 0) d.spread = hand.distance("index_tip", "thumb_tip") / reference > *sensitivity_;
  return d;
}

void SamuraiSwipe::act(const Decision& d) {
  // The move goes first, so a press or release lands at the new position. Below, only a change of
  // the spread reaches the mouse.
  d.move();
  if (!d.spread) return;
  if (*d.spread && !click_held_.load()) {
    mouse().hold("left");
    click_held_.store(true);
  } else if (!*d.spread && click_held_.load()) {
    mouse().release("left");
    click_held_.store(false);
  }
}

void SamuraiSwipe::release_button() {
  // Keeps the pose alive until the queued release has run. test may queue several of these before
  // the first one runs; the exchange lets just one of them release the button.
  auto keep = shared_from_this();
  run_after_actions([this, keep] {
    if (click_held_.exchange(false)) mouse().release("left");
  });
}

void SamuraiSwipe::release_held() {
  Pose::release_held();
  release_button();
}

}  // namespace corvane::plugins::samurai_swipe
