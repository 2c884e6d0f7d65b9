#pragma once
// Videos for camera replay (CORVANE_CAMERA_SOURCE), written at test time:
// lossless (FFV1 in Matroska), so that every frame reads back as it was made.

#include <opencv2/videoio.hpp>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "support/face_frames.h"

namespace corvane::testing {

// Writes `count` frames, frame i made by `make(i)`, at `fps` frames per second.
inline void write_lossless_video(const std::filesystem::path& path, int count, double fps,
                                 const std::function<cv::Mat(int)>& make) {
  cv::VideoWriter writer;
  for (int i = 0; i < count; ++i) {
    cv::Mat frame = make(i);
    if (i == 0) {
      writer.open(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, frame.size());
      if (!writer.isOpened()) throw std::runtime_error("cannot write the video " + path.string());
    }
    writer.write(frame);
  }
}

// The face photograph moved along `steps` (see face_frames.h), one step per frame.
inline void write_face_video(const std::filesystem::path& path, const std::vector<FaceStep>& steps, double fps) {
  write_lossless_video(path, static_cast<int>(steps.size()), fps, [&](int i) {
    return face_frame(steps[i].offset, steps[i].face, steps[i].angle);
  });
}

}  // namespace corvane::testing
