#include "lib/modules/modules.h"

#include <cmath>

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

PersonModelSettings read_person_model_settings(const SettingReader& get, const std::string& source) {
  double values[PERSON_MODEL_SETTINGS.size()];
  for (size_t i = 0; i < PERSON_MODEL_SETTINGS.size(); ++i) {
    const char* key = PERSON_MODEL_SETTINGS[i];
    Json v = get(key);
    std::string where = " in the configuration file '" + source + "'";
    if (v.is_null()) throw ValueError("The setting \"" + std::string(key) + "\" is missing" + where);
    if (!is_number(v) || !std::isfinite(as_double(v))) {
      throw ValueError("The setting \"" + std::string(key) + "\" must be a number, not " + py_repr(v) + where);
    }
    values[i] = as_double(v);
  }
  PersonModelSettings out;
  out.hands = {values[0], values[1], values[2]};
  out.head = {values[3], values[4], values[5], values[6]};
  return out;
}

void prepare_person_model(const SettingReader& get, const std::string& source,
                          const std::filesystem::path& classifier_path) {
  PersonModelSettings settings = read_person_model_settings(get, source);
  auto classifier = SvmFacialGestureClassifier::load(classifier_path);
  Hand::set_thresholds(settings.hands);
  Head::set_thresholds(settings.head);
  Head::set_classifier(std::move(classifier));
}

}  // namespace corvane
