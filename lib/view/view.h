#pragma once
// The view: shows the mirrored frame in a window and polls one key a frame.
// For now it is a plain window without elements; the full view (elements,
// overlay form, window position) grows from this class.

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>

#include "lib/modules/person.h"
#include "lib/platform/window.h"

namespace corvane {

class Processor;

class View {
 public:
  static constexpr const char* WINDOW_NAME = "Corvane";

  // Creates the window unless `hidden`.
  explicit View(bool hidden = false,
                std::shared_ptr<platform::WindowBackend> backend = platform::window_backend());
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Collects the view elements of what the processor loaded.
  virtual void load_elements(Processor& processor);

  // Shows a mirrored copy of the BGR frame (never writing into `frame`) and
  // returns the code of a 1 ms key poll (-1 for none); nullopt when hidden.
  virtual std::optional<int> update(const cv::Mat& frame, const People& people);

  // True once the user closed the window.
  virtual bool closed();

  // Destroys the window and releases threads waiting on the window system.
  virtual void close();

  size_t element_count() const { return element_count_; }

 private:
  bool hidden_;
  std::unique_ptr<platform::Window> window_;
  size_t element_count_ = 0;
  bool closed_ = false;
};

}  // namespace corvane
