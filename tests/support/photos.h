#pragma once
// The fixture photographs (tests/fixtures/photos), as the landmark layer takes them.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>

namespace corvane::testing {

// An RGB copy of a fixture photograph; throws when it is missing.
inline cv::Mat photo(const std::string& name) {
  cv::Mat bgr = cv::imread(std::string(CORVANE_TEST_DATA) + "/photos/" + name);
  if (bgr.empty()) throw std::runtime_error("missing fixture photo " + name);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

}  // namespace corvane::testing
