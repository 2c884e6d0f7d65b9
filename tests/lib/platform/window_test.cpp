#include "lib/platform/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>
#include <future>
#include <thread>

#include "lib/common/clock.h"
#include "lib/common/errors.h"
#include "lib/platform/fake_window.h"
#include "lib/platform/injected_keys.h"
#include "lib/platform/qt_window.h"
#include "support/watchdog.h"

namespace corvane::platform {
namespace {

TEST(QtKeyCodes, FullCodesAsTheFrameLoopReadsThem) {
  struct Case {
    int key;
    int modifiers;
    const char* text;
    int expected;
    int engine_modifiers = 0;  // held by the engine's own input
  };
  const Case cases[] = {
      {Qt::Key_Escape, 0, "\x1b", 27},
      {Qt::Key_C, Qt::ControlModifier, "\x03", 3},
      {Qt::Key_C, Qt::ControlModifier, "", 3},  // some platforms give no text with Ctrl
      {Qt::Key_Q, Qt::ControlModifier, "\x11", 17},
      {Qt::Key_R, Qt::ShiftModifier, "R", 82},
      {Qt::Key_R, 0, "r", 114},
      {Qt::Key_0, 0, "0", 48},
      {Qt::Key_9, 0, "9", 57},
      {Qt::Key_C, 0, "c", 99},
      {Qt::Key_I, 0, "i", 105},
      {Qt::Key_M, 0, "m", 109},
      {Qt::Key_M, Qt::ShiftModifier, "M", 77},
      {Qt::Key_Return, 0, "\r", 13},
      {Qt::Key_Shift, Qt::ShiftModifier, "", -1},
      {Qt::Key_Left, 0, "", -1},
      // A mode holds Ctrl or Shift: the user's letter is the letter typed.
      {Qt::Key_Q, Qt::ControlModifier, "\x11", 'q', Qt::ControlModifier},
      {Qt::Key_C, Qt::ControlModifier, "\x03", 'c', Qt::ControlModifier},
      {Qt::Key_R, Qt::ShiftModifier, "R", 'r', Qt::ShiftModifier},
      {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, "\x11", 'Q', Qt::ControlModifier},
      {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, "\x11", 17, Qt::ShiftModifier},
      {Qt::Key_Escape, Qt::ControlModifier, "\x1b", 27, Qt::ControlModifier},
      {Qt::Key_R, 0, "r", 'r', Qt::ShiftModifier},  // held, but not on this key's event
  };
  for (const auto& c : cases)
    EXPECT_EQ(qt_key_code(c.key, c.modifiers, c.text, c.engine_modifiers), c.expected)
        << c.expected << " (engine's modifiers " << c.engine_modifiers << ")";
}

QWidget* find_window(const std::string& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle().toStdString() == title) return w;
  return nullptr;
}

TEST(QtWindow, ShowsFramesReturnsKeysAndReportsClosing) {
  auto backend = std::make_shared<QtWindowBackend>();
  Window window("qt-test", {}, backend);
  cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 255));
  frame(cv::Rect(32, 0, 32, 48)).setTo(cv::Scalar(10, 120, 200));
  window.show(frame);
  EXPECT_TRUE(window.visible());
  EXPECT_EQ(window.image_rect().size(), cv::Size(64, 48));
  EXPECT_EQ(window.poll_key(1), -1);

  QWidget* widget = find_window("qt-test");
  ASSERT_NE(widget, nullptr);
  // The BGR frame's colours, each pixel where it was; a grey frame too.
  QImage shown = widget->grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(5, 5)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(shown.pixel(40, 30)), QColor(200, 120, 10));
  window.show(cv::Mat(48, 64, CV_8UC1, cv::Scalar(77)));
  EXPECT_EQ(QColor(widget->grab().toImage().pixel(20, 20)), QColor(77, 77, 77));
  window.show(frame);
  struct Press {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    int expected;
  };
  for (const Press& p : {Press{Qt::Key_Escape, Qt::NoModifier, "\x1b", 27}, Press{Qt::Key_Q, Qt::ControlModifier, "\x11", 17},
                         Press{Qt::Key_R, Qt::ShiftModifier, "R", 82}, Press{Qt::Key_5, Qt::NoModifier, "5", 53}}) {
    QKeyEvent event(QEvent::KeyPress, p.key, p.mods, QString::fromUtf8(p.text));
    QApplication::sendEvent(widget, &event);
    EXPECT_EQ(window.poll_key(1), p.expected);
  }

  int clicks = 0;
  window.set_mouse_callback([&](int event, int x, int y, int) {
    if (event == LBUTTON_DOWN && x == 10 && y == 20) ++clicks;
  });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 20), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  EXPECT_EQ(clicks, 1);

  window.resize(128, 96);
  EXPECT_EQ(window.image_rect().size(), cv::Size(128, 96));

  widget->close();  // the user's close button
  window.poll_key(1);
  EXPECT_FALSE(window.visible());
  window.destroy();
  EXPECT_EQ(find_window("qt-test"), nullptr);
  EXPECT_FALSE(window.visible());
}

