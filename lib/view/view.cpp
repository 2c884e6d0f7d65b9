/*
 * Runs the window side of the frame loop: the constructor turns settings into a styled, placed
 * window, load_elements fills the list to draw, and update takes a frame through mirroring,
 * drawing, display and key poll. The element list and its marker set share one mutex and are
 * copied out before use, so drawing and hit tests run without the lock. Window moves go through
 * the GUI call queue, which the constructor reopens and close shuts down. The offsets a move
 * records let close turn the last image rectangle back into the outer corner it saves.
 */
#include "lib/view/view.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/logger.h"
#include "lib/modules/body/body_module.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/processor.h"
#include "lib/view/elements/fps.h"
#include "lib/view/landmark_drawing.h"
#include "lib/view/mirror.h"
#include "lib/view/overlay.h"

namespace corvane {

namespace {

std::mutex g_status_mu;
SpeechStatusTexts g_status_texts;

// A window side: the view setting, else the camera's (the picture's own size),
// else 640 x 480. A value that is present must be a positive whole number.
int window_side(const char* path, const char* camera_path, int fallback) {
  // The first path present wins, and width and height are looked up separately: "view/width" 800
  // with only "camera/height" 720 set gives an 800 x 720 window.
  for (const char* p : {path, camera_path}) {
    if (!config().find(p)) continue;
    return integer_setting(config(), p, std::nullopt, Range::closed(1, MAX_WINDOW_SIDE));
  }
  return fallback;
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : repr_text(v); }

// "view/window_name" + " v" + "version"; a missing part is left out.
std::string window_title() {
  Json name = config().get("view/window_name");
  Json version = config().get("version");
  std::string title = name.is_null() ? View::WINDOW_NAME : text_of(name);
  if (!version.is_null()) title += " v" + text_of(version);
  return title;
}

Logger& log() { return get_logger("lib.view.view"); }

// How long closing waits for the configuration file's lock to save the window position.
constexpr std::chrono::milliseconds SAVE_LOCK_WAIT(500);

}  // namespace

// Replaces any earlier provider. A view picks the new one up at its next load_elements, not
// before.
void install_speech_status_texts(SpeechStatusTexts provider) {
  std::lock_guard<std::mutex> lock(g_status_mu);
  g_status_texts = std::move(provider);
}

View::View(bool hidden, std::shared_ptr<platform::WindowBackend> backend, bool head_screen_top)
    : width_(window_side("view/width", "camera/width", 640)),
      height_(window_side("view/height", "camera/height", 480)),
      transparency_(number_setting(config(), "view/transparency", 0.5, Range::closed(0, 1))),
      head_screen_top_(head_screen_top),
      window_name_(window_title()),
      draw_landmarks_(truthy(config().get("view/draw_landmarks"))),
      remove_background_(truthy(config().get("view/remove_background"))),
      flip_vertical_(truthy(config().get("view/flip_vertical"))),
      hidden_(hidden) {
  platform::gui_calls().reopen();  // a new view starts a new GUI session
  // Made top-most from the start: changing the flag of a shown window would
  // make the window system rebuild it.
  platform::WindowOptions options;
  options.topmost = head_screen_top_;
  window_ = std::make_unique<platform::Window>(window_name_, options, std::move(backend));
  window_->resize(width(), height());
  // Clicks on the view leave the keyboard focus where it was; the whole window
  // is drawn with the configured translucency.
  if (truthy(config().get("view/click_through"))) window_->set_no_activate(true);
  // The setting counts transparency, the window wants opacity: 0.25 gives 0.75, and 0 leaves the
  // opacity untouched.
  if (transparency_ > 0) window_->set_opacity(1.0 - transparency_);

  Json saved = config().get("view/window_position");
  if (saved.is_array() && saved.size() == 2 && is_number(saved[0]) && is_number(saved[1])) {
    // A place no screen can have (beyond the pixel range) is ignored like an unusable one.
    const Range pixels = Range::closed(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    // The range is tested on the doubles, before they are cut down to int pixels, since a double
    // beyond the int range has no int value to truncate to.
    if (pixels.contains(as_double(saved[0])) && pixels.contains(as_double(saved[1]))) {
      move_window(truncate_pixel(as_double(saved[0])), truncate_pixel(as_double(saved[1])), /*keep_on_screen=*/true);
    } else {
      log().warning("The setting \"view/window_position\" " + repr_text(saved) +
                    " is no place on a screen; the window keeps its first place");
    }
  }
  window_->set_mouse_callback([this](int event, int x, int y, int) { mouse_callback(event, x, y); });
}

// Inside a destructor the call resolves to View::close, even for a derived view. After an earlier
// explicit close it does nothing.
View::~View() { close(); }

cv::Point View::on_screen(cv::Point p) {
  std::vector<cv::Rect> screens = window_->backend().screens();
  if (screens.empty()) return p;
  const int w = std::max(1, width()), h = std::max(1, height());
  const cv::Rect win(p.x, p.y, w, h);
  // A window smaller than 40 pixels on a side has to show that whole side, otherwise it could
  // never pass the test.
  const int need_w = std::min(40, w), need_h = std::min(40, h);
  for (const cv::Rect& s : screens) {
    cv::Rect part = win & s;
    if (part.width >= need_w && part.height >= need_h) return p;
  }
  const cv::Rect& s = screens.front();
  // With a 640 x 480 window and one 1920 x 1080 screen at (0, 0), a saved (3000, 200) becomes
  // (1280, 200). The inner max covers a window larger than the screen: the upper bound would fall
  // below the lower one, which std::clamp does not allow, so the window starts at the screen's own
  // edge.
  int x = std::clamp(p.x, s.x, std::max(s.x, s.x + s.width - w));
  int y = std::clamp(p.y, s.y, std::max(s.y, s.y + s.height - h));
  log().warning("The saved window position (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                ") lies off every screen; the view opens at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  return {x, y};
}

void View::move_window(int x, int y, bool keep_on_screen) {
  platform::Window* w = window_.get();
  platform::gui_calls().post([this, w, x, y, keep_on_screen] {
    // The window may have been destroyed between posting and running this call.
    if (w->destroyed()) return;
    const cv::Point p = keep_on_screen ? on_screen({x, y}) : cv::Point(x, y);
    w->move(p.x, p.y);
    cv::Rect rect = w->image_rect();
    // With the outer corner at (100, 100) and the image at (108, 131) the offsets are 8 and 31.
    // They are measured against the place asked for, after any correction by on_screen.
    window_offset_x_.store(rect.x - p.x);
    window_offset_y_.store(rect.y - p.y);
  });
}

void View::load_elements(Processor& processor) {
  std::vector<ViewElementPtr> list;
  if (truthy(config().get("view/show_fps"))) list.push_back(std::make_shared<FPSElement>());
  if (processor.speech_module_enabled) {
    SpeechStatusTexts provider;
    {
      std::lock_guard<std::mutex> lock(g_status_mu);
      // Copied under the lock and called after it is released, so the provider's own work does not
      // hold up an install.
      provider = g_status_texts;
    }
    if (provider) {
      for (auto& text : provider()) list.push_back(std::move(text));
    }
  }
  std::set<const ViewElement*> markers;
  for (const EventPtr& event : processor.events()) {
    for (auto& element : event->view_elements()) {
      // The raw pointer is noted before the element is moved into the list, as the move empties
      // it. It serves only as an identity; the list keeps the element alive.
      markers.insert(element.get());
      list.push_back(std::move(element));
    }
  }
  for (const EventPtr& control : processor.gui_elements) {
    if (auto element = std::dynamic_pointer_cast<ViewElement>(control)) {
      markers.erase(element.get());  // a control stays drawn, also when an event shows it
      list.push_back(std::move(element));
    }
  }
  // List and marker set are swapped in under one lock, so update cannot pair a new list with old
  // markers.
  std::lock_guard<std::mutex> lock(elements_mu_);
  elements_ = std::move(list);
  markers_ = std::move(markers);
}

std::vector<ViewElementPtr> View::elements() const {
  std::lock_guard<std::mutex> lock(elements_mu_);
  // The copy shares ownership, so a caller can go on using the elements after the list has been
  // replaced.
  return elements_;
}

void View::set_elements(std::vector<ViewElementPtr> elements) {
  std::lock_guard<std::mutex> lock(elements_mu_);
  elements_ = std::move(elements);
  // Elements set this way count as no event's markers, so update draws them even when called
  // without markers.
  markers_.clear();
}

std::optional<int> View::update(const cv::Mat& frame, const People& people, bool markers) {
  if (hidden_) {
    if (window_open_) close();
    return std::nullopt;
  }
  cv::Mat image = frame;
  if (remove_background_ && !people.empty()) {
    const PersonPtr& first = people.front().second;
    if (first && first->mask().has_value()) image = remove_background(image, *first);
  }
  cv::Mat mirrored;
  mirror_left_right(image, mirrored);  // a new image: the caller's frame stays as it was
  // Both flips come before the elements draw, so their text and icons are not turned round with
  // the picture.
  if (flip_vertical_) cv::flip(mirrored, mirrored, 0);

  std::vector<ViewElementPtr> shown;
  std::set<const ViewElement*> left_out;
  {
    std::lock_guard<std::mutex> lock(elements_mu_);
    shown = elements_;
    if (!markers) left_out = markers_;
  }
  for (const ViewElementPtr& element : shown) {
    if (!element->visible || left_out.contains(element.get())) continue;
    try {
      // A failing element is tried again on the next frame; only the report is held back. The set
      // of reported elements compares ownership rather than addresses, so a new element placed at
      // a freed address still gets its own report.
      element->update(mirrored);
    } catch (const std::exception& e) {
      // One faulty element costs its own drawing, not the frame loop; said once.
      if (failed_elements_.insert(element).second) {
        log().error("A view element" + (element->pose() ? " of the pose '" + *element->pose() + "'" : std::string()) +
                    " could not be drawn and is left out: " + e.what());
      }
    }
  }
  if (draw_landmarks_) {
    for (const auto& [id, person] : people) {
      if (person) draw_landmarks(mirrored, *person);
    }
  }
  display(mirrored);
  window_open_ = true;
  if (head_screen_top_) window_->set_topmost(true);
  cv::Rect rect = window_->image_rect();
  // An empty rectangle leaves the previous one in place, so close still has a usable position.
  if (!rect.empty()) last_window_position_ = rect;  // not area(): the product overflows an int
  return poll_key();
}

std::vector<int> View::pending_keys() {
  if (hidden_) return {};
  return window_->pending_keys();
}

std::optional<int> View::poll_key() {
  if (hidden_) return std::nullopt;
  return window_->poll_key(1);
}

void View::display(const cv::Mat& frame) { window_->show(frame); }

bool View::closed() {
  if (closed_.load()) return true;
  if (hidden_) return false;
  return !window_->visible();
}

void View::close() {
  // The exchange lets just the first caller through, so an explicit close followed by the
  // destructor destroys and saves once.
  if (closed_.exchange(true)) return;
  window_open_ = false;
  try {
    window_->destroy();
  } catch (const std::exception& e) {
    log().error(std::string("Could not destroy the view window: ") + e.what());
  }
  print_line("close: window destroyed");
  if (last_window_position_) {
    // An image at (308, 231) with offsets 8 and 31 is saved as (300, 200), the form move_window
    // expects at the next start. If no frame was ever shown there is no rectangle, and the stored
    // setting stays as it is.
    Json position = Json::array({last_window_position_->x - window_offset_x(), last_window_position_->y - window_offset_y()});
    try {
      // The engine does not wait at its end for another program's lock.
      config().transaction([&](Config& c) { c.set("view/window_position", position); }, SAVE_LOCK_WAIT);
    } catch (const LockWaitExpired& e) {
      log().error(std::string("The window position was not saved: ") + e.what());
    } catch (const std::exception& e) {
      log().error(std::string("Could not save the window position: ") + e.what());
    }
  }
  platform::gui_calls().shut_down();  // threads still waiting on the window are released
}

cv::Mat View::remove_background(const cv::Mat& frame, const Person& person) {
  const std::optional<cv::Mat>& mask = person.mask();
  // Without a usable mask the whole picture is kept rather than blacked out.
  if (!mask || mask->empty()) return frame.clone();
  cv::Mat as_float, binary, mask8;
  mask->convertTo(as_float, CV_32F);
  cv::threshold(as_float, binary, 0.5, 1.0, cv::THRESH_BINARY);  // exactly 0.5 is background
  binary.convertTo(mask8, CV_8U, 255.0);
  // Linear scaling leaves values between 0 and 255 along the outline. The masking below keeps a
  // pixel for any nonzero value, so the edge stays hard and those border pixels count as the
  // person.
  if (mask8.size() != frame.size()) cv::resize(mask8, mask8, frame.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out;
  // `out` has to start empty: OpenCV clears a newly allocated destination before a masked
  // operation, and that gives the black background. A reused buffer would keep its old pixels
  // there.
  cv::bitwise_and(frame, frame, out, mask8);
  return out;
}

void View::draw_landmarks(cv::Mat& frame, const Person& person) {
  draw_person_landmarks(frame, person, BODY_LABEL_MAP, HAND_LABEL_MAP);
}

void View::mouse_callback(int event, int x, int y) {
  if (event == platform::LBUTTON_DOWN) {
    std::vector<ViewElementPtr> list = elements();
    // Searched from the back because later elements are drawn on top; the first hit takes the
    // press alone.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const ViewElementPtr& e = *it;
      if (!e->visible || !e->contains({x, y})) continue;
      e->set_clicked(cv::Point(x, y));
      dragging_ = e;
      // Keeps the grabbed spot under the pointer: a press at (110, 60) on an element at (100, 50)
      // stores 10 and 10, so moving to (150, 80) puts the element at (140, 70). dragging_ shares
      // ownership, so reloading the list during a drag does not free the element.
      drag_offset_x_ = x - e->x();
      drag_offset_y_ = y - e->y();
      break;
    }
  } else if (event == platform::MOUSE_MOVE) {
    if (dragging_) {
      dragging_->set_x(x - drag_offset_x_);
      dragging_->set_y(y - drag_offset_y_);
    }
  } else if (event == platform::LBUTTON_UP) {
    if (dragging_) {
      dragging_->set_clicked(std::nullopt);
      dragging_.reset();
    }
  }
}

std::unique_ptr<View> make_view(std::shared_ptr<platform::WindowBackend> backend) {
  Json mode = config().get("view/mode");
  if (mode.is_string() && mode.get<std::string>() == "overlay") return std::make_unique<Overlay>(std::move(backend));
  // A missing mode, one that is not a string, or an unknown name ends up here too.
  return std::make_unique<View>(false, std::move(backend));
}

}  // namespace corvane
