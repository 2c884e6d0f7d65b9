#pragma once
// The launch's message boxes as modal Qt message boxes owned by the dialog.

#include "launcher/core/dialog_model.h"

class QWidget;

namespace brelia {

class MessageBoxPrompts : public LaunchPrompts {
 public:
  explicit MessageBoxPrompts(QWidget* owner) : owner_(owner) {}
  void information(const std::string& title, const std::string& text) override;
  void error(const std::string& title, const std::string& text) override;
  bool launch_anyway(const std::string& title, const std::string& text) override;

 private:
  QWidget* owner_;
};

}  // namespace brelia
