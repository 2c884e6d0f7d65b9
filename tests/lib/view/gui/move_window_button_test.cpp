/*
 * Presses the button that moves the view's window from place to place and checks the window's
 * position, the icon and the step index. A press goes through the button's activate and action,
 * which ask the view to move; a request made on another thread waits until the view's next update.
 * The fixture ties together the fake window backend, the display driver that gives the screen
 * size, the settings and the view. Its start() must run before a press, since it creates both view
 * and button.
 */
#include "lib/view/gui/move_window_button.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/drivers/base/display.h"
#include "lib/platform/fake_window.h"
#include "lib/view/elements/utils.h"
#include "lib/view/gui/gui_controls.h"
#include "lib/view/view.h"
#include "support/gui_fixture.h"
#include "support/scoped_config.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct MoveWindow : GuiFixture {
  // The display driver and the fake backend's screens are set separately: the places are worked
  // out from the driver's size, as the 635 x 475 test shows by replacing the driver alone.
  MoveWindow() {
    install_drivers({{"display", std::make_shared<Display>(1920, 1080)}, {"keyboard", keyboard}});
    backend->set_screens({{0, 0, 1920, 1080}});
  }
  void start(const char* saved_position) {
    Json s = engine_settings();
    s["view"]["width"] = 640;
    s["view"]["height"] = 480;
    if (saved_position != nullptr) s["view"]["window_position"] = parse_json(saved_position);
    // The settings have to be installed before the View is built, because its constructor already
    // places the window from them.
    settings = std::make_unique<ScopedConfig>(s);
    view = std::make_unique<View>(false, backend);
    button = std::dynamic_pointer_cast<MoveWindowButton>(make_gui_control(
        "move_window_button",
        parse_json(R"({"file": "move_window_button.py", "name": "move_window_button", "pos": [600, 440],
                       "skin": "icons/play.png", "toggle": true, "text": "x",
                       "action": {"class": "keyboard", "method": "press", "args": ["a"]}})")));
    ASSERT_NE(button, nullptr);
  }
  // The order matters: close() may save the window position, so the settings must outlive the
  // view. The captures keep its closing message out of the test output.
  ~MoveWindow() override {
    button.reset();
    if (view) {
      ::testing::internal::CaptureStdout();
      view->close();
      ::testing::internal::GetCapturedStdout();
    }
    view.reset();
    settings.reset();
  }
  // One press held for `frames` passes, then released; the view polls after each pass.
  void press(int frames = 1) {
    button->set_clicked(cv::Point(600, 440));
    for (int i = 0; i < frames; ++i) {
      pass(*button, view.get());
      view->update(frame, {});
    }
    button->set_clicked(std::nullopt);
    // The release needs a pass of its own, or the button would keep its held look and the next
    // press would not count as a new one.
    pass(*button, view.get());
    view->update(frame, {});
  }
  // Reads where the fake window really is, so a move that is still waiting does not show here.
  cv::Point window_at() { return backend->state(View::WINDOW_NAME).position; }
  static cv::Mat plain(const char* name) { return load_skin(std::string("window/") + name + ".png", 40, 1.0); }

  // Member initialisers run before the constructor's body, which is why the constructor can
  // already use the backend.
  std::shared_ptr<platform::FakeWindowBackend> backend = std::make_shared<platform::FakeWindowBackend>();
  std::unique_ptr<ScopedConfig> settings;
  std::unique_ptr<View> view;
  std::shared_ptr<MoveWindowButton> button;
  cv::Mat frame{480, 640, CV_8UC3, cv::Scalar(0, 0, 0)};
};

TEST_F(MoveWindow, CyclesThroughTheSixPlacesShowingTheNextOne) {
  start("[100, 200]");
  EXPECT_FALSE(button->method());  // "skin", "toggle", "text" and "action" are ignored
  EXPECT_FALSE(button->toggle());
  EXPECT_TRUE(same_image(button->image(), plain("top_left")));
  EXPECT_EQ(window_at(), cv::Point(100, 200));

  // Fake window frame: border 1, title 30, so the offsets are (1, 30).
  const int ox = platform::FakeWindowBackend::BORDER, oy = platform::FakeWindowBackend::TITLE_HEIGHT;
  struct Step {
    cv::Point at;
    const char* icon;  // shown between presses
  };
  // In numbers the right column is 1920 - 640 - 25 - 1 = 1254 and the lower row is 1080 - 480 - 25
  // - 30 = 545. The centre is half the free space, (640, 300), without margin or frame offsets.
  // The seventh row repeats the first to prove the cycle wraps.
  const Step steps[] = {
      {{25, 25}, "top_right"},
      {{1920 - 640 - 25 - ox, 25}, "bottom_left"},
      {{25, 1080 - 480 - 25 - oy}, "bottom_right"},
      {{1920 - 640 - 25 - ox, 1080 - 480 - 25 - oy}, "center"},
      {{640, 300}, "default"},
      {{100, 200}, nullptr},  // back home; "top_left" then shows its pressed look
      {{25, 25}, "top_right"},
  };
  for (const Step& step : steps) {
    press(/*frames=*/4);  // however long it is held, one move per press
    EXPECT_EQ(window_at(), step.at);
    if (step.icon != nullptr) {
      EXPECT_TRUE(same_image(button->image(), plain(step.icon))) << step.icon;
    } else {
      EXPECT_TRUE(same_image(button->image(), utils::create_triggered_variant(plain("top_left"))));
    }
  }
  // Seven presses over six places: 7 mod 6 = 1.
  EXPECT_EQ(button->window_index(), 1);
}

