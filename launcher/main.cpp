// The settings launcher: one dialog that edits the engine's nose-tracking
// settings, saves them into the engine's files and starts the engine. It finds
// both beside itself, in its own folder.

#include <signal.h>

#include <QApplication>

#include "launcher/core/camera_list.h"
#include "launcher/core/launcher_files.h"
#include "launcher/core/spawn.h"
#include "launcher/ui/main_dialog.h"

int main(int argc, char** argv) {
  // A standard error nobody reads (a desktop menu's) must not end the launcher
  // while it passes the engine's output on.
  signal(SIGPIPE, SIG_IGN);
  brelia::EngineProcess engine;
  {
    QApplication app(argc, argv);
    const brelia::LauncherPaths paths{brelia::OwnFolder()};
    brelia::LaunchServices services{
        [&](const brelia::LauncherSettings& working, const brelia::LauncherSettings& asLoaded, brelia::SaveError& error) {
          return working.SaveSettings(asLoaded, paths.settings(), error);
        },
        [&] { return engine.Start(paths.engine()); },
        [&] { return engine.WatchStart(); },
    };
    brelia::CBreliaRefactorDlg dialog(paths, brelia::ListCameras(), std::move(services));
    dialog.exec();
  }
  // The window is gone; the engine's error output still goes through here.
  engine.RelayToEnd();
  return 0;
}
