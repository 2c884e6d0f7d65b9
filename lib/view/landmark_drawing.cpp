/*
 * Draws landmark points and the lines between them onto an image. The connection tables hold pairs
 * of landmark indices, and the style functions give an index or a pair its colour and size.
 * draw_landmarks turns indices into names through a label map, draws the lines, then the points
 * over them; draw_person_landmarks calls it for the body and for each hand. Tables made with join
 * must stay below the tables they read, because globals in one source file are initialised in the
 * order they are written.
 */
#include "lib/view/landmark_drawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

#include "lib/common/errors.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

// Body: face (0 nose, 1-3 and 4-6 eyes, 7/8 ears, 9/10 mouth), arms (11-22),
// hips and legs (23-32). Odd indices from 11 on are the person's left side.
const Connections POSE_CONNECTIONS = {
    {0, 1},   {1, 2},   {2, 3},   {3, 7},   {0, 4},   {4, 5},   {5, 6},   {6, 8},   {9, 10},
    {11, 12}, {11, 13}, {13, 15}, {15, 17}, {15, 19}, {15, 21}, {17, 19}, {12, 14}, {14, 16},
    {16, 18}, {16, 20}, {16, 22}, {18, 20}, {11, 23}, {12, 24}, {23, 24}, {23, 25}, {24, 26},
    {25, 27}, {26, 28}, {27, 29}, {28, 30}, {29, 31}, {30, 32}, {27, 31}, {28, 32},
};

// Hand: 0 wrist; each finger four points from its base outwards: thumb 1-4,
// index 5-8, middle 9-12, ring 13-16, pinky 17-20.
const Connections HAND_PALM_CONNECTIONS = {{0, 1}, {0, 5}, {9, 13}, {13, 17}, {5, 9}, {0, 17}};
// Each finger table holds the three links between its own four points. The links that reach a
// finger's base are in the palm table, so the two can be styled apart.
const Connections HAND_THUMB_CONNECTIONS = {{1, 2}, {2, 3}, {3, 4}};
const Connections HAND_INDEX_FINGER_CONNECTIONS = {{5, 6}, {6, 7}, {7, 8}};
const Connections HAND_MIDDLE_FINGER_CONNECTIONS = {{9, 10}, {10, 11}, {11, 12}};
const Connections HAND_RING_FINGER_CONNECTIONS = {{13, 14}, {14, 15}, {15, 16}};
const Connections HAND_PINKY_FINGER_CONNECTIONS = {{17, 18}, {18, 19}, {19, 20}};

