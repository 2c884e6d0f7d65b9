#include "lib/engine.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "data/poses/plugins/kiosk_feed.h"
#include "lib/camera_replay.h"
#include "lib/common/errors.h"
#include "lib/common/program_dir.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/modules/modules.h"
#include "lib/logger.h"
#include "lib/object_tracking/object_tracking.h"
#include "lib/vision/model_files.h"
#include "lib/vision/solutions.h"

namespace corvane {

// ---------------------------------------------------------------- interrupt

namespace {
volatile std::sig_atomic_t g_interrupt = 0;
extern "C" void on_interrupt(int) { g_interrupt = 1; }

// Before the main routine nothing needs closing: an interrupt ends the start
// with status 1, as an error there does, not by the signal.
extern "C" void on_interrupt_while_starting(int) {
  static const char message[] = "Interrupted while starting; the engine did not start\n";
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  ::_exit(1);
}

// The signals that stop the engine: Ctrl+C, a request to end (logout,
// shutdown, kill) and the terminal going away.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void handle_stop_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : STOP_SIGNALS) sigaction(sig, &action, nullptr);
}
// Ctrl+C, Ctrl+Q and Escape in the view end the engine.
bool way_out(int key) { return key == 3 || key == 17 || key == 27; }

}  // namespace

void install_interrupt_handler() { handle_stop_signals(on_interrupt); }

bool interrupted() { return g_interrupt != 0; }
void reset_interrupt() { g_interrupt = 0; }

// ---------------------------------------------------------------- Corvane

Corvane::Corvane(std::shared_ptr<CaptureSource> capture, std::shared_ptr<platform::WindowBackend> window,
                 ModuleFactory modules) {
  camera_ = std::make_shared<Camera>(capture);
  view_ = make_view(window);  // the window or the overlay form, as configured
  processor_ = std::make_unique<Processor>(std::move(modules));
  ModeController& controller = mode_controller();
  controller.view = view_.get();
  controller.processor = processor_.get();
  if (truthy(config().get("object_tracking"))) {
    try {
      object_tracker_ = std::make_unique<ObjectTracking>(std::move(capture), std::move(window));
    } catch (...) {
      // No destructor runs for a half-built object: leave the mode controller
      // no pointer to the parts that go now.
      controller.view = nullptr;
      controller.processor = nullptr;
      throw;
    }
  }
}

Corvane::~Corvane() {
  request_close();
  try {
    ModeController& controller = mode_controller();
    if (controller.view == view_.get()) controller.view = nullptr;
    if (controller.processor == processor_.get()) controller.processor = nullptr;
  } catch (const RuntimeError&) {
  }
}

void Corvane::request_close() { close_event_.store(true); }

void Corvane::setup() {
  // The selection opens camera 0 itself, before the engine's camera opens.
  if (object_tracker_) object_tracker_->clustering([] { return interrupted(); });
  if (processor_->requires_camera()) camera_->setup();
  view_->load_elements(*processor_);
}

CaptureThread::Read Corvane::capture_reader() const {
  return [camera = camera_, wanted = camera_wanted_] { return wanted->load() ? camera->read() : camera->black_frame(); };
}

