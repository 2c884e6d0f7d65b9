#pragma once
// Shared steps of the landmark solutions.

#include <opencv2/core.hpp>

#include <vector>

#include "lib/vision/geometry.h"
#include "lib/vision/landmarks.h"
#include "lib/vision/tflite_net.h"

namespace corvane::vision {

// Gives the network its threads and runs one inference on a blank input, so
// that OpenCV allocates the network at load instead of on the first frame.
void prepare(TfliteNet& net, int threads);

// Landmarks of a crop model (`count` points of `stride` values x, y, z, ... in
// model pixels) projected to normalised frame coordinates. `pixels`, when
// given, receives the frame-pixel positions. z is scaled like x; points of two
// values (x, y) get z 0.
NormalizedLandmarkList project_landmarks(const std::vector<float>& values, int stride, int count, const Roi& roi,
                                         int model_size, cv::Size frame, std::vector<cv::Point2f>* pixels);

// World landmarks (x, y, z in metres) turned by the crop's rotation.
LandmarkList rotate_world(const std::vector<float>& values, int count, float rotation, int stride = 3);

// Axis-aligned bounding box of a region of interest.
cv::Rect2f roi_box(const Roi& roi);

}  // namespace corvane::vision
