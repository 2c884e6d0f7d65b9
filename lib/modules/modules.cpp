/*
 * Reads the settings shared by all hands and heads, then installs them together with the gesture
 * classifier. Reading only fills a plain struct; the class-wide state changes in
 * prepare_person_model alone.
 */
#include "lib/modules/modules.h"

#include <vector>

#include "lib/common/errors.h"

namespace corvane {

const std::array<const char*, 7> PERSON_MODEL_SETTINGS = {
    "hands/pinch_sensitivity",
    "hands/scissor_sensitivity",
    "hands/threshold_distance",
    "head/calibration_metrics/turn_left/range_val",
    "head/calibration_metrics/turn_right/range_val",
    "head/calibration_metrics/tilt_left/range_val",
    "head/calibration_metrics/tilt_right/range_val",
};

PersonModelSettings read_person_model_settings(const Config& store) {
  std::vector<RequiredSetting> required;
  for (const char* key : PERSON_MODEL_SETTINGS) required.push_back({key, RequiredSetting::Kind::Number});
  check_required_settings(store, required);
  double values[PERSON_MODEL_SETTINGS.size()];
  // Values are matched to fields by position: 0 to 2 go to the hands, 3 to 6 to the head, so the
  // key list and both initialisers below must change together.
  for (size_t i = 0; i < PERSON_MODEL_SETTINGS.size(); ++i) values[i] = as_double(store.get(PERSON_MODEL_SETTINGS[i]));
  PersonModelSettings out;
  out.hands = {values[0], values[1], values[2]};
  out.head = {values[3], values[4], values[5], values[6]};
  return out;
}

void prepare_person_model(const Config& store, const std::filesystem::path& classifier_path) {
  PersonModelSettings settings = read_person_model_settings(store);
  // Loading comes before the setters so that a throw leaves the installed thresholds and
  // classifier as they were.
  auto classifier = SvmFacialGestureClassifier::load(classifier_path);
  Hand::set_thresholds(settings.hands);
  Head::set_thresholds(settings.head);
  Head::set_classifier(std::move(classifier));
}

}  // namespace corvane
