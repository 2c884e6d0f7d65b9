#pragma once
// Result types of the landmark solutions: normalised and world landmark lists
// and classifications, laid out as the landmark modules read them.

#include <string>
#include <vector>

namespace corvane::vision {

// One landmark in image coordinates: x and y are fractions of the frame's width
// and height (0 at the left/top edge; values outside 0..1 are points beyond the
// frame edge and are not clamped); z is a depth relative to the set's origin
// point on roughly the scale of x. `visibility` and `presence` are
// probabilities in 0..1; solutions that do not estimate them leave 0.
struct NormalizedLandmark {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;
  float visibility = 0.f;
  float presence = 0.f;
};
using NormalizedLandmarkList = std::vector<NormalizedLandmark>;

// One landmark in metres, origin at the centre of the hand or the hips.
struct Landmark {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;
  float visibility = 0.f;
  float presence = 0.f;
};
using LandmarkList = std::vector<Landmark>;

// A class with its score, e.g. handedness {index 0, score 0.97, "Left"}.
struct Classification {
  int index = 0;
  float score = 0.f;
  std::string label;
};
using ClassificationList = std::vector<Classification>;

// Number of points per set.
inline constexpr int HAND_LANDMARK_COUNT = 21;
inline constexpr int POSE_LANDMARK_COUNT = 33;
inline constexpr int FACE_LANDMARK_COUNT = 468;          // plain mesh
inline constexpr int FACE_REFINED_LANDMARK_COUNT = 478;  // mesh plus 2 x 5 iris points

}  // namespace corvane::vision
