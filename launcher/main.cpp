// The settings launcher: one dialog that edits the engine's nose-tracking
// settings, saves them into the engine's files and starts the engine. It finds
// both beside itself, in its own folder.

#include <QApplication>

#include "launcher/core/camera_list.h"
#include "launcher/core/launcher_files.h"
#include "launcher/core/spawn.h"
#include "launcher/ui/main_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const brelia::LauncherPaths paths{brelia::OwnFolder()};
  brelia::LaunchServices services{
      [&](const brelia::LauncherSettings& working, const brelia::LauncherSettings& asLoaded, brelia::SaveError& error) {
        return working.SaveSettings(asLoaded, paths.settings(), error);
      },
      [&] { return brelia::StartProgram(paths.engine()); },
  };
  brelia::CBreliaRefactorDlg dialog(paths, brelia::ListCameras(), std::move(services));
  dialog.exec();
  return 0;
}
