// Camera replay: a video or a folder of pictures read like a camera on a
// clock of the test's own: the pace, dropped frames, the loop, frames held
// in memory or decoded as they are read, the order of the pictures, and the
// sources it refuses.
#include "lib/camera_replay.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/replay_video.h"
#include "support/scoped_config.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace std::chrono;

// Time stands still until a read waits for it.
struct FakeReplayClock : ReplayClock {
  time_point t{};
  time_point now() override { return t; }
  void sleep_until(time_point when) override { t = std::max(t, when); }
  void advance(double seconds) { t += round<nanoseconds>(duration<double>(seconds)); }
  double seconds() const { return duration<double>(t.time_since_epoch()).count(); }
};

// Frame i of a test source is a small grey picture of level 40 * i + 20 (a
// JPEG may be a level off).
cv::Mat grey_frame(int i, cv::Size size = {16, 12}) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(40 * i + 20)); }
int frame_index(const cv::Mat& frame) { return frame.at<cv::Vec3b>(0, 0)[0] / 40; }

void write_picture(const std::filesystem::path& path, const cv::Mat& picture) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(cv::imwrite(path.string(), picture)) << path;
}

TEST(CameraReplay, PacesFramesDropsLateOnesOrWaitsForTheReaderAndLoopsHeldOrNot) {
  ScopedConfig settings(parse_json(R"({"camera": {"fps": 10}})"));
  TempDir dir;
  // Five pictures whose names sort in another order than they were written,
  // beside files and a folder that are not pictures of the folder.
  const char* names[] = {"frame-00.png", "frame-01.jpg", "frame-02.png", "frame-03.bmp", "frame-04.png"};
  for (int i : {3, 0, 4, 1, 2}) write_picture(dir / "pictures" / names[i], grey_frame(i));
  write_file(dir / "pictures" / "notes.txt", "not a picture");
  write_picture(dir / "pictures" / "more" / "frame-00.png", grey_frame(4));
  // The same five frames as a video of 10 frames per second; its own rate wins over "camera/fps".
  write_lossless_video(dir / "frames.mkv", 5, 10, [](int i) { return grey_frame(i); });

  struct Read {
    double late;     // seconds the reader comes after the previous read returned
    int frame;       // the frame it gets
    double returns;  // the time the read returns
  };
  // Like a camera: it runs on whether read or not.
  const std::vector<Read> camera = {
      {0, 0, 0},       // the first read gets the first frame at once
      {0, 1, 0.1},     // the next one waits for its frame
      {0.03, 2, 0.2},  // a little late: still waits for the next frame
      {0.35, 0, 0.55}, // frames 3 and 4 went by unread: dropped; frame 5 is the first again
      {0, 1, 0.6},
      {0.1, 2, 0.7},   // exactly on time
      {0.2, 4, 0.9},
      {0, 0, 1.0},     // the end starts over
  };
  // A video too long to hold, decoded as it is read: a late read gets the
  // next frame at once instead of the one due, since that would mean
  // decoding every frame in between; the reads after it catch up with the
  // beat.
  const std::vector<Read> streamed = {
      {0, 0, 0},
      {0, 1, 0.1},
      {0.03, 2, 0.2},
      {0.35, 3, 0.55},  // late: frame 3 at once (due at 0.3)
      {0, 4, 0.55},     // and frame 4, due at 0.4
      {0, 0, 0.55},     // frame 5, due at 0.5: the end starts over
      {0, 1, 0.6},      // back on the beat
      {0.2, 2, 0.8},    // late again
      {0, 3, 0.8},
      {0, 4, 0.9},
  };
  // Paced by the reader's frames: every frame in turn, a period apart at the soonest.
  const std::vector<Read> frames = {
      {0, 0, 0},
      {0, 1, 0.1},
      {0.03, 2, 0.2},  // a little late: waits for a period after the one before
      {0.35, 3, 0.55}, // late: the next frame at once, none dropped
      {0, 4, 0.65},    // a period after the one before, not on the camera's beat
      {0.1, 0, 0.75},  // exactly a period: the end starts over
      {0.5, 1, 1.25},
  };
  for (size_t limit : {REPLAY_MEMORY_LIMIT, size_t{0}}) {
    for (ReplayPace pace : {ReplayPace::camera, ReplayPace::frames}) {
      for (const char* source : {"pictures", "frames.mkv"}) {
        const bool pictures = std::string(source) == "pictures";
        SCOPED_TRACE(std::string(source) + (pace == ReplayPace::frames ? ", paced by frames" : "") +
                     (limit == 0 ? ", not held" : ""));
        settings.store().set("camera/fps", pictures ? 10 : 25);
        auto clock = std::make_shared<FakeReplayClock>();
        ReplayCaptureSource replay(dir / source, clock, pace, limit);
        EXPECT_EQ(replay.held(), limit > 0) << "five small frames fit in memory; none fit in 0 bytes";
        EXPECT_EQ(replay.fps(), 10);
        std::unique_ptr<Capture> capture = replay.open(0);
        ASSERT_TRUE(capture->is_opened());
        EXPECT_EQ(capture->waits_for_reader(), pace == ReplayPace::frames);
        EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_WIDTH), 16);
        EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_HEIGHT), 12);
        const std::vector<Read>& reads =
            pace == ReplayPace::frames ? frames : (replay.held() || pictures) ? camera : streamed;
        for (size_t i = 0; i < reads.size(); ++i) {
          clock->advance(reads[i].late);
          cv::Mat frame;
          ASSERT_TRUE(capture->read(frame)) << "read " << i;
          EXPECT_EQ(frame_index(frame), reads[i].frame) << "read " << i;
          EXPECT_NEAR(clock->seconds(), reads[i].returns, 1e-6) << "read " << i;
        }
        capture->release();
        cv::Mat frame;
        EXPECT_FALSE(capture->read(frame));
        EXPECT_FALSE(replay.probe(1)) << "no other camera to switch to";
      }
    }
  }
}

