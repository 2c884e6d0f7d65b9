// The body-point tracking pose per camera frame, with the shipped settings,
// the box fixed at the frame's centre and its own drivers sending nothing:
//  - BM_BodyPointHoldFrame/0: the wrist inside the box (the check alone);
//  - BM_BodyPointHoldFrame/1: the wrist held beyond the right side (check and
//    action, the key already down, so nothing new is sent);
//  - BM_BodyPointMouseFrame: the wrist beyond the right side in the mouse
//    mode (check and action: one pointer step per frame).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/null_drivers.h"
#include "data/poses/plugins/body_point_tracking_event.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "tests/support/body_people.h"

namespace corvane {
namespace {

using plugins::body_point_tracking_event::BodyPointTrackingEvent;

// The shipped configuration, a flag store and private drivers that do nothing.
struct Setup {
  Setup() {
    std::filesystem::current_path(CORVANE_SOURCE_DIR);
    auto store = std::make_shared<Config>("data/config.json", "/nonexistent/config.local.json");
    store->load();
    install_config(store);
    install_drivers({{"flags", std::make_shared<Flags>()}});
    DriverClasses classes;
    classes.keyboard = [] { return std::make_shared<bench::NoKeys>(); };
    classes.mouse = [] { return std::make_shared<bench::NoMouse>(); };
    install_driver_classes(std::move(classes));
  }
  ~Setup() {
    reset_drivers();
    install_driver_classes({});
  }
};

std::shared_ptr<BodyPointTrackingEvent> pose_in(const char* mode) {
  return BodyPointTrackingEvent::from_kwargs(parse_json(
      std::string(R"({"landmark": "right_wrist", "show_arrows": true, "box_position": [0.5, 0.5],
          "gaming_keys": {"up": "up", "down": "down", "left": "left", "right": "right"}, "bp_tracking_mode": ")") +
      mode + "\"}"));
}

void run_frames(benchmark::State& state, BodyPointTrackingEvent& pose, const PersonPtr& person) {
  for (auto _ : state) {
    if (pose.activate(person)) pose.action(person, nullptr);
  }
  pose.release_held();
}

PersonPtr wrist_at(double x) { return testing::person_with_body({{"right_wrist", Point(x, 240, 0)}}); }

void BM_BodyPointHoldFrame(benchmark::State& state) {
  Setup setup;
  auto pose = pose_in("arrow_keys_hold");
  run_frames(state, *pose, wrist_at(state.range(0) == 0 ? 330 : 480));
}
BENCHMARK(BM_BodyPointHoldFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BodyPointMouseFrame(benchmark::State& state) {
  Setup setup;
  auto pose = pose_in("mouse");
  run_frames(state, *pose, wrist_at(480));
}
BENCHMARK(BM_BodyPointMouseFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvane
