#pragma once
// Scripted hands for end-to-end runs through the real hand module: the
// detector's result for hands drawn as landmark points, and a detector that
// finds whatever the test shows for the frame being read.

#include <memory>
#include <mutex>
#include <vector>

#include "lib/modules/hands/hands_module.h"
#include "lib/processor.h"
#include "support/hand_shapes.h"

namespace corvane::testing {

// The detector's view of a person's hands: mirrored points, labelled as the
// detector labels a mirrored picture (the person's left hand is "Right").
inline vision::HandsResult detected(const std::vector<HandShape>& hands) {
  vision::HandsResult result;
  for (const HandShape& shape : hands) {
    const PointMap points = hand_points(shape);
    vision::NormalizedLandmarkList list(HAND_LABEL_MAP.size());
    for (const auto& [index, name] : HAND_LABEL_MAP) {
      for (const auto& [n, p] : points) {
        if (n == name) list[index] = {static_cast<float>(1.0 - p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
      }
    }
    result.multi_hand_landmarks.push_back(list);
    result.multi_handedness.push_back({{0, 0.9f, shape.side == Side::LEFT ? "Right" : "Left"}});
  }
  return result;
}

// The hands of the frame being read, which the test shows and the solution finds.
struct ShownHands {
  std::mutex mu;
  vision::HandsResult current;
  void show(vision::HandsResult hands) {
    std::lock_guard lock(mu);
    current = std::move(hands);
  }
};

class FrameHands : public vision::HandsSolution {
 public:
  explicit FrameHands(std::shared_ptr<ShownHands> shown) : shown_(std::move(shown)) {}
  vision::HandsResult process(const cv::Mat&) override {
    std::lock_guard lock(shown_->mu);
    return shown_->current;
  }
  void close() override {}

 private:
  std::shared_ptr<ShownHands> shown_;
};

// Landmark modules whose hand module finds what `hands` shows; the others as the engine makes them.
inline ModuleFactory scripted_hands_modules(std::shared_ptr<ShownHands> hands) {
  return [hands](const std::string& name) -> ModulePtr {
    if (name != "hands") return Processor::default_module_factory(name);
    return std::make_shared<HandsModule>(std::make_unique<FrameHands>(hands));
  };
}

}  // namespace corvane::testing
