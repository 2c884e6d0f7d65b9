#pragma once
// A launcher's folder for one test: copies of the shipped configuration,
// nose-tracking mode, tooltips and texts under data/, in a temporary folder.

#include <QApplication>

#include <filesystem>
#include <string>

#include "launcher/core/launcher_files.h"
#include "launcher/core/settings_store.h"
#include "support/temp_dir.h"

namespace corvane::testing {

class LauncherInstall {
 public:
  LauncherInstall() {
    namespace fs = std::filesystem;
    const fs::path source = fs::path(CORVANE_SOURCE_DIR) / "data";
    for (const char* file : {"config.json", "modes/nose_tracking_facial.json", "lang/en.json", "about/about.txt",
                             "help/head/help.txt"}) {
      fs::create_directories((data() / file).parent_path());
      fs::copy_file(source / file, data() / file);
    }
  }

  brelia::LauncherPaths paths() const { return {dir_.path()}; }
  brelia::SettingsFiles files() const { return paths().settings(); }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  const std::filesystem::path& base() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The one application object the widgets need; made on first use.
inline void ensure_qt_application() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "launcher-tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace corvane::testing
