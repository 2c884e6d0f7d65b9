// The text viewer of "About" and "?", and the info icons with their tooltips.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "launcher/core/dialog_template.h"
#include "launcher/ui/main_dialog.h"
#include "launcher/ui/text_viewer.h"
#include "support/launcher_install.h"

namespace brelia {
namespace {

using corvane::testing::LauncherInstall;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// Qt widgets and fonts need an application object, so the constructor sees to it before a test
// body builds its first widget.
struct Viewer : ::testing::Test {
  Viewer() { corvane::testing::ensure_qt_application(); }
};

TEST_F(Viewer, ShowsTheFileAsUtf8WithLineEndsAndLinksThatOpenNothing) {
  TempDir dir;
  // The text mixes what the viewer has to handle: two-byte UTF-8 letters, CR LF line ends, two
  // kinds of address, and a tag that must stay visible as typed instead of turning into bold text.
  write_file(dir / "about.txt", "Grüße\r\nsee https://example.org/help. or www.example.org\r\n<b>not bold</b>");
  AboutDlg viewer(dir / "about.txt", "About");
  EXPECT_EQ(viewer.windowTitle(), "About");
  QTextBrowser* text = viewer.content();
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->toPlainText(), "Grüße\nsee https://example.org/help. or www.example.org\n<b>not bold</b>");
  const QString html = text->toHtml();
  EXPECT_TRUE(html.contains("href=\"https://example.org/help\"")) << html.toStdString();
  EXPECT_TRUE(html.contains("href=\"http://www.example.org\"")) << html.toStdString();

  // A click on a link changes nothing: no navigation, no other program.
  QSignalSpy clicked(text, &QTextBrowser::anchorClicked);
  viewer.show();
  // Emitting the signal by hand runs just the slots connected to it. The browser's own navigation
  // is not on that path, so the two flags checked at the end cover it.
  emit text->anchorClicked(QUrl("https://example.org/help"));
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(text->source().isEmpty());
  EXPECT_EQ(text->toPlainText().left(5), "Grüße");
  EXPECT_FALSE(text->openLinks());
  EXPECT_FALSE(text->openExternalLinks());
}

TEST_F(Viewer, AMissingFileSaysSoUnderItsCaption) {
  TempDir dir;
  AboutDlg viewer(dir / "nothing.txt", "Help");
  EXPECT_EQ(viewer.windowTitle(), "Help");
  EXPECT_EQ(viewer.content()->toPlainText(), "Unable to load content from file.");
  // An empty caption does not give an empty title: the window is then called "Dialog".
  AboutDlg untitled(dir / "nothing.txt", "");
  EXPECT_EQ(untitled.windowTitle(), "Dialog");
}

TEST_F(Viewer, AboutAndHelpButtonsOpenTheirTextsReadAfresh) {
  LauncherInstall install;
  CBreliaRefactorDlg dialog(install.paths(), {{"Camera 1", 0}}, {});
  dialog.show();
  for (auto [button, file, caption] : {std::tuple{IDC_ABOUT, install.paths().about(), "About"},
                                       std::tuple{IDC_HELP_TEXT, install.paths().help(), "Help"}}) {
    // The file is written after the dialog was built, so the text can be found in the viewer only
    // if it is read at the click.
    write_file(file, std::string("text of ") + caption);
    QString title, shown;
    // The viewer is modal, so the click below does not return until it closes. This timer is
    // queued first and runs inside the viewer's own event loop, where it notes title and text and
    // presses OK. If the active modal widget is no AboutDlg, both strings stay empty and the
    // comparisons fail.
    QTimer::singleShot(0, [&] {
      auto* viewer = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
      if (viewer == nullptr) return;
      title = viewer->windowTitle();
      shown = viewer->content()->toPlainText();
      QTest::mouseClick(viewer->ok_button(), Qt::LeftButton);
    });
    QTest::mouseClick(dialog.control(button), Qt::LeftButton);
    EXPECT_EQ(title, caption);
    EXPECT_EQ(shown.toStdString(), std::string("text of ") + caption);
  }
}

TEST_F(Viewer, InfoIconsSitBesideTheirControlsWithWrappedTooltips) {
  LauncherInstall install;
  // Just two keys get a text; the icons of the others must still be there, with an empty tooltip.
  write_file(install.paths().tooltips(),
             R"({"IDC_SPEECH": "A long explanation that certainly needs more than two hundred pixels of room to be shown on one line",
                 "IDC_STATIC_TRACKING": "Short"})");
  CBreliaRefactorDlg dialog(install.paths(), {{"Camera 1", 0}}, {});
  const auto table = TooltipTable();
  // Icons and table rows are paired by index below, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(dialog.info_icons().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    QLabel* icon = dialog.info_icons()[i];
    QWidget* control = dialog.control(table[i].controlId);
    // An icon starts at its control's right edge plus dx and at its top plus dy, and is 16 by 16
    // pixels.
    EXPECT_EQ(icon->geometry(), QRect(control->x() + control->width() + table[i].dx, control->y() + table[i].dy, 16, 16))
        << table[i].key;
    EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
    if (table[i].key == "IDC_SPEECH") {
      const QString tip = icon->toolTip();
      // The expected value comes from WrapTooltip itself, so this shows that the icon uses it with
      // the tooltip font; the wrapping has its own test below.
      EXPECT_EQ(tip, WrapTooltip(QString::fromStdString(
                                     "A long explanation that certainly needs more than two hundred pixels of room to be "
                                     "shown on one line"),
                                 QToolTip::font()));
      EXPECT_TRUE(tip.contains("<br>"));
    } else if (table[i].key == "IDC_STATIC_TRACKING") {
      EXPECT_TRUE(icon->toolTip().contains("Short"));
    } else {
      EXPECT_TRUE(icon->toolTip().isEmpty()) << table[i].key;
    }
  }
}

TEST_F(Viewer, TooltipLinesFitTwoHundredPixelsAndKeepEveryWord) {
  QFont font = QToolTip::font();
  const QFontMetrics metrics(font);
  const QString text =
      "Words of a tooltip, one Supercalifragilisticexpialidociouslylongwordthatcannotfitanywhere, and\nan explicit break";
  QTextDocument doc;
  // Laying the markup out in a document gives back the text a user sees, with tags and entities
  // resolved.
  doc.setHtml(WrapTooltip(text, font));
  QString plain = doc.toPlainText();
  plain.replace(QChar(0x2028), '\n');  // a line break of rich text
  const QStringList lines = plain.split('\n');
  // The explicit break alone makes two lines, so a third proves that wrapping added one.
  ASSERT_GT(lines.size(), 2);
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 200) << line.toStdString();
  QString rejoined = plain;
  // Wrapping may turn a space into a break or split the long word, so both are taken out of the
  // two texts; the characters left must agree in order.
  rejoined.remove(' ').remove('\n');
  QString original = text;
  original.remove(' ').remove('\n');
  EXPECT_EQ(rejoined, original);
}

}  // namespace
}  // namespace brelia
