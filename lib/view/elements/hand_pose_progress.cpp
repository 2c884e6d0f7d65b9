/*
 * Paints a hand picture with its lit fingers, a progress ring and an optional text onto the frame.
 * The constructor reads and scales the pictures once; after that, update() blends a copy of them,
 * draws the ring over it and adds the text last. Progress is atomic and the finger lights sit
 * behind a mutex, so both can be set from another thread while a frame is drawn.
 */
#include "lib/view/elements/hand_pose_progress.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/view/elements/utils.h"

namespace corvane {

void draw_centered_text(cv::Mat& image, const std::string& text, cv::Point center, int font, double font_scale,
                        const cv::Scalar& text_color, int thickness) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, font, font_scale, thickness, &baseline);
  // putText takes the bottom-left corner of the text, so half the height is added to move down. A
  // width of 61 around x = 100 gives 69.5, stored as 69.
  const cv::Point origin(static_cast<int>(center.x - size.width / 2.0), static_cast<int>(center.y + size.height / 2.0));
  cv::putText(image, text, origin, font, font_scale, text_color, thickness, cv::LINE_AA);
}

bool FingerLights::all() const {
  return std::all_of(lit.begin(), lit.end(), [](bool b) { return b; });
}

namespace {

const cv::Scalar RING_COLOUR(220, 220, 220);
const cv::Scalar ARC_COLOUR(255, 150, 0);
const cv::Scalar COMPLETE_COLOUR(0, 200, 0);

int checked_size(int size) {
  if (size < 1) throw ValueError("The hand pose progress size must be at least 1, not " + std::to_string(size));
  return size;
}

}  // namespace

HandPoseProgressElement::HandPoseProgressElement(cv::Point pos, Options options)
    : ViewElement(pos.x, pos.y), size_(checked_size(options.size)), active_text_(std::move(options.active_text)) {
  // Only active_text has been moved out of options by now, so index_only is still valid to read.
  const std::string folder = options.index_only ? INDEX_POINT_FOLDER : OPEN_HAND_FOLDER;
  auto read = [&](const char* name) {
    return utils::resize(utils::read_picture_bgra(folder + "/" + name + ".png"), cv::Size(size_, size_));
  };
  image_ = read("base");
  for (size_t i = 0; i < FingerLights::NAMES.size(); ++i) finger_images_[i] = read(FingerLights::NAMES[i]);
}

void HandPoseProgressElement::set_progress(double value) {
  // NaN would pass both limits and never compare; it counts as no progress.
  progress_.store(std::isnan(value) ? 0.0 : std::max(0.0, std::min(1.0, value)));
}

FingerLights HandPoseProgressElement::triggered() const {
  std::lock_guard lock(mu_);
  return triggered_;
}

void HandPoseProgressElement::set_triggered(const FingerLights& lights) {
  std::lock_guard lock(mu_);
  triggered_ = lights;
}

cv::Mat HandPoseProgressElement::composite() const {
  // A copy taken under the lock, so the blending runs unlocked and one frame cannot mix two sets
  // of lights.
  const FingerLights lights = triggered();
  // Assigning a cv::Mat shares its pixels; without the clone, lit fingers would stay painted into
  // the base picture.
  cv::Mat out = image_.clone();
  for (size_t i = 0; i < lights.lit.size(); ++i) {
    if (lights.lit[i]) utils::overlay_image(out, finger_images_[i], 0, 0);
  }
  return out;
}

void HandPoseProgressElement::draw_ring(cv::Mat& frame, double progress) const {
  const int half = size_ / 2;
  const cv::Point centre(x() + half, y() + half);
  const int radius = half + 10;
  cv::circle(frame, centre, radius, RING_COLOUR, 2, cv::LINE_AA);
  if (progress == 0.0) return;
  const cv::Scalar& colour = progress >= 1.0 ? COMPLETE_COLOUR : ARC_COLOUR;
  // OpenCV measures angles clockwise from 3 o'clock, so -90 is the top. Progress 0.25 adds 90
  // degrees and ends at 0, the 3 o'clock point.
  const int end = -90 + static_cast<int>(360 * progress);
  cv::ellipse(frame, centre, cv::Size(radius, radius), 0, -90, end, colour, 5, cv::LINE_AA);
}

void HandPoseProgressElement::update(cv::Mat& frame) {
  // Read once, so the ring and the text agree even if progress is set during the draw.
  const double progress = progress_.load();
  utils::overlay_image(frame, composite(), x(), y());
  draw_ring(frame, progress);
  if (progress >= 1.0 && active_text_ && !active_text_->empty()) {
    draw_centered_text(frame, *active_text_, cv::Point(x() + size_ / 2, y() + size_ + 40), cv::FONT_HERSHEY_SIMPLEX,
                       0.7, cv::Scalar(255, 255, 255), 2);
  }
}

}  // namespace corvane
