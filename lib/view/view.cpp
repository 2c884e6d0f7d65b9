#include "lib/view/view.h"

#include <opencv2/core.hpp>

#include "lib/logger.h"
#include "lib/processor.h"

namespace corvane {

View::View(bool hidden, std::shared_ptr<platform::WindowBackend> backend) : hidden_(hidden) {
  platform::gui_calls().reopen();  // a new view starts a new GUI session
  if (!hidden_) window_ = std::make_unique<platform::Window>(WINDOW_NAME, platform::WindowOptions{}, std::move(backend));
}

View::~View() {
  try {
    close();
  } catch (...) {
  }
}

void View::load_elements(Processor& processor) {
  size_t count = 0;
  for (const auto& event : processor.events()) count += event->view_elements().size();
  for (const auto& control : processor.gui_elements) count += control->view_elements().size();
  element_count_ = count;
}

std::optional<int> View::update(const cv::Mat& frame, const People& people) {
  if (hidden_ || !window_) return std::nullopt;
  cv::Mat mirrored;
  cv::flip(frame, mirrored, 1);
  window_->show(mirrored);
  return window_->poll_key(1);
}

bool View::closed() { return window_ ? !window_->visible() : false; }

void View::close() {
  if (closed_) return;
  closed_ = true;
  if (window_) {
    window_->destroy();
    print_line("close: window destroyed");
  }
  platform::gui_calls().shut_down();
}

}  // namespace corvane
