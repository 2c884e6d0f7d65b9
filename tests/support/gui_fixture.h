#pragma once
// A working directory with the project's assets and a few test skins, the
// recording keyboard and mouse in the driver table, and a frame pass that
// activates a control the way the processor does (no person, inline actions).

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

#include "lib/drivers/hub.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/gestures/base/event.h"
#include "support/temp_dir.h"

namespace corvane::testing {

class GuiFixture : public ::testing::Test {
 protected:
  GuiFixture() {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "data");
    fs::copy(fs::path(CORVANE_SOURCE_DIR) / "data/assets", dir_ / "data/assets", fs::copy_options::recursive);
    // A 100 x 100 disc of radius 40 with a hole of radius 10; one corner pixel has alpha 1.
    cv::Mat disc(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::circle(disc, {50, 50}, 40, cv::Scalar(200, 100, 50, 255), cv::FILLED);
    cv::circle(disc, {50, 50}, 10, cv::Scalar(0, 0, 0, 0), cv::FILLED);
    disc.at<cv::Vec4b>(0, 0) = {255, 255, 255, 1};
    write_png("icons/play.png", disc);
    write_png("icons/play_triggered.png", cv::Mat(100, 100, CV_8UC4, cv::Scalar(0, 255, 0, 255)));
    write_png("icons/wide.png", cv::Mat(100, 200, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
    write_png("icons/opaque.png", cv::Mat(60, 60, CV_8UC3, cv::Scalar(40, 50, 60)));
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    install_drivers({{"keyboard", keyboard}, {"mouse", mouse}});
  }
  ~GuiFixture() override {
    reset_drivers();
    std::filesystem::current_path(old_cwd_);
  }

  void write_png(const std::string& relative, const cv::Mat& image) {
    auto path = dir_ / ("data/assets/" + relative);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(cv::imwrite(path.string(), image));
  }

  // One processor pass for an on-screen control: activate with no person and,
  // when it says so, run the action at once. Returns whether it fired.
  static bool pass(Event& control, View* view = nullptr) {
    if (!control.activate(nullptr)) return false;
    control.action(nullptr, view);
    return true;
  }

  TempDir dir_;
  std::filesystem::path old_cwd_;
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingMouse> mouse = std::make_shared<RecordingMouse>();
};

inline bool same_image(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace corvane::testing