void Corvane::run() {
  // Tracking reads, tracks and shows each frame in turn.
  const bool on_demand = truthy(config().get("realtime_processing")) || object_tracker_;
  camera_wanted_->store(processor_->requires_camera());
  CaptureThread capture(
      capture_reader(), [camera = camera_] { return camera->waits_for_reader(); },
      on_demand ? CaptureThread::Pace::on_demand : CaptureThread::Pace::camera, FRAME_PERIOD);
  // The capture thread has ended (or been left to a read that does not return)
  // before anything is closed, on every way out.
  struct EndCapture {
    Corvane& self;
    CaptureThread& capture;
    ~EndCapture() { self.end_capture(capture); }
  } end{*this, capture};
  last_pass_ = monotonic_seconds();

  while (!close_event_.load()) {
    if (interrupted()) break;
    if (std::exception_ptr error = capture.error()) {
      std::string why = "unknown error";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
      }
      throw RuntimeError("The camera capture thread failed: " + why);
    }
    mode_controller().run_queued_swaps();
    const bool wanted = processor_->requires_camera();
    camera_wanted_->store(wanted);
    // A mode that needs the camera, after a start in one that needed none.
    if (wanted && !camera_->has_been_set_up()) camera_->setup();
    if (reload_) continue_reload();
    std::optional<CameraFrame> next = capture.next(FRAME_WAIT);
    if (!next) {
      if (monotonic_seconds() - last_pass_ >= IDLE_PASS) idle_pass();
      continue;
    }
    CameraFrame frame = std::move(*next);
    if (object_tracker_) {
      // The tracker draws in place: never on the camera's own black or error image.
      if (frame.placeholder) frame.image = frame.image.clone();
      object_tracker_->cam_shift_tracking(frame.image);
      frame.image = object_tracker_->processObjectTracking(frame.image);
    }
    People people;
    {
      // The camera's own pictures (no camera, a failed read) show no one.
      cv::Mat rgb;  // the processor's own copy; the BGR frame goes to the view
      if (!frame.placeholder) cv::cvtColor(frame.image, rgb, cv::COLOR_BGR2RGB);
      people = processor_->process(rgb, view_.get(), !frame.placeholder, frame.captured);
    }
    handle_flags();
    // Markers stand for a person; the no-camera picture shows none.
    const bool markers = !frame.placeholder || !camera_wanted_->load();
    std::optional<int> key = view_->update(frame.image, people, markers);
    last_pass_ = monotonic_seconds();
    std::vector<int> keys;
    // A key that the tracker's own wait took counts as pressed in the view.
    if (object_tracker_) {
      if (int early = object_tracker_->take_key(); early != -1) keys.push_back(early);
    }
    if (key) add_polled_keys(*key, keys);
    if (!keys.empty()) handle_keys(keys);
  }
}

void Corvane::idle_pass() {
  last_pass_ = monotonic_seconds();
  processor_->tick_without_frame(view_.get());
  handle_flags();
  std::optional<int> key = view_->poll_key();
  if (!key) return;
  std::vector<int> keys;
  add_polled_keys(*key, keys);
  handle_keys(keys);
}

void Corvane::add_polled_keys(int polled, std::vector<int>& keys) {
  keys.push_back(polled);
  for (int more : view_->pending_keys()) keys.push_back(more);
}

void Corvane::end_capture(CaptureThread& capture) {
  request_close();
  if (!capture.stop()) {
    print_line("The camera did not answer within " +
               std::to_string(CaptureThread::STOP_LIMIT.count()) + " ms; the engine ends without waiting for it");
  }
  dropped_frames_ = capture.dropped();
}

void Corvane::handle_flags() {
  if (system_driver().exit_flag.load()) request_close();
}

void Corvane::handle_keys(const std::vector<int>& keys) {
  // The way out never waits behind other keys of the same poll.
  for (int key : keys) {
    if (way_out(key)) {
      request_close();
      return;
    }
  }
  for (int key : keys) {
    handle_key(key);
    if (close_event_.load()) return;
  }
}

void Corvane::handle_key(int key) {
  if (way_out(key) || view_->closed()) {
    request_close();
  } else if (key >= 48 && key <= 57) {
    const int index = key - 48;
    // The switch holds the loop for as long as the devices take (a second or
    // two), and no tick can let go of what the mode holds meanwhile.
    if (camera_->would_switch_to(index)) processor_->release_all_held("before a camera switch");
    camera_->change_camera(index);
  } else if (key == 82) {
    // A second R while a reload waits for the lock changes nothing.
    if (!reload_) {
      reload_ = PendingReload{clock_()};
      continue_reload();
    }
  } else if (key == 99) {
    system_driver().open_path(config().path());
  } else if (key == 105) {
    system_driver().open_path("data/assets/icons");
  } else if (key == 109) {
    system_driver().open_path(mode_controller().mode_path());
  }
}

