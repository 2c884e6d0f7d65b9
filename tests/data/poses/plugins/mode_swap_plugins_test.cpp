// The nose-tracking and facial gesture plug-ins across real mode swaps: what
// the outgoing mode holds is let go, and the icon row of the current mode is
// laid out on its own while the cached mode's poses live on.

#include <gtest/gtest.h>

#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/nose_tracking_event.h"
#include "lib/drivers/palu_controller.h"
#include "lib/processor.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_pose::HeadPose;
using plugins::nose_tracking_event::NoseTrackingEvent;

class NoModule : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat&) override { return {}; }
  void close() override {}
};

const char* GESTURE = R"({"file": "head_pose.py", "pose": "%s", "action": {"class": "mouse", "method": "click", "args": ["left"]}})";

std::string gesture(const char* name) {
  std::string s = GESTURE;
  return s.replace(s.find("%s"), 2, name);
}

struct PluginSwaps : DriverTableFixture {
  ScopedCwd cwd{source_dir()};
  TempDir data;
  std::shared_ptr<ModeController> controller;
  std::unique_ptr<Processor> processor;

  PluginSwaps() {
    HeadPose::set_view_width(std::nullopt);
    install_driver("palu_controller", std::make_shared<PaluController>());
    write_file(data / "modes/keys.json",
               std::string(R"({"poses": [{"file": "nose_tracking_event.py", "nose_tracking_mode": "KEYBOARD_HOLD",
                   "gaming_keys": {"left": {"action": {"class": "keyboard", "method": "hold", "args": ["a"]}}}},)") +
                   gesture("smile") + "," + gesture("open_mouth") + "," + gesture("raise_eyebrows") + "," +
                   gesture("fish_face") + "]}");
    write_file(data / "modes/two.json", "{\"poses\": [" + gesture("smile") + "," + gesture("fish_face") + "]}");
    settings.store().set("mode", "keys");
    ModeControllerOptions options;
    options.data_dir = data.path();
    controller = std::make_shared<ModeController>(options);
    install_mode_controller(controller);
    processor = std::make_unique<Processor>([](const std::string&) -> ModulePtr { return std::make_shared<NoModule>(); });
    controller->processor = processor.get();
  }
  ~PluginSwaps() override {
    processor->close();
    install_mode_controller(nullptr);
    HeadPose::set_view_width(std::nullopt);
  }

  std::shared_ptr<NoseTrackingEvent> nose() { return std::dynamic_pointer_cast<NoseTrackingEvent>(processor->poses.at(0)); }
  std::vector<int> icons() {
    std::vector<int> xs;
    for (const auto& e : processor->poses)
      if (auto g = std::dynamic_pointer_cast<HeadPose>(e)) xs.push_back(g->element()->x());
    return xs;
  }
  // Holds the left key: the box drawn, the first nose centring it, then the nose beyond its left side.
  void hold_left(NoseTrackingEvent& pose) {
    cv::Mat frame(480, 640, CV_8UC3);
    for (const auto& e : pose.view_elements()) e->update(frame);
    for (double x : {0.5, 0.4}) {
      auto person = person_with_nose(x, 0.5);
      if (pose.activate(person)) pose.action(person, nullptr);
    }
    ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("a")});
  }
};

TEST_F(PluginSwaps, ASwapLetsGoOfTheDirectionKeyEvenAfterTheFaceWasLost) {
  auto pose = nose();
  ASSERT_TRUE(pose);
  hold_left(*pose);
  EXPECT_FALSE(pose->activate(person_without_face())) << "the face is lost: the pose is no longer active";
  controller->swap_mode("two", true);
  EXPECT_EQ(controller->mode(), "two");
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->holding_any());
  EXPECT_FALSE(pose->arrow_view_element()->held("left"));

  controller->swap_mode("keys", true);
  EXPECT_EQ(nose(), pose) << "the cached pose comes back";
  hold_left(*pose);  // and holds again from a clean state
}

TEST_F(PluginSwaps, TheCurrentModesIconsAreLaidOutAloneBesideTheCachedOnes) {
  EXPECT_EQ(icons(), (std::vector<int>{245, 295, 345, 395}));
  std::vector<EventPtr> cached = processor->poses;
  controller->swap_mode("two", true);
  EXPECT_EQ(icons(), (std::vector<int>{295, 345}));
  std::vector<int> kept;
  for (const auto& e : cached)
    if (auto g = std::dynamic_pointer_cast<HeadPose>(e)) kept.push_back(g->element()->x());
  EXPECT_EQ(kept, (std::vector<int>{245, 295, 345, 395}));
  controller->swap_mode("keys", true);
  EXPECT_EQ(icons(), (std::vector<int>{245, 295, 345, 395}));
}

}  // namespace
}  // namespace corvane
