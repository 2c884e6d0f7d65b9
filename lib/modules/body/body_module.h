#pragma once
// The body landmark module: the most prominent person's body points, mirrored,
// in pixels of the frame, and only those seen with a visibility above 0.7;
// optionally the person-segmentation mask.

#include <memory>
#include <optional>
#include <vector>

#include "lib/modules/module.h"
#include "lib/vision/solutions.h"

namespace corvane {

// Detector index 0..32 to body point name; the detector's left and right are kept.
extern const LabelMap BODY_LABEL_MAP;

class BodyModule : public Module {
 public:
  // The visibility a body point must exceed to be kept.
  static constexpr double THRESHOLD = 0.7;

  // The real pose solution: detection and tracking confidence 0.6, model 1,
  // smoothing on, the segmentation mask when `remove_background` (the setting
  // "view/remove_background", read by whoever builds the module).
  explicit BodyModule(bool remove_background);
  explicit BodyModule(std::unique_ptr<vision::PoseSolution> pose);
  // The options the real solution is made with.
  static vision::PoseOptions detector_options(bool remove_background);

  // Nobody found: an empty list. Otherwise one person with the body and the mask.
  std::vector<PersonPtr> process(const cv::Mat& image) override;
  void close() override;

  // The conversion alone: the points of visibility strictly above `threshold`,
  // mirrored and scaled to the size of `image` (which must be a three-channel
  // picture), in one person with `mask`.
  static std::vector<PersonPtr> convert(const cv::Mat& image, const vision::NormalizedLandmarkList& landmarks,
                                        std::optional<cv::Mat> mask, double threshold = THRESHOLD);

  const double threshold = THRESHOLD;

 private:
  std::unique_ptr<vision::PoseSolution> pose_;
};

}  // namespace corvane
