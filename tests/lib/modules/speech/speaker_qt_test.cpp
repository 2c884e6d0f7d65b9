// Speaker identification with real Qt boxes (offscreen): the recogniser's
// thread asks, the GUI thread answers as a user would. Whatever the number of
// boxes answered before the GUI shuts down, the recogniser's thread is
// released.

#include <gtest/gtest.h>

#include <future>

#include "lib/modules/speech/speaker.h"
#include "lib/platform/qt_dialogs.h"
#include "lib/platform/qt_window.h"
#include "support/qt_boxes.h"
#include "support/scoped_config.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// One step of a user: the box's title and what the user does with it.
struct Step {
  std::string title;
  std::function<void(QDialog*)> act;
};

std::function<void(QDialog*)> press(const std::string& label) {
  return [label](QDialog* box) { click(box, label); };
}
std::function<void(QDialog*)> type(const std::string& text) {
  return [text](QDialog* box) { type_and_enter(box, text); };
}

// A full enrolment with lock and saved lock.
std::vector<Step> full_enrolment() {
  return {{"Speaker ID Instructions", press("Ready")}, {"New Speaker Recognised", press("Yes")},
          {"Enter Your Name", type("Ada Lovelace")},   {"Choose a Username", type("ada")},
          {"Lock PALU Speech?", press("Yes")},         {"Save Speaker Lock Set-up?", press("Yes")},
          {"Success! Process Complete!", press("Ok")}};
}

struct SpeakerWithQtBoxes : ::testing::Test {
  SpeakerWithQtBoxes() {
    platform::gui_calls().reopen();
    window = std::make_unique<platform::Window>("speaker-test", platform::WindowOptions{}, backend);
  }
  ~SpeakerWithQtBoxes() override {
    window.reset();
    platform::gui_calls().reopen();
  }

  // Starts identification and identifies one unknown voice on a "recogniser" thread.
  std::future<void> recogniser(Speaker& speaker) {
    return std::async(std::launch::async, [&speaker] {
      speaker.start_speaker();
      speaker.speaker_identification_action(Json{{"text", "one two three four"}, {"spk", {0.1, 0.2, 0.3}}});
    });
  }
  bool finished(std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  ScopedConfig settings{Json{{"speech", {{"speaker", {{"enabled", true}}}}}}};
  TempDir dir;
  SpeakersConfig database{(dir / "speakers.json").string()};
  PaluController palu;
  std::shared_ptr<platform::QtWindowBackend> backend = std::make_shared<platform::QtWindowBackend>();
  std::unique_ptr<platform::Window> window;
  std::shared_ptr<platform::QtDialogs> boxes = std::make_shared<platform::QtDialogs>();
};

TEST_F(SpeakerWithQtBoxes, TheSetUpWalkedThroughByAUser) {
  Speaker speaker(palu, boxes, &database);
  auto done = recogniser(speaker);
  for (const auto& step : full_enrolment()) {
    QDialog* box = nullptr;
    ASSERT_TRUE(pump_until(*backend, [&] { return (box = find_box(step.title)) != nullptr; })) << step.title;
    step.act(box);
  }
  ASSERT_TRUE(pump_until(*backend, [&] { return finished(done); }));
  done.get();
  EXPECT_TRUE(speaker.locked());
  EXPECT_EQ(palu.speaker_id_locked_text->text(), "Locked to [0] Ada Lovelace");
  EXPECT_EQ(settings.store().get("speech/speaker/locked_details/name"), "Ada Lovelace");
  EXPECT_EQ(database.entries()["0"]["username"], "ada");
}

TEST_F(SpeakerWithQtBoxes, AShutdownAfterAnyNumberOfAnswersReleasesTheRecogniser) {
  const auto steps = full_enrolment();
  for (size_t answered = 0; answered <= steps.size(); ++answered) {
    SCOPED_TRACE(answered);
    platform::gui_calls().reopen();
    // A fresh configuration and database: each walk starts as the first.
    ScopedConfig fresh_settings{Json{{"speech", {{"speaker", {{"enabled", true}}}}}}};
    TempDir fresh_dir;
    SpeakersConfig fresh_database{(fresh_dir / "speakers.json").string()};
    PaluController fresh;
    Speaker speaker(fresh, boxes, &fresh_database);
    auto done = recogniser(speaker);
    for (size_t i = 0; i < answered; ++i) {
      QDialog* box = nullptr;
      ASSERT_TRUE(pump_until(*backend,
                             [&] { return (box = find_box(steps[i].title)) != nullptr || finished(done); }));
      if (box == nullptr) break;  // the walk ended earlier
      steps[i].act(box);
    }
    // The next box is on screen (or the walk is over) when the GUI goes.
    ASSERT_TRUE(pump_until(*backend, [&] { return find_box() != nullptr || finished(done); }));
    platform::gui_calls().shut_down();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    try {
      done.get();  // a closed prompt ends in the error box, closed too: the failure goes on
    } catch (const std::exception&) {
    }
    EXPECT_EQ(find_box(), nullptr);
  }
}

}  // namespace
}  // namespace corvane
