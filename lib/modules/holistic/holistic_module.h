#pragma once
// The holistic landmark module: body, hands and face of one person from one
// pass of the holistic solution, converted by the body, hands and face
// modules' own conversions. The engine's processor does not use it. Every
// call yields exactly one person; a part that was not found is null (not an
// empty part), so readers of its people must test the parts.

#include <memory>
#include <vector>

#include "lib/modules/module.h"
#include "lib/vision/solutions.h"

namespace corvane {

class HolisticModule : public Module {
 public:
  static constexpr double THRESHOLD = 0.7;

  // The real holistic solution: model 0, confidence 0.5, smoothing on,
  // refined face points, the segmentation mask when `remove_background`.
  explicit HolisticModule(bool remove_background);
  explicit HolisticModule(std::unique_ptr<vision::HolisticSolution> holistic);
  // The options the real holistic solution is made with.
  static vision::HolisticOptions detector_options(bool remove_background);

  std::vector<PersonPtr> process(const cv::Mat& image) override;
  void close() override;

  const double threshold = THRESHOLD;

 private:
  std::unique_ptr<vision::HolisticSolution> holistic_;
};

}  // namespace corvane