void Corvane::continue_reload() {
  Config& store = config();
  const std::string stays = "; the running configuration and mode stay";
  Config::State before = store.state();
  try {
    if (!store.try_load()) {
      const double waited = clock_() - reload_->asked;
      if (waited >= RELOAD_GIVE_UP) {
        print_line("The reload is given up: another program still holds the lock of the configuration file '" +
                   store.path() + "'" + stays);
        reload_.reset();
      } else if (waited >= RELOAD_WAIT_MESSAGE && !reload_->said_waiting) {
        print_line("Another program holds the lock of the configuration file '" + store.path() +
                   "'; the reload waits for it");
        reload_->said_waiting = true;
      }
      return;
    }
  } catch (const std::exception& e) {
    reload_.reset();
    print_line(std::string("Could not reload the configuration: ") + e.what() + stays);
    return;
  }
  reload_.reset();
  Json mode = store.get("mode");
  if (!mode.is_string() || mode.get_ref<const std::string&>().empty()) {
    store.restore(std::move(before));
    print_line("Could not reload the configuration: the setting \"mode\" in '" + store.path() +
               "' must name a mode, not " + repr_text(mode) + stays);
    return;
  }
  std::optional<std::string> missing;
  try {
    missing = ModeController::missing_mode(mode_controller().data_dir(), mode.get<std::string>());
  } catch (const ValueError&) {
    // Not a bare name: the swap below says so.
  }
  if (missing) {
    store.restore(std::move(before));
    print_line("Could not reload the configuration: the setting \"mode\" in '" + store.path() + "' names the mode " +
               repr_text(mode) + ", which does not exist: " + *missing + stays);
    return;
  }
  // The swap reports its own failure and keeps the running mode.
  if (!mode_controller().swap_mode(mode.get<std::string>(), false)) {
    store.restore(std::move(before));
    print_line("The reload was undone" + stays);
  }
}

void Corvane::close() {
  std::exception_ptr first;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  // Nothing stays held while the parts close, however long one takes.
  attempt([&] { release_held_input(); });
  attempt([&] { camera_->close(); });
  attempt([&] { view_->close(); });
  attempt([&] { processor_->close(); });
  // Again after the action pool has ended: an action still running may have pressed something.
  attempt([&] { release_held_input(); });
  // Its thread would otherwise keep serving clients after the engine's end.
  attempt([&] { plugins::kiosk::stop_process_feed(); });
  request_close();
  if (first) std::rethrow_exception(first);
}

// ---------------------------------------------------------------- main routine

void engine_main() {
  Logger& logger = logger_config(log_file_name(config().path()));
  std::exception_ptr error;
  try {
    Corvane cx;
    cx.setup();
    try {
      logger.info("[CX Started]");
      print_line("[CX Started]");
      if (!interrupted()) cx.run();
    } catch (...) {
      try {
        cx.close();
      } catch (...) {
        // The error that ended the loop is the one reported.
      }
      throw;
    }
    cx.close();
  } catch (...) {
    error = std::current_exception();
  }
  if (interrupted()) print_line("Interrupt detected. Stopping...");
  logger.info("[CX Stopped]");
  print_line("[CX Stopped]");
  logger_stop();
  print_line("[Logger Stopped]");
  if (error) std::rethrow_exception(error);
}

