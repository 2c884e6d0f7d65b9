#pragma once
// Persons whose body shows scripted points, in pixels of the mirrored 640 x
// 480 camera frame, as the body landmark module gives them.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/modules/person.h"
#include "support/body_people.h"

namespace corvane::testing {

// A person whose body holds only the point `name` at (x, y) pixels, or no body points.
inline PersonPtr person_with_body_point(const std::string& name, std::optional<cv::Point2d> at) {
  PointMap points;
  if (at) points.emplace_back(name, Point(at->x, at->y, 0));
  return person_with_body(std::move(points));
}

// A person whose body shows its nose and ears at these x pixels (all at y 100).
inline PersonPtr person_with_head(double nose_x, double left_ear_x, double right_ear_x) {
  return person_with_body({{"nose", Point(nose_x, 100, 0)},
                           {"left_ear", Point(left_ear_x, 100, 0)},
                           {"right_ear", Point(right_ear_x, 100, 0)}});
}

}  // namespace corvane::testing
