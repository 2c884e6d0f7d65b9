/*
 * Checks how the camera picks, crops and hands out frames, with devices made up by the tests. The
 * grab test feeds NewestGrab from a queue whose grabs move a fake clock, so waits and ages are
 * exact numbers. Cropping is checked directly on sizes and drawn frames. The fixture tests share
 * settings and a scripted source between test and Camera: they change the source, run setup()
 * before reading, and compare frames, stored settings and printed lines. A gated device holds one
 * read open on its own thread while another thread queries and switches the camera, which shows
 * what must not wait for the device.
 */
#include "lib/camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <vector>

#include "support/scoped_config.h"
#include "support/scripted_capture.h"

namespace corvane {
namespace {

using corvane::testing::engine_settings;
using corvane::testing::ScopedConfig;
using corvane::testing::ScriptedCaptureSource;

// A driver's queue of filled buffers, on a clock of the test's own. Each
// buffer is taken after its wait and had become ready `age` before; the
// device's time on it lags by a delay of its own and is on a clock `offset`
// away from ours.
class QueuedBuffers : public BufferedFrames {
 public:
  struct Buffer {
    double wait;  // how long the grab blocks for it
    double age;   // since it became ready, when grabbed; NaN: the device gives no time
  };
  QueuedBuffers(std::vector<Buffer> buffers, double delay, double offset)
      : buffers_(std::move(buffers)), delay_(delay), offset_(offset) {}
  // Takes the next buffer and moves the clock on by its wait. Once the list is used up it fails
  // and leaves the clock and the last time as they were.
  bool grab() override {
    if (taken_ == buffers_.size()) return false;
    const Buffer& b = buffers_[taken_++];
    now += b.wait;
    // With a wait of 0.02 s, age 0, a delay of 0.7/30 s and offset 0, the clock goes from 100 to
    // 100.02 and the device's time reads about 99.9967. A NaN age makes the whole time NaN, which
    // stands for a device that gives none.
    at_ = now - b.age - delay_ + offset_;
    return true;
  }
  double grabbed_at() const override { return at_; }
  size_t taken() const { return taken_; }
  // Public because the tests hand it to NewestGrab as the clock, so both sides see the same time.
  double now = 100;