TEST(CameraReplay, TheCameraReadsItInPlaceOfTheDevice) {
  Json settings = engine_settings();
  settings["camera"]["width"] = 32;
  settings["camera"]["height"] = 24;
  ScopedConfig config(settings);
  TempDir dir;
  write_picture(dir / "only.png", grey_frame(3, {64, 48}));
  auto replay = std::make_shared<ReplayCaptureSource>(dir.path(), std::make_shared<FakeReplayClock>());
  EXPECT_EQ(replay->fps(), DEFAULT_REPLAY_FPS) << "no \"camera/fps\"";
  Camera camera(replay);
  ::testing::internal::CaptureStdout();
  camera.setup();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Successfully read camera 0 at startup\n");
  ASSERT_TRUE(camera.active());
  for (int i = 0; i < 3; ++i) {
    CameraFrame read = camera.read();
    EXPECT_FALSE(read.placeholder);
    const cv::Mat& frame = read.image;
    EXPECT_EQ(frame.size(), cv::Size(32, 24)) << "scaled to the configured size";
    EXPECT_EQ(frame_index(frame), 3);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(camera.change_camera(1));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(camera.active());
}

TEST(CameraReplay, RefusesWhatItCannotReplayNamingIt) {
  ScopedConfig settings(Json::object());
  TempDir dir;
  write_file(dir / "notes.txt", "not a video");
  write_picture(dir / "face.png", grey_frame(1));
  std::filesystem::create_directories(dir / "empty");
  write_file(dir / "no pictures" / "notes.txt", "not a picture");
  write_picture(dir / "no pictures" / "inner" / "face.png", grey_frame(1));
  write_lossless_video(dir / "whole.mkv", 30, 10, [](int i) { return grey_frame(i % 6, {64, 48}); });
  write_file(dir / "cut.mkv", read_file(dir / "whole.mkv").substr(0, 64));
  write_picture(dir / "frames" / "a.png", grey_frame(1));

  struct Case {
    const char* path;
    Json fps;  // "camera/fps"
    const char* message;
  };
  const Case cases[] = {
      {"missing", nullptr, "does not exist"},
      {"empty", nullptr, "is a folder without pictures"},
      {"no pictures", nullptr, "is a folder without pictures"},
      {"notes.txt", nullptr, "is not a video that can be read"},
      {"cut.mkv", nullptr, "is not a video that can be read"},
      {"face.png", nullptr, "is a picture, not a video"},
      {"/dev/null", nullptr, "is neither a video file nor a folder of pictures"},
      {"frames", 0, "\"camera/fps\" must be a positive number of frames per second, not 0"},
      {"frames", -5, "\"camera/fps\" must be a positive number of frames per second, not -5"},
      {"frames", "fast", "\"camera/fps\" must be a positive number of frames per second, not 'fast'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    settings.store().set("camera/fps", c.fps);
    const std::filesystem::path path = c.path[0] == '/' ? std::filesystem::path(c.path) : dir / c.path;
    try {
      ReplayCaptureSource replay(path, std::make_shared<FakeReplayClock>());
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      if (c.fps.is_null()) {
        EXPECT_NE(message.find("'" + path.string() + "' (CORVANE_CAMERA_SOURCE)"), std::string::npos) << message;
      }
    }
  }
  settings.store().set("camera/fps", "fast");  // a video brings its own rate
  EXPECT_EQ(ReplayCaptureSource(dir / "whole.mkv").fps(), 10);
}

}  // namespace
}  // namespace corvane
