// The message-box service: scripted and logged forms, the choice by window
// backend, and the Qt form offscreen (a worker waits while the GUI thread
// renders; QTest answers every kind; a shutdown releases the waiting thread).

#include "lib/platform/dialogs.h"

#include <gtest/gtest.h>

#include <QThread>

#include <future>
#include <thread>

#include "lib/common/errors.h"
#include "lib/platform/fake_window.h"
#include "lib/platform/qt_dialogs.h"
#include "lib/platform/qt_window.h"
#include "support/qt_boxes.h"

namespace corvane::platform {
namespace {

using corvane::testing::box_button;
using corvane::testing::box_text;
using corvane::testing::click;
using corvane::testing::find_box;
using corvane::testing::pump_until;
using corvane::testing::type_and_enter;
using Answer = std::optional<std::string>;

// Drives the message-box service in its scripted, logged and Qt forms and checks what the caller
// gets back. A closed box is a missing value, or false from confirm, which differs from an empty
// text. In the Qt tests a worker thread asks and blocks, while the test's own thread acts as the
// GUI thread: it pumps events until the box shows, plays the user, then pumps until the answer
// arrives. The installed service, the window backend and the queue behind gui_calls() are shared
// between tests, so they are put back at the end.
TEST(ScriptedDialogs, AnswersInOrderRecordsEveryBoxAndClosesWhenOutOfAnswers) {
  ScriptedDialogs boxes({"Yes", "EXIT", "Ada", std::nullopt});
  EXPECT_TRUE(boxes.confirm("t1", "Q"));
  EXPECT_EQ(boxes.choose("t2", "C", "Go on", "EXIT"), "EXIT");
  EXPECT_EQ(boxes.prompt("t3", "P"), "Ada");
  EXPECT_FALSE(boxes.confirm("t4", "Q2"));  // a scripted close
  boxes.alert("t5", "A", "Ok");             // out of answers: closed
  EXPECT_EQ(boxes.prompt("t6", "P2"), std::nullopt);
  EXPECT_EQ(boxes.titles(), (std::vector<std::string>{"Q", "C", "P", "Q2", "A", "P2"}));
  // confirm, choose and prompt take the text before the title, while a DialogBox holds the title
  // first; "t2" therefore stands third here.
  EXPECT_TRUE((boxes.boxes()[1] == DialogBox{BoxKind::Choice, "C", "t2", {"Go on", "EXIT"}}));
  EXPECT_TRUE((boxes.boxes()[4] == DialogBox{BoxKind::Alert, "A", "t5", {"Ok"}}));

  // An answer that is not one of the box's labels throws instead of counting as a close, so a
  // mistyped script cannot pass for a refusal.
  ScriptedDialogs wrong({"Maybe"});
  try {
    wrong.confirm("text", "Sure?");
    ADD_FAILURE() << "took a label the box does not have";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "The scripted answer 'Maybe' is not a button of the box 'Sure?'");
  }
}

TEST(Dialogs, TheFormFollowsTheWindowBackend) {
  const auto saved = window_backend();
  // Installing null before each choice drops the service in place, so dialogs() has to pick one
  // from the window backend installed at that moment.
  install_dialogs(nullptr);
  install_window_backend(std::make_shared<FakeWindowBackend>());
  auto logged = dialogs();
  EXPECT_NE(std::dynamic_pointer_cast<LoggedDialogs>(logged), nullptr);
  // With nobody to answer, the logged form returns at once, with the same results as a closed box.
  EXPECT_FALSE(logged->confirm("text", "title"));
  EXPECT_EQ(logged->prompt("text", "title"), std::nullopt);
  install_dialogs(nullptr);
  install_window_backend(std::make_shared<QtWindowBackend>());
  EXPECT_NE(std::dynamic_pointer_cast<QtDialogs>(dialogs()), nullptr);
  auto scripted = std::make_shared<ScriptedDialogs>();
  install_dialogs(scripted);
  EXPECT_EQ(dialogs(), scripted);
  install_dialogs(nullptr);
  install_window_backend(saved);
}

// The GUI thread (this test's thread) owns a Qt window and renders frames.
struct QtBoxes : ::testing::Test {
  QtBoxes() {
    window = std::make_unique<Window>("dialogs-test", WindowOptions{}, backend);
  }
  ~QtBoxes() override {
    // A test may have shut the queue down; without reopening it, boxes of the next test would be
    // answered as closed.
    window.reset();
    gui_calls().reopen();
  }

