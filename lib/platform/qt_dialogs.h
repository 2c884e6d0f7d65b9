#pragma once
// Message boxes shown with Qt on the GUI thread.
//
// The asking thread queues the box to the GUI thread (gui_calls()), which
// shows it without a nested event loop and returns at once; the asking thread
// then waits until the GUI thread, pumping its events as every frame does,
// delivers the answer. The frame loop and the view keep running meanwhile.
//
// A box asked for from the GUI thread itself would wait for the thread that
// has to answer it: that throws RuntimeError. Without any GUI thread the box
// is logged as a warning and answered as closed. When the GUI session shuts
// down, the boxes still open are answered as closed (and taken off the screen
// when the shutdown runs on the GUI thread), and later boxes as well.

#include <memory>
#include <optional>
#include <string>

#include "lib/platform/dialogs.h"

namespace corvane::platform {

class QtDialogs : public DialogService {
 public:
  QtDialogs();
  ~QtDialogs() override;
  QtDialogs(const QtDialogs&) = delete;
  QtDialogs& operator=(const QtDialogs&) = delete;

  std::optional<std::string> ask(const DialogBox& box) override;

  // Name of every box's window object, for finding the boxes on screen.
  static constexpr const char* OBJECT_NAME = "corvane_message_box";

  struct State;  // shared with the boxes on screen

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<void> shut_down_listener_;
};

}  // namespace corvane::platform
