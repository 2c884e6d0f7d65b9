// The nose-tracking mode (direct mode) of the real engine program, started as a
// user starts it, on a replayed video of a face photograph, with the XTest
// backend on an X server (run the benchmarks under xvfb-run; without a display
// these entries are skipped). Every pointer event the server handles is
// recorded with the time this process received it.
//  - BM_NoseDirectReplayFramesPerSecond: the face moves on every frame of a
//    60 fps video, so every frame the engine takes moves the pointer: pointer
//    moves per second over the middle of a run, the engine's frame rate when
//    the camera is faster than it.
//  - BM_NoseDirectReplayFrameToPointer: the face jumps from side to side once a
//    second in a 30 fps video; the time from the moment the replayed camera
//    has the jump's frame to the first pointer move toward the new side by 5
//    pixels or more (manual time: the median of a run's jumps; the largest as
//    a counter). The replay's frame times count from its first frame, which
//    the engine reports on its output at once; that line is read every
//    millisecond, so the figures may be a millisecond or two short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "support/engine_program.h"
#include "support/engine_run.h"
#include "support/replay_video.h"

// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_record.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json replay_settings() {
  return parse_json(R"({"speech": {"enabled": false}, "view": {"window_position": [0, 0]}})");
}

struct ReplayRun {
  std::vector<XInputEvent> moves;
  Clock::time_point first_read;  // the replay's first frame
  bool ok = false;
  std::string why;
};

// Runs the program on `steps` (a video at `fps`) for `seconds`, recording the pointer.
ReplayRun run_replay(const std::vector<FaceStep>& steps, double fps, std::chrono::seconds seconds) {
  ReplayRun run;
  ReplayedEngine engine(replay_settings(), mode_with({nose_entry("MOUSE_DIRECT")}));
  const std::filesystem::path video = engine.dir() / "face.mkv";
  write_face_video(video, steps, fps);
  XInputRecorder recorder;
  if (!recorder.recording()) {
    run.why = "the X server records no events (RECORD extension)";
    return run;
  }
  engine.launch(video);
  // The replay's clock starts with its first read, reported at once on the output.
  const auto give_up = Clock::now() + 60s;
  std::optional<Clock::time_point> first_read;
  while (!first_read && Clock::now() < give_up && engine.child().running()) {
    if (engine.child().out().find("Successfully read camera") != std::string::npos) {
      first_read = Clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  if (!first_read) {
    run.why = "the engine did not read the replay: " + engine.child().out() + engine.child().err();
    return run;
  }
  std::this_thread::sleep_until(*first_read + seconds);
  engine.child().signal(SIGINT);
  engine.child().wait(30s);
  recorder.stop();
  for (const XInputEvent& e : recorder.events())
    if (e.kind == XInputEvent::MOTION && e.seen >= *first_read) run.moves.push_back(e);
  run.first_read = *first_read;
  run.ok = true;
  return run;
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X server: run under xvfb-run");
  return false;
}

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_NoseDirectReplayFramesPerSecond(benchmark::State& state) {
  if (!have_display(state)) return;
  constexpr double FPS = 60;
  // Back and forth by 3 pixels a frame, for 10 seconds.
  std::vector<FaceStep> steps = concat({hold({0, 0}, 60)});
  while (steps.size() < 600) {
    for (const auto& leg : {face_path({0, 0}, {60, 0}, 21), face_path({60, 0}, {-60, 0}, 41),
                            face_path({-60, 0}, {0, 0}, 21)})
      steps.insert(steps.end(), leg.begin() + 1, leg.end());
  }
  double rate = 0;
  for (auto _ : state) {
    ReplayRun run = run_replay(steps, FPS, 10s);
    if (!run.ok) {
      state.SkipWithError(run.why.c_str());
      return;
    }
    // From 2 s after the face starts moving (after the start-up's first frames) to 9 s.
    const auto from = run.first_read + 3s, to = run.first_read + 9s;
    const auto n = std::count_if(run.moves.begin(), run.moves.end(),
                                 [&](const XInputEvent& e) { return e.seen >= from && e.seen < to; });
    rate = static_cast<double>(n) / seconds_between(from, to);
  }
  state.counters["frames_per_second"] = rate;
  state.counters["video_fps"] = FPS;
}
BENCHMARK(BM_NoseDirectReplayFramesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NoseDirectReplayFrameToPointer(benchmark::State& state) {
  if (!have_display(state)) return;
  constexpr double FPS = 30;
  constexpr int JUMPS = 10;
  // A second at rest (the first nose centres the box), then a jump each second.
  std::vector<FaceStep> steps = hold({-15, 0}, 30);
  for (int j = 0; j < JUMPS; ++j) {
    const auto leg = hold({j % 2 == 0 ? 15 : -15, 0}, 30);
    steps.insert(steps.end(), leg.begin(), leg.end());
  }
  for (auto _ : state) {
    ReplayRun run = run_replay(steps, FPS, std::chrono::seconds(JUMPS + 1));
    if (!run.ok) {
      state.SkipWithError(run.why.c_str());
      return;
    }
    std::vector<double> latencies;
    for (int j = 0; j < JUMPS; ++j) {
      const auto due = run.first_read + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>((30.0 * (j + 1)) / FPS));
      // Where the pointer stood when the jump's frame came, and its first move toward the new side
      // (the face jumps right in the picture first, so the mirrored pointer goes left).
      std::optional<int> before;
      for (const XInputEvent& e : run.moves) {
        if (e.seen < due) {
          before = e.at.x;
        } else if (before && (j % 2 == 0 ? *before - e.at.x : e.at.x - *before) >= 5) {
          latencies.push_back(seconds_between(due, e.seen));
          break;
        }
      }
    }
    if (latencies.empty()) {
      state.SkipWithError("the pointer did not follow the jumps");
      return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.SetIterationTime(latencies[latencies.size() / 2]);
    state.counters["largest_ms"] = latencies.back() * 1000;
    state.counters["jumps_followed"] = static_cast<double>(latencies.size());
  }
}
BENCHMARK(BM_NoseDirectReplayFrameToPointer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
