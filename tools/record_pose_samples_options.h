#pragma once
// The command line of corvane_record_pose_samples (tools/record_pose_samples.cpp),
// apart so that its defaults and refusals can be tested.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/gestures/plugins/walking/classifier.h"

namespace corvane::record_pose_samples {

// A camera number ("0") rather than a file.
inline bool is_camera(const std::string& source) {
  return !source.empty() && std::all_of(source.begin(), source.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Rows recorded from a camera when --count is not given.
inline constexpr long DEFAULT_CAMERA_COUNT = 100;

// The folder of samples the engine beside `program_dir` reads, where rows go
// when --out is not given (not the current folder's data/).
inline std::filesystem::path default_sample_folder(const std::filesystem::path& program_dir) {
  return program_dir / "data" / "ml_models" / "body" / "no_equipment";
}

struct Options {
  std::string class_name;
  std::filesystem::path out;  // empty: default_sample_folder of the program's folder
  int stride = 1;
  std::set<long> frames;  // empty: every frame
  std::optional<cv::Rect> crop;
  std::optional<long> count;
  std::vector<std::string> sources;
};

inline constexpr const char* USAGE =
    "usage: corvane_record_pose_samples --class NAME [--out FOLDER] [--stride N] [--frames LIST]\n"
    "           [--crop X,Y,W,H] [--count N] SOURCE...\n";

[[noreturn]] inline void usage(const std::string& problem) {
  std::cerr << "corvane_record_pose_samples: " << problem << "\n" << USAGE;
  std::exit(2);
}

[[noreturn]] inline void help() {
  std::cout << USAGE
            << "\nRecords body pose samples for the walking gesture: finds the body in every frame of SOURCE\n"
               "and adds one row per frame in which all 33 body points are clearly seen.\n"
               "\n"
               "  SOURCE          a camera number (0), a video file, or picture files (not a folder)\n"
               "  --class NAME    idle or walking, the classes the walking gesture compares; a name\n"
               "                  with \"_calibrated\" in it (idle_calibrated) joins that class\n"
               "  --out FOLDER    where NAME.csv is written (default: the engine's own samples,\n"
               "                  data/ml_models/body/no_equipment beside this program)\n"
               "  --frames LIST   only these frame numbers and ranges, like 12,40-80\n"
               "  --stride N      only every Nth frame\n"
               "  --crop X,Y,W,H  only this part of each frame\n"
               "  --count N       stop after N rows (a camera stops after "
            << DEFAULT_CAMERA_COUNT << " by default)\n";
  std::exit(0);
}

// Why the walking gesture would never read samples of `name`, or nothing.
inline std::optional<std::string> unknown_class(const std::string& name) {
  const std::string read_as = plugins::walking::sample_class(name);
  std::string known;
  for (const char* c : plugins::walking::WALKING_CLASSES) {
    if (read_as == c) return std::nullopt;
    known += known.empty() ? c : std::string(" and ") + c;
  }
  return "the walking gesture compares only the classes " + known + ", never '" + read_as +
         "': use --class idle or --class walking";
}

inline long to_number(const std::string& text, const char* what) {
  try {
    size_t used = 0;
    const long value = std::stol(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  usage(std::string(what) + " must be a whole number, not '" + text + "'");
}

inline std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1) parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

inline Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") help();
    if (arg == "--class") {
      o.class_name = value();
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--stride") {
      o.stride = static_cast<int>(to_number(value(), "--stride"));
      if (o.stride < 1) usage("--stride must be 1 or more");
    } else if (arg == "--frames") {
      for (const std::string& part : split(value(), ',')) {
        const std::vector<std::string> ends = split(part, '-');
        if (ends.size() > 2) usage("--frames takes numbers and ranges like 12,40-80");
        const long first = to_number(ends[0], "--frames"), last = to_number(ends.back(), "--frames");
        if (first < 0 || last < first) usage("--frames takes numbers and ranges like 12,40-80");
        for (long f = first; f <= last; ++f) o.frames.insert(f);
      }
    } else if (arg == "--crop") {
      const std::vector<std::string> v = split(value(), ',');
      if (v.size() != 4) usage("--crop takes X,Y,W,H");
      o.crop = cv::Rect(to_number(v[0], "--crop"), to_number(v[1], "--crop"), to_number(v[2], "--crop"),
                        to_number(v[3], "--crop"));
      if (o.crop->x < 0 || o.crop->y < 0 || o.crop->width < 1 || o.crop->height < 1) usage("--crop must lie in the picture");
    } else if (arg == "--count") {
      o.count = to_number(value(), "--count");
    } else if (arg.rfind("--", 0) == 0) {
      usage("unknown option " + arg);
    } else {
      o.sources.push_back(arg);
    }
  }
  if (o.class_name.empty()) usage("--class is required");
  // The class becomes a file name in the sample folder and nothing else.
  if (o.class_name.find_first_of("/\\") != std::string::npos || o.class_name.find("..") != std::string::npos) {
    usage("the class name '" + o.class_name + "' must not hold a path separator or '..'");
  }
  if (auto why = unknown_class(o.class_name)) usage(*why);
  if (o.sources.empty()) usage("name a camera number, a video file or pictures");
  // A camera has no end of its own: without this it would run until killed,
  // which can cut the last row short and leave a file the classifier refuses.
  if (!o.count && std::any_of(o.sources.begin(), o.sources.end(), is_camera)) o.count = DEFAULT_CAMERA_COUNT;
  return o;
}

}  // namespace corvane::record_pose_samples
