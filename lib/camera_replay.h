#pragma once
// Camera replay: the camera reads a video file or a folder of pictures instead
// of a device, so that end-to-end tests, benchmarks and bug reports run on real
// frames without a camera. The environment variable CORVANE_CAMERA_SOURCE names
// the source; the engine checks it at start-up and refuses a source it cannot
// replay, before anything is written.
//
// The replay behaves like a camera that runs whether or not it is read: frame
// n is due n frame periods after the first read had frame 0 (the video's own rate, or
// "camera/fps" for a folder and for a video without a usable rate). A read
// waits for the next frame that is due; a read that comes late gets the frame
// due now, and the frames in between are dropped. At the end it starts over.
// Pictures of a folder are taken in the order of their file names.
//
// A replay whose decoded frames fit in REPLAY_MEMORY_LIMIT bytes is decoded
// once, when the source is made, and held: a read then costs a copy of one
// frame and no decoding, as a camera's frames come. A longer one is decoded
// as it is read, one frame per read and never the frames in between: a read
// that comes late gets the next frame at once rather than the one due, so
// the replay catches up as fast as it decodes, and a decoder slower than the
// frame rate makes the recording run slower while no read ever costs more
// than one frame's decoding. (A folder of pictures still gets the frame due:
// skipping a picture costs nothing.)
//
// With CORVANE_REPLAY_PACE=frames the replay waits for its reader instead:
// every read gets the next frame, none is dropped, and a frame comes no sooner
// than one frame period after the one before. A slow engine then sees the
// recording in slow motion, so what it does with it does not depend on the
// speed of the machine (end-to-end tests use this).

#include <opencv2/core.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/camera.h"

namespace corvane {

inline constexpr const char* CAMERA_SOURCE_VARIABLE = "CORVANE_CAMERA_SOURCE";
inline constexpr const char* REPLAY_PACE_VARIABLE = "CORVANE_REPLAY_PACE";

// How a replay keeps time.
enum class ReplayPace {
  camera,  // runs whether or not it is read; a late read drops the frames in between
  frames,  // waits for its reader: every frame in turn, at most at the replay's rate
};
// Frames per second of a folder when "camera/fps" is not set.
inline constexpr double DEFAULT_REPLAY_FPS = 30.0;
// The most bytes of decoded frames a replay holds in memory (256 MiB: about
// nine seconds of 640 x 480 frames at 30 per second).
inline constexpr std::size_t REPLAY_MEMORY_LIMIT = std::size_t{256} << 20;

// Time as the replay sees it; tests put a clock of their own in place.
class ReplayClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~ReplayClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_until(time_point when) = 0;
};

// The monotonic clock of the process.
std::shared_ptr<ReplayClock> steady_replay_clock();

// The frames of a replay, numbered from 0 without end (the source repeats).
class ReplayFrames {
 public:
  virtual ~ReplayFrames() = default;
  // Frame `number`; numbers only grow from one call to the next. False when
  // the frame could not be read.
  virtual bool read(long long number, cv::Mat& frame) = 0;
};

class ReplayCaptureSource : public CaptureSource {
 public:
  // Checks `path` and gets ready to replay it. A path that does not exist, a
  // folder without pictures, a file that is not a video OpenCV can read, or a
  // "camera/fps" that is needed and is not a positive number: an error whose
  // message names the path (or the setting).
  // `memory_limit`: the most bytes of decoded frames it holds (see above).
  explicit ReplayCaptureSource(const std::filesystem::path& path,
                               std::shared_ptr<ReplayClock> clock = steady_replay_clock(),
                               ReplayPace pace = ReplayPace::camera, std::size_t memory_limit = REPLAY_MEMORY_LIMIT);

  // Every index opens the replay, from its first frame.
  std::unique_ptr<Capture> open(int index) override;
  // The replay has no other cameras to switch to.
  bool probe(int) override { return false; }

  const std::filesystem::path& path() const { return path_; }
  double fps() const { return fps_; }
  ReplayPace pace() const { return pace_; }
  // The pictures of a folder, in replay order; empty for a video.
  const std::vector<std::filesystem::path>& pictures() const { return pictures_; }
  cv::Size frame_size() const { return first_size_; }
  // Whether its frames are held decoded in memory.
  bool held() const { return held_ != nullptr; }

 private:
  std::unique_ptr<ReplayFrames> make_frames() const;
  // Every frame, decoded, when they fit in `limit` bytes; else null.
  std::shared_ptr<const std::vector<cv::Mat>> hold_frames(std::size_t limit) const;

  std::filesystem::path path_;
  std::shared_ptr<ReplayClock> clock_;
  ReplayPace pace_;
  std::vector<std::filesystem::path> pictures_;
  double fps_ = DEFAULT_REPLAY_FPS;
  cv::Size first_size_;
  std::shared_ptr<const std::vector<cv::Mat>> held_;
};

// CORVANE_CAMERA_SOURCE made absolute against the current folder, or nothing
// when it is not set (or empty). Read before the engine changes its folder.
std::optional<std::filesystem::path> camera_replay_path();

// CORVANE_REPLAY_PACE: "camera" (or not set) or "frames"; any other value is
// a ValueError naming the variable.
ReplayPace camera_replay_pace();

// Builds the replay of `path`, prints which source replaces the camera and
// installs it as the engine's capture source. Throws as the constructor does.
void install_camera_replay(const std::filesystem::path& path, ReplayPace pace = ReplayPace::camera);

}  // namespace corvane
