#pragma once
// People with body points in frame pixels, for the body-trigger pose tests.

#include <algorithm>
#include <memory>
#include <string>

#include "lib/modules/person.h"

namespace corvane::testing {

// A person whose body holds `points`, measured on a frame of `frame` pixels.
inline PersonPtr person_with_body(PointMap points, cv::Size frame = {640, 480}) {
  auto person = std::make_shared<Person>();
  auto body = std::make_shared<Body>(std::move(points));
  body->set_frame_size(frame);
  person->set_body(std::move(body));
  return person;
}

// The same body with one point moved (or added).
inline PointMap with_point(PointMap points, const std::string& name, Point at) {
  auto it = std::find_if(points.begin(), points.end(), [&](const auto& p) { return p.first == name; });
  if (it == points.end()) {
    points.emplace_back(name, at);
  } else {
    it->second = at;
  }
  return points;
}

}  // namespace corvane::testing
