#pragma once
// What the nose-tracking and head pose tests share besides the general pose
// fixture: a scripted expression classifier and persons with a scripted face
// (the nose tip placed, the head tilted, no face).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "lib/modules/person.h"
#include "support/faces.h"
#include "support/pose_fixture.h"

namespace corvane::testing {

// Answers the expression class a test scripts.
class ScriptedClassifier : public FacialGestureClassifier {
 public:
  int predict(const FacialMetrics&) const override { return label.load(); }
  std::atomic<int> label{0};  // "resting"
};

// The classifier's class number of an expression name, -1 for none.
inline int class_of(const std::string& name) {
  for (int i = 0; i < GESTURE_CLASS_COUNT; ++i)
    if (GESTURE_CLASSES[i] == name) return i;
  return -1;
}

// A person whose face is the synthetic frontal face with its nose tip at
// (x, y), or a person without a face.
inline PersonPtr person_with_nose(double x, double y) {
  PointMap points = frontal_face_points();
  for (auto& [name, p] : points)
    if (name == "nose-tip") p = Point(x, y, 0);
  auto person = std::make_shared<Person>();
  person->set_head(std::make_shared<Head>(points));
  return person;
}

// A person whose face has its temple point `angle` radians from straight
// above the chin (negative: tilted to the user's left).
inline PersonPtr person_with_tilt(double angle) {
  PointMap points = frontal_face_points();
  for (auto& [name, p] : points)
    if (name == "temple-centre") p = Point(0.5 + 0.5 * std::sin(angle), 0.72 - 0.5 * std::cos(angle), 0);
  auto person = std::make_shared<Person>();
  person->set_head(std::make_shared<Head>(points));
  return person;
}

// A person whose face has the turn measure `ratio` (squared distance nose tip
// to "left-cheek" minus that to "right-cheek"): the nose tip moved sideways.
inline PersonPtr person_with_turn(double ratio) {
  // The cheeks lie at x 0.36 and 0.64, level with the nose: the measure is 0.28 (2x - 1).
  return person_with_nose(0.5 + ratio / 0.56, 0.5);
}

// Head thresholds of the person model for the time of a test, the shipped ones by default.
struct ScopedHeadThresholds {
  explicit ScopedHeadThresholds(HeadThresholds values = {-0.015, 0.015, -0.3, 0.3}) { Head::set_thresholds(values); }
  ~ScopedHeadThresholds() { Head::set_thresholds(before); }
  HeadThresholds before = Head::thresholds();
};

inline PersonPtr person_without_face() {
  auto person = std::make_shared<Person>();
  person->set_head(std::make_shared<Head>());
  return person;
}

}  // namespace corvane::testing
