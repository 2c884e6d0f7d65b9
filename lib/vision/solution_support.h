#pragma once
// Shared steps of the landmark solutions.

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "lib/vision/geometry.h"
#include "lib/vision/landmarks.h"
#include "lib/vision/tflite_net.h"

namespace corvane::vision {

// The threads of the solutions of `num_threads`: one pool per count for the
// process, shared by every solution's networks. Null for one thread. Throws
// ValueError for fewer than one.
std::shared_ptr<ComputePool> solution_pool(int num_threads);

// Puts the network on the solution's threads and runs it on a blank input,
// so that the first frame pays no set-up and both ways (pool and calling
// thread alone) have been timed.
void prepare(TfliteNet& net, const std::shared_ptr<ComputePool>& pool);

// crop_input on the pool's threads, in bands of rows, when there is a pool:
// the crop then takes a fraction of its time, and the helpers are awake when
// the network that reads it starts.
void crop_input(ComputePool* pool, const cv::Mat& rgb, const Roi& roi, float lo, float hi, cv::Mat dst);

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
