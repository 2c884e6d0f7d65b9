#pragma once
// Finds and answers the Qt message boxes (lib/platform/qt_dialogs.h) the way a
// user would, from the GUI thread, which keeps pumping its events meanwhile.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <string>

#include "lib/platform/qt_dialogs.h"
#include "lib/platform/window.h"

namespace corvane::testing {

// The visible box titled `title` (any box when empty), or null.
inline QDialog* find_box(const std::string& title = "") {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QDialog*>(w);
    if (box == nullptr || box->objectName() != platform::QtDialogs::OBJECT_NAME || !box->isVisible())
      continue;
    if (title.empty() || box->windowTitle().toStdString() == title) return box;
  }
  return nullptr;
}

inline QPushButton* box_button(QDialog* box, const std::string& label) {
  return box->findChild<QPushButton*>(QString::fromStdString(label));
}

// Presses the button labelled `label` with the mouse.
inline void click(QDialog* box, const std::string& label) {
  QPushButton* button = box_button(box, label);
  ASSERT_NE(button, nullptr) << "no button '" << label << "' in '" << box->windowTitle().toStdString() << "'";
  QTest::mouseClick(button, Qt::LeftButton);
}

// Types `text` (any characters, one key event each) into a prompt and confirms it with Enter.
inline void type_and_enter(QDialog* box, const std::string& text) {
  auto* edit = box->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr) << "'" << box->windowTitle().toStdString() << "' is not a prompt";
  const QString typed = QString::fromStdString(text);
  for (int i = 0; i < typed.size(); ++i) {
    // QTest's own key clicks take ASCII only.
    const int units = typed.at(i).isHighSurrogate() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, typed.mid(i, units));
    QApplication::sendEvent(edit, &press);
    i += units - 1;
  }
  QTest::keyClick(edit, Qt::Key_Return);
}

// The box's message as shown.
inline std::string box_text(QDialog* box) {
  for (QLabel* label : box->findChildren<QLabel*>())
    if (!label->text().isEmpty()) return label->text().toStdString();
  return "";
}

// Polls the GUI thread's events (as the frame loop's key poll does), calling
// `each_pass` every pass, until `done` holds; false after 20 s, a bound
// against a hang, never a measure of speed.
inline bool pump_until(platform::WindowBackend& backend, const std::function<bool()>& done,
                       const std::function<void()>& each_pass = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (each_pass) each_pass();
    platform::poll_key(backend, 1);
  }
  return true;
}

}  // namespace corvane::testing
