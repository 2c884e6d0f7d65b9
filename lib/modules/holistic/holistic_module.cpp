/*
 * Gets body, hands and face from one detector pass and merges them into a single Person. Each part
 * goes through the static conversion of its own module, which yields temporary people whose parts
 * are then moved over to the shared one. The parts do not depend on each other, so a frame may
 * fill some and leave the rest null.
 */
#include "lib/modules/holistic/holistic_module.h"

#include "lib/modules/body/body_module.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/modules/head/head_module.h"

namespace corvane {

vision::HolisticOptions HolisticModule::detector_options(bool remove_background) {
  vision::HolisticOptions options;
  options.model_complexity = 0;
  options.min_detection_confidence = 0.5f;
  options.min_tracking_confidence = 0.5f;
  options.smooth_landmarks = true;
  options.enable_segmentation = remove_background;
  options.refine_face_landmarks = true;
  return options;
}

HolisticModule::HolisticModule(bool remove_background)
    : holistic_(vision::make_holistic(detector_options(remove_background))) {}

HolisticModule::HolisticModule(std::unique_ptr<vision::HolisticSolution> holistic)
    : holistic_(std::move(holistic)) {}

std::vector<PersonPtr> HolisticModule::process(const cv::Mat& image) {
  vision::HolisticResult result = holistic_->process(image);
  auto person = std::make_shared<Person>();
  // Clearing the parts first is what makes one that was not detected read as null, since the
  // branches below only write what they find.
  person->set_body(nullptr).set_hands(nullptr).set_head(nullptr).set_mask(std::nullopt);

  if (result.pose_landmarks) {
    std::optional<cv::Mat> mask;
    if (!result.segmentation_mask.empty()) mask = result.segmentation_mask;
    // The id comes from the body conversion, so without pose landmarks the person keeps the id it
    // was constructed with.
    PersonPtr body = BodyModule::convert(image, *result.pose_landmarks, std::move(mask), threshold).front();
    person->set_id(body->id()).set_body(body->body()).set_mask(body->mask());
  }
  if (result.left_hand_landmarks || result.right_hand_landmarks) {
    // The solution files hands by the person's own side; the hands conversion
    // swaps the detector's labels, so each side goes in under the other label.
    HandLandmarks mapping = {{"right", result.left_hand_landmarks}, {"left", result.right_hand_landmarks}};
    person->set_hands(HandsModule::convert({mapping}).front()->hands());
  }
  if (result.face_landmarks) {
    auto faces = HeadModule::convert({result.face_landmarks});
    // The face conversion skips an empty list, so front() is only valid after this test.
    if (!faces.empty()) person->set_head(faces.front()->head());
  }
  return {person};
}

void HolisticModule::close() { holistic_->close(); }

}  // namespace corvane
