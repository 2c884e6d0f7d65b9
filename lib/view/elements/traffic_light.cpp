#include "lib/view/elements/traffic_light.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/view/elements/utils.h"

namespace corvane {

namespace {

// 8-bit pictures of 3 or 4 channels only; anything else is treated as missing.
cv::Mat read_skin(const std::string& path) {
  cv::Mat picture = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (picture.depth() != CV_8U || (picture.channels() != 3 && picture.channels() != 4)) return {};
  return picture;
}

}  // namespace

TrafficLightElement::TrafficLightElement(cv::Point pos, Options o)
    : ViewElement(pos.x, pos.y), color_(o.color), radius_(o.radius) {
  // A skin is resized to twice the radius every frame.
  if (o.radius < 0 || o.radius > 1024) {
    throw ValueError("A traffic light's radius must be from 0 to 1024, not " + std::to_string(o.radius));
  }
  if (!o.skin || o.skin->empty()) return;
  image_ = read_skin(asset_path(*o.skin));
  if (image_.empty()) return;
  // The skin less its four-character suffix, whatever that suffix is.
  const std::string stem = o.skin->size() >= 4 ? o.skin->substr(0, o.skin->size() - 4) : std::string();
  image_triggered_ = read_skin(std::string(ASSET_DIRECTORY) + "/" + stem + "_triggered.png");
}

void TrafficLightElement::update(cv::Mat& frame) {
  if (image_.empty()) {
    update_circle(frame);
  } else {
    update_image(frame);
  }
}

void TrafficLightElement::update_circle(cv::Mat& frame) const {
  cv::circle(frame, position(), radius(), active() ? active_color_ : color_, cv::FILLED);
}

void TrafficLightElement::update_image(cv::Mat& frame) const {
  const int r = radius();
  const int h = frame.rows, w = frame.cols;
  const int cx = position().x, cy = position().y;
  const int y1 = std::min(std::max(cy - r, 0), h), y2 = std::max(std::min(cy + r, h), 0);
  const int x1 = std::min(std::max(cx - r, 0), w), x2 = std::max(std::min(cx + r, w), 0);
  if (y1 == y2 || x1 == x2) return;
  const cv::Mat& chosen = active() && !image_triggered_.empty() ? image_triggered_ : image_;
  // Shifted in at the left and top edges, cut off at the right and bottom ones.
  utils::overlay_image(frame, utils::resize(chosen, cv::Size(2 * r, 2 * r)), x1, y1);
}

}  // namespace corvane
