// The launcher end to end in a folder of its own: the dialog saves the user's
// choices, starts a stand-in engine beside it (no arguments, no descriptors of
// the launcher's), and the engine's own configuration store and mode loader
// read what it saved.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QSlider>
#include <QTest>

#include <chrono>
#include <thread>

#include "data/poses/plugins/nose_tracking_event.h"
#include "launcher/core/dialog_template.h"
#include "launcher/core/spawn.h"
#include "launcher/ui/main_dialog.h"
#include "lib/config.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "support/launcher_install.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace std::chrono_literals;

class Prompts : public brelia::LaunchPrompts {
 public:
  std::vector<std::string> titles;
  void information(const std::string& title, const std::string&) override { titles.push_back(title); }
  void error(const std::string& title, const std::string& text) override { titles.push_back(title + ": " + text); }
  bool launch_anyway(const std::string& title, const std::string&) override {
    titles.push_back(title);
    return false;
  }
};

// A stand-in engine: notes its arguments, its folder and whether the
// descriptor named by STANDIN_FD reached it, then ends.
void write_stand_in(const std::filesystem::path& path) {
  write_script(path,
               "out=\"$(dirname \"$0\")/started.txt\"\n"
               "if [ -e /proc/$$/fd/$STANDIN_FD ]; then fd=inherited; else fd=closed; fi\n"
               "printf 'args=%s cwd=%s fd=%s\\n' \"$#\" \"$(pwd)\" \"$fd\" > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n");
}

std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(path) ? read_file(path) : "";
}