  // Asks on a worker thread.
  std::future<Answer> ask_async(DialogBox box) {
    // The box is captured by copy because the parameter may be gone when the worker runs. The
    // fixture is captured by pointer and has to outlive the worker.
    return std::async(std::launch::async, [this, box] { return service->ask(box); });
  }
  // Pumps until the box titled `title` shows.
  QDialog* wait_for_box(const std::string& title) {
    QDialog* box = nullptr;
    // The condition stores each lookup in box, so when pumping gives up the caller receives null
    // and must check for it.
    EXPECT_TRUE(pump_until(*backend, [&] { return (box = find_box(title)) != nullptr; })) << title;
    return box;
  }
  // Pumps until the answer arrives.
  Answer answer_of(std::future<Answer>& answer) {
    // Waiting zero seconds only polls. A plain get() here would stop the pumping the worker
    // depends on, and the two threads would wait for each other.
    EXPECT_TRUE(pump_until(
        *backend, [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }

  // The initialisers of these members run before the constructor body, which needs backend to open
  // the window.
  std::shared_ptr<QtWindowBackend> backend = std::make_shared<QtWindowBackend>();
  std::unique_ptr<Window> window;
  std::shared_ptr<QtDialogs> service = std::make_shared<QtDialogs>();
};

TEST_F(QtBoxes, AWorkerWaitsWhileTheGuiThreadKeepsRenderingFrames) {
  auto answer = ask_async({BoxKind::Confirm, "Go on?", "Shall we?", {"Yes", "No"}});
  QDialog* box = wait_for_box("Go on?");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->thread(), QThread::currentThread());  // made on the GUI thread
  EXPECT_FALSE(box->isModal());
  int frames = 0;
  for (; frames < 10; ++frames) {
    window->show(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, frames * 20, 0)));
    window->poll_key(1);
    // Only a click may end the wait: drawing frames and polling keys must leave the worker
    // blocked.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  click(box, "Yes");
  EXPECT_EQ(answer_of(answer), "Yes");
  EXPECT_EQ(frames, 10);
}

TEST_F(QtBoxes, AnswersOfEveryKind) {
  struct Case {
    const char* name;
    DialogBox box;
    // Runs on the GUI thread once the box shows, in place of a person.
    std::function<void(QDialog*)> user;
    Answer expected;
  };
  const DialogBox alert{BoxKind::Alert, "Note", "Read me", {"Ready"}};
  const DialogBox confirm{BoxKind::Confirm, "Sure?", "Really?", {"Yes", "No"}};
  // Qt reads a single & in a button text as the mark of a shortcut key, so this label checks that
  // it is escaped.
  const DialogBox choice{BoxKind::Choice, "Trouble", "Go on?", {"Continue & more", "EXIT"}};
  const DialogBox prompt{BoxKind::Prompt, "Name", "Your name", {}};
  const Case cases[] = {
      {"alert, its button", alert, [](QDialog* b) { click(b, "Ready"); }, "Ready"},
      {"alert, closed", alert, [](QDialog* b) { b->close(); }, std::nullopt},
      {"confirm, Yes", confirm, [](QDialog* b) { click(b, "Yes"); }, "Yes"},
      {"confirm, No", confirm, [](QDialog* b) { click(b, "No"); }, "No"},
      {"confirm, Escape", confirm, [](QDialog* b) { QTest::keyClick(b, Qt::Key_Escape); }, std::nullopt},
      {"confirm, Enter presses Yes", confirm, [](QDialog* b) { QTest::keyClick(b, Qt::Key_Return); }, "Yes"},
      {"choice, the first label", choice, [](QDialog* b) { click(b, "Continue & more"); }, "Continue & more"},
      {"choice, EXIT", choice, [](QDialog* b) { click(b, "EXIT"); }, "EXIT"},
      {"choice, closed", choice, [](QDialog* b) { b->close(); }, std::nullopt},
      {"prompt, typed and Enter", prompt, [](QDialog* b) { type_and_enter(b, "Zoë O'Brien"); },
       "Zoë O'Brien"},
      {"prompt, empty and OK", prompt, [](QDialog* b) { click(b, "OK"); }, ""},
      {"prompt, Cancel", prompt,
       [](QDialog* b) {
         // Something is typed first, to show that Cancel discards it and yields no value rather
         // than "x".
         QTest::keyClicks(b->findChild<QLineEdit*>(), "x");
         click(b, "Cancel");
       },
       std::nullopt},
      {"prompt, closed", prompt, [](QDialog* b) { b->close(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = ask_async(c.box);
    QDialog* box = wait_for_box(c.box.title);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), c.box.text);
    // A prompt's button list is empty; its OK and Cancel are not part of the DialogBox.
    if (c.box.kind != BoxKind::Prompt) {
      for (const auto& label : c.box.buttons) {
        ASSERT_NE(box_button(box, label), nullptr) << label;
        // The button holds "Continue && more"; folding the doubled sign gives back the label that
        // was asked for.
        EXPECT_EQ(box_button(box, label)->text().replace("&&", "&").toStdString(), label);
      }
    }
    c.user(box);
    EXPECT_EQ(answer_of(answer), c.expected);
    // Several cases share a title, so the old box must be gone before the next lookup, or that
    // lookup could find it again.
    EXPECT_TRUE(pump_until(*backend, [&] { return find_box(c.box.title) == nullptr; }));
  }
}

TEST_F(QtBoxes, TextIsShownAsPlainTextNeverAsMarkup) {
  auto answer = ask_async({BoxKind::Alert, "Hi", "Hi, <b>Ada</b> & <i>co</i>!!\nline two", {"Ok"}});
  QDialog* box = wait_for_box("Hi");
  ASSERT_NE(box, nullptr);
  bool plain = false;
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (label->text().toStdString() == "Hi, <b>Ada</b> & <i>co</i>!!\nline two") {
      // Qt's default format guesses from the content and would render these tags. The flag also
      // stays false when no label carries the exact text.
      plain = label->textFormat() == Qt::PlainText;
    }
  }
  EXPECT_TRUE(plain);
  click(box, "Ok");
  EXPECT_EQ(answer_of(answer), "Ok");
}

TEST_F(QtBoxes, AShutdownAnswersTheOpenBoxAndLaterOnesAsClosed) {
  auto open = ask_async({BoxKind::Prompt, "Waiting", "Type", {}});
  ASSERT_NE(wait_for_box("Waiting"), nullptr);
  gui_calls().shut_down();  // as the view does when it closes
  // Released without the GUI thread pumping again.
  ASSERT_EQ(open.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(open.get(), std::nullopt);
  EXPECT_EQ(find_box("Waiting"), nullptr);  // taken off the screen
  // While the queue is shut down, a new question is answered as closed without this thread pumping
  // at all.
  auto later = ask_async({BoxKind::Confirm, "Later", "Still there?", {"Yes", "No"}});
  ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(later.get(), std::nullopt);
  // A new session shows boxes again.
  gui_calls().reopen();
  auto again = ask_async({BoxKind::Alert, "Again", "Back", {"Ok"}});
  QDialog* box = wait_for_box("Again");
  ASSERT_NE(box, nullptr);
  click(box, "Ok");
  EXPECT_EQ(answer_of(again), "Ok");
}

TEST_F(QtBoxes, TheGuiThreadCannotWaitForABox) {
  try {
    // The answer can only come from the GUI thread, so waiting there would never end. The service
    // throws before it makes a box, which the last check confirms.
    service->alert("text", "On the GUI thread", "Ok");
    ADD_FAILURE() << "waited on the GUI thread";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The message box \"On the GUI thread\" waits for its answer and cannot be shown from the GUI "
              "thread");
  }
  EXPECT_EQ(find_box(), nullptr);
}

}  // namespace
}  // namespace corvane::platform
