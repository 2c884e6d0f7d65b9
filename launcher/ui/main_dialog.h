#pragma once
// The launcher's one window: the settings of the nose-tracking mode and the
// few engine settings, laid out by the dialog template, over DialogModel.

#include <QDialog>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/dialog_model.h"
#include "launcher/core/launcher_files.h"

class QLabel;

namespace brelia {

// A tooltip text broken into lines of at most `width` pixels of `font`
// (a word longer than that is broken inside), as rich text so that the
// toolkit keeps the lines.
QString WrapTooltip(const QString& text, const QFont& font, int width = 200);

class CBreliaRefactorDlg : public QDialog {
  Q_OBJECT
 public:
  // Loads the settings from `paths` and builds the controls. `prompts` shows
  // the message boxes (the dialog's own Qt boxes when null).
  CBreliaRefactorDlg(const LauncherPaths& paths, std::vector<CameraItem> cameras, LaunchServices services,
                     LaunchPrompts* prompts = nullptr, QWidget* parent = nullptr);
  ~CBreliaRefactorDlg() override;

  // The widget of template control `id` (null for none).
  QWidget* control(int id) const;
  // The info icons, in tooltip-table order.
  const std::vector<QLabel*>& info_icons() const { return infoIcons_; }
  const DialogModel& model() const { return *model_; }
  // What the load reported: files it could not read, members of the wrong shape.
  const std::vector<std::string>& load_problems() const { return loadProblems_; }

  // "Launch": saves when something changed, starts the engine and closes
  // (or stays when a save failed and the user goes back); then reports an
  // engine that stopped right after its start.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void CreateInfoIcons();
  void Sync();
  void OnAbout();
  void OnHelpText();

  LauncherPaths paths_;
  LaunchServices services_;
  std::unique_ptr<LaunchPrompts> ownPrompts_;
  LaunchPrompts* prompts_;
  std::unique_ptr<DialogModel> model_;
  std::vector<std::string> loadProblems_;
  bool problemsShown_ = false;
  std::map<int, QWidget*> controls_;
  std::vector<QLabel*> infoIcons_;
};

}  // namespace brelia