TEST_F(MoveWindow, HeldLookIsThePressedVariantWhateverOrderTheReleaseArrivesIn) {
  start("[100, 200]");
  button->set_clicked(cv::Point(600, 440));
  // Calling activate and action directly, instead of through pass(), lets the test choose when the
  // release falls between them.
  ASSERT_TRUE(button->activate(nullptr));
  button->action(nullptr, view.get());
  EXPECT_TRUE(same_image(button->image(), utils::create_triggered_variant(plain("top_right"))));
  button->set_clicked(std::nullopt);
  EXPECT_FALSE(button->activate(nullptr));
  EXPECT_TRUE(same_image(button->image(), plain("top_right")));

  // The release is seen before the worker's action has run: the icons still end right.
  button->set_clicked(cv::Point(600, 440));
  ASSERT_TRUE(button->activate(nullptr));
  button->set_clicked(std::nullopt);
  button->activate(nullptr);
  // The first action ran on the test's own thread and moved the window at once. This one runs on
  // another thread, and joining it before any update shows that it does not wait for the GUI
  // thread.
  std::thread worker([&] { button->action(nullptr, view.get()); });
  worker.join();
  EXPECT_TRUE(same_image(button->image(), plain("bottom_left")));
  EXPECT_TRUE(same_image(button->image_triggered(), utils::create_triggered_variant(plain("bottom_left"))));
  EXPECT_FALSE(button->triggered());

  // The worker never moved the window: the move waits for the GUI thread's poll.
  EXPECT_EQ(window_at(), cv::Point(25, 25)) << "still where the first press put it";
  view->update(frame, {});
  EXPECT_EQ(window_at(), cv::Point(1920 - 640 - 25 - platform::FakeWindowBackend::BORDER, 25));
}

TEST_F(MoveWindow, WithoutASavedPositionTheHomeStepStaysPut) {
  start(nullptr);
  // Five presses end at the centre, so the next one is the home step, index 0.
  for (int i = 0; i < 5; ++i) press();
  EXPECT_EQ(window_at(), cv::Point(640, 300));
  cv::Mat before = button->image();
  press();  // index 0: no saved position, no move, no new icon
  EXPECT_EQ(button->window_index(), 0);
  EXPECT_EQ(window_at(), cv::Point(640, 300));
  EXPECT_TRUE(same_image(button->image(), before));
  press();
  EXPECT_EQ(window_at(), cv::Point(25, 25));
}

TEST_F(MoveWindow, ASavedPlaceOffEveryScreenIsBroughtBack) {
  ::testing::internal::CaptureStderr();
  start("[5000, 5000]");
  // The window is pushed back until it fits: 1920 - 640 = 1280 and 1080 - 480 = 600. The home step
  // later returns to this corrected place, not to the saved [5000, 5000].
  EXPECT_EQ(window_at(), cv::Point(1280, 600));
  for (int i = 0; i < 6; ++i) press();
  EXPECT_EQ(button->window_index(), 0);
  EXPECT_EQ(window_at(), cv::Point(1280, 600));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("lies off every screen"), std::string::npos);
}

TEST_F(MoveWindow, CentreOfAViewWiderThanTheScreenRoundsDown) {
  install_drivers({{"display", std::make_shared<Display>(635, 475)}});
  start(nullptr);
  for (int i = 0; i < 5; ++i) press();
  // Half of -5 is -2.5, which must go down to -3 on both axes; plain C++ integer division would
  // give -2.
  EXPECT_EQ(window_at(), cv::Point(-3, -3));  // (635 - 640) // 2
}

}  // namespace
}  // namespace corvane
