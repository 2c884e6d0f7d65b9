#pragma once
// The hands landmark module: up to two hands of one person, 21 named points
// each, mirrored and normalised to the frame, filed by the person's own side.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/modules/module.h"
#include "lib/vision/solutions.h"

namespace corvane {

// Detector index 0..20 to hand point name.
extern const LabelMap HAND_LABEL_MAP;

// One person's hands as the detector labels them: a lower-case handedness
// ("left"/"right", mirrored-picture convention) to the hand's point list, or
// nullopt for a hand that is absent. Entries keep their order.
using HandLandmarks = std::vector<std::pair<std::string, std::optional<vision::NormalizedLandmarkList>>>;

class HandsModule : public Module {
 public:
  // The real hand solution: detection and tracking confidence 0.6, two hands.
  HandsModule();
  explicit HandsModule(std::unique_ptr<vision::HandsSolution> hands);
  // The options the real hand solution is made with.
  static vision::HandsOptions detector_options();

  // No hand found: an empty list, not a person with empty hands.
  std::vector<PersonPtr> process(const cv::Mat& image) override;
  void close() override;

  // The conversion alone, one person per mapping: the label "right" becomes
  // the person's left hand and any other label the right hand (the detector
  // labels a mirrored picture); every point is kept, mirrored. Absent and
  // empty point lists are skipped; a later entry for the same side wins.
  static std::vector<PersonPtr> convert(const std::vector<HandLandmarks>& landmarks);

 private:
  std::unique_ptr<vision::HandsSolution> hands_;
};

}  // namespace corvane
