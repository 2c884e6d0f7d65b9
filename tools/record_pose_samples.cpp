// Records body pose samples for the walking classifier: runs the engine's own
// body landmark layer on a camera, a video file or pictures and appends one
// row per frame whose 33 body points are all seen (visibility above 0.7) to
// <folder>/<class>.csv, in the sample format the classifier reads. The points
// are written as the engine's body holds them: pixels of the (cropped) frame,
// mirrored, as live poses are compared.
//
//   corvane_record_pose_samples --class NAME [--out FOLDER] [--stride N]
//       [--frames LIST] [--crop X,Y,W,H] [--count N] SOURCE...
//
// SOURCE: a camera number ("0"), a video file, or picture files. --frames
// takes frame numbers and ranges ("12,40-80"), --stride every Nth frame of
// those; --count stops after N rows (a camera stops only there, default 100).
// FOLDER defaults to the engine's own samples, data/ml_models/body/no_equipment
// beside this program. NAME is idle or walking (the classes the walking
// gesture compares), or one of them with "_calibrated" in it.

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/gestures/plugins/walking/classifier.h"
#include "lib/common/program_dir.h"
#include "lib/modules/body/body_module.h"
#include "tools/record_pose_samples_options.h"

namespace fs = std::filesystem;
using namespace corvane;
using plugins::walking::BodyArray;
using namespace corvane::record_pose_samples;

namespace {

bool is_picture(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp";
}

class Recorder {
 public:
  explicit Recorder(const Options& o) : o_(o) {
    fs::create_directories(o.out);
    const fs::path file = o.out / (o.class_name + ".csv");
    out_.open(file, std::ios::app | std::ios::binary);
    if (!out_) throw std::runtime_error("cannot write " + file.string());
    file_ = file;
  }

  bool full() const { return o_.count && written_ >= *o_.count; }

  // Finds the body in `bgr` and writes it when it is whole; the number of
  // body points seen (33 when a row was written).
  size_t record(BodyModule& module, const cv::Mat& bgr, const std::string& name) {
    const cv::Rect area = o_.crop ? *o_.crop & cv::Rect(0, 0, bgr.cols, bgr.rows) : cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (area.empty()) throw std::runtime_error("the crop lies outside the picture");
    const cv::Mat picture = bgr(area);
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);  // the camera path hands the modules RGB
    const std::vector<PersonPtr> people = module.process(rgb);
    if (people.empty() || !people.front()->body()) return 0;
    const Body& body = *people.front()->body();
    if (body.size() < static_cast<size_t>(plugins::walking::BODY_POINTS)) return body.size();
    BodyArray points;
    for (const auto& [index, label] : BODY_LABEL_MAP) {
      const Point p = *body.get(label);
      points[index] = cv::Point3d(p[0], p[1], p[2]);
    }
    out_ << plugins::walking::sample_row(name, points) << "\n";
    ++written_;
    return body.size();
  }

  long written() const { return written_; }
  const fs::path& file() const { return file_; }

 private:
  const Options& o_;
  std::ofstream out_;
  fs::path file_;
  long written_ = 0;
};

bool selected(const Options& o, long frame) {
  return (o.frames.empty() || o.frames.contains(frame)) && frame % o.stride == 0;
}

// Opens a camera or a video file through the back ends the engine reads them
// with (V4L2; FFmpeg, else a numbered picture sequence), not every back end
// OpenCV has: the others probe USB cameras and the like on any file. OpenCV's
// own complaints are kept off the terminal: the error says it instead.
bool open_quietly(cv::VideoCapture& capture, const std::string& source) {
  const cv::utils::logging::LogLevel before = cv::utils::logging::getLogLevel();
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  bool opened = false;
  try {
    if (is_camera(source)) {
      opened = capture.open(std::stoi(source), cv::CAP_V4L2);
    } else {
      opened = capture.open(source, cv::CAP_FFMPEG) || capture.open(source, cv::CAP_IMAGES);
    }
  } catch (const cv::Exception&) {
    opened = false;
  }
  cv::utils::logging::setLogLevel(before);
  return opened && capture.isOpened();
}

void record_stream(const Options& o, Recorder& recorder, const std::string& source) {
  const bool camera = is_camera(source);
  std::error_code ec;
  if (!camera && fs::is_directory(source, ec)) {
    throw std::runtime_error("'" + source + "' is a folder: name the pictures in it (such as " +
                             (fs::path(source) / "*.png").string() + ") or a video file");
  }
  if (!camera && !fs::exists(source, ec)) throw std::runtime_error("there is no file '" + source + "'");
  cv::VideoCapture capture;
  if (!open_quietly(capture, source)) {
    throw std::runtime_error(camera ? "cannot open camera " + source
                                    : "cannot open '" + source + "': it is not a video OpenCV can read");
  }
  BodyModule module(false);  // one module for the stream: it tracks the body from frame to frame, as live
  const long last = o.frames.empty() ? -1 : *o.frames.rbegin();
  const std::string label = camera ? "camera" + source : fs::path(source).filename().string();
  cv::Mat frame;
  for (long i = 0; !recorder.full() && (last < 0 || i <= last) && capture.read(frame); ++i) {
    if (!selected(o, i)) continue;
    const size_t seen = recorder.record(module, frame, label + "@" + std::to_string(i));
    if (seen < plugins::walking::BODY_POINTS) {
      std::cerr << label << " frame " << i << ": " << seen << " of 33 body points seen\n";
    }
  }
  module.close();
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  try {
    if (o.out.empty()) o.out = default_sample_folder(program_dir());
    Recorder recorder(o);
    for (const std::string& source : o.sources) {
      if (recorder.full()) break;
      if (is_picture(source)) {
        const cv::Mat bgr = cv::imread(source, cv::IMREAD_COLOR);
        if (bgr.empty()) throw std::runtime_error("cannot read the picture " + source);
        BodyModule module(false);  // every picture is found afresh
        const size_t seen = recorder.record(module, bgr, fs::path(source).filename().string());
        if (seen < plugins::walking::BODY_POINTS) std::cerr << source << ": " << seen << " of 33 body points seen\n";
        module.close();
      } else {
        record_stream(o, recorder, source);
      }
    }
    std::cout << recorder.written() << " row(s) added to " << recorder.file().string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "corvane_record_pose_samples: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
