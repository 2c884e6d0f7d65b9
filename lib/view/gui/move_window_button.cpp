#include "lib/view/gui/move_window_button.h"

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/base/display.h"
#include "lib/drivers/hub.h"
#include "lib/platform/window.h"
#include "lib/view/elements/utils.h"
#include "lib/view/view.h"

namespace corvane {

namespace {

ButtonElement::Options base_options(cv::Point pos, int radius, double opacity) {
  ButtonElement::Options o;
  o.pos = pos;
  o.skin = "window/top_left.png";
  o.radius = radius;
  o.opacity = opacity;
  return o;
}


}  // namespace

MoveWindowButton::MoveWindowButton(cv::Point pos, int radius, double opacity)
    : ButtonElement(base_options(pos, radius, opacity)) {
  // "top_left" is (plain, pressed) as the button built them; the others are
  // (pressed, plain): the first look is shown while the press that moved the
  // window is held, the second between presses.
  images_["top_left"] = {image(), image_triggered()};
  for (const char* name : {"default", "top_right", "bottom_left", "bottom_right", "center"}) {
    cv::Mat plain = load_skin(std::string("window/") + name + ".png", radius, opacity);
    images_[name] = {utils::create_triggered_variant(plain), plain};
  }
}

std::shared_ptr<MoveWindowButton> MoveWindowButton::from_kwargs(const Json& entry) {
  Options o = options_from_entry(Json::object({{"pos", entry.contains("pos") ? entry["pos"] : Json(nullptr)},
                                               {"radius", entry.value("radius", Json(40))},
                                               {"opacity", entry.value("opacity", Json(1.0))}}));
  return std::make_shared<MoveWindowButton>(o.pos, o.radius, o.opacity);
}

bool MoveWindowButton::activate(const PersonPtr& person) {
  if (check(person)) {
    if (active_.load()) return false;
    active_.store(true);
    return true;
  }
  if (active_.load()) deactivate();
  return false;
}

cv::Size MoveWindowButton::screen_size() {
  if (auto display = std::dynamic_pointer_cast<Display>(try_driver("display"))) {
    return {display->width(), display->height()};
  }
  // The window system is asked on its own thread.
  return platform::gui_calls().invoke([] { return platform::window_backend()->primary_screen().size(); });
}

void MoveWindowButton::action(const PersonPtr&, View* view) {
  if (view == nullptr) return;
  const cv::Size screen = screen_size();
  const int W = screen.width, H = screen.height;
  const int w = view->width(), h = view->height();
  const int ox = view->window_offset_x(), oy = view->window_offset_y();
  Json saved = config().get("view/window_position");
  std::array<std::optional<cv::Point>, 6> places = {
      std::nullopt,
      cv::Point(MARGIN, MARGIN),
      cv::Point(W - w - MARGIN - ox, MARGIN),
      cv::Point(MARGIN, H - h - MARGIN - oy),
      cv::Point(W - w - MARGIN - ox, H - h - MARGIN - oy),
      cv::Point(floor_half(W - w), floor_half(H - h)),
  };
  if (saved.is_array() && saved.size() == 2 && is_number(saved[0]) && is_number(saved[1])) {
    places[0] = cv::Point(truncate_pixel(as_double(saved[0])), truncate_pixel(as_double(saved[1])));
  }

  const int index = (window_index_.load() + 1) % 6;
  window_index_.store(index);
  // Without a saved position the move is not made and the icon stays.
  if (!places[index]) return;
  // The saved place may lie on a screen that is gone; the others are computed on screen.
  view->move_window(places[index]->x, places[index]->y, /*keep_on_screen=*/index == 0);

  const auto& [first, second] = images_.at(POSITIONS[(index + 1) % 6]);
  std::lock_guard<std::mutex> lock(looks_mu_);
  if (triggered_) {
    image_ = first;  // still held: the first look now, the second after the release's swap
    image_triggered_ = second;
  } else {
    image_ = second;  // the release was already seen: the look it would have left
    image_triggered_ = first;
  }
}

}  // namespace corvane
