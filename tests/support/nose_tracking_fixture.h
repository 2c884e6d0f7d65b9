#pragma once
// What the nose-tracking and head pose tests share: a configuration, a driver
// table of recording drivers (a mouse with the game-path moves, a keyboard,
// flags and a 1920 x 1080 display) and persons with a scripted face.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "lib/drivers/base/args.h"
#include "lib/drivers/base/display.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/flags.h"
#include "lib/drivers/hub.h"
#include "lib/modules/person.h"
#include "support/faces.h"
#include "support/scoped_config.h"

namespace corvane::testing {

// The recording mouse with the desktop driver's game-path moves, logged as
// "move_directinput <dx> <dy> <smoothing>".
class GameMouse : public RecordingMouse {
 public:
  std::string class_name() const override { return "GameMouse"; }
  const OperationTable& operations() const override {
    static const OperationTable table = [] {
      OperationTable t = Mouse::mouse_operations();
      for (const char* name : {"move_directinput", "move_to_directinput"}) {
        t.def(name, [name](Driver& self, const Json& args) {
          ArgReader a(self, name, args);
          double x = a.number("x");
          double y = a.number("y");
          bool smoothing = truthy(a.value("smoothing", true));
          a.done();
          static_cast<GameMouse&>(self).log.add(std::string(name) + " " + float_text(x) + " " +
                                                float_text(y) + (smoothing ? " True" : " False"));
          return Json();
        });
      }
      return t;
    }();
    return table;
  }
};

// Answers the expression class a test scripts.
class ScriptedClassifier : public FacialGestureClassifier {
 public:
  int predict(const FacialMetrics&) const override { return label.load(); }
  std::atomic<int> label{0};  // "resting"
};

// The classifier's class number of an expression name, -1 for none.
inline int class_of(const std::string& name) {
  for (int i = 0; i < GESTURE_CLASS_COUNT; ++i)
    if (GESTURE_CLASSES[i] == name) return i;
  return -1;
}

inline Json tracking_settings() {
  return parse_json(R"({"view": {"width": 640, "height": 480}, "camera": {"width": 640, "height": 480},
                        "head": {"tilt_left": -0.3, "tilt_right": 0.3}})");
}

struct DriverTableFixture : ::testing::Test {
  ScopedConfig settings{tracking_settings()};
  std::shared_ptr<Flags> flags = std::make_shared<Flags>();
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<GameMouse> mouse = std::make_shared<GameMouse>();
  std::shared_ptr<Display> display = std::make_shared<Display>(1920, 1080);

  DriverTableFixture() {
    install_drivers({{"flags", flags}, {"keyboard", keyboard}, {"mouse", mouse}, {"display", display}});
  }
  ~DriverTableFixture() override { reset_drivers(); }
};

// A person whose face is the synthetic frontal face with its nose tip at
// (x, y), or a person without a face.
inline PersonPtr person_with_nose(double x, double y) {
  PointMap points = frontal_face_points();
  for (auto& [name, p] : points)
    if (name == "nose-tip") p = Point(x, y, 0);
  auto person = std::make_shared<Person>();
  person->set_head(std::make_shared<Head>(points));
  return person;
}

inline PersonPtr person_without_face() {
  auto person = std::make_shared<Person>();
  person->set_head(std::make_shared<Head>());
  return person;
}

}  // namespace corvane::testing
