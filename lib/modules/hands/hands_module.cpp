/*
 * Turns one camera frame into at most one Person whose hands carry named points. process runs the
 * detector, pairs each handedness label with the point list at the same index and gives the
 * resulting mapping to convert. convert renames the points through HAND_LABEL_MAP, decides which
 * side each list belongs to and builds the Person.
 */
#include "lib/modules/hands/hands_module.h"

#include <algorithm>
#include <cctype>

#include "lib/common/text.h"
#include "lib/modules/hands/hands.h"

namespace corvane {

const LabelMap HAND_LABEL_MAP = {
    {0, "wrist"},          {1, "thumb_lowerj"},   {2, "thumb_base"},     {3, "thumb_upperj"},  {4, "thumb_tip"},
    {5, "index_base"},     {6, "index_lowerj"},   {7, "index_upperj"},   {8, "index_tip"},     {9, "middle_base"},
    {10, "middle_lowerj"}, {11, "middle_upperj"}, {12, "middle_tip"},    {13, "ring_base"},    {14, "ring_lowerj"},
    {15, "ring_upperj"},   {16, "ring_tip"},      {17, "pinky_base"},    {18, "pinky_lowerj"}, {19, "pinky_upperj"},
    {20, "pinky_tip"},
};

vision::HandsOptions HandsModule::detector_options() {
  vision::HandsOptions options;
  options.min_detection_confidence = 0.6f;
  options.min_tracking_confidence = 0.6f;
  options.max_num_hands = 2;
  return options;
}

HandsModule::HandsModule() : hands_(vision::make_hands(detector_options())) {}

HandsModule::HandsModule(std::unique_ptr<vision::HandsSolution> hands) : hands_(std::move(hands)) {}

std::vector<PersonPtr> HandsModule::process(const cv::Mat& image) {
  vision::HandsResult result = hands_->process(image);
  if (result.multi_handedness.empty()) return {};
  HandLandmarks mapping;
  // Label and point list are matched by index alone, so the shorter list sets the limit: two
  // labels with one point list handle only i = 0.
  size_t count = std::min(result.multi_handedness.size(), result.multi_hand_landmarks.size());
  for (size_t i = 0; i < count; ++i) {
    if (result.multi_handedness[i].empty()) continue;
    // Only the first classification of a hand is read. It is lower-cased because convert compares
    // with "right" exactly; "Right" would count as any other label.
    std::string label = ascii_lower(result.multi_handedness[i][0].label);
    auto same = std::find_if(mapping.begin(), mapping.end(), [&](const auto& e) { return e.first == label; });
    // A second hand with the same label replaces the first, in its place.
    if (same != mapping.end()) {
      same->second = std::move(result.multi_hand_landmarks[i]);
    } else {
      mapping.emplace_back(label, std::move(result.multi_hand_landmarks[i]));
    }
  }
  // The braces make a list of one mapping, since both hands belong to the same person.
  return convert({mapping});
}

void HandsModule::close() { hands_->close(); }

std::vector<PersonPtr> HandsModule::convert(const std::vector<HandLandmarks>& landmarks) {
  std::vector<PersonPtr> people;
  for (const HandLandmarks& mapping : landmarks) {
    std::optional<PointMap> left, right;
    for (const auto& [label, points] : mapping) {
      // A skipped entry leaves its side at nullopt. The person is still added when both sides are
      // skipped.
      if (!points || points->empty()) continue;
      (label == "right" ? left : right) = process_landmarks(*points, HAND_LABEL_MAP);
    }
    auto person = std::make_shared<Person>();
    person->set_hands(std::make_shared<Hands>(Hands::from_points(std::move(left), std::move(right))));
    people.push_back(std::move(person));
  }
  return people;
}

}  // namespace corvane
