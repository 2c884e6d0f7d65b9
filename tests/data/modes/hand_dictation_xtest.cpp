// The hand dictation mode on a real X server (Xvfb): during a scripted
// open-palm hold the real view shows the hand picture with its fingers lit
// and the ring half filled; the window is written as a screenshot.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <mutex>

#include "data/poses/plugins/palm_transcribe.h"
#include "support/hand_shapes.h"
#include "support/scripted_module.h"
// Last: Xlib's macros clash with names in the headers above.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;

int pixels_near(const cv::Mat& image, cv::Rect area, cv::Scalar colour, int tolerance) {
  cv::Mat mask;
  cv::inRange(image(area & cv::Rect(0, 0, image.cols, image.rows)), colour - cv::Scalar::all(tolerance),
              colour + cv::Scalar::all(tolerance), mask);
  return cv::countNonZero(mask);
}

struct HandDictationOnXServer : EngineOnXServer {
  std::atomic<double> now{0.0};
  ShippedHandThresholds thresholds;
  HandDictationOnXServer() { plugins::palm_transcribe::set_clock([this] { return now.load(); }); }
  ~HandDictationOnXServer() override { plugins::palm_transcribe::set_clock({}); }
};

TEST_F(HandDictationOnXServer, TheViewShowsTheLitHandAndTheRingFillingDuringAHold) {
  EngineRun run(read_json_file(source_dir() / "data/modes/hand_dictation.json"));
  use_x_drivers(run);
  run.modules = [this](const std::string& name) -> ModulePtr {
    if (name == "hands") {
      return std::make_shared<ScriptedFrames>([this](size_t i) {
        now.store(static_cast<double>(i) / 16);
        return person_with_extension_hand({true, true, true, true, true});
      });
    }
    return std::make_shared<ScriptedFrames>([](size_t) { return std::make_shared<Person>(); });
  };
  std::mutex mu;
  cv::Mat shown;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 14));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    if (i != 11) return;  // the hold has run about 0.6 s
    std::lock_guard lock(mu);
    shown = screenshot("hand_dictation_hold");
  };
  run.run(source);

  ASSERT_FALSE(shown.empty()) << "the view's window was not found";
  // The hand picture at (20, 20), 80 pixels: amber fingers.
  EXPECT_GT(pixels_near(shown, {20, 20, 80, 80}, {40, 190, 250}, 40), 200) << "lit fingers";
  // The ring about (60, 60), radius 50: light blue from 12 o'clock clockwise,
  // grey still on the left of the circle.
  EXPECT_GT(pixels_near(shown, {85, 0, 40, 60}, {255, 150, 0}, 50), 20) << "the arc's first quarter";
  EXPECT_GT(pixels_near(shown, {0, 20, 16, 40}, {220, 220, 220}, 30), 5) << "the grey ring not yet covered";
  EXPECT_EQ(pixels_near(shown, {0, 20, 16, 40}, {255, 150, 0}, 50), 0);
}

}  // namespace
}  // namespace corvane
