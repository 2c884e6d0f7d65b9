#pragma once
// An on-screen button: a skin drawn at a fixed point of the view, pressed with
// the left mouse button. It is a view element (drawn and hit-tested by the
// view) and a pose (the processor activates it once per frame with no person
// and runs its bound driver operation). A toggle button keeps its pressed look
// until it is pressed again.
//
// Threads: the view's mouse handling, the processor's pass and the drawing run
// on the main thread. The two looks are one pair under a lock, so an action
// that replaces them from a worker never leaves a torn pair.

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class ButtonElement : public ViewElement, public Pose {
 public:
  static constexpr const char* DEFAULT_SKIN = "common/default_trigger.png";

  struct Options {
    cv::Point pos;
    std::string skin = DEFAULT_SKIN;
    std::optional<std::string> triggered_skin;  // none or "": "<skin less .png>_triggered.png"
    int radius = 40;                             // the skin is fitted into 2 radius x 2 radius
    double opacity = 1.0;
    bool toggle = false;
    std::optional<std::string> text;
    BoundOperation method;
    Json args = nullptr;
  };

  // Reads and prepares both looks (ValueError for a radius below 1 or an
  // opacity outside 0..1, FileNotFoundError for a skin that cannot be read).
  explicit ButtonElement(const Options& options);

  // A "gui" entry: "pos" (required), "skin", "triggered_skin", "radius",
  // "opacity", "toggle", "text", "action"; other keys are ignored and a
  // "view_element" is resolved and dropped. Never refuses an entry as empty.
  static std::shared_ptr<ButtonElement> from_kwargs(const Json& entry);
  // The options a "gui" entry gives (shared with the subclasses' factories).
  static Options options_from_entry(const Json& entry);

  // Outline of the opaque part (alpha above 1) of a 4-channel image, the
  // largest by area; none when no pixel is opaque.
  static std::optional<std::vector<cv::Point>> get_contour(const cv::Mat& image);

  // A button stays where it was put: the view's dragging writes are ignored.
  void set_x(int) override {}
  void set_y(int) override {}
  // Where the top-left pixel of the look lands.
  int frame_x() const { return x_.load() - radius_; }
  int frame_y() const { return y_.load() - radius_; }

  void update(cv::Mat& frame) override;
  bool contains(cv::Point point) override;

  // Ends the activation (releasing what the operation holds) and, unless a
  // toggle, switches back to the normal look.
  void deactivate() override;
  // Exchanges the two looks and flips `triggered`.
  void swap_image();
  // Whether the pressed look is shown; for a toggle button its state.
  bool triggered() const;

  // The look drawn now and the other one.
  cv::Mat image() const;
  cv::Mat image_triggered() const;
  // Replaces both looks at once.
  void set_images(cv::Mat image, cv::Mat image_triggered);

  int radius() const { return radius_; }
  const std::optional<std::string>& text() const { return text_; }
  cv::Size size() const { return {width_, height_}; }

 protected:
  // True while the view holds the button pressed; the first frame of a press
  // switches to the pressed look.
  bool test(const PersonPtr& person) override;

  // Looks and state under one lock, for subclasses that replace looks from a worker.
  mutable std::mutex looks_mu_;
  cv::Mat image_;
  cv::Mat image_triggered_;
  bool triggered_ = false;

 private:
  int radius_;
  std::optional<std::string> text_;
  int height_ = 0;
  int width_ = 0;
  std::optional<std::vector<cv::Point>> contour_;
};

using ButtonElementPtr = std::shared_ptr<ButtonElement>;

// Reads an asset image with its alpha, fits it into a square of 2 x `radius`
// keeping its aspect ratio and applies `opacity`. FileNotFoundError naming the
// file when it cannot be read.
cv::Mat load_skin(const std::string& relative_path, int radius, double opacity);

}  // namespace corvane
