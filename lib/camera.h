#pragma once
// The engine's one video capture. Hands out one BGR frame per read at the
// configured size (scaled and centre-cropped when the capture delivers another
// size), or a frame of its own: a black frame while inactive (listing the
// camera indexes that open after a failed start-up check) and an error frame
// for a failed read.
//
// Captures come from a CaptureSource: OpenCV's VideoCapture on V4L2 in the
// engine, a scripted one in tests. A read waits for the device without any
// lock held: the frame loop, the view and the key handling ask the camera
// things meanwhile, and a read blocks for as long as the device takes (a
// frame period, or for ever when it hangs). A read holds its own reference to
// the capture, so a camera switch or the release on the main thread never
// pulls the capture from under it: the capture is released once the last of
// them lets go.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/clock.h"
#include "lib/common/errors.h"

namespace corvane {

// One open capture device.
class Capture {
 public:
  virtual ~Capture() = default;
  virtual bool is_opened() const = 0;
  // Reads the next frame; false when none could be read.
  virtual bool read(cv::Mat& frame) = 0;
  virtual void set(int property, double value) = 0;
  virtual double get(int property) const = 0;
  virtual void release() = 0;
  // True for a capture that waits for its reader rather than running on (a
  // replay paced by frames): the engine then drops none of its frames.
  virtual bool waits_for_reader() const { return false; }
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Opens the camera of `index` (the capture may report !is_opened()).
  virtual std::unique_ptr<Capture> open(int index) = 0;
  // Whether the index opens; a temporary capture, released again, no frame read.
  virtual bool probe(int index) = 0;
};

// OpenCV VideoCapture with the V4L2 back end.
class OpenCVCaptureSource : public CaptureSource {
 public:
  std::unique_ptr<Capture> open(int index) override;
  bool probe(int index) override;
};

// A device that keeps a few filled buffers, as a V4L2 driver does: a reader
// that fell behind the camera finds frames there that are several periods old.
class BufferedFrames {
 public:
  virtual ~BufferedFrames() = default;
  // Takes the next filled buffer, waiting for one when none is filled.
  virtual bool grab() = 0;
  // The device's time of the grabbed frame, in seconds on its own clock;
  // NaN when the device does not say.
  virtual double grabbed_at() const = 0;
};

// The most stale buffers one read skips: OpenCV's V4L2 back end has at most 10.
inline constexpr int MAX_STALE_SKIPS = 10;

// Grabs a device's newest frame: it goes on to the next buffer while the one
// grabbed is stale, that is it was already waiting (the grab took less than a
// quarter of the period) and became ready more than 1.5 periods before. When a
// frame became ready is learnt from the grabs that waited: their frames had
// just become ready, so the device's time on them, against our clock, is the
// device's own delay plus any offset of its clock. Until a grab has waited,
// and for frames without a time, nothing is skipped.
class NewestGrab {
 public:
  // False when a grab fails.
  bool grab(BufferedFrames& device, double period, const Clock& clock = monotonic_seconds);
  // Forgets the device's delay (a new mode may bring another).
  void reset() { delay_ = std::nan(""); }

 private:
  double delay_ = std::nan("");  // our clock less the device's time, as a frame becomes ready
};

std::shared_ptr<CaptureSource> capture_source();
void install_capture_source(std::shared_ptr<CaptureSource> source);

// A capture shared by its owner and the reads under way: released (and
// destroyed) when the last of them lets go, so that a release never pulls
// the capture from under a read that waits on the device. Null stays null.
std::shared_ptr<Capture> share_capture(std::unique_ptr<Capture> capture);

// Texts of this unit; some view elements use the same font, colour and line.
inline constexpr int FONT = cv::FONT_HERSHEY_SIMPLEX;
inline constexpr double FONT_SCALE = 0.6;
inline const cv::Scalar COLOR(255, 255, 255);
inline constexpr int THICKNESS = 1;
inline constexpr int LINE = cv::LINE_AA;

// Draws `text` centred horizontally with its baseline at row `y`, in place.
// A text wider than the image starts left of it (floored division).
void put_centered_text(cv::Mat& image, const std::string& text, int y, int font = FONT, double font_scale = FONT_SCALE,
                       const cv::Scalar& color = COLOR, int thickness = THICKNESS, int line = LINE);

// One frame as the camera hands it out.
struct CameraFrame {
  cv::Mat image;
  // When the camera delivered it, in monotonic seconds (lib/common/clock.h).
  double captured = 0;
  // The camera's own black image or error frame: no camera picture.
  bool placeholder = false;
};

// Declared for callers that report a missing camera; nothing here raises it.
class CameraNotFound : public Error {
 public:
  using Error::Error;
};

class Camera {
 public:
  // Reads "camera/source", "camera/width", "camera/height", "view/low_light"
  // and "view/brightness_threshold"; opens nothing. `clock` stamps the frames.
  explicit Camera(std::shared_ptr<CaptureSource> source = capture_source(), Clock clock = monotonic_seconds);
  ~Camera();

  void setup();
  // The next frame, stamped with the moment the capture delivered it; the
  // black image while inactive, the error frame for a failed read.
  CameraFrame read();
  // Switches to `index` when that camera opens; true when switched. False at
  // once, without a word, for an index that would_switch_to refuses.
  bool change_camera(int index);
  // Whether change_camera(index) attempts a switch: an index in 0 to 9 other
  // than the current one. The attempt blocks for as long as the devices take.
  bool would_switch_to(int index) const;
  void init_new_camera(int index);
  void close();
  void low_light(cv::Mat& frame) const;

  // The black image as a frame of now (what the loop shows when the mode needs no camera).
  CameraFrame black_frame() const;
  cv::Mat black_image() const;
  cv::Mat error_frame() const { return error_frame_; }
  bool active() const;
  // Whether setup has run, at start-up or for a switch, whatever its check
  // found: a start in a mode that needs no camera leaves the camera unopened.
  bool has_been_set_up() const;
  // Whether the open capture waits for its reader.
  bool waits_for_reader() const;
  int camera_nr() const;
  std::vector<std::string> sources() const;

  const int width;
  const int height;

  // Scale and crop that bring a frame of `in` to `out`: scale to the output
  // height and crop the centre columns; when that is narrower than the output,
  // scale to cover the output width and crop the centre rows instead.
  struct CropGeometry {
    cv::Size resized;
    cv::Rect roi;
  };
  static CropGeometry crop_geometry(cv::Size in, cv::Size out);
  cv::Mat crop_image(const cv::Mat& image);

 private:
  // The start-up check on `cap`, which no read uses yet.
  bool check(Capture* cap);
  void draw_camera_sources(cv::Mat& image) const;
  cv::Mat create_error_frame() const;
  bool resize_needed(const Capture& cap) const;

  std::shared_ptr<CaptureSource> source_;
  const Clock clock_;
  // Guards the fields below; never held while a capture opens or reads.
  mutable std::mutex mu_;
  int camera_nr_;
  std::shared_ptr<Capture> cap_;  // released when the last holder (the camera or a read) lets go
  bool active_ = false;
  bool set_up_ = false;
  std::vector<std::string> sources_;
  bool low_light_;
  double min_brightness_;
  cv::Mat black_image_;
  cv::Mat error_frame_;
  std::optional<std::pair<cv::Size, CropGeometry>> geometry_;  // for the last delivered size
};

}  // namespace corvane
