// The shipped head modes through the mode controller and the processor: each
// loads, and head drive lets go of its keys on a swap, at shutdown and once
// nobody has been seen for the grace.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "data/poses/plugins/head_drive.h"
#include "data/poses/plugins/head_suika_controller.h"
#include "data/poses/plugins/head_turn.h"
#include "data/poses/plugins/nose_scroll.h"
#include "lib/drivers/palu_controller.h"
#include "lib/processor.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"
#include "support/scripted_module.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Keys = std::set<Key>;

// Runs the shipped head modes through a real mode controller and processor, with scripted persons
// in place of the detection modules and a test clock in place of real time. A test calls frame()
// to put persons in the shared list, move the clock on and process one image; the poses then press
// or release keys through the processor's pool, so held() polls the recording keyboard for the
// outcome. The classifier, the turn thresholds and the installed mode controller outlive a single
// test, which is why the destructor resets them.
struct HeadModes : PoseFixture {
  ScopedCwd cwd{source_dir()};
  ScopedHeadThresholds thresholds;
  // Read before the constructor body installs the scripted classifier, so the destructor can put
  // the earlier one back.
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();
  std::shared_ptr<ModeController> controller;
  std::unique_ptr<Processor> processor;
  // Each module the factory makes shares this one list, so frame() replaces its contents and not
  // the pointer; modules made by a later swap see the same persons.
  std::shared_ptr<std::vector<PersonPtr>> seen = std::make_shared<std::vector<PersonPtr>>();
  cv::Mat image = cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));

  HeadModes() {
    Head::set_classifier(std::make_shared<ScriptedClassifier>());
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    install_driver("palu_controller", std::make_shared<PaluController>());
    settings.store().set("mode", "head_drive");
    controller = std::make_shared<ModeController>();
    install_mode_controller(controller);
    processor = std::make_unique<Processor>(
        [this](const std::string&) -> ModulePtr { return std::make_shared<ScriptedModule>(seen); }, clock.clock());
    // Set before the swap, since the tests look for the loaded poses in this processor.
    controller->processor = processor.get();
    controller->swap_mode("head_drive", true);
  }
  ~HeadModes() override {
    // Closed while the controller is still installed and the scripted classifier still set.
    processor->close();
    install_mode_controller(nullptr);
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    Head::set_classifier(previous);
  }

  template <class T>
  std::vector<std::shared_ptr<T>> poses_of() {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& e : processor->poses)
      if (auto p = std::dynamic_pointer_cast<T>(e)) out.push_back(p);
    return out;
  }
  void frame(std::vector<PersonPtr> persons, double seconds = 0.04) {
    // The clock moves first, so `seconds` is the time between the previous frame and this one.
    clock.advance(seconds);
    *seen = std::move(persons);
    processor->process(image, nullptr);
  }
  // The keys held once the actions queued so far have run (they run on the
  // processor's pool); waits at most 5 s for `expected`.
  Keys held(const Keys& expected) {
    // Real time, not the test clock, because the pool's threads run in real time. On a timeout the
    // keys actually held are returned, so the caller's comparison fails and shows them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (keyboard->held() != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keyboard->held();
  }
};

TEST_F(HeadModes, EachShippedHeadModeLoads) {
  ASSERT_EQ(controller->mode(), "head_drive");
  ASSERT_EQ(poses_of<plugins::head_drive::HeadDrive>().size(), 1u);
  EXPECT_EQ(poses_of<plugins::head_drive::HeadDrive>()[0]->steering(), plugins::Steering::tilt);
  EXPECT_TRUE(poses_of<plugins::head_drive::HeadDrive>()[0]->face_element());

  controller->swap_mode("head_scroll", true);
  ASSERT_EQ(controller->mode(), "head_scroll");
  EXPECT_EQ(poses_of<plugins::nose_scroll::NoseScroll>().size(), 1u);
  ASSERT_EQ(poses_of<plugins::head_turn::HeadTurn>().size(), 1u);
  EXPECT_EQ(poses_of<plugins::head_turn::HeadTurn>()[0]->left_flag(), "head_turned_left");

  controller->swap_mode("head_game_mouse", true);
  ASSERT_EQ(controller->mode(), "head_game_mouse");
  ASSERT_EQ(poses_of<plugins::head_suika_controller::HeadSuikaController>().size(), 1u);
  EXPECT_EQ(poses_of<plugins::head_suika_controller::HeadSuikaController>()[0]->steering(), plugins::Steering::tilt);
}

TEST_F(HeadModes, HeadDriveLetsGoOnASwapAtShutdownAndWhenNobodyIsSeen) {
  const Keys left = {Key::text("w"), Key::text("a")}, right = {Key::text("w"), Key::text("d")};
  frame({person_with_tilt(-0.5)});
  ASSERT_EQ(held(left), left);
  controller->swap_mode("head_scroll", true);
  EXPECT_EQ(held({}), Keys{}) << "a swap";

  controller->swap_mode("head_drive", true);
  frame({person_with_tilt(-0.5)});
  ASSERT_EQ(held(left), left);
  frame({});  // the loss starts with the first frame without anyone
  // 0.9 s into the loss; the next empty frame brings it to 0.9 + 0.2 = 1.1 s, so the two frames
  // lie on either side of the grace.
  frame({}, 0.9);
  EXPECT_EQ(keyboard->held(), left) << "within the grace";
  frame({}, 0.2);
  EXPECT_EQ(held({}), Keys{}) << "nobody seen for longer than the grace";

  // Presses keys again, so that the shutdown has something to let go of.
  frame({person_with_tilt(0.5)});
  ASSERT_EQ(held(right), right);
  processor->close();
  // Read without polling: the keys must already be up when close() returns.
  EXPECT_EQ(keyboard->held(), Keys{}) << "shutdown";
}

}  // namespace
}  // namespace corvane
