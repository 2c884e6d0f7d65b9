#pragma once
// The face landmark module: one face, its 43 named head points mirrored and
// normalised to the frame, never filtered by visibility.

#include <memory>
#include <optional>
#include <vector>

#include "lib/modules/module.h"
#include "lib/vision/solutions.h"

namespace corvane {

class HeadModule : public Module {
 public:
  // The real face mesh: refined landmarks (the irises), one face, detection
  // and tracking confidence 0.5.
  HeadModule();
  explicit HeadModule(std::unique_ptr<vision::FaceMeshSolution> face_mesh);
  // The options the real face mesh is made with.
  static vision::FaceMeshOptions detector_options();

  // No face found: an empty list.
  std::vector<PersonPtr> process(const cv::Mat& image) override;
  void close() override;

  // The conversion alone: one person per face landmark list in order, absent
  // and empty lists skipped. A list without the refined iris points throws
  // IndexError.
  static std::vector<PersonPtr> convert(const std::vector<std::optional<vision::NormalizedLandmarkList>>& faces);

 private:
  std::unique_ptr<vision::FaceMeshSolution> face_mesh_;
};

}  // namespace corvane
