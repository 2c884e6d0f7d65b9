/*
 * Turns the four kinds of message box into one call, ask(), and holds the process-wide service
 * that answers it. The helpers only build a DialogBox and interpret the answer, so a new form of
 * the service needs to supply ask() alone. ScriptedDialogs guards its queue and its record with
 * one mutex, so worker threads may ask while a test inspects them. dialogs() and install_dialogs()
 * share the global pointer under a separate mutex.
 */
#include "lib/platform/dialogs.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/logger.h"
#include "lib/platform/qt_dialogs.h"
#include "lib/platform/qt_window.h"
#include "lib/platform/window.h"

namespace corvane::platform {

bool operator==(const DialogBox& a, const DialogBox& b) {
  return a.kind == b.kind && a.title == b.title && a.text == b.text && a.buttons == b.buttons;
}

void DialogService::alert(const std::string& text, const std::string& title, const std::string& button) {
  ask({BoxKind::Alert, title, text, {button}});
}

bool DialogService::confirm(const std::string& text, const std::string& title) {
  // An empty optional never equals "Yes", so a closed box gives false without a separate test.
  return ask({BoxKind::Confirm, title, text, {"Yes", "No"}}) == "Yes";
}

std::optional<std::string> DialogService::choose(const std::string& text, const std::string& title,
                                                 const std::string& first, const std::string& second) {
  return ask({BoxKind::Choice, title, text, {first, second}});
}

std::optional<std::string> DialogService::prompt(const std::string& text, const std::string& title) {
  return ask({BoxKind::Prompt, title, text, {}});
}

// ------------------------------------------------------------------ scripted

ScriptedDialogs::ScriptedDialogs(std::vector<std::optional<std::string>> answers)
    : answers_(answers.begin(), answers.end()) {}

void ScriptedDialogs::add_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::optional<std::string> ScriptedDialogs::ask(const DialogBox& box) {
  std::lock_guard lock(mu_);
  // Recorded before the answer is looked at, so a box that finds the queue empty or whose answer
  // throws still shows up in boxes().
  boxes_.push_back(box);
  if (answers_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  // A prompt has no buttons and takes any text; an empty answer stands for closing the box and
  // fits every kind. A label that does not match has already left the queue when this throws.
  if (answer && box.kind != BoxKind::Prompt &&
      std::find(box.buttons.begin(), box.buttons.end(), *answer) == box.buttons.end()) {
    throw RuntimeError("The scripted answer '" + *answer + "' is not a button of the box '" + box.title +
                       "'");
  }
  return answer;
}

std::vector<DialogBox> ScriptedDialogs::boxes() const {
  std::lock_guard lock(mu_);
  return boxes_;
}

std::vector<std::string> ScriptedDialogs::titles() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& box : boxes_) out.push_back(box.title);
  return out;
}

size_t ScriptedDialogs::remaining() const {
  std::lock_guard lock(mu_);
  return answers_.size();
}

// ------------------------------------------------------------------ logged

std::optional<std::string> LoggedDialogs::ask(const DialogBox& box) {
  get_logger("lib.platform.dialogs")
      .info("Message box \"" + box.title + "\" answered as closed (no window system): " + box.text);
  return std::nullopt;
}

// ------------------------------------------------------------------ the process-wide service

namespace {
std::mutex g_dialogs_mu;
std::shared_ptr<DialogService> g_dialogs;
}  // namespace

std::shared_ptr<DialogService> dialogs() {
  std::lock_guard lock(g_dialogs_mu);
  if (!g_dialogs) {
    // The choice is made once and kept: a later change of window backend has no effect until
    // install_dialogs() is given null. Callers get a shared pointer, so a service they hold
    // outlives its replacement.
    if (std::dynamic_pointer_cast<QtWindowBackend>(window_backend())) {
      g_dialogs = std::make_shared<QtDialogs>();
    } else {
      g_dialogs = std::make_shared<LoggedDialogs>();
    }
  }
  return g_dialogs;
}

void install_dialogs(std::shared_ptr<DialogService> service) {
  std::lock_guard lock(g_dialogs_mu);
  g_dialogs = std::move(service);
}

}  // namespace corvane::platform
