#pragma once
// The processor: the current mode's content, the choice of landmark modules,
// and the per-frame dispatch of events.
//
// Module selection probes every event's check() with persons that each lack
// one part; a MissingMemberError (and only that) marks the part's module as
// needed. Each frame the modules run on a pool of 2 workers and their people
// are merged; each event gets its chance per person on the calling (main)
// thread; actions run on a pool of 5 workers, the actions of one event in
// order on that event's strand, except actions of the mode controller, which
// run at once on the main thread. After the people of a frame, every event
// gets its tick (also on frames without a person), which lets go of what a
// pose holds once the part it follows has been lost for
// "poses/release_after_lost" seconds (lib/gestures/base/held_input.h).

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/clock.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/mode_controller.h"
#include "lib/gestures/base/event.h"
#include "lib/gestures/base/held_input.h"
#include "lib/gestures/detectors/gesture_detector.h"
#include "lib/gestures/detectors/pose_detector.h"
#include "lib/modules/module.h"
#include "lib/modules/person.h"

namespace corvane {

class View;

// A mode file's top-level key: true when the mode works without its speech
// commands, so that it starts without them (with a note) where speech cannot
// start, instead of not starting at all.
inline constexpr const char* SPEECH_OPTIONAL_KEY = "speech_optional";

using ModulePtr = std::shared_ptr<Module>;
using ModuleMap = std::vector<std::pair<std::string, ModulePtr>>;
// Builds the module of a name ("hands", "body", "speech", "head").
using ModuleFactory = std::function<ModulePtr(const std::string& name)>;

class Processor {
 public:
  // The module names in probing order; each is the Person part its module fills.
  static const std::vector<std::string>& MODULE_NAMES();
  // Builds HandsModule, BodyModule, SpeechModule or HeadModule.
  static ModulePtr default_module_factory(const std::string& name);

  // Loads the current mode (through the mode controller), then starts the
  // pools. `clock` times the lost-tracking rule when a frame brings no time of
  // its own (tests pass a fake one); the camera's times are of the same clock.
  explicit Processor(ModuleFactory factory = default_module_factory, Clock clock = monotonic_seconds);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Non-empty lists of `cached` are used as they are; the others are fetched
  // from the mode controller. Rebuilds the detectors, reselects the modules and
  // reads "poses/release_after_lost".
  void load(const ModeContent& cached = {});

  // Poses, gestures, speech commands, then the detectors' recordings.
  std::vector<EventPtr> events() const;
  // False only when the speech module is the one module loaded. Safe from any thread.
  bool requires_camera() const { return requires_camera_.load(); }
  // Releases what the mode's events (through Event::release_held) and the
  // recorded poses hold, stops the module pool, then the action pool (each
  // waiting for every task, releases included), then closes the modules in
  // map order.
  void close();
  // Lets go of everything held, as a mode swap does, while the mode stays:
  // every event and on-screen control (Event::release_held, queued behind its
  // own actions), the recorded gestures and poses, then every driver's held input. For a
  // step that stops the frame loop for a while, so that no tick can let go.
  // A failing release is logged with `when` and the others still run. An
  // event still active on the next frame presses again.
  void release_all_held(const char* when);

  ModuleMap load_modules();

  // `picture` false: the frame is the camera's own placeholder (no camera, a
  // failed read), which shows no one, so no landmark model runs on it; the
  // speech module, the events' per-frame ticks and the controls still run.
  // `captured`: when the camera delivered the frame (the clock's seconds);
  // every person of the frame carries it, and the lost-tracking rule counts
  // from it, so that the time a frame waited for its turn never adds to a
  // grace or a settling time. Without it, the clock's now.
  People process(const cv::Mat& image, View* view, bool picture = true, std::optional<double> captured = std::nullopt);
  // The ticks of a pass without any frame (a camera that stopped
  // delivering): time goes on without the parts the poses follow; the
  // on-screen controls run as on every frame.
  void tick_without_frame(View* view = nullptr);
  People process_modules(const cv::Mat& image, bool picture = true);
  void execute_event(const EventPtr& event, const PersonPtr& person, View* view);
  // The seconds without its tracked part after which a pose lets go.
  double release_after_lost() const { return release_after_lost_; }
  // Waits until the action pool has nothing queued or running, so that the
  // drivers show the actions of every frame processed so far; false when
  // `limit` passed first. For tests that read the drivers between frames.
  bool wait_for_actions(std::chrono::milliseconds limit) { return gesture_executor_->wait_idle(limit); }

  std::vector<EventPtr> speech_commands;
  std::vector<EventPtr> poses;
  std::vector<EventPtr> gestures;
  std::vector<EventPtr> gui_elements;
  std::shared_ptr<GestureDetector> gesture_detector;
  std::shared_ptr<PoseDetector> pose_detector;
  ModuleMap modules;
  bool speech_module_enabled = false;

 private:
  // A new speech module. When it cannot start: null, after one note, for a
  // mode whose "speech_optional" is true; otherwise the error again, naming
  // the mode and how to start it without speech.
  ModulePtr start_speech();
  // The mode's own events: poses, gestures, speech commands (a copy).
  std::vector<EventPtr> mode_events() const;
  // Lets go of every key or button that a recorded pose of the current pose
  // detector holds (before the detector is replaced and when closing).
  void release_recorded_poses();
  // The same for the recorded gestures of the current gesture detector;
  // `when` ends the warning of one that fails.
  void release_recorded_gestures(const char* when);
  // Deactivates the events of a finished pass that a mode switch during it
  // took out of the mode and that became active again after the switch.
  void release_left_behind(const std::vector<EventPtr>& pass, const std::vector<EventPtr>& current);
  // Gives every event its tick of this frame, taken at `now`.
  void tick_events(const People& people, double now);
  // The on-screen controls' pass, which needs no person.
  void run_controls(View* view);
  // Lets go of what `event` holds; a failure is logged with `when`.
  static void release_event(const EventPtr& event, const char* when);

  ModuleFactory factory_;
  Clock clock_;
  double release_after_lost_ = DEFAULT_RELEASE_AFTER_LOST;
  std::optional<std::string> grace_warning_;  // the last one given, said once
  std::atomic<bool> requires_camera_{true};
  std::unique_ptr<ThreadPool> module_executor_;
  std::unique_ptr<ThreadPool> gesture_executor_;
  bool closed_ = false;
};

}  // namespace corvane
