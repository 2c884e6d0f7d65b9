// The real engine program, started as a user starts it, on a replayed camera
// (CORVANE_CAMERA_SOURCE, the replay's default camera pacing: a read waits
// for the next due frame and a late one skips to the frame due now), with the
// XTest backend on an X server (run these under xvfb-run; without a display
// they are skipped). Every pointer event the server handles is recorded with
// the time this process received it.
//
// The webcam entries run a shipped mode on a 30 fps video of a photograph that
// drifts 3 pixels a frame and jumps back every 10 frames (a sawtooth), and
// report from one run:
//  - frames_per_second: pointer moves per second over 20 s (in these modes
//    every processed frame moves the pointer);
//  - latency_median_ms, latency_p99_ms: from the moment the replayed camera
//    has a jump's frame to the pointer's first move toward the new side by 5
//    pixels or more (60 jumps; p99 by nearest rank, which of 60 is the
//    largest); jumps_followed counts the jumps followed before the next one,
//    and one that is not counts as a tooth (333 ms) late;
//  - cpu_percent: the program's user and system time over the same 20 s, as a
//    share of one core (utime + stime of /proc/<pid>/stat).
//  BM_NoseWebcam: the shipped nose mode (nose_tracking_facial) with its nose
//    in direct mode (the pointer follows the nose) and its facial gestures.
//    Its "smoothing" 0.5 averages the nose over the last 5 frames, so a jump
//    moves the pointer by 5 pixels only on the jump's third frame: about two
//    camera periods (67 ms) of its latencies are that smoothing's.
//  BM_NoseJoystickWebcam: the shipped nose mode exactly as shipped, its nose
//    a joystick (which does not smooth), on a sawtooth of 6 pixels a frame
//    for 9 frames about the first frame's nose, which centres the box, so
//    that the pointer swings back and forth and stays on the screen. Frames
//    with the nose in the dead centre move nothing, so it reports
//    moves_per_second (20 at the full rate) in place of frames_per_second.
//    Its jumps (48 pixels) stay below what the face tracker follows from one
//    frame to the next: from about 64 pixels it finds the face again a frame
//    later, which would add a camera period to every latency.
//  BM_HandMouseWebcam: the shipped hand mouse (hand_mouse) on handSrc.jpg, a
//    left hand, so the mode steers with the left hand.
//  BM_BodyMouseWebcam: the shipped body-point mouse (body_mouse) on
//    astronaut.jpg, steered by the body's nose (the wrists are out of the
//    picture).
// Every video here is short enough for the replay to hold it decoded (it loops
// seamlessly), so that a read costs the program what a webcam's does (a copy,
// no decoding) and the CPU figures are the engine's own; replay_held says so
// (1), and 0 would mean the figures include decoding the video.
//
// The older entries:
//  - BM_NoseDirectReplayFramesPerSecond: the face moves on every frame of a
//    60 fps video, back and forth by 3 pixels a frame; pointer moves per second
//    over 6 s. Each move keeps one of the five action workers for the mouse's
//    0.1 s pause after it, so moves come at most 50 times a second: this
//    counts that bound (about 48), not the frames processed, which a smoothing
//    of 0 or a lighter load does not change.
//  - BM_NoseDirectReplayFrameToPointer: the face jumps from side to side once a
//    second in a 30 fps video; the time to the first pointer move toward the
//    new side by 5 pixels or more (manual time: the median of 10 jumps; the
//    largest as a counter).
// The replay's frame times count from its first frame, which the engine
// reports on its output at once; that line is read every millisecond, so the
// latencies may be a millisecond or two short.
//
// CORVANE_REPLAY_PACE=frames runs the replay in frames pacing instead (every
// frame in turn, each as soon as the engine takes the one before): not how a
// camera feeds the engine, so its frame rates and latencies say nothing of
// use; it only shows what the engine's own CPU time does at its full rate.
//
// Machine load: CORVANE_BENCH_BUSY_CORES=8 keeps 8 cores fully busy during
// every entry (8 threads of this process spinning, each pinned to one of the
// last 8 cores it may use) and runs the engine on the cores left; busy_cores
// reports it. CORVANE_BENCH_THREADS=1 also prints each of the program's
// threads (name and id) with its share of a core over the measured window.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/corvane_bench --benchmark_filter='Replay|Webcam'
//   CORVANE_BENCH_BUSY_CORES=8 xvfb-run -a ... (the same)
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "support/engine_program.h"
#include "support/engine_run.h"
#include "support/proc_threads.h"
#include "support/replay_video.h"
#include "support/shipped_modes.h"
#include "lib/camera_replay.h"

// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_record.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Clock::duration frames_at(long long n, double fps) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(n) / fps));
}

// ---------------------------------------------------------------- machine load

// The load that CORVANE_BENCH_BUSY_CORES asks for, while it lives: the
// spinning threads on the last cores, this thread (and so the program it
// starts, which inherits its cores) on the others.
class BusyCores {
 public:
  BusyCores() {
    const char* asked = std::getenv("CORVANE_BENCH_BUSY_CORES");
    const int n = asked != nullptr ? std::atoi(asked) : 0;
    if (n <= 0) return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
      why_ = "cannot read this process's cores";
      return;
    }
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    if (static_cast<size_t>(n) >= cores.size()) {
      why_ = "CORVANE_BENCH_BUSY_CORES=" + std::to_string(n) + " leaves none of the " + std::to_string(cores.size()) +
             " cores to the engine";
      return;
    }
    saved_ = allowed;
    cpu_set_t engine;
    CPU_ZERO(&engine);
    for (size_t i = 0; i < cores.size() - static_cast<size_t>(n); ++i) CPU_SET(cores[i], &engine);
    sched_setaffinity(0, sizeof engine, &engine);
    for (size_t i = cores.size() - static_cast<size_t>(n); i < cores.size(); ++i) {
      spinners_.emplace_back([this, core = cores[i]] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        sched_setaffinity(0, sizeof one, &one);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    stop_.store(true);
    for (std::thread& t : spinners_) t.join();
    if (!spinners_.empty()) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  int count() const { return static_cast<int>(spinners_.size()); }
  const std::string& why_not() const { return why_; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
  cpu_set_t saved_{};
  std::string why_;
};

// ---------------------------------------------------------------- one run

Json replay_settings() {
  return parse_json(R"({"speech": {"enabled": false}, "view": {"window_position": [0, 0]}})");
}

struct ReplayRun {
  std::vector<XInputEvent> moves;
  Clock::time_point first_read;  // the replay's first frame
  double cpu_percent = 0;        // over the window
  std::vector<ThreadStat> threads;  // each thread's CPU time over the window, per second
  bool held = false;                // the replay holds the video decoded: no decoding per read
  bool ok = false;
  std::string why;
};

// Runs the program in `mode` on the video `write_video` makes (in the folder
// it is given), until `end` after the replay's first frame, recording the
// pointer, and its CPU time over [from, end).
ReplayRun run_replay(const Json& mode, const std::function<void(const std::filesystem::path&)>& write_video,
                     Clock::duration from, Clock::duration end) {
  ReplayRun run;
  ReplayedEngine engine(replay_settings(), mode);
  const std::filesystem::path video = engine.dir() / "camera.mkv";
  write_video(video);
  run.held = ReplayCaptureSource(video).held();
  XInputRecorder recorder;
  if (!recorder.recording()) {
    run.why = "the X server records no events (RECORD extension)";
    return run;
  }
  const char* pace = std::getenv("CORVANE_REPLAY_PACE");
  engine.launch(video, pace != nullptr ? pace : "camera");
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
  const pid_t pid = engine.child().pid();
  std::this_thread::sleep_until(*first_read + from);
  const auto cpu_from = process_cpu_seconds(pid);
  const auto threads_from = process_threads(pid);
  const auto at_from = Clock::now();
  std::this_thread::sleep_until(*first_read + end);
  const auto cpu_to = process_cpu_seconds(pid);
  const auto threads_to = process_threads(pid);
  const double wall = seconds_between(at_from, Clock::now());
  engine.child().signal(SIGINT);
  engine.child().wait(30s);
  recorder.stop();
  if (!cpu_from || !cpu_to) {
    run.why = "the engine ended during the run: " + engine.child().out() + engine.child().err();
    return run;
  }
  run.cpu_percent = 100 * (*cpu_to - *cpu_from) / wall;
  std::map<pid_t, double> before;
  for (const ThreadStat& t : threads_from) before[t.tid] = t.cpu_seconds;
  for (ThreadStat t : threads_to) {
    t.cpu_seconds = (t.cpu_seconds - (before.count(t.tid) ? before[t.tid] : 0.0)) / wall;
    run.threads.push_back(t);
  }
  for (const XInputEvent& e : recorder.events())
    if (e.kind == XInputEvent::MOTION && e.seen >= *first_read) run.moves.push_back(e);
  run.first_read = *first_read;
  run.ok = true;
  return run;
}

// With CORVANE_BENCH_THREADS set: each thread's share of a core, busiest first
// (threads that ended within the window are in the total only).
void print_threads(const char* bench, const ReplayRun& run) {
  if (std::getenv("CORVANE_BENCH_THREADS") == nullptr) return;
  std::vector<ThreadStat> rows = run.threads;
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.cpu_seconds > b.cpu_seconds; });
  std::fprintf(stderr, "%s: %.1f %% of a core; by thread (%% of a core):\n", bench, run.cpu_percent);
  for (const ThreadStat& t : rows) std::fprintf(stderr, "  %-16s %7d %6.2f\n", t.name.c_str(), t.tid, 100 * t.cpu_seconds);
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X server: run under xvfb-run");
  return false;
}

// ---------------------------------------------------------------- webcam entries

// A sawtooth: `drift` pixels a frame to the right for `frames` frames from
// `low`, then back in one jump. The video starts `phase` frames into a tooth.
struct Sawtooth {
  int frames = 10, drift = 3, low = -14, phase = 0;
  int offset(long long frame) const { return low + drift * static_cast<int>((frame + phase) % frames); }
  // The frames that jump back: the first is the one at or after `n`.
  long long jump_at_or_after(long long n) const {
    const long long first = (frames - phase % frames) % frames;
    return n <= first ? first : first + (n - first + frames - 1) / frames * frames;
  }
};
constexpr Sawtooth SAWTOOTH{};

constexpr double WEBCAM_FPS = 30;
constexpr auto WINDOW_FROM = 3s, WINDOW_TO = 23s;

// A picture scaled by `scale` with its corner at `corner` on a grey 640 x 480 canvas.
cv::Mat placed(const cv::Mat& scaled, cv::Point corner) {
  cv::Mat frame(480, 640, CV_8UC3, CANVAS_GREY);
  const cv::Rect place(corner, scaled.size()), visible = place & cv::Rect(0, 0, 640, 480);
  scaled(cv::Rect(visible.tl() - place.tl(), visible.size())).copyTo(frame(visible));
  return frame;
}

// About two seconds of the sawtooth, whole teeth, which the replay loops seamlessly.
void write_sawtooth(const std::filesystem::path& path, const Sawtooth& tooth,
                    const std::function<cv::Mat(int)>& frame_at_offset) {
  const int frames = 2 * static_cast<int>(WEBCAM_FPS) / tooth.frames * tooth.frames;
  write_lossless_video(path, frames, WEBCAM_FPS, [&](int i) { return frame_at_offset(tooth.offset(i)); });
}

// The figures of a webcam run (see the top of the file).
void report_webcam(benchmark::State& state, const char* bench, const Json& mode,
                   const std::function<cv::Mat(int)>& frame_at_offset, const Sawtooth& tooth = SAWTOOTH,
                   bool every_frame_moves = true) {
  if (!have_display(state)) return;
  BusyCores load;
  if (!load.why_not().empty()) {
    state.SkipWithError(load.why_not().c_str());
    return;
  }
  for (auto _ : state) {
    ReplayRun run = run_replay(mode, [&](const std::filesystem::path& p) { write_sawtooth(p, tooth, frame_at_offset); },
                               WINDOW_FROM, WINDOW_TO + 1s);
    if (!run.ok) {
      state.SkipWithError(run.why.c_str());
      return;
    }
    print_threads(bench, run);
    const auto from = run.first_read + WINDOW_FROM, to = run.first_read + WINDOW_TO;
    const auto moves = std::count_if(run.moves.begin(), run.moves.end(),
                                     [&](const XInputEvent& e) { return e.seen >= from && e.seen < to; });
    // The drift moves the mirrored pointer left, a jump back moves it right.
    std::vector<double> latencies;
    int jumps = 0, followed = 0;
    for (long long n = tooth.jump_at_or_after(1);; n += tooth.frames) {
      const auto due = run.first_read + frames_at(n, WEBCAM_FPS);
      const auto next = run.first_read + frames_at(n + tooth.frames, WEBCAM_FPS);
      if (due < from) continue;
      if (next > to) break;
      ++jumps;
      std::optional<int> before;
      std::optional<double> latency;
      for (const XInputEvent& e : run.moves) {
        if (e.seen < due) {
          before = e.at.x;
        } else if (e.seen >= next) {
          break;
        } else if (before && e.at.x - *before >= 5) {
          latency = seconds_between(due, e.seen);
          break;
        }
      }
      // A jump not followed before the next one counts as a whole tooth late.
      followed += latency.has_value();
      latencies.push_back(latency.value_or(seconds_between(due, next)));
    }
    state.counters[every_frame_moves ? "frames_per_second" : "moves_per_second"] =
        static_cast<double>(moves) / seconds_between(from, to);
    state.counters["cpu_percent"] = run.cpu_percent;
    state.counters["replay_held"] = run.held;
    state.counters["jumps"] = jumps;
    state.counters["jumps_followed"] = followed;
    if (!latencies.empty()) {
      std::sort(latencies.begin(), latencies.end());
      const auto rank = [&](double p) {
        return latencies[static_cast<size_t>(std::ceil(p * static_cast<double>(latencies.size()))) - 1];
      };
      state.counters["latency_median_ms"] = 1000 * rank(0.5);
      state.counters["latency_p99_ms"] = 1000 * rank(0.99);
    }
  }
  state.counters["busy_cores"] = load.count();
}

// A shipped mode file, changed by `edit`.
Json shipped_mode(const char* name, const std::function<void(Json&)>& edit) {
  Json mode = testing::shipped_mode(name);
  edit(mode);
  return mode;
}

void BM_NoseWebcam(benchmark::State& state) {
  const Json mode = shipped_mode("nose_tracking_facial", [](Json& m) {
    for (Json& pose : m["poses"])
      if (pose["file"] == "nose_tracking_event.py") pose["nose_tracking_mode"] = "MOUSE_DIRECT";
  });
  report_webcam(state, "BM_NoseWebcam", mode, [](int dx) { return face_frame({dx, 0}); });
}
BENCHMARK(BM_NoseWebcam)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NoseJoystickWebcam(benchmark::State& state) {
  const Json mode = shipped_mode("nose_tracking_facial", [](Json&) {});
  constexpr Sawtooth SWING{.frames = 9, .drift = 6, .low = -24, .phase = 4};
  report_webcam(state, "BM_NoseJoystickWebcam", mode, [](int dx) { return face_frame({dx, 0}); }, SWING, false);
}
BENCHMARK(BM_NoseJoystickWebcam)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HandMouseWebcam(benchmark::State& state) {
  const Json mode = shipped_mode("hand_mouse", [](Json& m) { m["config"]["hand"] = "left"; });
  cv::Mat hand;
  cv::resize(cv::imread(std::string(CORVANE_TEST_DATA) + "/photos/handSrc.jpg"), hand, {}, 0.5, 0.5, cv::INTER_AREA);
  // The palm at about (237, 367) of the mirrored view, inside the left hand's box (0, 240) to (320, 480).
  report_webcam(state, "BM_HandMouseWebcam", mode, [&](int dx) { return placed(hand, {340 + dx, 240}); });
}
BENCHMARK(BM_HandMouseWebcam)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BodyMouseWebcam(benchmark::State& state) {
  const Json mode = shipped_mode("body_mouse", [](Json& m) { m["poses"][0]["landmark"] = "nose"; });
  cv::Mat body;
  cv::resize(cv::imread(std::string(CORVANE_TEST_DATA) + "/photos/astronaut.jpg"), body, {}, 0.6, 0.6, cv::INTER_AREA);
  // The nose at about (458, 257) of the mirrored view, inside the box (320, 200) to (600, 400).
  report_webcam(state, "BM_BodyMouseWebcam", mode, [&](int dx) { return placed(body, {81 + dx, 204}); });
}
BENCHMARK(BM_BodyMouseWebcam)->Iterations(1)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------- the older entries

Json direct_nose_mode() { return mode_with({nose_entry("MOUSE_DIRECT")}); }

void face_video(const std::filesystem::path& path, const std::vector<FaceStep>& steps, double fps) {
  write_face_video(path, steps, fps);
}

void BM_NoseDirectReplayFramesPerSecond(benchmark::State& state) {
  if (!have_display(state)) return;
  BusyCores load;
  if (!load.why_not().empty()) {
    state.SkipWithError(load.why_not().c_str());
    return;
  }
  constexpr double FPS = 60;
  // Back and forth by 3 pixels a frame: one round of 80 frames from 0 to 60,
  // -60 and 3 short of 0 again, which the replay loops.
  std::vector<FaceStep> steps = face_path({0, 0}, {60, 0}, 21);
  const auto back = face_path({60, 0}, {-60, 0}, 41), again = face_path({-60, 0}, {0, 0}, 21);
  steps.insert(steps.end(), back.begin() + 1, back.end());
  steps.insert(steps.end(), again.begin() + 1, again.end() - 1);
  double rate = 0;
  for (auto _ : state) {
    ReplayRun run = run_replay(direct_nose_mode(), [&](const auto& p) { face_video(p, steps, FPS); }, 3s, 10s);
    if (!run.ok) {
      state.SkipWithError(run.why.c_str());
      return;
    }
    print_threads("BM_NoseDirectReplayFramesPerSecond", run);
    // From 3 s (after the start-up's first frames) to 9 s.
    const auto from = run.first_read + 3s, to = run.first_read + 9s;
    const auto n = std::count_if(run.moves.begin(), run.moves.end(),
                                 [&](const XInputEvent& e) { return e.seen >= from && e.seen < to; });
    rate = static_cast<double>(n) / seconds_between(from, to);
    state.counters["cpu_percent"] = run.cpu_percent;
    state.counters["replay_held"] = run.held;
  }
  state.counters["frames_per_second"] = rate;
  state.counters["video_fps"] = FPS;
  state.counters["busy_cores"] = load.count();
}
BENCHMARK(BM_NoseDirectReplayFramesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NoseDirectReplayFrameToPointer(benchmark::State& state) {
  if (!have_display(state)) return;
  BusyCores load;
  if (!load.why_not().empty()) {
    state.SkipWithError(load.why_not().c_str());
    return;
  }
  constexpr double FPS = 30;
  constexpr int JUMPS = 10;
  // A second at rest (the first nose centres the box), then a jump each second:
  // left and right, which the replay loops.
  const std::vector<FaceStep> steps = concat({hold({-15, 0}, 30), hold({15, 0}, 30)});
  for (auto _ : state) {
    ReplayRun run = run_replay(direct_nose_mode(), [&](const auto& p) { face_video(p, steps, FPS); }, 1s,
                               std::chrono::seconds(JUMPS + 1));
    if (!run.ok) {
      state.SkipWithError(run.why.c_str());
      return;
    }
    std::vector<double> latencies;
    for (int j = 0; j < JUMPS; ++j) {
      const auto due = run.first_read + frames_at(30LL * (j + 1), FPS);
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
    state.counters["cpu_percent"] = run.cpu_percent;
    state.counters["replay_held"] = run.held;
    state.counters["largest_ms"] = latencies.back() * 1000;
    state.counters["jumps_followed"] = static_cast<double>(latencies.size());
  }
  state.counters["busy_cores"] = load.count();
}
BENCHMARK(BM_NoseDirectReplayFrameToPointer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
