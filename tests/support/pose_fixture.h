#pragma once
// What pose tests share: a configuration, a driver table of recording drivers
// (a keyboard, a mouse with the game-path moves, flags and a 1920 x 1080
// display), a fake monotonic clock, a pool whose worker a test holds back, and
// a frame step. Derive a unit's fixture from PoseFixture.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/common/thread_pool.h"
#include "lib/drivers/base/args.h"
#include "lib/drivers/base/display.h"
#include "lib/drivers/flags.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/pose.h"
#include "lib/drivers/base/recording_drivers.h"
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
          return [=, &self] {
            static_cast<GameMouse&>(self).game_move(name, x, y, smoothing);
            return Json();
          };
        });
      }
      return t;
    }();
    return table;
  }

 protected:
  // One game-path move, as a worker injects it.
  virtual void game_move(const std::string& name, double x, double y, bool smoothing) {
    log.add(name + " " + float_text(x) + " " + float_text(y) + (smoothing ? " True" : " False"));
  }
};

inline Json pose_settings() {
  return parse_json(R"({"view": {"width": 640, "height": 480}, "camera": {"width": 640, "height": 480},
                        "head": {"tilt_left": -0.3, "tilt_right": 0.3, "turn_left": -0.015, "turn_right": 0.015},
                        "poses": {"release_after_lost": 1.0},
                        "bp_tracking": {"scaling_factor_x": 100, "scaling_factor_y": 100,
                                        "bp_box_percentage_size_x": 0.1, "bp_box_percentage_size_y": 0.1,
                                        "bp_box_centre_x_percentage": 0.5, "bp_box_centre_y_percentage": 0.5}})");
}

// What a recording driver's log leaves down: each "down X" not followed by an
// "up X" (an "up" of something not down changes nothing).
inline std::set<std::string> left_down(const CallLog& log) {
  std::set<std::string> down;
  for (const std::string& entry : log.entries()) {
    if (entry.rfind("down ", 0) == 0) down.insert(entry.substr(5));
    if (entry.rfind("up ", 0) == 0) down.erase(entry.substr(3));
  }
  return down;
}

// Seconds on a clock that moves only when the test says so (or a wait of the
// fixture's keyboards, which may run on an action worker).
struct FakeClock {
  std::atomic<double> now{1000.0};
  void advance(double seconds) { now += seconds; }
  Clock clock() {
    return [this] { return now.load(); };
  }
};

// A one-worker pool whose worker is held until open(), so that what a test
// queues stays queued; drain() runs it all. The hold ends by itself after
// 30 s, so a failing test cannot hang.
class BlockedPool {
 public:
  BlockedPool() {
    pool.post([gate = gate_.get_future().share()] { gate.wait_for(std::chrono::seconds(30)); });
  }
  ~BlockedPool() { drain(); }
  BlockedPool(const BlockedPool&) = delete;
  BlockedPool& operator=(const BlockedPool&) = delete;

  void open() {
    if (!opened_) gate_.set_value();
    opened_ = true;
  }
  // Opens the pool and waits until everything queued has run.
  void drain() {
    open();
    pool.shutdown();
  }

  ThreadPool pool{1};

 private:
  std::promise<void> gate_;
  bool opened_ = false;
};

struct PoseFixture : ::testing::Test {
  ScopedConfig settings{pose_settings()};
  std::shared_ptr<Flags> flags = std::make_shared<Flags>();
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<GameMouse> mouse = std::make_shared<GameMouse>();
  std::shared_ptr<Display> display = std::make_shared<Display>(1920, 1080);
  // The private keyboards and mice that poses made from the platform's classes, in order.
  std::vector<std::shared_ptr<RecordingKeyboard>> own_keyboards;
  std::vector<std::shared_ptr<GameMouse>> own_mice;
  FakeClock clock;
  double release_after_lost = 1.0;

  PoseFixture() {
    keyboard->on_wait = [this](double seconds) { clock.advance(seconds); };
    install_drivers({{"flags", flags}, {"keyboard", keyboard}, {"mouse", mouse}, {"display", display}});
    DriverClasses classes;
    classes.keyboard = [this] {
      auto own = own_keyboards.emplace_back(std::make_shared<RecordingKeyboard>());
      own->on_wait = [this](double seconds) { clock.advance(seconds); };
      return own;
    };
    classes.mouse = [this] { return own_mice.emplace_back(std::make_shared<GameMouse>()); };
    install_driver_classes(std::move(classes));
  }
  ~PoseFixture() override {
    reset_drivers();
    install_driver_classes({});
  }

  // Whether any key or button of the shared or the private drivers is down.
  bool anything_down() const {
    auto down = [](const auto& driver) { return !left_down(driver->log).empty(); };
    return down(keyboard) || down(mouse) || std::any_of(own_keyboards.begin(), own_keyboards.end(), down) ||
           std::any_of(own_mice.begin(), own_mice.end(), down);
  }

  // One frame as the processor runs it, with its actions run at once: each
  // person's activation (and action when it fires), then the tick with
  // `people` (empty: nobody in the frame) at the fake clock's time.
  void run_frame(Pose& pose, const std::vector<PersonPtr>& people) {
    People seen;
    for (const PersonPtr& person : people) {
      if (pose.activate(person)) pose.action(person, nullptr);
      seen.emplace_back(static_cast<long long>(seen.size()), person);
    }
    pose.tick(seen, clock.now, release_after_lost);
  }
};

}  // namespace corvane::testing
