#pragma once
// The person model and the landmark modules under one name: Landmarks,
// Module, Person, Side, Body, BodyModule, BODY_LABEL_MAP, Hands,
// HandsModule, HAND_LABEL_MAP, Head, HeadModule, HolisticModule (and the
// speech module, from the speech subsystem).
//
// Making the package ready reads, once per run, what the hand and head sets
// share between all their objects: the three hand thresholds, the four head
// calibration ranges and the facial-gesture classifier. The start-up does it
// after the configuration is loaded and before the first mode is loaded, so
// neither a mode's "config" object nor a reload changes them.

#include <array>
#include <filesystem>

#include "lib/config.h"
#include "lib/modules/body/body.h"
#include "lib/modules/body/body_module.h"
#include "lib/modules/hands/hands.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/modules/head/facial_gesture_classifier.h"
#include "lib/modules/head/head.h"
#include "lib/modules/head/head_module.h"
#include "lib/modules/holistic/holistic_module.h"
#include "lib/modules/landmarks.h"
#include "lib/modules/module.h"
#include "lib/modules/person.h"
#include "lib/modules/side.h"

namespace corvane {

// The seven settings the package reads, in the order it reads them.
extern const std::array<const char*, 7> PERSON_MODEL_SETTINGS;

struct PersonModelSettings {
  HandThresholds hands;
  HeadThresholds head;
};

// Reads the seven settings. They have no default, and the engine cannot judge
// hands or heads without them, so a missing or non-numeric one is refused
// here, once, with a ValueError naming the key and the configuration file,
// instead of failing on every frame later.
PersonModelSettings read_person_model_settings(const Config& store);

// Makes the package ready: reads the settings and loads the classifier from
// `classifier_path` (FileNotFoundError or ValueError naming the file), and
// only when both succeeded installs them for all hands and heads.
void prepare_person_model(const Config& store,
                          const std::filesystem::path& classifier_path = FACIAL_GESTURE_MODEL_PATH);

}  // namespace corvane
