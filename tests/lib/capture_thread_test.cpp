// The hand-over of frames from the capture thread to the frame loop: the
// newest frame wins and the ones it replaced are counted; a capture that waits
// for its reader loses none; the thread reads on demand when asked to, and
// ends without waiting for ever on a read that does not return.
#include "lib/capture_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <thread>

#include "support/watchdog.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::must_finish;

CameraFrame numbered(int n) { return {cv::Mat(1, 1, CV_8UC1, cv::Scalar(n)), static_cast<double>(n), false}; }
int number_of(const CameraFrame& frame) { return frame.image.at<uchar>(0, 0); }

TEST(FrameQueue, TheNewestFrameWinsAndTheOlderOnesAreCountedAsDropped) {
  FrameQueue queue;
  EXPECT_FALSE(queue.pop(1ms).has_value());
  for (int i = 0; i < 12; ++i) queue.push(numbered(i));
  EXPECT_EQ(queue.size(), 1u) << "nothing buffers behind the newest frame";
  std::optional<CameraFrame> frame = queue.pop(0ms);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(number_of(*frame), 11);
  EXPECT_EQ(frame->captured, 11.0) << "the frame keeps its capture time";
  EXPECT_EQ(queue.dropped(), 11u);
  EXPECT_FALSE(queue.pop(1ms).has_value()) << "taken: the older ones are gone";
}

// A capture that waits for its reader: each frame goes in once the one before
// was taken, so a slow frame loop gets every frame, in order.
TEST(FrameQueue, InTurnLosesNoFrameAndCloseEndsEveryWait) {
  FrameQueue queue;
  std::thread capture([&] {
    for (int i = 0; i < 30; ++i) queue.push_in_turn(numbered(i));
  });
  std::vector<int> got;
  for (int tries = 0; got.size() < 30 && tries < 300; ++tries) {
    if (auto frame = queue.pop(100ms)) got.push_back(number_of(*frame));
  }
  capture.join();
  std::vector<int> all(30);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(got, all);
  EXPECT_EQ(queue.dropped(), 0u);

  queue.push(numbered(7));
  must_finish("a hand-over waiting for its turn, closed", [&] {
    std::future<bool> waiting = std::async(std::launch::async, [&] { return queue.push_in_turn(numbered(8)); });
    std::this_thread::sleep_for(20ms);
    queue.close();
    EXPECT_FALSE(waiting.get()) << "closed while it waited: left out";
  });
  EXPECT_EQ(number_of(*queue.pop(0ms)), 7) << "what was there is still taken";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.pop(10s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "a closed queue has nothing to wait for";
}

TEST(CaptureThread, OnDemandReadsOneFrameForEachFrameAskedFor) {
  std::atomic<int> reads{0};
  CaptureThread capture([&] { return numbered(reads++); }, nullptr, CaptureThread::Pace::on_demand, 1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(reads.load(), 0) << "nothing asked for, nothing read";
  for (int i = 0; i < 3; ++i) {
    std::optional<CameraFrame> frame;
    for (int tries = 0; !frame && tries < 100; ++tries) frame = capture.next(100ms);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(number_of(*frame), i) << "read when it was asked for, in turn";
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(reads.load(), 3);
  EXPECT_TRUE(capture.stop());
}

TEST(CaptureThread, AReadThatNeverReturnsDoesNotHoldTheStop) {
  // The read owns what it waits on, as the engine's reads own the camera.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> still_held = held;
  auto started = std::make_shared<std::promise<void>>();
  {
    CaptureThread capture(
        [opened, held, started, first = true]() mutable {
          if (first) started->set_value();
          first = false;
          opened.wait();  // a device that stopped answering
          return numbered(1);
        },
        nullptr, CaptureThread::Pace::camera, 1ms);
    held.reset();
    started->get_future().wait();
    EXPECT_FALSE(capture.next(50ms).has_value());
    must_finish("the stop of a thread stuck in its read", [&] {
      const auto before = std::chrono::steady_clock::now();
      EXPECT_FALSE(capture.stop(100ms)) << "the read still holds the thread";
      EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    });
    EXPECT_FALSE(still_held.expired()) << "what the read uses lives on with it";
  }
  gate->set_value();  // the device answers at last: the thread ends by itself
  for (int i = 0; i < 500 && !still_held.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(still_held.expired()) << "the thread let go of what its read used";
}

TEST(CaptureThread, AReadThatThrowsEndsTheThreadWithItsError) {
  CaptureThread capture([]() -> CameraFrame { throw std::runtime_error("the device is gone"); }, nullptr,
                        CaptureThread::Pace::camera, 1ms);
  for (int i = 0; i < 500 && !capture.error(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(capture.error());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(capture.next(10s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "no frame will come: the wait ends at once";
  EXPECT_TRUE(capture.stop());
}

}  // namespace
}  // namespace corvane
