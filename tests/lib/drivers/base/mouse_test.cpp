// The mouse's held-button record and timed operations, against a recording
// platform mouse.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "lib/drivers/base/recording_drivers.h"

namespace corvane {
namespace {

using testing::RecordingMouse;
using Log = std::vector<std::string>;

// Drives a recording mouse by method name with JSON arguments, then compares the platform calls it
// logged and the buttons it still holds with the expected ones. The table of sequences goes
// through run_scenarios, which gives each row a new mouse, so rows cannot affect one another.
// Separate tests cover thrown errors, the toggle flag, release_all and several threads on one
// mouse. Waits are logged, not slept, so a log shows where each wait falls between press and
// release.
void call(Mouse& m, const char* method, Json args) { m.bind(method)(args); }

using Scenario = testing::Scenario<RecordingMouse, std::set<MouseButton>>;

TEST(Mouse, HeldSetSequences) {
  const Scenario scenarios[] = {
      {"hold twice presses once",
       [](Mouse& m) {
         call(m, "hold", {"left"});
         call(m, "hold", {"left"});
       },
       {"down left"},
       {"left"}},
      {"timed hold of a held button returns at once",
       [](Mouse& m) {
         call(m, "hold", {"left"});
         // Had this hold run its course, the log would go on with "wait 1.0" and "up left", and
         // the first hold would lose its button.
         call(m, "hold", {"left", 1});
       },
       {"down left"},
       {"left"}},
      {"timed hold", [](Mouse& m) { call(m, "hold", {"left", 0.5}); }, {"down left", "wait 0.5", "up left"}, {}},
      {"two clicks",
       [](Mouse& m) {
         call(m, "click", {"left"});
         call(m, "press", {"left"});
       },
       {"down left", "wait 0.1", "up left", "down left", "wait 0.1", "up left"},
       {}},
      {"click of a held button does nothing",
       [](Mouse& m) {
         call(m, "hold", {"right"});
         // A full click here would end with "up right" and lift a button that the hold still owns.
         call(m, "click", {"right"});
       },
       {"down right"},
       {"right"}},
      {"release of buttons not held",
       [](Mouse& m) {
         call(m, "release", {"left"});
         call(m, "hold", {"right"});
         call(m, "release", {"left"});
         call(m, "release", {"right"});
       },
       {"down right", "up right"},
       {}},
      {"toggle flag is shared by all buttons",
       [](Mouse& m) {
         call(m, "toggle", {"left"});
         // The first toggle turned the flag on, so this one turns it off and sends an up for
         // right, though right was never pressed.
         call(m, "toggle", {"right"});
         call(m, "toggle", {"left"});
         // Toggling does not enter a button in the held set, so this release finds nothing to lift
         // and sends no "up left".
         call(m, "release", {"left"});
       },
       {"down left", "up right", "down left"},
       {}},
      {"combo defaults: one click, no wait after it", [](Mouse& m) { call(m, "combo", {"left"}); },
       {"down left", "wait 0.1", "up left"}, {}},
      {"combo three times",
       [](Mouse& m) { call(m, "combo_click", {"left", 3}); },
       {"down left", "wait 0.1", "up left", "wait 0.1", "down left", "wait 0.1", "up left", "wait 0.1", "down left",
        "wait 0.1", "up left"},
       {}},
      {"combo zero times", [](Mouse& m) { call(m, "combo_press", {"left", 0}); }, {}, {}},
      {"combo without interval", [](Mouse& m) { call(m, "combo", {"left", 2, 0}); },
       {"down left", "wait 0.1", "up left", "down left", "wait 0.1", "up left"}, {}},
      {"double click", [](Mouse& m) { call(m, "double_click", {"left"}); },
       {"down left", "wait 0.1", "up left", "wait 0.1", "down left", "wait 0.1", "up left"}, {}},
      {"zoom does nothing", [](Mouse& m) { call(m, "zoom", {"in"}); }, {}, {}},
      {"moves and scrolls reach the platform",
       [](Mouse& m) {
         call(m, "scroll", Json::array());
         call(m, "scroll", {0, -3});
         call(m, "move", {5, -2.5});
         call(m, "move_to", {100, 200});
       },
       {"scroll 0.0 0.0", "scroll 0.0 -3.0", "move 5.0 -2.5", "move_to 100.0 200.0"},
       {}},
  };
  testing::run_scenarios(scenarios);
}

TEST(Mouse, UnknownButtonFailsWithNothingHeld) {
  RecordingMouse m;
  EXPECT_THROW(call(m, "hold", {"thumb", 1}), KeyError);
  EXPECT_THROW(call(m, "click", {"thumb"}), KeyError);
  EXPECT_THROW(call(m, "toggle", {"thumb"}), KeyError);
  // A refused press must leave the flag off, or the next toggle would release instead of press.
  EXPECT_FALSE(m.toggle_state());
  EXPECT_TRUE(m.held().empty());
  EXPECT_TRUE(m.log.entries().empty());
}

TEST(Mouse, ReleaseAllLiftsHeldAndToggledButtons) {
  RecordingMouse m;
  call(m, "hold", {"left"});
  call(m, "toggle", {"right"});
  m.log.clear();
  m.release_all();
  EXPECT_EQ(m.log.entries(), (Log{"up left", "up right"}));
  EXPECT_TRUE(m.held().empty());
  EXPECT_FALSE(m.toggle_state());
}

TEST(Mouse, ConcurrentHoldsOfOneButtonPressItOnce) {
  class SlowMouse : public RecordingMouse {
   public:
    void mouse_down(const MouseButton& b) override {
      // The delay gives the other threads time to reach hold before the press is logged. If
      // checking and recording the button were not one step between threads, several could find
      // left free and log "down left" again.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      RecordingMouse::mouse_down(b);
    }
  };
  SlowMouse m;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { call(m, "hold", {"left"}); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(m.log.entries(), (Log{"down left"}));
  EXPECT_EQ(m.held(), (std::set<MouseButton>{"left"}));
}

}  // namespace
}  // namespace corvane
