#pragma once
// Scripted bodies for end-to-end runs through the real body module: the
// detector's result for body points drawn in view pixels, and a detector that
// finds whatever the test shows for the frame being read.

#include <memory>
#include <mutex>

#include "lib/modules/body/body_module.h"
#include "lib/processor.h"
#include "support/scripted_hands.h"

namespace corvane::testing {

// The detector's view of body points given in view pixels of a `frame`-sized
// picture: mirrored and normalised, the named points clearly visible and the
// others not. Nobody found for an empty map.
inline vision::PoseResult detected_body(const PointMap& points, cv::Size frame = {640, 480}) {
  vision::PoseResult result;
  if (points.empty()) return result;
  vision::NormalizedLandmarkList list(BODY_LABEL_MAP.size(), vision::NormalizedLandmark{0.5f, 0.5f, 0.f, 0.1f, 0.1f});
  for (const auto& [index, name] : BODY_LABEL_MAP) {
    for (const auto& [n, p] : points) {
      if (n == name) {
        list[index] = {static_cast<float>(1.0 - p[0] / frame.width), static_cast<float>(p[1] / frame.height),
                       static_cast<float>(p[2]), 0.95f, 0.95f};
      }
    }
  }
  result.pose_landmarks = list;
  return result;
}

// Facing the camera (the nose between the ears) with the right wrist at view pixel (x, y) of a 640 x 480 picture.
inline PointMap facing_with_wrist(double x, double y) {
  return {{"nose", Point(320, 96, 0)}, {"left_ear", Point(288, 96, 0)}, {"right_ear", Point(352, 96, 0)},
          {"right_wrist", Point(x, y, 0)}};
}

// The body of the frame being read, which the test shows and the solution finds.
struct ShownBody {
  std::mutex mu;
  vision::PoseResult current;
  void show(vision::PoseResult body) {
    std::lock_guard lock(mu);
    current = std::move(body);
  }
};

class FrameBody : public vision::PoseSolution {
 public:
  explicit FrameBody(std::shared_ptr<ShownBody> shown) : shown_(std::move(shown)) {}
  vision::PoseResult process(const cv::Mat&) override {
    std::lock_guard lock(shown_->mu);
    return shown_->current;
  }
  void close() override {}

 private:
  std::shared_ptr<ShownBody> shown_;
};

// Landmark modules whose body and hand modules find what `body` and `hands`
// show; the others as the engine makes them.
inline ModuleFactory scripted_body_modules(std::shared_ptr<ShownBody> body, std::shared_ptr<ShownHands> hands) {
  return [body, hands, with_hands = scripted_hands_modules(hands)](const std::string& name) -> ModulePtr {
    if (name != "body") return with_hands(name);
    return std::make_shared<BodyModule>(std::make_unique<FrameBody>(body));
  };
}

}  // namespace corvane::testing
