#pragma once
// The mode controller: the current mode, its file, and the mode switch. For
// now its loaders return empty lists (the mode's entries are not built yet);
// the full controller builds poses, gestures, speech commands and on-screen
// controls from the mode file and caches them per mode.
//
// Mode switches run on the main thread: a switch asked for on another thread
// is queued and run by the frame loop before its next frame.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/drivers/base/driver.h"
#include "lib/gestures/base/event.h"
#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/base/recorded_pose.h"

namespace corvane {

class Processor;
class View;

// The four lists a mode makes active; empty lists mean "load from the mode".
struct ModeContent {
  std::vector<EventPtr> speech_commands;
  std::vector<EventPtr> poses;
  std::vector<EventPtr> gestures;
  std::vector<EventPtr> gui_elements;
};

class ModeController : public Driver {
 public:
  // Reads the setting "mode", loads that mode's file and merges its "config"
  // object into the configuration in memory.
  ModeController();
  // A controller for a mode given directly (no file is read).
  ModeController(std::string mode, Json mode_data);

  std::string class_name() const override { return "ModeController"; }
  DriverRole role() const override { return DriverRole::ModeController; }
  const OperationTable& operations() const override;

  std::string mode() const;
  // "data/modes/" + mode + ".json", relative to the working directory.
  std::string mode_path() const;
  Json mode_data() const;

  // Placeholders until the main object hands over its view and processor.
  View* view = nullptr;
  Processor* processor = nullptr;

  // Switches to `mode`: with `cache`, reuses the lists built for it before;
  // without, reloads the mode file. A switch asked for while another runs is
  // ignored. Called on another thread, the switch is queued to the main thread.
  void swap_mode(const std::string& mode, bool cache = true);
  // Runs the switches queued by other threads; the frame loop calls it.
  void run_queued_swaps();

  virtual std::vector<EventPtr> load_speech_commands() { return {}; }
  virtual std::vector<EventPtr> load_plugin_poses() { return {}; }
  virtual std::vector<EventPtr> load_plugin_gestures() { return {}; }
  virtual std::vector<EventPtr> load_gui_elements() { return {}; }
  virtual void load_speech_submodes() {}
  // The mode's recorded gestures and poses (entries whose "file" ends in
  // ".json"), read from data/gestures/json and data/poses/json on every call.
  // A bad recording file leaves that entry out with a message naming the file.
  virtual std::vector<RecordedGesturePtr> load_json_gestures();
  virtual std::vector<RecordedPosePtr> load_json_poses();

  // The mode's default hand: the "hand" of the mode file's "config" object
  // when that object is present and not empty, else the setting "hand"; null
  // when that source names none.
  Json hand() const;

  // The file of a mode name; ValueError unless the name is a bare file name.
  static std::string mode_file(const std::string& mode);

 private:
  void load_mode_file(const std::string& mode);
  void swap_now(const std::string& mode, bool cache);

  mutable std::mutex state_mu_;
  std::string mode_;
  Json mode_data_;
  std::mutex swap_mu_;
  std::map<std::string, ModeContent> cache_;
  std::thread::id main_thread_;
  std::mutex queue_mu_;
  std::deque<std::pair<std::string, bool>> queued_;
};

}  // namespace corvane
