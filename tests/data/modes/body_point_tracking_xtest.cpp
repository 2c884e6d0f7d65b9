// The shipped body-point mode on a real X server (Xvfb): the real engine loop
// with a scripted body behind the real body module's conversion, the desktop
// keyboard carrying the pose's own keys through XTest, and the server's keys
// checked; the view is the real Qt window, of which a screenshot is written.

#include <gtest/gtest.h>

#include <atomic>

#include "lib/modules/body/body_module.h"
#include "support/scripted_body.h"

// Last: Xlib's macros clash with names in the engine's headers.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// One body (or nobody) per frame.
using BodyScript = std::vector<std::optional<PointMap>>;

// Finds the body of the script's current frame (`frame`, set as each frame is read), or nobody.
class ScriptedBodyModule : public Module {
 public:
  ScriptedBodyModule(const BodyScript& script, const std::atomic<size_t>& frame) : script_(script), frame_(frame) {}
  std::vector<PersonPtr> process(const cv::Mat& image) override {
    const std::optional<PointMap>& body = script_.at(std::min(frame_.load(), script_.size() - 1));
    if (!body) return {};
    return BodyModule::convert(image, *detected_body(*body).pose_landmarks, std::nullopt);
  }
  void close() override {}

 private:
  const BodyScript& script_;
  const std::atomic<size_t>& frame_;
};

struct BodyPointOnXServer : EngineOnXServer {
  ~BodyPointOnXServer() override {
    if (dpy != nullptr) release_everything(dpy);
  }
};

TEST_F(BodyPointOnXServer, TheWristHoldsTheRealRightKeyAndTheViewShowsTheBoxAndTheDot) {
  BodyScript script;
  auto add = [&](std::optional<PointMap> body, int count) { script.insert(script.end(), count, body); };
  add(facing_with_wrist(320, 240), 15);  // the first sighting centres the box at (320, 240)
  add(facing_with_wrist(448, 240), 30);  // beyond the right side: Right held
  add(facing_with_wrist(333, 240), 20);  // back in the box: Right up
  add(facing_with_wrist(448, 240), 20);  // out again
  add(std::nullopt, 30);                  // nobody: let go after the grace

  EngineRun run(read_json_file(source_dir() / "data/modes/body_point_tracking.json"),
                parse_json(R"({"poses": {"release_after_lost": 0.2}})"));
  use_x_drivers(run);
  std::atomic<size_t> frame{0};
  run.modules = [&](const std::string&) -> ModulePtr { return std::make_shared<ScriptedBodyModule>(script, frame); };
  auto source = std::make_shared<FaceFrameSource>(std::vector<FaceStep>(script.size(), FaceStep{{0, 0}, false}));
  source->pace = std::chrono::milliseconds(33);
  std::vector<bool> right_held;
  cv::Mat shot;
  source->on_frame = [&](size_t i) {
    right_held.push_back(key_down(XK_Right));
    if (i == 40) shot = screenshot("body_point_tracking_view");
    frame = i;
  };
  run.run(source);

  ASSERT_EQ(right_held.size(), script.size());
  EXPECT_FALSE(right_held[14]) << "resting in the box";
  EXPECT_TRUE(right_held[40]) << "the wrist beyond the right side";
  EXPECT_FALSE(right_held[64]) << "back in the box";
  EXPECT_TRUE(right_held[84]) << "out again";
  EXPECT_FALSE(right_held.back()) << "nobody seen past the grace";
  EXPECT_EQ(keys_down(), 0) << "no key left down";

  ASSERT_FALSE(shot.empty()) << "no engine window found";
  ASSERT_EQ(shot.size(), cv::Size(640, 480));
  // The box of half sizes 0.1 about (320, 240) runs from (256, 192) to (384, 288).
  EXPECT_EQ(shot.at<cv::Vec3b>(192, 262), cv::Vec3b(0, 255, 0)) << "the box's top edge, green";
  EXPECT_EQ(shot.at<cv::Vec3b>(282, 384), cv::Vec3b(0, 255, 0)) << "its right edge";
  EXPECT_EQ(shot.at<cv::Vec3b>(240, 448), cv::Vec3b(0, 255, 255)) << "the wrist's dot, outside: yellow";
}

}  // namespace
}  // namespace corvane
