/*
 * Turns one body point into absolute cursor moves: test passes a frame only when the body has the
 * landmark, and decide then reads that point without checking again, so it depends on test having
 * passed for the same person.
 */
#include "data/poses/plugins/body_mouse.h"

#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::body_mouse {

BodyMouse::BodyMouse(std::string landmark)
    : landmark_(landmark.empty() ? DEFAULT_LANDMARK : std::move(landmark)),
      box_(std::make_shared<AOIElement>(AOIElement::Options{.x = 320, .y = 200, .width = 280, .height = 200})),
      move_to_(find_driver("mouse")->bind("move_to")) {
  set_view_element(box_);
}

std::shared_ptr<BodyMouse> BodyMouse::from_kwargs(const Json& entry) {
  // An absent landmark becomes an empty name, which the constructor replaces with
  // DEFAULT_LANDMARK, so the default is chosen in one place.
  return std::make_shared<BodyMouse>(EntryReader(entry, "body-point mouse").body_point("landmark").value_or(""));
}

bool BodyMouse::test(const PersonPtr& person) {
  const BodyPtr& body = person->body();
  if (!body || !*body) return false;
  return body->contains(landmark_);
}

std::optional<BoundCall> BodyMouse::decide(const PersonPtr& person, View*) {
  const Point p = person->body()->at(landmark_);
  // The dot follows the point also outside the box.
  box_->set_point({truncate_pixel(p[0]), truncate_pixel(p[1])});
  // No mapped pixel means no call for this frame, which leaves the cursor where the last move put
  // it.
  const std::optional<cv::Point2d> screen = box_to_screen(box_->box(), {p[0], p[1]},
                                                          {display().width(), display().height()},
                                                          ScreenRounding::truncate_inside);
  if (!screen) return std::nullopt;
  return BoundCall{move_to_, Json::array({static_cast<long long>(screen->x), static_cast<long long>(screen->y)})};
}

}  // namespace corvane::plugins::body_mouse
