// Speaker identification on a real X server (Xvfb): the set-up walked through
// with real boxes over a window that keeps showing camera frames with the
// speech status lines. The lock question must be on screen, readable, above
// the view. With CORVANE_SCREENSHOT_DIR set, the screen at the lock question
// is saved there as "speaker-lock-question.png" (and the instructions and the
// locked view beside it).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/modules/speech/speaker.h"
#include "lib/platform/qt_dialogs.h"
#include "lib/platform/qt_window.h"
#include "support/qt_boxes.h"
#include "support/scoped_config.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

const char* const PHOTO = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

TEST(SpeakerOnXServer, TheSetUpWithRealBoxesOverTheView) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  platform::gui_calls().reopen();
  ScopedConfig settings{Json{{"speech", {{"speaker", {{"enabled", true}}}}}}};
  TempDir dir;
  SpeakersConfig database{(dir / "speakers.json").string()};
  PaluController palu;
  palu.set_remove_locked_speaker_speech_trigger("forget my voice");
  auto backend = std::make_shared<platform::QtWindowBackend>();
  platform::Window view("Corvane", {}, backend);
  cv::Mat photo = cv::imread(PHOTO);
  ASSERT_FALSE(photo.empty());
  cv::resize(photo, photo, {640, 480}, 0, 0, cv::INTER_AREA);
  int frames = 0;
  auto render = [&] {
    cv::Mat frame = photo.clone();
    for (const auto& text : palu.status_texts())
      if (text->visible) text->update(frame);
    view.show(frame);
    ++frames;
  };

  Speaker speaker(palu, std::make_shared<platform::QtDialogs>(), &database);
  auto recogniser = std::async(std::launch::async, [&] {
    speaker.start_speaker();
    speaker.speaker_identification_action(Json{{"text", "this is my voice"}, {"spk", {0.3, -0.1, 0.7, 0.2}}});
  });
  auto wait_box = [&](const std::string& title) {
    QDialog* box = nullptr;
    EXPECT_TRUE(pump_until(
        *backend, [&] { return (box = find_box(title)) != nullptr; }, render))
        << title;
    return box;
  };

  auto save_screen = [&](const std::string& name) {
    if (const char* out = std::getenv("CORVANE_SCREENSHOT_DIR")) {
      for (int i = 0; i < 10; ++i) {  // let the window system draw the box
        render();
        platform::poll_key(*backend, 1);
      }
      QGuiApplication::primaryScreen()->grabWindow(0).save(
          QString::fromStdString(std::string(out) + "/" + name));
    }
  };
  QDialog* box = wait_box("Speaker ID Instructions");
  ASSERT_NE(box, nullptr);
  save_screen("speaker-instructions.png");
  click(box, "Ready");
  ASSERT_NE(box = wait_box("New Speaker Recognised"), nullptr);
  click(box, "Yes");
  ASSERT_NE(box = wait_box("Enter Your Name"), nullptr);
  type_and_enter(box, "Ada");  // no space: asked again
  ASSERT_NE(box = wait_box("Enter Your Name"), nullptr);
  type_and_enter(box, "Ada Lovelace");
  ASSERT_NE(box = wait_box("Choose a Username"), nullptr);
  type_and_enter(box, "ada");
  ASSERT_NE(box = wait_box("Lock PALU Speech?"), nullptr);

  // Let the window system settle, then look at the screen.
  const int before = frames;
  ASSERT_TRUE(pump_until(
      *backend, [&] { return frames >= before + 10; }, render));
  EXPECT_NE(recogniser.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(box_text(box),
            "Hi, Ada Lovelace!!\nPALU recognises your voice now!\nWould you like to LOCK the app with your "
            "voice?\nIf you say 'Yes' only you will be able to use PALU until you disable speaker identify.");
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  const QRect where = box->frameGeometry().intersected(shot.rect());
  ASSERT_FALSE(where.isEmpty());
  EXPECT_TRUE(screen->geometry().contains(box->geometry())) << "the box lies off the screen";
  // On top: the screen shows the box's own picture where the box is.
  QImage own = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect inner = box->geometry().intersected(shot.rect());
  int same = 0, total = 0;
  for (int y = 0; y < inner.height(); y += 3) {
    for (int x = 0; x < inner.width(); x += 3) {
      ++total;
      same += shot.pixel(inner.x() + x, inner.y() + y) == own.pixel(x, y);
    }
  }
  EXPECT_GT(same, total * 9 / 10) << same << " of " << total;
  if (const char* out = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    EXPECT_TRUE(shot.save(QString::fromStdString(std::string(out) + "/speaker-lock-question.png")));
  }

  click(box, "Yes");
  ASSERT_NE(box = wait_box("Save Speaker Lock Set-up?"), nullptr);
  click(box, "Yes");
  ASSERT_NE(box = wait_box("Success! Process Complete!"), nullptr);
  click(box, "Ok");
  ASSERT_TRUE(pump_until(
      *backend, [&] { return recogniser.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      render));
  recogniser.get();
  EXPECT_EQ(palu.speaker_id_locked_text->text(), "Locked to [0] Ada Lovelace");
  EXPECT_TRUE(palu.speaker_id_locked_text->visible.load());
  EXPECT_EQ(settings.store().get("speech/speaker/locked_details/id"), "0");
  save_screen("speaker-locked-view.png");
}

}  // namespace
}  // namespace corvane
