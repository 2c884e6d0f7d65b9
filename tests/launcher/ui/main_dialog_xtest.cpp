// The launcher on a real X server: the dialog's controls all in place inside
// the window, no label cut short, every info icon beside its control and over
// no other control; and the launcher program itself, started from another
// folder, finds its files beside itself and starts the engine beside it.
// The dialog's screenshot goes to $CORVANE_SCREENSHOT_DIR (or
// <tmp>/corvane-screenshots) as launcher_dialog.png.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <iostream>
#include <thread>

#include "launcher/core/dialog_template.h"
#include "launcher/ui/main_dialog.h"
#include "support/launcher_install.h"
#include "support/scoped_env.h"
#include "support/subprocess.h"
#include "support/x11.h"

namespace corvane::testing {
namespace {

using namespace brelia;
using namespace std::chrono_literals;

constexpr const char* TITLE = "Corvane Brelia 2.0";

class SilentPrompts : public LaunchPrompts {
 public:
  void information(const std::string&, const std::string&) override {}
  void error(const std::string&, const std::string&) override {}
  bool launch_anyway(const std::string&, const std::string&) override { return false; }
};

// The X window of the visible window titled `title`; 0 when none shows up.
unsigned long find_window(const std::string& title, const std::function<void()>& pump = [] {}) {
  for (int i = 0; i < 300; ++i) {
    pump();
    std::string id = capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
    if (!id.empty()) return std::stoul(id);
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

struct LauncherOnXServer : ::testing::Test {
  ScopedEnv qt{"QT_QPA_PLATFORM", std::string("xcb")};
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run"; }
};

TEST_F(LauncherOnXServer, EveryControlFitsAndEveryIconSitsBesideItsControl) {
  ensure_qt_application();
  LauncherInstall install;
  SilentPrompts prompts;
  CBreliaRefactorDlg dialog(install.paths(), {{"Integrated Camera", 0}, {"USB Camera", 2}},
                            {[](auto&&...) { return true; }, [] { return 0; }}, &prompts);
  // Two-digit values, the widest the sliders show.
  for (int id : {IDC_SLIDER_NOSE_BOX_SIZE, IDC_SLIDER_CURSOR_SPEED})
    static_cast<QSlider*>(dialog.control(id))->setValue(10);
  dialog.show();
  const unsigned long window = find_window(TITLE, [] { QTest::qWait(20); });
  ASSERT_NE(window, 0u) << "no visible window";
  QTest::qWait(200);
  cv::Mat shown = grab_window(window);
  ASSERT_FALSE(shown.empty());
  const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR");
  std::filesystem::path folder = dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "corvane-screenshots";
  std::filesystem::create_directories(folder);
  cv::imwrite((folder / "launcher_dialog.png").string(), shown);
  std::cout << "screenshot: " << (folder / "launcher_dialog.png").string() << std::endl;
  EXPECT_EQ(shown.cols, dialog.width());
  EXPECT_EQ(shown.rows, dialog.height());

  const QRect inside = dialog.rect();
  std::vector<std::pair<QRect, const char*>> taken;  // every control but the group boxes
  for (const auto& t : MainDialogTemplate()) {
    if (t.id == IDC_STATIC) continue;
    QWidget* w = dialog.control(t.id);
    ASSERT_NE(w, nullptr) << t.id;
    EXPECT_TRUE(w->isVisible()) << t.id;
    EXPECT_TRUE(inside.contains(w->geometry())) << t.text << " " << t.id;
    if (t.kind != ControlKind::GroupBox) taken.emplace_back(w->geometry(), t.text);
  }
  // Controls overlap only where the layout means them to: the About and "?"
  // buttons sit on the keyboard group's frame, which is no control here.
  for (size_t i = 0; i < taken.size(); ++i)
    for (size_t j = i + 1; j < taken.size(); ++j)
      EXPECT_FALSE(taken[i].first.intersects(taken[j].first)) << taken[i].second << " / " << taken[j].second;

  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    if (w->parentWidget() != &dialog) continue;
    QString text;
    int needed = 0;
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->text().isEmpty()) {
      needed = label->fontMetrics().horizontalAdvance(label->text());
      text = label->text();
    } else if (auto* push = qobject_cast<QPushButton*>(w)) {
      needed = push->fontMetrics().horizontalAdvance(push->text()) + 8;
      text = push->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      needed = button->sizeHint().width();  // the indicator, the gap and the text
      text = button->text();
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      needed = box->fontMetrics().horizontalAdvance(box->title()) + 20;
      text = box->title();
    }
    EXPECT_LE(needed, w->width()) << "cut: " << text.toStdString();
    if (!text.isEmpty()) EXPECT_LE(w->fontMetrics().height(), w->height()) << "too low: " << text.toStdString();
  }
  const auto table = TooltipTable();
  for (size_t i = 0; i < dialog.info_icons().size(); ++i) {
    QLabel* icon = dialog.info_icons()[i];
    EXPECT_TRUE(inside.contains(icon->geometry())) << table[i].key;
    for (const auto& [rect, text] : taken) EXPECT_FALSE(rect.intersects(icon->geometry())) << table[i].key << " over " << text;
    for (QLabel* other : dialog.info_icons())
      if (other != icon) EXPECT_FALSE(other->geometry().intersects(icon->geometry())) << table[i].key;
  }
  // The group box's icon follows its title, in its top row.
  QWidget* group = dialog.control(IDC_STATIC_TRACKING);
  QLabel* group_icon = dialog.info_icons()[0];
  auto* box = static_cast<QGroupBox*>(group);
  EXPECT_GT(group_icon->x(), group->x() + box->fontMetrics().horizontalAdvance(box->title()));
}

// The launcher program copied into a folder with its data and a stand-in engine.
struct LauncherProgram : LauncherOnXServer {
  LauncherInstall install;
  TempDir elsewhere, out;

  LauncherProgram() {
    std::filesystem::copy_file(LAUNCHER_BINARY, install.base() / "BreliaRefactor");
    write_script(install.paths().engine(), "printf 'args=%s cwd=%s\\n' \"$#\" \"$(pwd)\" > \"$(dirname \"$0\")/started.txt\"\n");
  }
  // Starts the launcher from another folder, presses `key` in its window and
  // returns its exit status.
  int run_and_press(const std::string& key) {
    Child launcher(install.base() / "BreliaRefactor", {}, elsewhere.path(), {"QT_QPA_PLATFORM=xcb"}, out.path());
    const unsigned long window = find_window(TITLE);
    if (window == 0) {
      ADD_FAILURE() << "no launcher window; its errors: " << launcher.err();
      return -1;
    }
    capture("xdotool mousemove --window " + std::to_string(window) + " 5 5 && xdotool key " + key);
    return launcher.wait(std::chrono::seconds(30));
  }
  std::string started() {
    const auto file = install.base() / "started.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(file) ? read_file(file) : "";
  }
};

TEST_F(LauncherProgram, EnterLaunchesTheEngineBesideItWithNoArguments) {
  const std::string config = read_file(install.paths().config());
  EXPECT_EQ(run_and_press("Return"), 0) << read_file(out / "stderr.txt");
  EXPECT_EQ(started(), "args=0 cwd=" + elsewhere.path().string() + "\n");
  EXPECT_EQ(read_file(install.paths().config()), config);  // nothing changed, nothing written
}

TEST_F(LauncherProgram, EscapeClosesItAndStartsNothing) {
  EXPECT_EQ(run_and_press("Escape"), 0) << read_file(out / "stderr.txt");
  EXPECT_FALSE(std::filesystem::exists(install.base() / "started.txt"));
}

}  // namespace
}  // namespace corvane::testing
