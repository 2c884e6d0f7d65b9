/*
 * Builds a fixed face in two stages, first a list of named points and then a Head made from it.
 * Tests that need a changed face take the list, overwrite entries by name and construct their own
 * Head, as person_with_eye_corners does.
 */
#pragma once
// A synthetic frontal face: the 43 named head points of a face looking at the
// camera, in mirrored normalised coordinates, all at depth `z`. Slightly
// asymmetric so that a metric measured on the wrong side shows.

#include "lib/modules/head/head.h"

namespace corvane::testing {

inline PointMap frontal_face_points(double z = 0.0) {
  // The last left or right in an eye or eyebrow name is a side of the picture, not inner or outer:
  // left-eye-left (x 0.40) mirrors right-eye-right (x 0.60) about x = 0.5. The deliberate offsets
  // are small: right-eyebrow-lower sits at y 0.34 against 0.33, and right-cheek-inner at x 0.59
  // where an exact mirror of 0.42 gives 0.58.
  const std::pair<const char*, cv::Vec2d> points[] = {
      {"temple-left", {0.40, 0.25}},
      {"temple-right", {0.60, 0.25}},
      {"temple-centre", {0.50, 0.22}},
      {"left-undereye", {0.44, 0.45}},
      {"right-undereye", {0.56, 0.45}},
      {"left-eyebrow-lower", {0.43, 0.33}},
      {"right-eyebrow-lower", {0.57, 0.34}},
      {"left-eyebrow-top-left", {0.40, 0.31}},
      {"right-eyebrow-top-left", {0.54, 0.31}},
      {"left-eyebrow-top-right", {0.46, 0.31}},
      {"right-eyebrow-top-right", {0.60, 0.31}},
      {"left-eye-top-left", {0.42, 0.37}},
      {"right-eye-top-left", {0.55, 0.37}},
      {"left-eye-top-right", {0.45, 0.37}},
      {"right-eye-top-right", {0.58, 0.37}},
      {"left-eye-left", {0.40, 0.38}},
      {"right-eye-left", {0.53, 0.38}},
      {"left-eye-right", {0.47, 0.38}},
      {"right-eye-right", {0.60, 0.38}},
      {"left-eye-bottom-left", {0.42, 0.39}},
      {"right-eye-bottom-left", {0.55, 0.39}},
      {"left-eye-bottom-right", {0.45, 0.39}},
      {"right-eye-bottom-right", {0.58, 0.39}},
      {"left-eye-bottom", {0.435, 0.395}},
      {"right-eye-bottom", {0.565, 0.395}},
      {"left-iris", {0.435, 0.38}},
      {"right-iris", {0.565, 0.38}},
      {"nose-bridge", {0.50, 0.38}},
      {"nose-tip", {0.50, 0.50}},
      {"left-cheek", {0.36, 0.50}},
      {"right-cheek", {0.64, 0.50}},
      {"left-cheek-inner", {0.42, 0.55}},
      {"right-cheek-inner", {0.59, 0.55}},
      {"lip-top", {0.50, 0.595}},
      {"lip-bottom", {0.50, 0.605}},
      {"lip-left", {0.46, 0.60}},
      {"lip-right", {0.54, 0.60}},
      {"lip-top-left", {0.48, 0.595}},
      {"lip-bottom-left", {0.48, 0.605}},
      {"lip-top-right", {0.52, 0.594}},
      {"lip-bottom-right", {0.52, 0.606}},
      {"mouth-top", {0.50, 0.56}},
      {"chin-centre", {0.50, 0.72}},
  };
  PointMap out;
  // Appending keeps the table's order and does not merge repeated names, so each name must stay
  // unique in the table.
  for (const auto& [name, xy] : points) out.emplace_back(name, Point(xy[0], xy[1], z));
  return out;
}

inline Head frontal_face(double z = 0.0) { return Head(frontal_face_points(z)); }

}  // namespace corvane::testing
