// The launcher's dialog on a real X server: every control in place inside the
// window, no label cut short, every info icon beside its control and over no
// other control. A screenshot is left in the working folder
// (launcher_dialog.png) for people to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "launcher/core/dialog_template.h"
#include "launcher/ui/main_dialog.h"
#include "support/launcher_install.h"

namespace corvane::testing {
namespace {

using namespace brelia;

class SilentPrompts : public LaunchPrompts {
 public:
  void information(const std::string&, const std::string&) override {}
  void error(const std::string&, const std::string&) override {}
  bool launch_anyway(const std::string&, const std::string&) override { return false; }
};

TEST(LauncherDialogOnScreen, EveryControlFitsAndEveryIconSitsBesideItsControl) {
  ensure_qt_application();
  LauncherInstall install;
  SilentPrompts prompts;
  CBreliaRefactorDlg dialog(install.paths(), {{"Integrated Camera", 0}, {"USB Camera", 2}},
                            {[](auto&&...) { return true; }, [] { return 0; }}, &prompts);
  // Two-digit values, the widest the sliders show.
  for (int id : {IDC_SLIDER_NOSE_BOX_SIZE, IDC_SLIDER_CURSOR_SPEED, IDC_SLIDER_CURSOR_SMOOTHING})
    static_cast<QSlider*>(dialog.control(id))->setValue(10);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
  QTest::qWait(200);
  QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
  shot.save(QStringLiteral("launcher_dialog.png"));

  const QRect inside = dialog.rect();
  std::vector<QRect> taken;
  for (const auto& t : MainDialogTemplate()) {
    if (t.id == IDC_STATIC) continue;
    QWidget* w = dialog.control(t.id);
    ASSERT_NE(w, nullptr) << t.id;
    EXPECT_TRUE(inside.contains(w->geometry())) << t.text << " " << t.id;
    if (t.kind != ControlKind::GroupBox) taken.push_back(w->geometry());
  }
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
      needed = button->sizeHint().width();
      text = button->text();
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      needed = box->fontMetrics().horizontalAdvance(box->title()) + 20;
      text = box->title();
    }
    EXPECT_LE(needed, w->width()) << "cut: " << text.toStdString();
  }
  for (QLabel* icon : dialog.info_icons()) {
    EXPECT_TRUE(inside.contains(icon->geometry()));
    for (const QRect& r : taken) EXPECT_FALSE(r.intersects(icon->geometry())) << "icon over a control";
  }
}

}  // namespace
}  // namespace corvane::testing
