/*
 * Paints a text from copies taken under a lock, so the drawing itself holds up no writer. Both
 * show overloads change everything they touch under that lock, which lets a draw see either the
 * old state or the new one.
 */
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
  cv::Point at;
  {
    std::lock_guard<std::mutex> lock(text_mu_);
    if (!visible.load()) return;  // hidden since the view looked
    t = text_;
    c = colour_;
    at = position();
  }
  if (t.empty()) return;
  // The position is the left end of the text's baseline, so the letters rise above it.
  cv::putText(frame, t, at, font.load(), font_scale.load(), c, line_thickness.load(), line.load(), false);
}

std::string TextElement::text() const {
  std::lock_guard<std::mutex> lock(text_mu_);
  return text_;
}

// Leaves visible alone: a hidden element stays hidden until show is called or the flag is set.
void TextElement::set_text(std::string text) {
  std::lock_guard<std::mutex> lock(text_mu_);
  text_ = std::move(text);
}

void TextElement::show(std::string text) {
  std::lock_guard<std::mutex> lock(text_mu_);
  text_ = std::move(text);
  visible.store(true);
}

void TextElement::show(std::string text, cv::Point position) {
  std::lock_guard<std::mutex> lock(text_mu_);
  text_ = std::move(text);
  // The coordinates are stored one by one, but update reads them under the same lock, so new text
  // is not drawn at the old place.
  x_.store(position.x);
  y_.store(position.y);
  visible.store(true);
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
