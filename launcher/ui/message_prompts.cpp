/*
 * Shows the launch's messages in modal boxes over the owner window, each call blocking until the
 * user answers.
 */
#include "launcher/ui/message_prompts.h"

#include <QMessageBox>
#include <QPushButton>

namespace brelia {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

void MessageBoxPrompts::information(const std::string& title, const std::string& text) {
  QMessageBox::information(owner_, q(title), q(text), QMessageBox::Ok);
}

void MessageBoxPrompts::error(const std::string& title, const std::string& text) {
  QMessageBox::critical(owner_, q(title), q(text), QMessageBox::Ok);
}

// Go Back is both the default and the escape button, so Enter, Escape or closing the box all
// return false; launching takes a deliberate choice of the other button.
bool MessageBoxPrompts::launch_anyway(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, q(title), q(text), QMessageBox::NoButton, owner_);
  QPushButton* launch = box.addButton(QStringLiteral("Launch Anyway"), QMessageBox::AcceptRole);
  QPushButton* back = box.addButton(QStringLiteral("Go Back"), QMessageBox::RejectRole);
  box.setDefaultButton(back);
  box.setEscapeButton(back);
  box.exec();
  return box.clickedButton() == launch;
}

}  // namespace brelia
