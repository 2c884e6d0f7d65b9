#pragma once
// One line of text over the camera picture, drawn with a Hershey vector font.
// No background, outline, alignment or wrapping. The speech controller owns
// four of these for its status lines; the frame rate is one.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "lib/camera.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class TextElement : public ViewElement {
 public:
  // `pos` is the text origin: the left end of the baseline, in view pixels.
  // `font` and `line` default to the camera unit's drawing constants.
  TextElement(std::string text, cv::Point pos, cv::Scalar colour, double font_scale, int font = FONT,
              int line_thickness = 1, int line = LINE);

  // Draws the text at `position()` in one putText call; clipped at the frame's
  // edges, never moved. An empty text draws nothing.
  void update(cv::Mat& frame) override;

  // Owners change these from any thread; each is replaced whole.
  std::string text() const;
  void set_text(std::string text);
  // Sets the text (and the position) and shows the element in one step under
  // the element's guard, which the drawing takes too: a frame draws the line
  // as it was before or as it is after, never a new text at the old place.
  void show(std::string text);
  void show(std::string text, cv::Point position);
  cv::Scalar colour() const;
  void set_colour(cv::Scalar colour);

  // Read by others to measure a text with the same settings.
  std::atomic<double> font_scale;
  std::atomic<int> font;
  std::atomic<int> line_thickness;
  std::atomic<int> line;

 private:
  mutable std::mutex text_mu_;
  std::string text_;
  cv::Scalar colour_;
};

using TextElementPtr = std::shared_ptr<TextElement>;

}  // namespace corvane