namespace {
Connections join(std::initializer_list<const Connections*> parts) {
  Connections out;
  for (const Connections* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}
}  // namespace

// Six palm links and five fingers of three links give 21 pairs.
const Connections HAND_CONNECTIONS =
    join({&HAND_PALM_CONNECTIONS, &HAND_THUMB_CONNECTIONS, &HAND_INDEX_FINGER_CONNECTIONS,
          &HAND_MIDDLE_FINGER_CONNECTIONS, &HAND_RING_FINGER_CONNECTIONS, &HAND_PINKY_FINGER_CONNECTIONS});

// Face mesh: outer lip line (61 ... 291 over the lower and the upper lip), inner
// lip line (78 ... 308), each eye's lid loop, each eyebrow's lower and upper
// line, and the face outline from the forehead (10) round the chin (152).
const Connections FACEMESH_LIPS = {
    {61, 146},  {146, 91},  {91, 181},  {181, 84},  {84, 17},   {17, 314},  {314, 405}, {405, 321},
    {321, 375}, {375, 291}, {61, 185},  {185, 40},  {40, 39},   {39, 37},   {37, 0},    {0, 267},
    {267, 269}, {269, 270}, {270, 409}, {409, 291}, {78, 95},   {95, 88},   {88, 178},  {178, 87},
    {87, 14},   {14, 317},  {317, 402}, {402, 318}, {318, 324}, {324, 308}, {78, 191},  {191, 80},
    {80, 81},   {81, 82},   {82, 13},   {13, 312},  {312, 311}, {311, 310}, {310, 415}, {415, 308},
};
// Two chains of eight links, both from 263 to 362, which together close the loop.
const Connections FACEMESH_LEFT_EYE = {
    {263, 249}, {249, 390}, {390, 373}, {373, 374}, {374, 380}, {380, 381}, {381, 382}, {382, 362},
    {263, 466}, {466, 388}, {388, 387}, {387, 386}, {386, 385}, {385, 384}, {384, 398}, {398, 362},
};
const Connections FACEMESH_LEFT_EYEBROW = {
    {276, 283}, {283, 282}, {282, 295}, {295, 285}, {300, 293}, {293, 334}, {334, 296}, {296, 336},
};
const Connections FACEMESH_RIGHT_EYE = {
    {33, 7},    {7, 163},   {163, 144}, {144, 145}, {145, 153}, {153, 154}, {154, 155}, {155, 133},
    {33, 246},  {246, 161}, {161, 160}, {160, 159}, {159, 158}, {158, 157}, {157, 173}, {173, 133},
};
const Connections FACEMESH_RIGHT_EYEBROW = {
    {46, 53}, {53, 52}, {52, 65}, {65, 55}, {70, 63}, {63, 105}, {105, 66}, {66, 107},
};
const Connections FACEMESH_FACE_OVAL = {
    {10, 338},  {338, 297}, {297, 332}, {332, 284}, {284, 251}, {251, 389}, {389, 356}, {356, 454},
    {454, 323}, {323, 361}, {361, 288}, {288, 397}, {397, 365}, {365, 379}, {379, 378}, {378, 400},
    {400, 377}, {377, 152}, {152, 148}, {148, 176}, {176, 149}, {149, 150}, {150, 136}, {136, 172},
    {172, 58},  {58, 132},  {132, 93},  {93, 234},  {234, 127}, {127, 162}, {162, 21},  {21, 54},
    {54, 103},  {103, 67},  {67, 109},  {109, 10},
};
// Nine links run in one line from 168 to 2; the other sixteen form a closed loop from 98 back to
// 98, meeting that line at 4 and 2.
const Connections FACEMESH_NOSE = {
    {168, 6},   {6, 197},   {197, 195}, {195, 5},   {5, 4},     {4, 1},     {1, 19},    {19, 94},
    {94, 2},    {98, 97},   {97, 2},    {2, 326},   {326, 327}, {327, 294}, {294, 278}, {278, 344},
    {344, 440}, {440, 275}, {275, 4},   {4, 45},    {45, 220},  {220, 115}, {115, 48},  {48, 64},
    {64, 98},
};
const Connections FACEMESH_LEFT_IRIS = {{474, 475}, {475, 476}, {476, 477}, {477, 474}};
const Connections FACEMESH_RIGHT_IRIS = {{469, 470}, {470, 471}, {471, 472}, {472, 469}};
// The nose and the irises are left out; the joined tables give 40 + 16 + 8 + 16 + 8 + 36 = 124
// pairs.
const Connections FACEMESH_CONTOURS = join({&FACEMESH_LIPS, &FACEMESH_LEFT_EYE, &FACEMESH_LEFT_EYEBROW,
                                            &FACEMESH_RIGHT_EYE, &FACEMESH_RIGHT_EYEBROW, &FACEMESH_FACE_OVAL});

namespace {

// Our palette (BGR).
const cv::Scalar AMBER(20, 150, 250);
const cv::Scalar TEAL(200, 200, 10);
const cv::Scalar SLATE(140, 130, 120);
const cv::Scalar CORAL(80, 90, 240);
const cv::Scalar SAND(170, 220, 250);
const cv::Scalar PLUM(140, 60, 140);
const cv::Scalar GOLD(10, 200, 250);
const cv::Scalar LEAF(70, 230, 60);
const cv::Scalar OCEAN(200, 110, 30);

}  // namespace

// Built on the first call and then shared. It copies the palette above, so it must not be called
// while another file's globals are still being initialised.
const LandmarkStyle& POSE_LANDMARKS_STYLE() {
  static const LandmarkStyle style = [] {
    LandmarkStyle s;
    // The odd rule cannot start below 11: 5 is odd but lies in the other eye from 1-3. So 2 and 13
    // get AMBER, 5 and 14 get TEAL; 0, the nose, is on neither side and is set apart below.
    for (int i = 1; i <= 32; ++i) {
      // 1-3, 7, 9 and the odd indices from 11 are the left side.
      bool left = (i <= 3) || i == 7 || i == 9 || (i >= 11 && i % 2 == 1);
      s[i] = DrawingSpec{left ? AMBER : TEAL, 2, 2};
    }
    s[0] = DrawingSpec{WHITE_COLOR, 2, 2};
    return s;
  }();
  return style;
}

const LandmarkStyle& HAND_LANDMARKS_STYLE() {
  static const LandmarkStyle style = [] {
    LandmarkStyle s;
    // The wrist and the finger bases, which are the points the palm connections use. Thickness -1
    // makes OpenCV fill the circle.
    for (int i : {0, 1, 5, 9, 13, 17}) s[i] = DrawingSpec{CORAL, -1, 4};
    const std::pair<cv::Scalar, int> fingers[] = {{SAND, 2}, {PLUM, 6}, {GOLD, 10}, {LEAF, 14}, {OCEAN, 18}};
    for (const auto& [colour, first] : fingers) {
      // The three points after the base: GOLD starts at 10 and covers 10, 11 and 12. With the six
      // above, every index from 0 to 20 has a style.
      for (int i = first; i < first + 3; ++i) s[i] = DrawingSpec{colour, -1, 4};
    }
    return s;
  }();
  return style;
}

const ConnectionStyle& HAND_CONNECTIONS_STYLE() {
  static const ConnectionStyle style = [] {
    ConnectionStyle s;
    // Built from the same tables as HAND_CONNECTIONS, so a link added to one of them gets a style
    // too; a pair without one makes draw_landmarks throw. Lines use the colour and thickness, not
    // the radius.
    for (const auto& c : HAND_PALM_CONNECTIONS) s[c] = DrawingSpec{SLATE, 3, 2};
    const std::pair<const Connections*, cv::Scalar> fingers[] = {
        {&HAND_THUMB_CONNECTIONS, SAND},        {&HAND_INDEX_FINGER_CONNECTIONS, PLUM},
        {&HAND_MIDDLE_FINGER_CONNECTIONS, GOLD}, {&HAND_RING_FINGER_CONNECTIONS, LEAF},
        {&HAND_PINKY_FINGER_CONNECTIONS, OCEAN}};
    for (const auto& [part, colour] : fingers) {
      for (const auto& c : *part) s[c] = DrawingSpec{colour, 2, 2};
    }
    return s;
  }();
  return style;
}

namespace {

// Only the first two coordinates are used and nothing is scaled, so the point must already be in
// image pixels.
cv::Point pixel(const Point& p) { return {truncate_pixel(p[0]), truncate_pixel(p[1])}; }

}  // namespace

void draw_landmarks(cv::Mat& image, const Landmarks& landmarks, const LabelMap& landmark_mapping,
                    const Connections& connections, const PointSpec& landmark_drawing_spec,
                    const LineSpec& connection_drawing_spec) {
  // An empty variant means no lines, a single DrawingSpec serves every line, and a table is looked
  // up per pair.
  if (!connections.empty() && !std::holds_alternative<std::monostate>(connection_drawing_spec)) {
    for (const Connection& pair : connections) {
      auto start = landmarks.get(label_name(landmark_mapping, pair.first));
      // A pair with a missing end is skipped before its style is looked up, so it cannot raise the
      // KeyError below.
      if (!start) continue;
      auto end = landmarks.get(label_name(landmark_mapping, pair.second));
      if (!end) continue;
      const DrawingSpec* spec = std::get_if<DrawingSpec>(&connection_drawing_spec);
      if (spec == nullptr) {
        const auto& table = std::get<ConnectionStyle>(connection_drawing_spec);
        auto it = table.find(pair);
        if (it == table.end()) throw KeyError("(" + std::to_string(pair.first) + ", " + std::to_string(pair.second) + ")");
        spec = &it->second;
      }
      cv::line(image, pixel(*start), pixel(*end), spec->color, spec->thickness);
    }
  }
  if (std::holds_alternative<std::monostate>(landmark_drawing_spec)) return;
  // This goes through the points present, not the connections, so an unconnected point is drawn
  // too.
  for (const auto& [name, point] : landmarks) {
    const DrawingSpec* spec = std::get_if<DrawingSpec>(&landmark_drawing_spec);
    if (spec == nullptr) {
      const auto& table = std::get<LandmarkStyle>(landmark_drawing_spec);
      int index = label_index(landmark_mapping, name);
      auto it = table.find(index);
      if (it == table.end()) throw KeyError(std::to_string(index));
      spec = &it->second;
    }
    // The rim's radius is at least one pixel larger than the dot's: radius 4 gives max(5, 4) = 5,
    // radius 12 gives max(13, 14) = 14.
    int rim = std::max(spec->circle_radius + 1, static_cast<int>(spec->circle_radius * 1.2));
    cv::Point centre = pixel(point);
    cv::circle(image, centre, rim, WHITE_COLOR, spec->thickness);
    cv::circle(image, centre, spec->circle_radius, spec->color, spec->thickness);
  }
}

void draw_person_landmarks(cv::Mat& frame, const Person& person, const LabelMap& body_label_map,
                           const LabelMap& hand_label_map) {
  const BodyPtr& body = person.body();
  if (body && !body->empty()) {
    draw_landmarks(frame, *body, body_label_map, POSE_CONNECTIONS, POSE_LANDMARKS_STYLE());
  }
  const HandsPtr& hands = person.hands();
  if (!hands || !*hands) return;
  for (const HandPtr& hand : {hands->left(), hands->right()}) {
    if (!hand || hand->empty()) continue;
    // Scaling is done on a local map, so the person's own hand points stay as they are. The height
    // goes before the width in the call.
    PointMap scaled = hand->items();
    Module::scale_to_view(scaled, frame.rows, frame.cols);
    draw_landmarks(frame, Landmarks(std::move(scaled)), hand_label_map, HAND_CONNECTIONS, HAND_LANDMARKS_STYLE(),
                   HAND_CONNECTIONS_STYLE());
  }
}

}  // namespace corvane
