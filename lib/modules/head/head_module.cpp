/*
 * Runs the face mesh on a frame and turns each face list it returns into a Person with a Head set
 * on it. The detector is asked for one face, but convert() takes a list of them and needs no
 * detector, which lets HolisticModule pass its own face points through the same conversion.
 */
#include "lib/modules/head/head_module.h"

#include "lib/modules/head/head.h"

namespace corvane {

vision::FaceMeshOptions HeadModule::detector_options() {
  vision::FaceMeshOptions options;
  options.min_detection_confidence = 0.5f;
  options.min_tracking_confidence = 0.5f;
  options.max_num_faces = 1;
  options.refine_landmarks = true;
  return options;
}

HeadModule::HeadModule() : face_mesh_(vision::make_face_mesh(detector_options())) {}

HeadModule::HeadModule(std::unique_ptr<vision::FaceMeshSolution> face_mesh) : face_mesh_(std::move(face_mesh)) {}

std::vector<PersonPtr> HeadModule::process(const cv::Mat& image) {
  vision::FaceMeshResult result = face_mesh_->process(image);
  std::vector<std::optional<vision::NormalizedLandmarkList>> faces;
  for (auto& face : result.multi_face_landmarks) faces.emplace_back(std::move(face));
  return convert(faces);
}

void HeadModule::close() { face_mesh_->close(); }

std::vector<PersonPtr> HeadModule::convert(const std::vector<std::optional<vision::NormalizedLandmarkList>>& faces) {
  std::vector<PersonPtr> people;
  for (const auto& face : faces) {
    // An empty list has to be dropped here, because process_landmarks would throw IndexError at
    // the first label it looks up.
    if (!face || face->empty()) continue;
    auto person = std::make_shared<Person>();
    person->set_head(std::make_shared<Head>(process_landmarks(*face, HEAD_LABEL_MAP)));
    people.push_back(std::move(person));
  }
  return people;
}

}  // namespace corvane