namespace {

const char* const USAGE = "usage: corvane [-h] [--config CONFIG]";

int usage_error(const std::string& message) {
  std::cerr << USAGE << "\ncorvane: error: " << message << std::endl;
  return 2;
}

// nullopt: go on; a number: end with that status.
std::optional<int> parse_arguments(int argc, char** argv, std::string& config_path) {
  std::vector<std::string> unknown;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << USAGE << "\n\nCorvane Application\n\noptions:\n"
                << "  -h, --help       show this help message and exit\n"
                << "  --config CONFIG  Path to the configuration file\n"
                << "                   (default data/config.json; a relative path is taken from the\n"
                << "                   engine's own folder, not from the current folder)\n"
                << "\nkeys in the view window:\n"
                << "  Esc, Ctrl+Q, Ctrl+C  quit (Ctrl+C in the terminal too)\n"
                << "  0 to 9               switch to that camera\n"
                << "  Shift+R              reload the configuration and the mode\n"
                << "  c                    open the configuration file\n"
                << "  i                    open the icons folder, data/assets/icons\n"
                << "  m                    open the current mode's file\n"
                << "\nenvironment:\n"
                << "  " << CAMERA_SOURCE_VARIABLE << "=PATH\n"
                << "      replay a video file or a folder of pictures instead of the camera\n"
                << "      (a relative path is taken from the current folder)\n"
                << "  " << REPLAY_PACE_VARIABLE << "=camera|frames\n"
                << "      camera (the default): the replay runs on like a camera and a slow engine\n"
                << "      misses frames; frames: every frame in turn, at most at the replay's rate\n"
                << "  CORVANE_INPUT_BACKEND=x11|uinput\n"
                << "      send the mouse and keyboard through X11 or through virtual devices\n"
                << "      (default: virtual devices on Wayland when /dev/uinput is writable, else X11)\n"
                << "  CORVANE_PAD_BUS=none            no virtual game controllers\n"
                << "  CORVANE_POINTER_INJECTION=none  no virtual touch screen and pen\n"
                << "  CORVANE_MODEL_DIR=PATH          another folder of the landmark models\n"
                << "\nThe settings are described in docs/settings.md of the source folder, "
                << CORVANE_SOURCE_DIR << ".\n";
      std::cout.flush();
      return 0;
    }
    if (arg == "--config") {
      if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0')) {
        return usage_error("argument --config: expected one argument");
      }
      config_path = argv[++i];
    } else if (arg.rfind("--config=", 0) == 0) {
      config_path = arg.substr(9);
    } else {
      unknown.push_back(arg);
    }
  }
  if (!unknown.empty()) {
    std::string list;
    for (const auto& u : unknown) list += (list.empty() ? "" : " ") + u;
    return usage_error("unrecognized arguments: " + list);
  }
  return std::nullopt;
}

}  // namespace

int run_engine(int argc, char** argv) {
  handle_stop_signals(on_interrupt_while_starting);
  // A message written to a standard error whose reader has gone (the settings
  // launcher that started the engine was ended) fails instead of ending the
  // engine with the user's input held.
  std::signal(SIGPIPE, SIG_IGN);
  // OpenCV's workers (one per core) spin for a while after every parallel
  // call, and the engine makes several a frame: they burned more CPU than the
  // frames' work. Its images are small and the landmark models have a pool of
  // their own, so OpenCV computes on each calling thread (the object tracker's
  // network takes the workers back for itself).
  cv::setNumThreads(1);
  setenv("OPENCV_VIDEOIO_MSMF_ENABLE_HW_TRANSFORMS", "0", 1);
  std::string config_arg = "data/config.json";
  if (auto status = parse_arguments(argc, argv, config_arg)) return *status;

  namespace fs = std::filesystem;
  // A relative replay source is named from the folder the engine was started in.
  const std::optional<fs::path> replay = camera_replay_path();
  try {
    fs::current_path(program_dir());
    if (!config_arg.empty()) config().set_path(fs::absolute(config_arg).lexically_normal().string());
    config().load();
  } catch (const std::exception& e) {
    std::cerr << "Error: cannot load the configuration file '" << config().path() << "': " << e.what() << std::endl;
    return 1;
  }

  try {
    check_required_settings(config());
    if (replay) install_camera_replay(*replay, camera_replay_pace());
    // A missing or damaged landmark model stops the start with its name and
    // the set-up command, before any window opens.
    vision::check_model_files(vision::default_model_dir());
    // The units that read settings once, in start-up order: camera (its
    // logger), driver hub (drivers and the configured mode), logging.
    (void)get_logger("lib.camera");
    // The person model reads its thresholds and its classifier once, before
    // the driver hub loads the first mode (whose "config" must not reach them).
    prepare_person_model(config());
    setup_drivers();
    // Virtual devices leave with the engine, on every way out.
    struct CloseDrivers {
      ~CloseDrivers() { close_drivers(); }
    } close_drivers_at_end;
    install_interrupt_handler();
    engine_main();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace corvane
