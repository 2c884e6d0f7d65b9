/*
 * Turns images into actions for the current mode. load() fills the event lists, makes new
 * detectors and works out which landmark modules those events need. process() runs the modules on
 * one pool, merges their findings into people, tries every mode event on each person and queues
 * the resulting actions on a second pool, then ticks the events and runs the GUI controls. An
 * action may switch the mode and replace the lists in the middle of a pass, so passes iterate over
 * copies and afterwards release the events that were left behind.
 */
#include "lib/processor.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/logger.h"
#include "lib/modules/body/body_module.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/modules/head/head_module.h"
#include "lib/modules/speech/speech_module.h"

namespace corvane {

// load_modules starts from this list, so its order is the order of the loaded modules, and a
// needed name outside it is an error.
const std::vector<std::string>& Processor::MODULE_NAMES() {
  static const std::vector<std::string> names = {"hands", "body", "speech", "head"};
  return names;
}

ModulePtr Processor::default_module_factory(const std::string& name) {
  if (name == "hands") return std::make_shared<HandsModule>();
  // The background setting is read when the body module is made; load_modules keeps an existing
  // module without coming here again.
  if (name == "body") return std::make_shared<BodyModule>(truthy(config().get("view/remove_background", false)));
  if (name == "speech") return std::make_shared<SpeechModule>();
  if (name == "head") return std::make_shared<HeadModule>();
  throw KeyError(name);
}

Processor::Processor(ModuleFactory factory, Clock clock)
    : factory_(std::move(factory)), clock_(std::move(clock)) {
  // The pools first: the detectors queue their actions on the action pool.
  module_executor_ = std::make_unique<ThreadPool>(2, "modules");
  gesture_executor_ = std::make_unique<ThreadPool>(5, "actions");
  load();
}

Processor::~Processor() {
  try {
    close();
  } catch (...) {
  }
}

// An empty cached list counts as not cached and is read from the controller. load_modules runs
// near the end because it inspects the new lists and detectors, and the speech submodes come after
// it because it decides speech_module_enabled.
void Processor::load(const ModeContent& cached) {
  ModeController& controller = mode_controller();
  speech_module_enabled = false;
  speech_commands = !cached.speech_commands.empty() ? cached.speech_commands : controller.load_speech_commands();
  poses = !cached.poses.empty() ? cached.poses : controller.load_plugin_poses();
  gestures = !cached.gestures.empty() ? cached.gestures : controller.load_plugin_gestures();
  gui_elements = !cached.gui_elements.empty() ? cached.gui_elements : controller.load_gui_elements();
  // The recordings are read again on every load: what the old objects hold
  // goes with them, also when a failed swap comes back to the same mode.
  release_recorded_poses();
  release_recorded_gestures("when the mode loads");
  GraceSetting grace = read_release_after_lost(config().get(RELEASE_AFTER_LOST_KEY));
  // Logged only when the text differs from the last load's, so repeated mode switches do not
  // repeat it. A load without a warning clears the memory, and the same warning would then be
  // logged again.
  if (grace.warning && grace.warning != grace_warning_) get_logger("lib.processor").warning(*grace.warning);
  grace_warning_ = grace.warning;
  release_after_lost_ = grace.seconds;
  gesture_detector = std::make_shared<GestureDetector>(gesture_executor_.get());
  pose_detector = std::make_shared<PoseDetector>(gesture_executor_.get());
  modules = load_modules();
  if (speech_module_enabled) controller.load_speech_submodes();
}

// Returns a copy, which stays valid when a mode switch replaces the lists. The GUI elements are
// not part of it; run_controls handles them.
std::vector<EventPtr> Processor::mode_events() const {
  std::vector<EventPtr> out;
  for (const auto* list : {&poses, &gestures, &speech_commands}) out.insert(out.end(), list->begin(), list->end());
  return out;
}

std::vector<EventPtr> Processor::events() const {
  std::vector<EventPtr> out = mode_events();
  if (gesture_detector) out.insert(out.end(), gesture_detector->gestures.begin(), gesture_detector->gestures.end());
  if (pose_detector) out.insert(out.end(), pose_detector->poses.begin(), pose_detector->poses.end());
  return out;
}

// Decides which modules the loaded events need, reuses those already running, starts the others
// and closes what is no longer needed. The member `modules` still holds the previous set
// throughout; load() assigns the result afterwards.
ModuleMap Processor::load_modules() {
  std::vector<std::pair<std::string, bool>> use;
  for (const auto& name : MODULE_NAMES()) use.emplace_back(name, false);
  // Appends a name it does not know instead of ignoring it, so that a misspelt forced module
  // reaches the KeyError below.
  auto mark = [&](const std::string& name) {
    for (auto& entry : use) {
      if (entry.first == name) {
        entry.second = true;
        return;
      }
    }
    use.emplace_back(name, true);
  };

  // Recorded gestures need the body module and recorded poses the hands module, whatever the
  // mode's own events ask for.
  if (gesture_detector && !gesture_detector->gestures.empty()) mark("body");
  if (pose_detector && !pose_detector->poses.empty()) mark("hands");

  for (const auto& event : mode_events()) {
    for (const auto& name : event->force_load_modules()) mark(name);
    for (auto& [name, needed] : use) {
      if (needed) continue;
      // Finds out what an event reads by checking it against a person that lacks one member. For
      // an event that reads only the hands, the probe without "body" passes, while the one without
      // "hands" throws MissingMemberError and marks "hands" as needed. Names already marked are
      // not probed again, and other exceptions leave the function.
      auto probe = std::make_shared<Person>();
      probe->remove(name);
      try {
        event->check(probe);
      } catch (const MissingMemberError&) {
        needed = true;
        if (name == "speech") speech_module_enabled = true;
      }
    }
  }

  auto is_needed = [&](const std::string& name) {
    for (const auto& entry : use)
      if (entry.first == name) return entry.second;
    return false;
  };
  bool speech_on = truthy(config().get("speech/enabled", true));
  // An event can need speech without reading it in its check, when its operation belongs to a
  // driver with the speech controller role. The recorded events count here too.
  if (!is_needed("speech") && speech_on) {
    for (const auto& event : events()) {
      BoundOperation method = event->method();
      if (method && method.driver->role() == DriverRole::SpeechController) {
        mark("speech");
        speech_module_enabled = true;
        break;
      }
    }
  }
  // The setting has the last word: it cancels speech even where a probe or a forced name asked for
  // it.
  if (!speech_on) {
    for (auto& entry : use)
      if (entry.first == "speech") entry.second = false;
    speech_module_enabled = false;
  }

  ModuleMap result;
  for (const auto& [name, needed] : use) {
    if (!needed) continue;
    if (std::find(MODULE_NAMES().begin(), MODULE_NAMES().end(), name) == MODULE_NAMES().end()) {
      throw KeyError(name, "unknown landmark module '" + name + "'");
    }
    // A module already loaded under this name is carried over as the same object, so a mode switch
    // does not restart it.
    ModulePtr module;
    for (const auto& [old_name, old_module] : modules)
      if (old_name == name) module = old_module;
    if (!module) module = name == "speech" ? start_speech() : factory_(name);
    if (!module) {
      speech_module_enabled = false;  // an optional speech that cannot start
      continue;
    }
    result.emplace_back(name, std::move(module));
  }
  // Runs after the new modules have started, so a start that throws leaves the old ones open. The
  // comparison is by object: going from hands and body to body and speech closes hands and keeps
  // body.
  for (const auto& [old_name, old_module] : modules) {
    bool kept = std::any_of(result.begin(), result.end(), [&, &old_module = old_module](const auto& e) { return e.second == old_module; });
    if (!kept) old_module->close();
  }

  Json loaded = Json::array();
  for (const auto& [name, module] : result) loaded.push_back(name);
  print_line("Loaded modules: " + repr_text(loaded));

  // Only a real SpeechModule on its own does without the camera. A speech module of another class
  // from a custom factory still asks for it, and so does an empty result.
  bool only_speech = result.size() == 1 && result[0].first == "speech" &&
                     dynamic_cast<SpeechModule*>(result[0].second.get()) != nullptr;
  requires_camera_.store(!only_speech);
  return result;
}

// Returns null only when the mode declares speech optional; load_modules then goes on without it.
// Otherwise the failure is passed on with the mode's name and the ways to turn speech off.
ModulePtr Processor::start_speech() {
  const ModeController& controller = mode_controller();
  try {
    return factory_("speech");
  } catch (const std::exception& e) {
    if (truthy(controller.get(SPEECH_OPTIONAL_KEY, false))) {
      // The mode works without its voice phrases: one note, and on without them.
      print_line("The mode " + repr_text(Json(controller.mode())) + " starts without its voice phrases: " + e.what());
      return nullptr;
    }
    // Which mode asked for speech, and how to start it without: the cause
    // alone (no microphone, no model) leaves a user of the default mode lost.
    rethrow_with_context("The mode " + repr_text(Json(controller.mode())) +
                         " needs speech (to start it without speech, add \"speech\": {\"enabled\": false} to the "
                         "\"config\" of " + controller.mode_path() +
                         ", or set \"speech/enabled\" to false in the configuration file)");
  }
}

// Returns after every submitted module has delivered. Without a picture only the speech module is
// run.
People Processor::process_modules(const cv::Mat& image, bool picture) {
  People people;
  if (modules.empty()) return people;
  CompletionQueue<std::vector<PersonPtr>> results(*module_executor_);
  for (const auto& [name, module] : modules) {
    if (!picture && name != "speech") continue;  // the speech module listens; the others look
    // The task owns a reference to the module, and its copy of `image` shares the pixels instead
    // of duplicating them.
    ModulePtr m = module;
    results.submit([m, image] { return m->process(image); });
  }
  while (results.pending() > 0) {
    std::vector<PersonPtr> found = results.next();
    for (size_t i = 0; i < found.size(); ++i) {
      const PersonPtr& person = found[i];
      const auto& id = person->id();
      // A person without an id, or with id 0, is keyed by its place in its module's list. If hands
      // and body each return one such person, both get key 0 and become one; a second one in
      // either list gets key 1.
      long long key = (id && *id != 0) ? *id : static_cast<long long>(i);
      auto it = std::find_if(people.begin(), people.end(), [&](const auto& e) { return e.first == key; });
      if (it != people.end()) {
        it->second->merge(*person);
      } else {
        people.emplace_back(key, person);
      }
    }
  }
  return people;
}

People Processor::process(const cv::Mat& image, View* view, bool picture, std::optional<double> captured) {
  People people = process_modules(image, picture);
  // The capture time is preferred, so delays in processing do not stretch the times the events
  // measure.
  const double now = captured ? *captured : clock_();
  // Poses that time what they see (a gesture's settling, a body's grace) count on the frame's own time.
  for (const auto& [key, person] : people) person->set_frame_time(now);
  for (const auto& [key, person] : people) {
    // The lists of this pass: a mode switch during it does not cut it short.
    const std::vector<EventPtr> pass = mode_events();
    // The copy is made per person, so after a switch during the first person's pass the second one
    // is tried against the new mode's events.
    for (const auto& event : pass) execute_event(event, person, view);
    release_left_behind(pass, mode_events());
    if (gesture_detector && !gesture_detector->gestures.empty()) {
      // The task holds the detector itself, since a later load() may replace the member before the
      // task runs.
      auto detector = gesture_detector;
      gesture_executor_->post([detector, person = person] { detector->process(person); });
    }
    if (pose_detector && !pose_detector->poses.empty()) {
      auto detector = pose_detector;
      gesture_executor_->post([detector, person = person] { detector->process(person); });
    }
  }
  // Waits until all people have been handled, so each event is ticked once per frame with
  // everybody in view.
  tick_events(people, now);
  run_controls(view);
  return people;
}

// Ticks with nobody in view and the processor's own clock, so that the time allowed after lost
// tracking can run out even when frames stop coming.
void Processor::tick_without_frame(View* view) {
  tick_events({}, clock_());
  // A button let go of with the mouse lets go of what it holds, frames or not.
  run_controls(view);
}

void Processor::run_controls(View* view) {
  // Controls are executed without a person. The copy is needed because a button may switch the
  // mode and replace gui_elements.
  std::vector<EventPtr> controls = gui_elements;
  for (const auto& control : controls) execute_event(control, nullptr, view);
  release_left_behind(controls, gui_elements);
}

void Processor::tick_events(const People& people, double now) {
  for (const EventPtr& event : events()) {
    // Caught per event, so one failing release does not keep the others from their tick.
    try {
      event->tick(people, now, release_after_lost_);
    } catch (const std::exception& e) {
      get_logger("lib.processor").warning("Could not release what " + repr_text(Json(event->event_name())) +
                                      " holds after its tracking was lost: " + e.what());
    }
  }
}

// `when` is a phrase that completes the log message, such as "at shutdown". A failure is logged
// and not passed on, so callers can go through a whole list.
void Processor::release_event(const EventPtr& event, const char* when) {
  try {
    event->release_held();
  } catch (const std::exception& e) {
    get_logger("lib.processor").warning("Could not release what " + repr_text(Json(event->event_name())) +
                                    " holds " + when + ": " + e.what());
  }
}

void Processor::release_left_behind(const std::vector<EventPtr>& pass, const std::vector<EventPtr>& current) {
  // The lists compare by object, so equal lists mean no event was replaced. If the pass held A and
  // B and the current list holds B and C, only A is released.
  if (pass == current) return;
  // The switch has already let go of what the outgoing events held, but the
  // rest of the pass still gave them their turn: whatever they took then would
  // stay held, since they are not looked at again. The release is queued
  // behind their own actions.
  for (const EventPtr& event : pass) {
    if (std::find(current.begin(), current.end(), event) == current.end()) {
      release_event(event, "after a mode switch");
    }
  }
}

void Processor::execute_event(const EventPtr& event, const PersonPtr& person, View* view) {
  if (!event->activate(person)) return;
  BoundOperation method = event->method();
  // Mode actions run on the calling thread, so that the event lists they may replace do not change
  // under a pass that is reading them.
  if (method && method.driver->role() == DriverRole::ModeController) {
    event->action(person, view);
    return;
  }
  // On the event's own strand, so that its falling edge's release waits behind it.
  event->submit_action(*gesture_executor_, person, view);
}

void Processor::release_recorded_poses() {
  // On the first load no detector exists yet.
  if (!pose_detector) return;
  try {
    pose_detector->release_held();
  } catch (const std::exception& e) {
    get_logger("lib.processor").warning(std::string("releasing the recorded poses failed: ") + e.what());
  }
}

// Releases gesture by gesture, so a failing one does not hold back the rest. The poses are
// released by their detector in a single call.
void Processor::release_recorded_gestures(const char* when) {
  if (!gesture_detector) return;
  for (const auto& gesture : gesture_detector->gestures) release_event(gesture, when);
}

// Lets go of everything while the processor stays usable: no pool is stopped and no module closed.
// The general input release comes last, after the events have released what they hold themselves.
void Processor::release_all_held(const char* when) {
  std::vector<EventPtr> holders = mode_events();
  holders.insert(holders.end(), gui_elements.begin(), gui_elements.end());
  for (const EventPtr& event : holders) release_event(event, when);
  release_recorded_gestures(when);
  release_recorded_poses();
  release_held_input();
}

void Processor::close() {
  if (closed_) return;
  // Set before the work, so the destructor does not repeat a close that was already made or that
  // threw halfway.
  closed_ = true;
  for (const EventPtr& event : mode_events()) release_event(event, "at shutdown");
  release_recorded_poses();
  release_recorded_gestures("at shutdown");
  // The releases above come first because they may queue work behind the events' own actions,
  // which needs a running pool. The modules are closed last, since tasks on the module pool call
  // into them.
  if (module_executor_) module_executor_->shutdown();
  if (gesture_executor_) gesture_executor_->shutdown();
  for (const auto& [name, module] : modules) module->close();
}

}  // namespace corvane