 private:
  std::vector<Buffer> buffers_;
  double delay_, offset_;
  size_t taken_ = 0;
  double at_ = 0;
};

// Runs each case against a fresh queue and counts the buffers taken, which tells the frame handed
// out. Waits and ages are written as parts of the frame period P.
TEST(NewestGrab, SkipsOnlyBuffersThatWaitedInTheQueueAndBecameReadyMoreThanOneAndAHalfPeriodsAgo) {
  constexpr double P = 1.0 / 30;
  const double none = std::nan("");
  struct Case {
    const char* what;
    bool warm;  // a read whose grab waited came first: the device's delay is known
    double offset;
    std::vector<QueuedBuffers::Buffer> buffers;
    bool grabbed;
    size_t taken;  // the frame handed out is the last one taken
  };
  // In the case of three stale buffers, the first three come after 0.02 periods, so they were
  // queued, and their ages of 3.2, 2.2 and 1.7 periods are all above 1.5: they are skipped. The
  // fourth made the grab wait half a period and is kept, so 4 are taken and the fifth stays in the
  // queue. An age of 1.2 is below the limit, and an old time does not count when the grab had to
  // wait.
  const Case cases[] = {
      {"a frame the grab waited for", true, 0, {{0.8 * P, 0}}, true, 1},
      {"three stale buffers, then the fresh frame",
       true,
       0,
       {{0.02 * P, 3.2 * P}, {0.02 * P, 2.2 * P}, {0.02 * P, 1.7 * P}, {0.5 * P, 0}, {0, 0}},
       true,
       4},
      {"a stale buffer whose grab took a fifth of a period", true, 0, {{0.2 * P, 1.7 * P}, {0.5 * P, 0}}, true, 2},
      {"a queued frame that became ready 1.2 periods ago", true, 0, {{0.02 * P, 1.2 * P}, {P, 0}}, true, 1},
      {"an old time on a frame the grab waited for", true, 0, {{0.5 * P, 100}, {P, 0}}, true, 1},
      {"a queued frame without a time", true, 0, {{0, none}, {P, 0}}, true, 1},
      {"a stale frame, then a queued recent one", true, 0, {{0.02 * P, 2 * P}, {0.02 * P, 0.2 * P}, {P, 0}}, true, 2},
      {"times 1000 s behind our clock", true, -1000, {{0.02 * P, 2 * P}, {0.02 * P, 0.3 * P}, {P, 0}}, true, 2},
      {"times far ahead of our clock", true, 1e9, {{0.02 * P, 2 * P}, {0.02 * P, 0.3 * P}, {P, 0}}, true, 2},
      {"no grab has waited yet", false, 0, {{0.02 * P, 3 * P}, {P, 0}}, true, 1},
      {"the queue ends in a failed grab", true, 0, {{0.02 * P, 2 * P}}, false, 1},
  };
  for (const Case& c : cases) {
    // The start-up read waits for the camera's first frame.
    std::vector<QueuedBuffers::Buffer> buffers = c.buffers;
    // This buffer has age 0, so its time differs from the clock by the delay less the offset
    // alone. The same difference is in the later times, which is why clocks 1000 s behind or far
    // ahead give the same result.
    if (c.warm) buffers.insert(buffers.begin(), {0.6 * P, 0});
    QueuedBuffers device(buffers, 0.7 * P, c.offset);
    NewestGrab newest;
    auto clock = [&] { return device.now; };
    if (c.warm) {
      ASSERT_TRUE(newest.grab(device, P, clock));
    }
    // Counted after the warm-up read, so that its buffer does not add to the case's number.
    const size_t before = device.taken();
    EXPECT_EQ(newest.grab(device, P, clock), c.grabbed) << c.what;
    EXPECT_EQ(device.taken() - before, c.taken) << c.what;
  }

  // A driver that keeps handing out old frames at once costs a bounded number of grabs.
  std::vector<QueuedBuffers::Buffer> endless(50, {0.01 * P, 5 * P});
  // The waited-for buffer comes first here too: without it the delay is unknown and, as in the
  // case where no grab has waited yet, nothing would be skipped.
  endless.insert(endless.begin(), {0.6 * P, 0});
  QueuedBuffers device(endless, 0, 0);
  NewestGrab newest;
  auto clock = [&] { return device.now; };
  ASSERT_TRUE(newest.grab(device, P, clock));
  EXPECT_TRUE(newest.grab(device, P, clock));
  // One buffer for the warm-up, MAX_STALE_SKIPS thrown away, and one more handed out although it
  // is just as old. The queue of 51 must stay longer than this sum, or the grab would fail instead
  // of stopping at its limit.
  EXPECT_EQ(device.taken(), static_cast<size_t>(1 + MAX_STALE_SKIPS + 1));
}

// Compares the scaled size and the cut-out for each pair of input and output sizes, then checks
// that the cut-out lies inside the scaled picture.
TEST(CameraCrop, GeometryTable) {
  struct Case {
    cv::Size in, out, resized;
    cv::Rect roi;
  };
  // 1280x720 is scaled to height 480: 1280 * 480 / 720 = 853.3 gives 853, and (853 - 640) / 2
  // gives a start at column 106. 480x640 is scaled to width 640 instead: 640 * 640 / 480 = 853.3
  // gives 854 here, one more, and the cut starts at row 187. With 640x481 the one spare row halves
  // to 0, so the cut starts at the top.
  const Case cases[] = {
      {{1280, 720}, {640, 480}, {853, 480}, {106, 0, 640, 480}},
      {{1920, 1080}, {640, 480}, {853, 480}, {106, 0, 640, 480}},
      {{640, 480}, {640, 480}, {640, 480}, {0, 0, 640, 480}},
      {{800, 480}, {640, 480}, {800, 480}, {80, 0, 640, 480}},
      // Narrower than the output: cover the width, keep the middle rows (never a negative start).
      {{320, 480}, {640, 480}, {640, 960}, {0, 240, 640, 480}},
      {{480, 640}, {640, 480}, {640, 854}, {0, 187, 640, 480}},
      {{640, 481}, {640, 480}, {640, 481}, {0, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    auto g = Camera::crop_geometry(c.in, c.out);
    EXPECT_EQ(g.resized, c.resized) << c.in;
    EXPECT_EQ(g.roi, c.roi) << c.in;
    // OpenCV refuses a region that reaches outside its picture, so these bounds must hold
    // whichever way the sizes were rounded.
    EXPECT_GE(g.roi.x, 0);
    EXPECT_LE(g.roi.br().x, g.resized.width);
    EXPECT_LE(g.roi.br().y, g.resized.height);
  }
}

struct CameraFixture : ::testing::Test {
  ScopedConfig settings{engine_settings()};
  // Shared with the Camera under test, so a test can still change the scripted cameras after the
  // Camera was built.
  std::shared_ptr<ScriptedCaptureSource> source = std::make_shared<ScriptedCaptureSource>();
};

TEST_F(CameraFixture, FramesAreCroppedToTheConfiguredSizeAndGeometryFollowsTheCamera) {
  source->cameras[0].size = {1280, 720};
  // Narrower than the output, while camera 0 is wider: the switch has to go from cutting columns
  // to cutting rows.
  source->cameras[3].size = {320, 480};
  source->cameras[3].colour = {200, 200, 200};
  Camera camera(source);
  camera.setup();
  ASSERT_TRUE(camera.active());
  for (int i = 0; i < 2; ++i) {
    CameraFrame frame = camera.read();
    EXPECT_EQ(frame.image.size(), cv::Size(640, 480));
    EXPECT_FALSE(frame.placeholder);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(camera.change_camera(3));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Attempting change camera to 3\nSuccessfully read camera 3 at startup\nSwitched to camera 3\n");
  cv::Mat frame = camera.read().image;
  EXPECT_EQ(frame.size(), cv::Size(640, 480));
  // With the first camera's geometry the narrow frame would leave black columns.
  EXPECT_EQ(frame.at<cv::Vec3b>(240, 639), cv::Vec3b(200, 200, 200));
  // A switch that succeeds is also written to the settings.
  EXPECT_EQ(settings.store().get("camera/source"), 3);
}

// A frame of another size than the one before (the old camera's read ending
// after a switch, or a camera changing its mode) gets its own scale and crop.
TEST_F(CameraFixture, EachFrameIsCroppedByTheGeometryOfItsOwnSize) {
  // No setup() is needed: crop_image is given the frame and takes the size from it.
  Camera camera(source);
  // The first size comes back at the end, so a geometry kept from the narrow frame would show as
  // well.
  for (cv::Size size : {cv::Size(1280, 720), cv::Size(320, 480), cv::Size(1280, 720)}) {
    // White left of an off-centre line: a crop made for another size moves it.
    cv::Mat frame(size, CV_8UC3, cv::Scalar(0, 0, 0));
    // At 1280x720 the line is at column 320, which scales to about 213 and lands near 107 after
    // the cut at 106. At 320x480 it is at column 80 and lands at 160.
    frame.colRange(0, size.width / 4).setTo(cv::Scalar(255, 255, 255));
    const Camera::CropGeometry g = Camera::crop_geometry(size, {640, 480});
    cv::Mat expected;
    cv::resize(frame, expected, g.resized);
    const cv::Mat got = camera.crop_image(frame);
    ASSERT_EQ(got.size(), cv::Size(640, 480)) << size;
    // The largest difference over all pixels is 0, so the two pictures agree byte for byte.
    EXPECT_EQ(cv::norm(got, expected(g.roi), cv::NORM_INF), 0) << size;
  }
}

TEST_F(CameraFixture, ExactSizePassesThroughAndAFailedReadGivesTheErrorFrame) {
  source->cameras[0].failing_reads = 0;
  Camera camera(source);
  camera.setup();
  // Set after setup(), so the start-up check passes and the failure falls on the next read; the
  // one after it succeeds again.
  source->cameras[0].failing_reads = 1;
  CameraFrame failed = camera.read();
  // Equal data pointers mean that the error frame itself is handed out, not a copy that looks the
  // same.
  EXPECT_EQ(failed.image.data, camera.error_frame().data);
  EXPECT_TRUE(failed.placeholder);
  cv::Mat frame = camera.read().image;
  EXPECT_EQ(frame.size(), cv::Size(640, 480));
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  EXPECT_TRUE(camera.active()) << "a failed read leaves the camera active";
}

// Nothing is added to the scripted source here, so the start-up read and the search through the
// other indexes all fail.
TEST_F(CameraFixture, NoCameraGivesTheMirroredNoCamerasPicture) {
  Camera camera(source);
  ::testing::internal::CaptureStdout();
  camera.setup();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string expected = "Error: could not read camera at startup. Checking cameras...\n";
  // The search runs from 9 down to 0, and the order of the printed lines is part of the check.
  for (int i = 9; i >= 0; --i) expected += "Unable to open camera " + std::to_string(i) + "\n";
  expected += "Detected sources:  []\n";
  // The last line says what to do, with the keys that switch camera.
  expected += "Camera 0 gives no picture and no other camera opens: connect a camera and press its number (0 to 9) "
              "in the view, or choose it with \"camera/source\" in '" + settings.store().path() +
              "'; to run without a camera, start the engine with CORVANE_CAMERA_SOURCE set to a video file or a "
              "folder of pictures\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(settings.store().get("camera/suggested_sources"), Json::array());
  EXPECT_FALSE(camera.active());

  CameraFrame black = camera.read();
  EXPECT_TRUE(black.placeholder);
  cv::Mat frame = black.image;
  EXPECT_EQ(frame.data, camera.black_image().data);
  cv::Mat expected_frame = cv::Mat::zeros(480, 640, CV_8UC3);
  put_centered_text(expected_frame, "No cameras detected", 240);
  // The picture is stored mirrored, so the expected one is drawn the readable way round and then
  // flipped about its vertical axis.
  cv::flip(expected_frame, expected_frame, 1);
  EXPECT_EQ(cv::norm(frame, expected_frame, cv::NORM_INF), 0);
  // Two black pictures would be equal too, so this makes sure that text was drawn around the
  // middle rows. countNonZero takes one channel, hence the reshape.
  EXPECT_GT(cv::countNonZero(frame.rowRange(225, 245).reshape(1)), 0);
}

// The constructor itself must throw, before setup() gets to open a device. 10 and -1 lie just
// outside the range on either side.
TEST_F(CameraFixture, RefusesACameraIndexTheDigitKeysCannotReach) {
  // A mode's "config" can set it after the start-up check.
  for (int index : {10, 42, -1}) {
    settings.store().set("camera/source", index);
    try {
      Camera camera(source);
      ADD_FAILURE() << index;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("\"camera/source\" must be a whole number from 0 to 9, not " +
                                           std::to_string(index)),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(CameraFixture, SuggestsTheIndexesThatOpen) {
  source->cameras.clear();
  // Added as 2, then 0, yet the list has to come out in rising order.
  source->cameras[2] = {};
  source->cameras[0] = {};
  // The configured camera is one that does not open, so setup() has to search for others.
  settings.store().set("camera/source", 1);
  Camera camera(source);
  ::testing::internal::CaptureStdout();
  camera.setup();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Detected sources:  ['0', '2']\nCamera 1 gives no picture: press 0 or 2 in the view to switch "
                     "to a camera that opens, or choose one with \"camera/source\" in '" + settings.store().path() + "'\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(camera.sources(), (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(settings.store().get("camera/suggested_sources"), parse_json(R"(["0", "2"])"));

  ::testing::internal::CaptureStdout();
  // Out of range on either side, or the number already configured: these are turned down before an
  // attempt is announced, so nothing is printed.
  EXPECT_FALSE(camera.change_camera(10));
  EXPECT_FALSE(camera.change_camera(-1));
  EXPECT_FALSE(camera.change_camera(1));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  // 5 is a valid index without a camera: the attempt is announced, fails, and changes nothing.
  EXPECT_FALSE(camera.change_camera(5));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Attempting change camera to 5\nCamera 5 could not be opened; the camera stays as it was\n");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(camera.change_camera(2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Attempting change camera to 2\nSuccessfully read camera 2 at startup\nSwitched to camera 2\n");
}

// A camera whose reads after the start-up check wait on a gate that the test
// opens, as a device waits for its next frame (or hangs).
struct GatedSource : CaptureSource {
  // A promise can be fulfilled just once: after that the gate stays open and later reads pass
  // without waiting. It must be declared before the future, which is made from it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // These are atomic because the reading thread, the switching thread and the test's own thread
  // all use them.
  std::atomic<bool> reading{false};
  std::atomic<int> released{0};
  std::atomic<bool> released_while_reading{false};

  class Gated : public Capture {
   public:
    explicit Gated(GatedSource& source) : source_(source) {}
    bool is_opened() const override { return open_; }
    bool read(cv::Mat& frame) override {
      // The first read of each capture passes, since setup() and change_camera() use one to check
      // the device. The count belongs to the capture, so the camera switched to passes its check
      // while the old one still waits.
      if (reads_++ > 0) {
        source_.reading = true;
        source_.opened.wait();
        source_.reading = false;
      }
      frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
      return true;
    }
    void set(int, double) override {}
    double get(int property) const override {
      return property == cv::CAP_PROP_FRAME_WIDTH ? 640 : property == cv::CAP_PROP_FRAME_HEIGHT ? 480 : 0;
    }
    void release() override {
      // Releasing a device while a read is inside it is what the Camera must avoid, so it is
      // recorded here and checked at the end.
      if (source_.reading) source_.released_while_reading = true;
      ++source_.released;
      open_ = false;
    }

   private:
    GatedSource& source_;
    int reads_ = 0;
    bool open_ = true;
  };
  // Any index opens, so the switch to camera 1 can succeed. Each capture keeps a reference to this
  // source, which must outlive it.
  std::unique_ptr<Capture> open(int) override { return std::make_unique<Gated>(*this); }
  bool probe(int) override { return true; }
};

// One thread waits in read() while a second asks for the camera's state and switches it. The old
// capture must be released once, and not before its read has returned.
TEST_F(CameraFixture, AReadWaitingForTheDeviceHoldsNothingTheLoopOrASwitchNeeds) {
  auto gated = std::make_shared<GatedSource>();
  Camera camera(gated);
  ::testing::internal::CaptureStdout();
  camera.setup();
  // Runs on a thread of its own; the loop below goes on only when the read is really waiting at
  // the gate.
  std::future<CameraFrame> reading = std::async(std::launch::async, [&] { return camera.read(); });
  while (!gated->reading) std::this_thread::yield();
  // What the frame loop, the view and a digit key ask of the camera meanwhile.
  std::future<void> asked = std::async(std::launch::async, [&] {
    EXPECT_TRUE(camera.active());
    EXPECT_EQ(camera.camera_nr(), 0);
    EXPECT_FALSE(camera.waits_for_reader());
    EXPECT_TRUE(camera.black_frame().placeholder);
    camera.sources();
    EXPECT_TRUE(camera.change_camera(1));
    EXPECT_EQ(camera.camera_nr(), 1);
    EXPECT_EQ(gated->released, 0) << "the switch leaves the old capture to the read that waits on it";
  });
  // A bounded wait: if the camera blocks its callers, the test goes on, opens the gate and reports
  // the failure instead of hanging.
  const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  gated->gate.set_value();  // the device delivers: the read returns
  CameraFrame frame = reading.get();
  // get() would block without an answer, so in that case the thread is waited for at the very end
  // instead, before the objects it refers to go away.
  if (answered) asked.get();
  EXPECT_TRUE(answered) << "the camera kept everyone waiting while its read waited for the device";
  EXPECT_FALSE(frame.placeholder);
  EXPECT_EQ(frame.image.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_FALSE(gated->released_while_reading) << "a capture was released under a read";
  EXPECT_EQ(gated->released, 1) << "the old capture, once its read was done";
  camera.close();
  // The second release is that of the capture opened by the switch.
  EXPECT_EQ(gated->released, 2);
  if (!answered) asked.wait();
  ::testing::internal::GetCapturedStdout();
}

TEST_F(CameraFixture, LowLightWarningOnlyBelowTheThreshold) {
  settings.store().set("view/low_light", true);
  Camera camera(source);
  // The levels sit on both sides of the limit: 39 must warn, 40 must not.
  for (auto [level, warned] : {std::pair{39, true}, std::pair{40, false}}) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(level, level, level));
    camera.low_light(frame);
    // The frame starts out in one even grey and low_light() draws into it directly, so a value
    // other than the level means that a warning was drawn.
    EXPECT_EQ(cv::countNonZero(frame.reshape(1) != level) > 0, warned) << level;
  }
}

}  // namespace
}  // namespace corvane
