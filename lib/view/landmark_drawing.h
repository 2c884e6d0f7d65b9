#pragma once
// Drawing landmarks over the view: connection lines first, then a
// white-rimmed dot per point. Works on the engine's own person model (named
// points) through a label map from the detector's point index to the name.
//
// The connection tables follow the public numbering of the detectors' points
// (33 body points, 21 hand points, 468 face-mesh points plus 10 iris points);
// the colours and sizes of the styles are our own.

#include <opencv2/core.hpp>

#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "lib/modules/landmarks.h"
#include "lib/modules/module.h"
#include "lib/modules/person.h"

namespace corvane {

inline const cv::Scalar WHITE_COLOR(224, 224, 224);
inline const cv::Scalar RED_COLOR(0, 0, 255);

// Colour (BGR), line thickness and dot radius, in pixels.
struct DrawingSpec {
  cv::Scalar color = WHITE_COLOR;
  int thickness = 2;
  int circle_radius = 2;
};

using Connection = std::pair<int, int>;
using Connections = std::vector<Connection>;
// A spec per point index, or per connection.
using LandmarkStyle = std::map<int, DrawingSpec>;
using ConnectionStyle = std::map<Connection, DrawingSpec>;
// One spec for all, a table, or none (nothing drawn).
using PointSpec = std::variant<std::monostate, DrawingSpec, LandmarkStyle>;
using LineSpec = std::variant<std::monostate, DrawingSpec, ConnectionStyle>;

// Body skeleton.
extern const Connections POSE_CONNECTIONS;
// Hand skeleton, and its parts.
extern const Connections HAND_PALM_CONNECTIONS;
extern const Connections HAND_THUMB_CONNECTIONS;
extern const Connections HAND_INDEX_FINGER_CONNECTIONS;
extern const Connections HAND_MIDDLE_FINGER_CONNECTIONS;
extern const Connections HAND_RING_FINGER_CONNECTIONS;
extern const Connections HAND_PINKY_FINGER_CONNECTIONS;
extern const Connections HAND_CONNECTIONS;
// Face-mesh contours. LEFT and RIGHT are the person's own sides.
extern const Connections FACEMESH_LIPS;
extern const Connections FACEMESH_LEFT_EYE;
extern const Connections FACEMESH_LEFT_EYEBROW;
extern const Connections FACEMESH_RIGHT_EYE;
extern const Connections FACEMESH_RIGHT_EYEBROW;
extern const Connections FACEMESH_FACE_OVAL;
// The nose: bridge (168) down to the tip (4) and on to the base (2), and the
// outline round both nostrils.
extern const Connections FACEMESH_NOSE;
extern const Connections FACEMESH_LEFT_IRIS;   // points 474..477 of the refined mesh
extern const Connections FACEMESH_RIGHT_IRIS;  // points 469..472
// Lips, eyes, eyebrows and face oval together.
extern const Connections FACEMESH_CONTOURS;

// Default styles, built once.
const LandmarkStyle& POSE_LANDMARKS_STYLE();
const LandmarkStyle& HAND_LANDMARKS_STYLE();
const ConnectionStyle& HAND_CONNECTIONS_STYLE();

// Draws `landmarks` (points in pixels of `image`) in place. A connection whose
// end point the set lacks is skipped; a name or index the label map or a style
// table does not know throws KeyError. Coordinates are truncated toward zero.
void draw_landmarks(cv::Mat& image, const Landmarks& landmarks, const LabelMap& landmark_mapping,
                    const Connections& connections = {}, const PointSpec& landmark_drawing_spec = DrawingSpec{RED_COLOR},
                    const LineSpec& connection_drawing_spec = DrawingSpec{});

// One person's body (points already in frame pixels) and both hands (scaled
// copies of their normalised points), with the default styles. The person's
// own points are not changed; the head is not drawn.
void draw_person_landmarks(cv::Mat& frame, const Person& person, const LabelMap& body_label_map,
                           const LabelMap& hand_label_map);

}  // namespace corvane