// The user's q arrives with the Ctrl of the moment it was typed. A Ctrl the
// engine held then is the engine's, also when it let go of it before the key
// is handled: read as the user's, the q would be Ctrl+Q and end the engine.
TEST(QtWindow, AControlTheEngineHeldWhenTheUsersKeyWasTypedIsNotTheUsers) {
  auto backend = std::make_shared<QtWindowBackend>();
  Window window("qt-modifiers", {}, backend);
  window.show(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 0)));
  QWidget* widget = find_window("qt-modifiers");
  ASSERT_NE(widget, nullptr);
  const unsigned ctrl = CONTROL_KEYCODES[0];
  struct Case {
    const char* engine;
    double pressed_ago, released_ago;  // seconds before the key is handled; released_ago < 0: still held
    int expected;
  };
  const Case cases[] = {
      {"let go of Ctrl long before", 11.0, 10.0, 17},
      {"holds Ctrl", 0.2, -1, 'q'},
      {"let go of Ctrl just before the key is handled", 0.2, 0.0, 'q'},
      {"let go of Ctrl long before, again", 11.0, 10.0, 17},
  };
  for (const Case& c : cases) {
    window.poll_key(1);  // the poll before the one that reads the key
    const double now = monotonic_seconds();
    injected_keys().pressed(ctrl, now - c.pressed_ago);
    if (c.released_ago >= 0) injected_keys().released(ctrl, now - c.released_ago);
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, QString::fromUtf8("\x11"));
    QApplication::sendEvent(widget, &event);
    EXPECT_EQ(window.poll_key(1), c.expected) << "the engine " << c.engine;
    injected_keys().released(ctrl, now - 10.0);
  }
  window.destroy();
}

TEST(QtWindow, OverlayStylesOpacityColourKeyAndScreens) {
  auto backend = std::make_shared<QtWindowBackend>();
  Window window("qt-styles", {.frameless = true, .click_through = true}, backend);
  cv::Mat frame(20, 40, CV_8UC3, cv::Scalar(0, 0, 0));
  frame(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(0, 0, 255));
  window.set_colour_key(cv::Scalar(0, 0, 0));
  window.show(frame);
  QWidget* widget = find_window("qt-styles");
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowTransparentForInput));

  QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(shown.pixel(5, 5)), 0);  // the key colour lets the desktop through
  EXPECT_EQ(QColor(shown.pixel(30, 5)), QColor(255, 0, 0));

  window.set_opacity(0.5);
  EXPECT_NEAR(widget->windowOpacity(), 0.5, 0.01);
  window.set_no_activate(true);
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  window.set_click_through(false);
  EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(widget->isVisible());  // restyling shows the window again

  // Asserting top-most on every frame must not hide and re-show the window.
  window.set_topmost(true);
  int hides = 0;
  struct HideCounter : QObject {
    int* count;
    explicit HideCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide) ++*count;
      return false;
    }
  } counter(&hides);
  widget->installEventFilter(&counter);
  for (int i = 0; i < 3; ++i) window.set_topmost(true);
  EXPECT_EQ(hides, 0);
  widget->removeEventFilter(&counter);

  std::vector<cv::Rect> screens = backend->screens();
  ASSERT_FALSE(screens.empty());
  EXPECT_GT(backend->primary_screen().area(), 0);
  window.destroy();
}

TEST(GuiCalls, PostedCallsRunOnTheGuiThreadWithoutWaitingAndAreDroppedAtShutdown) {
  auto backend = std::make_shared<FakeWindowBackend>();
  Window window("posts", {}, backend);
  std::atomic<int> ran{0};
  std::thread::id ran_on;
  std::thread worker([&] {
    EXPECT_TRUE(gui_calls().post([&] {
      ran_on = std::this_thread::get_id();
      ++ran;
    }));
  });
  worker.join();  // returned without the GUI thread pumping
  EXPECT_EQ(ran, 0);
  window.poll_key(1);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  EXPECT_TRUE(gui_calls().post([&] { ++ran; }));  // on the GUI thread: at once
  EXPECT_EQ(ran, 2);

  std::thread late([&] { gui_calls().post([&] { ++ran; }); });
  late.join();
  gui_calls().shut_down();
  window.poll_key(1);
  EXPECT_EQ(ran, 2);  // queued before the shutdown, dropped by it
  EXPECT_FALSE(gui_calls().post([&] { ++ran; }));
  gui_calls().reopen();
}

