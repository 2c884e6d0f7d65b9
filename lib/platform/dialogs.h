#pragma once
// Message boxes for worker threads: an alert with one button, a Yes/No
// question, a question with two buttons of the caller's own, and a text
// prompt. Each call blocks the calling thread until the box is answered; the
// GUI thread is never blocked.
//
// Forms of the service:
//   - QtDialogs (qt_dialogs.h) shows real boxes on the GUI thread;
//   - ScriptedDialogs answers from a queue and records every box (tests);
//   - LoggedDialogs writes each box to the log and answers it as closed (the
//     fake window backend, and any process without a window system).
// dialogs() picks the form that matches the window backend unless a test
// installed one. Once the GUI session shuts down (gui_calls().shut_down()),
// open boxes and later ones are answered as closed, so no thread waits on a
// window system that has stopped.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

enum class BoxKind {
  Alert,    // one button; the answer is its label, or none when closed
  Confirm,  // "Yes" and "No"
  Choice,   // two buttons labelled by the caller
  Prompt,   // a line of text with OK and Cancel; the answer is the text
};

struct DialogBox {
  BoxKind kind = BoxKind::Alert;
  std::string title;
  std::string text;                  // "\n" breaks a line; shown as plain text, never as markup
  std::vector<std::string> buttons;  // in the order shown; empty for a prompt
};

bool operator==(const DialogBox& a, const DialogBox& b);

class DialogService {
 public:
  virtual ~DialogService() = default;

  // Shows `box` and waits until it is answered: the label of the button
  // pressed, or for a prompt the text typed and confirmed; none when the box
  // was closed, cancelled or could not be shown.
  virtual std::optional<std::string> ask(const DialogBox& box) = 0;

  // The four kinds of box over ask().
  void alert(const std::string& text, const std::string& title, const std::string& button);
  // True only when "Yes" was pressed; closing counts as No.
  bool confirm(const std::string& text, const std::string& title);
  // The label pressed, or none when the box was closed.
  std::optional<std::string> choose(const std::string& text, const std::string& title,
                                    const std::string& first, const std::string& second);
  // The text typed, or none when cancelled or closed.
  std::optional<std::string> prompt(const std::string& text, const std::string& title);
};

// Answers boxes from a queue of scripted answers, in order, and records every
// box shown. A box asked for when the queue is empty is answered as closed. A
// scripted label that is not one of the box's buttons throws RuntimeError
// naming both: the script does not fit the boxes the code shows.
class ScriptedDialogs : public DialogService {
 public:
  ScriptedDialogs() = default;
  explicit ScriptedDialogs(std::vector<std::optional<std::string>> answers);

  void add_answer(std::optional<std::string> answer);
  std::optional<std::string> ask(const DialogBox& box) override;

  std::vector<DialogBox> boxes() const;
  std::vector<std::string> titles() const;
  // Answers not used yet.
  size_t remaining() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<DialogBox> boxes_;
};

// Writes each box to the log ("lib.platform.dialogs", information) and
// answers it as closed.
class LoggedDialogs : public DialogService {
 public:
  std::optional<std::string> ask(const DialogBox& box) override;
};

// The process-wide service: the one installed, else QtDialogs when the window
// backend is Qt's and LoggedDialogs otherwise (made on first use).
std::shared_ptr<DialogService> dialogs();
// Installs `service`; null goes back to the choice by window backend.
void install_dialogs(std::shared_ptr<DialogService> service);

}  // namespace corvane::platform
