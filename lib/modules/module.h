#pragma once
// The interface of every landmark module, and the conversions that turn a
// detector's landmark list into named, mirrored points.

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/errors.h"
#include "lib/modules/landmarks.h"
#include "lib/modules/person.h"

namespace corvane {

class Module {
 public:
  virtual ~Module() = default;

  // RGB frame (height x width x 3, 8-bit) to the people found; empty when
  // nobody is found. Never called on two threads at once for one module.
  virtual std::vector<PersonPtr> process(const cv::Mat& image) = 0;

  // Releases what the module holds. Every module defines it; the base body
  // does nothing.
  virtual void close() = 0;

  // (1 - x, y, z) of a detector point (anything with x, y, z); nothing clamped.
  template <class DetectorPoint>
  static Point get_mirrored_landmark(const DetectorPoint& landmark) {
    return Point(1.0 - static_cast<double>(landmark.x), static_cast<double>(landmark.y),
                 static_cast<double>(landmark.z));
  }

  // Walks `label_map` in its order and stores the mirrored point of each index
  // under its name, keeping only points whose visibility is strictly greater
  // than `threshold` when one is given. IndexError for an index beyond the list.
  template <class DetectorList>
  static PointMap process_landmarks(const DetectorList& landmarks, const LabelMap& label_map,
                                    std::optional<double> threshold = std::nullopt) {
    PointMap out;
    out.reserve(label_map.size());  // built every frame: one allocation, not a regrowth per doubling
    for (const auto& [index, name] : label_map) {
      if (index < 0 || static_cast<size_t>(index) >= landmarks.size()) throw IndexError("list index out of range");
      const auto& point = landmarks[static_cast<size_t>(index)];
      if (threshold && !(static_cast<double>(point.visibility) > *threshold)) continue;
      out.emplace_back(name, get_mirrored_landmark(point));
    }
    return out;
  }

  // Multiplies x by `width` and y by `height` in place; z unchanged.
  static void scale_to_view(PointMap& landmarks, int height, int width);
};

inline void Module::close() {}

}  // namespace corvane