TEST(GuiCalls, OtherThreadsAreServedByTheKeyPollAndReleasedAtShutdown) {
  auto backend = std::make_shared<FakeWindowBackend>();
  Window window("calls", {}, backend);
  auto done = std::async(std::launch::async, [&] {
    window.move(5, 6);  // returns only after the GUI thread ran the call
    return gui_calls().invoke([] { return std::this_thread::get_id(); });
  });
  std::thread::id gui_thread = std::this_thread::get_id();
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) window.poll_key(1);
  EXPECT_EQ(done.get(), gui_thread);
  EXPECT_EQ(backend->state("calls").position, cv::Point(5, 6));

  // A call waiting when the GUI stops pumping is released by the shutdown.
  std::atomic<bool> started{false};
  auto stuck = std::async(std::launch::async, [&] {
    started = true;
    window.resize(1, 1);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gui_calls().shut_down();
  EXPECT_THROW(stuck.get(), RuntimeError);
  auto later = std::async(std::launch::async, [&] { window.set_topmost(true); });
  EXPECT_THROW(later.get(), RuntimeError);
  gui_calls().reopen();
}

// A shutdown while the GUI thread runs a call must not release that call's
// waiter: the call still writes into the waiter's frame.
TEST(GuiCalls, AShutdownDuringARunningCallWaitsForIt) {
  gui_calls().reopen();
  auto backend = std::make_shared<FakeWindowBackend>();
  Window window("running", {}, backend);
  auto waiter = std::async(std::launch::async, [&] {
    return gui_calls().invoke([] {
      gui_calls().shut_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // room for a wrongly released waiter
      return 7;
    });
  });
  while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) window.poll_key(1);
  EXPECT_EQ(waiter.get(), 7);
  gui_calls().reopen();
}

// A window made on a thread that has ended stays the GUI thread's until a
// reset: without one, the next window (on another thread) queues its creation
// for a thread that never polls again. A call posted for the old thread is
// dropped, not run by the new one.
TEST(GuiCalls, AResetLetsTheNextWindowBindItsOwnThread) {
  auto backend = std::make_shared<FakeWindowBackend>();
  std::thread([&] { Window gone("gone", {}, backend); }).join();
  ASSERT_TRUE(gui_calls().has_gui_thread());
  EXPECT_FALSE(gui_calls().on_gui_thread());
  std::atomic<int> ran{0};
  EXPECT_TRUE(gui_calls().post([&] { ++ran; }));  // queued for the thread that ended

  gui_calls().reset();
  EXPECT_FALSE(gui_calls().has_gui_thread());
  EXPECT_FALSE(gui_calls().is_shut_down());
  testing::must_finish("a window after the reset", [&] {
    Window next("next", {}, backend);
    EXPECT_TRUE(gui_calls().on_gui_thread());
    next.move(3, 4);
    next.poll_key(1);
  });
  EXPECT_EQ(backend->state("next").position, cv::Point(3, 4));
  EXPECT_EQ(ran, 0);
  gui_calls().reset();
}

TEST(FakeWindow, ScriptsKeysClosingAndMouse) {
  auto backend = std::make_shared<FakeWindowBackend>();
  Window window("fake", {.frameless = true, .topmost = true}, backend);
  EXPECT_FALSE(window.visible());
  window.show(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)));
  EXPECT_TRUE(window.visible());
  backend->script_keys({27, 3});
  EXPECT_EQ(window.poll_key(), 27);
  EXPECT_EQ(window.poll_key(), 3);
  EXPECT_EQ(window.poll_key(), -1);
  int seen = -1;
  window.set_mouse_callback([&](int event, int, int, int) { seen = event; });
  backend->fire_mouse("fake", RBUTTON_UP, 1, 1);
  EXPECT_EQ(seen, RBUTTON_UP);
  EXPECT_TRUE(backend->state("fake").options.frameless);
  EXPECT_EQ(window.image_rect(), window.window_rect());  // no frame around a frameless window
  backend->close_by_user("fake");
  EXPECT_FALSE(window.visible());
  window.destroy();
  EXPECT_EQ(backend->destroyed(), std::vector<std::string>{"fake"});
}

}  // namespace
}  // namespace corvane::platform
