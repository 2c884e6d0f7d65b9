/*
 * Builds an on-screen button from a "gui" entry, draws it and tracks its press. The entry is
 * checked into options, from which the constructor loads the normal and the pressed look and
 * traces the clickable outline. While a press lasts, test answers true and on its first frame
 * swaps the looks; deactivate swaps them back unless the button is a toggle. swap_image changes
 * both looks and the triggered flag under looks_mu_, the lock through which drawing fetches its
 * look.
 */
#include "lib/view/gui/button.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

#include "lib/camera.h"
#include "lib/common/errors.h"
#include "lib/view/elements/element_sizes.h"
#include "lib/view/elements/utils.h"

namespace corvane {

namespace {

// A key of a "gui" entry; null when it is missing or null.
const Json* find_key(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return nullptr;
  return &*it;
}

// The fallback is returned without a range check, so it must be a valid value itself; null counts
// as missing.
double entry_double(const Json& entry, const char* key, double fallback, const Range& range) {
  const Json* v = find_key(entry, key);
  if (v == nullptr) return fallback;
  if (!is_number(*v)) throw TypeError(std::string("the \"") + key + "\" of an on-screen button must be a number, not " + repr_text(*v));
  if (!range.contains(as_double(*v))) {
    throw ValueError(std::string("the \"") + key + "\" of an on-screen button must be " + range.text() + ", not " +
                     repr_text(*v));
  }
  return as_double(*v);
}

int entry_int(const Json& entry, const char* key, int fallback, const Range& range) {
  return truncate_pixel(entry_double(entry, key, fallback, range));
}

std::optional<std::string> entry_text(const Json& entry, const char* key) {
  const Json* v = find_key(entry, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) throw TypeError(std::string("the \"") + key + "\" of an on-screen button must be a text, not " + repr_text(*v));
  return v->get<std::string>();
}

}  // namespace

cv::Mat load_skin(const std::string& relative_path, int radius, double opacity) {
  std::string path = asset_path(relative_path);
  cv::Mat raw = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (raw.empty()) throw FileNotFoundError("Cannot read the image '" + path + "'");
  if (raw.depth() != CV_8U || (raw.channels() != 3 && raw.channels() != 4)) {
    throw ValueError("The image '" + path + "' must be 8-bit colour, with or without alpha");
  }
  return utils::change_opacity(utils::resize(raw, 2 * radius, true), opacity);
}

ButtonElement::Options ButtonElement::options_from_entry(const Json& entry) {
  Options o;
  const Json* pos = find_key(entry, "pos");
  if (pos == nullptr) throw TypeError("an on-screen button needs \"pos\", its centre [x, y] on the view");
  // A short list passes: [120] gives (120, 0) and [] gives (0, 0).
  if (!pos->is_array() || pos->size() > 2) {
    throw TypeError("the \"pos\" of an on-screen button must be [x, y], not " + repr_text(*pos));
  }
  // Missing coordinates stay at the element's default 0.
  for (size_t i = 0; i < pos->size(); ++i) {
    if (!is_number((*pos)[i])) throw TypeError("the \"pos\" of an on-screen button must be [x, y], not " + repr_text(*pos));
    if (!ELEMENT_POSITION.contains(as_double((*pos)[i]))) {
      throw ValueError("the \"pos\" of an on-screen button must be [x, y] with each " + ELEMENT_POSITION.text() +
                       ", not " + repr_text(*pos));
    }
    (i == 0 ? o.pos.x : o.pos.y) = truncate_pixel(as_double((*pos)[i]));
  }
  if (auto skin = entry_text(entry, "skin")) o.skin = *skin;
  o.triggered_skin = entry_text(entry, "triggered_skin");
  o.radius = entry_int(entry, "radius", 40, ELEMENT_RADIUS);  // the skin is resized to twice the radius
  o.opacity = entry_double(entry, "opacity", 1.0, Range{});  // 0 to 1 is checked where the skin gets it
  if (const Json* toggle = find_key(entry, "toggle")) o.toggle = truthy(*toggle);
  o.text = entry_text(entry, "text");
  Pose::Extracted data = Pose::_extract_data(entry);  // a "view_element" is built and dropped
  o.method = data.method;
  o.args = std::move(data.args);
  return o;
}

std::shared_ptr<ButtonElement> ButtonElement::from_kwargs(const Json& entry) {
  return std::make_shared<ButtonElement>(options_from_entry(entry));
}

namespace {
// Pose is a base class and is constructed before the button's own members, so its arguments come
// straight from the options.
PoseArgs pose_args(const ButtonElement::Options& o) {
  PoseArgs a;
  a.method = o.method;
  a.args = o.args;
  a.toggle = o.toggle;
  return a;
}
}  // namespace

ButtonElement::ButtonElement(const Options& o)
    : ViewElement(o.pos.x, o.pos.y), Pose(pose_args(o)), radius_(o.radius), text_(o.text) {
  // Checked here because options need not come from an entry, and before load_skin, which scales
  // the image to twice the radius.
  if (radius_ < 1) throw ValueError("The radius of an on-screen button must be at least 1 pixel, not " + std::to_string(radius_));
  image_ = load_skin(o.skin, radius_, o.opacity);
  std::string pressed;
  if (o.triggered_skin && !o.triggered_skin->empty()) {
    pressed = *o.triggered_skin;
  } else {
    // "name.png" -> "name_triggered.png": the last four characters are the extension.
    pressed = (o.skin.size() >= 4 ? o.skin.substr(0, o.skin.size() - 4) : std::string()) + "_triggered.png";
  }
  std::error_code ec;
  // The error_code overload returns false instead of throwing. A pressed look that is no regular
  // file, even one named in the options, is therefore replaced by a variant made from the normal
  // look.
  if (std::filesystem::is_regular_file(asset_path(pressed), ec)) {
    image_triggered_ = load_skin(pressed, radius_, o.opacity);
  } else {
    image_triggered_ = utils::create_triggered_variant(image_);
  }
  // Size and outline are taken once, from the normal look. Swapping or replacing looks leaves them
  // alone, so the clickable area does not change during a press.
  height_ = image_.rows;
  width_ = image_.cols;
  contour_ = get_contour(image_);
}

std::optional<std::vector<cv::Point>> ButtonElement::get_contour(const cv::Mat& image) {
  if (image.empty() || image.channels() != 4) throw ValueError("get_contour needs a 4-channel image");
  cv::Mat alpha, mask;
  cv::extractChannel(image, alpha, 3);
  cv::threshold(alpha, mask, 1, 255, cv::THRESH_BINARY);
  std::vector<std::vector<cv::Point>> contours;
  // Only outer outlines are returned, so a transparent hole inside the skin still counts as part
  // of the button.
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return std::nullopt;
  size_t best = 0;
  double best_area = cv::contourArea(contours[0]);
  for (size_t i = 1; i < contours.size(); ++i) {
    double area = cv::contourArea(contours[i]);
    if (area > best_area) {
      best = i;
      best_area = area;
    }
  }
  return contours[best];
}

bool ButtonElement::test(const PersonPtr&) {
  if (!clicked().has_value()) return false;
  // active_ must turn true only after this returns: set earlier, the look would not change; left
  // false, every held frame would flip it.
  if (!active_.load()) swap_image();  // the first frame of a press
  return true;
}

// A plain button is swapped twice per press and ends on its normal look. A toggle is swapped only
// in test, so triggered stays true after the first release and false after the second.
void ButtonElement::deactivate() {
  Pose::deactivate();
  if (!toggle_) swap_image();
}

// Exchanges matrix headers, not pixels. The mutex is not recursive, so a caller must not hold
// looks_mu_.
void ButtonElement::swap_image() {
  std::lock_guard<std::mutex> lock(looks_mu_);
  std::swap(image_, image_triggered_);
  triggered_ = !triggered_;
}

bool ButtonElement::triggered() const {
  std::lock_guard<std::mutex> lock(looks_mu_);
  return triggered_;
}

// The returned header keeps its pixels alive by reference count, so the caller can go on drawing
// even if the looks are replaced.
cv::Mat ButtonElement::image() const {
  std::lock_guard<std::mutex> lock(looks_mu_);
  return image_;
}

cv::Mat ButtonElement::image_triggered() const {
  std::lock_guard<std::mutex> lock(looks_mu_);
  return image_triggered_;
}

// triggered_ is left as it is, so `image` must be the look that fits the current state and
// `image_triggered` the one for after the next swap.
void ButtonElement::set_images(cv::Mat image, cv::Mat image_triggered) {
  std::lock_guard<std::mutex> lock(looks_mu_);
  image_ = std::move(image);
  image_triggered_ = std::move(image_triggered);
}

void ButtonElement::update(cv::Mat& frame) {
  if (radius_ == 0) return;
  cv::Mat look = image();  // shares the pixels; looks are never written in place
  utils::overlay_image(frame, look, frame_x(), frame_y());
  if (text_ && !text_->empty()) {
    // The point is the left end of the text's baseline, whatever its length: a button centred at
    // (100, 60) gives (90, 65).
    cv::putText(frame, *text_, {frame_x() + radius_ - 10, frame_y() + radius_ + 5}, FONT, 0.5, cv::Scalar(0, 0, 0), 2,
                LINE);
  }
}

bool ButtonElement::contains(cv::Point point) {
  if (radius_ == 0) return false;
  const int fx = frame_x(), fy = frame_y();
  if (!(fx <= point.x && point.x <= fx + width_ && fy <= point.y && point.y <= fy + height_)) return false;
  if (!contour_) return false;
  // The outline is in image coordinates, so the frame corner is subtracted: with centre (100, 100)
  // and radius 40 the point (100, 70) is tested as (40, 10). Zero means on the edge, which counts
  // as a hit.
  return cv::pointPolygonTest(*contour_, cv::Point2f(static_cast<float>(point.x - fx), static_cast<float>(point.y - fy)),
                              false) >= 0;
}

}  // namespace corvane
