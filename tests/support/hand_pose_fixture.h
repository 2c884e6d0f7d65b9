#pragma once
// What the hand gesture pose tests share: the pose fixture with the shipped
// finger thresholds, the hand settings the zoom, rotation and forcefield poses
// read, poses built from mode entries through the registration table, and a
// way to expect an entry error with its exact message.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/poses/plugins/plugins.h"
#include "lib/common/errors.h"
#include "support/hand_shapes.h"
#include "support/pose_fixture.h"

namespace corvane::testing {

inline Json hand_pose_settings() {
  Json settings = pose_settings();
  settings["hands"] = parse_json(R"({"zoom": {"frames_for_switch": 2, "movement_threshold": 0.05,
      "starting_distance": 0, "frames_held": 0}, "rotation": {"movement_threshold": 0.6}})");
  settings["forcefield"] = parse_json(R"({"forcefields_start": 0.1, "forcefields_end": 0.3})");
  return settings;
}

struct HandPoseFixture : PoseFixture {
  ShippedHandThresholds thresholds;

  HandPoseFixture() { settings.store().merge_in_memory(hand_pose_settings()); }

  // The pose a mode entry of `unit` builds, as the mode loader builds it.
  template <class T = Pose>
  static std::shared_ptr<T> build(const std::string& unit, const std::string& entry) {
    const UnitClass<EventPtr>* cls = first_concrete_class(pose_plugin_units().get(unit), "Pose");
    auto pose = std::dynamic_pointer_cast<T>(cls->make(parse_json(entry)));
    if (!pose) throw RuntimeError("the unit " + unit + " built no pose of the type asked for");
    return pose;
  }

  // The message of the error of type E that building the entry throws; "" when it builds.
  template <class E>
  static std::string refusal(const std::string& unit, const std::string& entry) {
    try {
      build(unit, entry);
    } catch (const E& e) {
      return e.what();
    }
    return "";
  }
};

}  // namespace corvane::testing