struct LauncherEndToEnd : PoseFixture {
  LauncherInstall install;
  LauncherEndToEnd() { ensure_qt_application(); }
  ~LauncherEndToEnd() override {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // The launcher's own services: the save into the install's files, and the
  // engine started and watched by `engine`.
  brelia::LaunchServices services(brelia::EngineProcess& engine) {
    const brelia::LauncherPaths paths = install.paths();
    return {
        [paths](const brelia::LauncherSettings& w, const brelia::LauncherSettings& l, brelia::SaveError& e) {
          return w.SaveSettings(l, paths.settings(), e);
        },
        [paths, &engine] { return engine.Start(paths.engine()); },
        [&engine] { return engine.WatchStart(); },
    };
  }
};

TEST_F(LauncherEndToEnd, TheEngineReadsWhatTheDialogSavedAndTheStandInEngineStarts) {
  write_stand_in(install.paths().engine());
  int leaked = ::open("/dev/null", O_RDONLY);  // a descriptor the engine must not get
  ASSERT_GE(leaked, 3);
  setenv("STANDIN_FD", std::to_string(leaked).c_str(), 1);

  Prompts prompts;
  const brelia::LauncherPaths paths = install.paths();
  brelia::EngineProcess engine;
  brelia::CBreliaRefactorDlg dialog(paths, {{"Camera 1", 0}, {"Camera 2", 1}}, services(engine), &prompts);
  dialog.show();
  auto click = [&](int id) { QTest::mouseClick(dialog.control(id), Qt::LeftButton, {}, dialog.control(id)->rect().center()); };
  click(brelia::IDC_CONTROL_KEYBOARD);
  click(brelia::IDC_KEYBOARD_PRESS);
  static_cast<QComboBox*>(dialog.control(brelia::IDC_COMBO_NOSE_UP))->setCurrentIndex(1);  // W
  static_cast<QComboBox*>(dialog.control(brelia::IDC_COMBO_TILT_LEFT))->setCurrentIndex(3);  // A
  static_cast<QSlider*>(dialog.control(brelia::IDC_SLIDER_CURSOR_SPEED))->setValue(8);  // disabled: stays
  static_cast<QSlider*>(dialog.control(brelia::IDC_SLIDER_NOSE_BOX_SIZE))->setValue(3);
  static_cast<QComboBox*>(dialog.control(brelia::IDC_COMBO_CAMERA))->setCurrentIndex(1);
  click(brelia::IDC_FULLSCREEN_OVERLAY);
  click(brelia::IDOK);
  ::close(leaked);
  unsetenv("STANDIN_FD");

  EXPECT_EQ(prompts.titles, std::vector<std::string>{"Changes Saved"});
  const std::string started = wait_for_file(install.base() / "started.txt");
  EXPECT_EQ(started, "args=0 cwd=" + std::filesystem::current_path().string() + " fd=closed\n");

  // The engine's configuration store reads the saved configuration.
  auto saved = std::make_shared<Config>(paths.config().string(), (install.data() / "config.local.json").string());
  saved->load();
  EXPECT_NO_THROW(check_required_settings(*saved));
  EXPECT_EQ(saved->get("camera/source"), 1);
  EXPECT_EQ(saved->get("view/mode"), "overlay");
  EXPECT_EQ(as_double(saved->get("view/transparency")), 0.3);

  // Its mode loader reads the saved mode, and the nose tracking builds from it.
  install_config(saved);
  ModeControllerOptions options;
  options.data_dir = install.data();
  options.palu = std::make_shared<PaluController>();
  ModeController controller(options);
  const Json* entry = nullptr;
  const Json poses = controller.data()["poses"];
  for (const Json& pose : poses)
    if (pose.value("file", "") == "nose_tracking_event.py") entry = &pose;
  ASSERT_NE(entry, nullptr);
  auto nose = plugins::nose_tracking_event::NoseTrackingEvent::from_kwargs(*entry);
  EXPECT_EQ(nose->mode(), plugins::nose_tracking_event::NoseTrackingMode::KEYBOARD_PRESS);
  EXPECT_EQ(nose->sensitivity(), 0.5);
  EXPECT_EQ(as_double((*entry)["box_size"]), 0.3);
  const auto& keys = nose->gaming_actions();
  ASSERT_EQ(keys.size(), 4u);
  bool up_is_w = false;
  for (const auto& [direction, action] : keys)
    if (direction == "up") up_is_w = action.args == Json::array({"w"});
  EXPECT_TRUE(up_is_w);
}

// The engine of a user whose configuration does not parse: it quits at once
// with its error on standard error, which the launcher shows in a box once
// its own window has closed, and the launcher wrote nothing into the files.
TEST_F(LauncherEndToEnd, AnEngineThatStopsAtOnceHasItsErrorShownInABox) {
  const brelia::LauncherPaths paths = install.paths();
  const std::string broken = "{\"camera\": {\"source\": 0,}}\n";
  write_file(paths.config(), broken);
  const std::string mode = read_file(paths.mode());
  write_script(paths.engine(),
               "echo 'Error: data/config.json is not valid JSON: line 1, column 26' >&2\n"
               "exit 1\n");

  Prompts prompts;
  brelia::EngineProcess engine;
  brelia::CBreliaRefactorDlg dialog(paths, {{"Camera 1", 0}}, services(engine), &prompts);
  dialog.show();
  QTest::qWait(50);  // the box about the settings it could not read
  ::testing::internal::CaptureStderr();
  QTest::mouseClick(dialog.control(brelia::IDOK), Qt::LeftButton);
  engine.RelayToEnd();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: data/config.json is not valid JSON: line 1, column 26\n");

  ASSERT_EQ(prompts.titles.size(), 2u);
  EXPECT_EQ(prompts.titles[0].rfind("Settings Not Read: ", 0), 0u) << prompts.titles[0];
  EXPECT_EQ(prompts.titles[1],
            "Corvane Stopped: Corvane stopped right after it started (exit code 1).\n\nIts last messages:\n"
            "Error: data/config.json is not valid JSON: line 1, column 26");
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(read_file(paths.config()), broken);
  EXPECT_EQ(read_file(paths.mode()), mode);
}

}  // namespace
}  // namespace corvane
