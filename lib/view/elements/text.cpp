#include "lib/view/elements/text.h"

namespace corvane {

TextElement::TextElement(std::string text, cv::Point pos, cv::Scalar colour, double font_scale, int font,
                         int line_thickness, int line)
    : ViewElement(pos.x, pos.y),
      font_scale(font_scale),
      font(font),
      line_thickness(line_thickness),
      line(line),
      text_(std::move(text)),
      colour_(colour) {}

void TextElement::update(cv::Mat& frame) {
  std::string t;
  cv::Scalar c;
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    t = text_;
    c = colour_;
  }
  if (t.empty()) return;
  cv::putText(frame, t, position(), font.load(), font_scale.load(), c, line_thickness.load(), line.load(), false);
}

std::string TextElement::text() const {
  std::lock_guard<std::mutex> lock(text_mu_);
  return text_;
}

void TextElement::set_text(std::string text) {
  std::lock_guard<std::mutex> lock(text_mu_);
  text_ = std::move(text);
}

cv::Scalar TextElement::colour() const {
  std::lock_guard<std::mutex> lock(text_mu_);
  return colour_;
}

void TextElement::set_colour(cv::Scalar colour) {
  std::lock_guard<std::mutex> lock(text_mu_);
  colour_ = colour;
}

}  // namespace corvane
