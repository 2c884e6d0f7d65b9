/*
 * Tests how a ModeController moves a live Processor and View from one mode to another. Swaps
 * writes the mode files and wires controller, processor and view together, and each test then asks
 * for swaps and compares poses, gestures, speech commands, configuration and held keys before and
 * after. Three promises run through the tests: a cached swap brings the same pose objects back, a
 * failed swap leaves the old mode working, and no swap leaves a key or button held. Requests from
 * a worker thread wait until run_queued_swaps, while requests made during a swap are dropped.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/config.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/mode_test_support.h"
#include "lib/platform/fake_window.h"
#include "lib/processor.h"
#include "lib/view/view.h"
#include "support/speech.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Stands in for the modules the processor asks its factory for. It finds no persons, so poses and
// gestures fire only where a test calls them directly.
class NoModule : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat&) override { return {}; }
  void close() override {}
};

class CountingView : public View {
 public:
  CountingView() : View(true, std::make_shared<platform::FakeWindowBackend>()) {}
  // The count goes up before the real load, so a load that throws is counted as well.
  void load_elements(Processor& processor) override {
    ++loads;
    View::load_elements(processor);
  }
  int loads = 0;
};

// A mode "a" with a pose that holds shift and a recorded pose; a mode "b"
// with a pose that holds the left button; "broken" names an unknown plug-in;
// every mode file sets its own mark in the configuration.
struct Swaps : ::testing::Test, ModeWorld {
  // The controller keeps plain pointers to the processor and the view. A test that replaces the
  // controller or the processor must set these pointers again, as two tests below do. Members are
  // destroyed in reverse order, so the controller is still there while the view and the processor
  // go.
  std::shared_ptr<ModeController> controller;
  std::unique_ptr<Processor> processor;
  CountingView view;

  Swaps() {
    write_file(data / "poses" / "json" / "wave.json", HAND_RECORDING);
    write_mode("a", R"({"config": {"mark": "a", "hand": "left"},
      "poses": [{"file": "held_key.py", "action": {"class": "keyboard", "method": "hold", "args": ["shift"]}},
                {"file": "wave.json"}],
      "gui": [{"file": "button.py"}]})");
    write_mode("b", R"({"config": {"mark": "b"},
      "poses": [{"file": "held_key.py", "action": {"class": "mouse", "method": "hold", "args": ["left"]}}],
      "speech": {"who": {"action": {"class": "palu_controller", "method": "start_speaker_identification"}}}})");
    // The first pose can be found and the second cannot, and the file also brings configuration
    // and a speech command of its own. A failed swap to it therefore shows whether any of these
    // leak into the old mode.
    write_mode("broken", R"({"config": {"mark": "broken", "view": {"show_fps": true}},
      "speech": {"who else": {"action": {"class": "palu_controller", "method": "enable_speaker_id"}}},
      "poses": [{"file": "held_key.py"}, {"file": "nowhere.py"}]})");
    // The plug-in itself exists here; what fails is an argument of its view element, the radius of
    // 50000.
    write_mode("huge_light", R"({"config": {"mark": "huge_light"}, "poses": [{"file": "held_key.py"},
      {"file": "held_key.py", "view_element": {"file": "traffic_light.py", "class": "TrafficLightElement",
                                               "args": [[10, 10], null, 50000, "ui/light.png"]}}]})");
    controller = ModeWorld::controller();
    processor = std::make_unique<Processor>([](const std::string&) -> ModulePtr { return std::make_shared<NoModule>(); });
    controller->processor = processor.get();
    controller->view = &view;
  }
  ~Swaps() override {
    processor->close();
    install_mode_controller(nullptr);
  }

  // Swaps with the console lines of the swap (and the processor) captured.
  std::string swap(const std::string& mode, bool cache = true) {
    ::testing::internal::CaptureStdout();
    controller->swap_mode(mode, cache);
    return ::testing::internal::GetCapturedStdout();
  }

  // The first pose in the processor's list, which is the held_key one in the modes a and b.
  // Recorded poses such as wave.json are reached through pose_detector instead. The result is null
  // if the entry is no UnitPose, and at() throws if the mode has no such pose.
  std::shared_ptr<UnitPose> pose() const { return std::dynamic_pointer_cast<UnitPose>(processor->poses.at(0)); }

  // The current mode's pose becomes active and runs its hold.
  void press() {
    // The pose has to be activated before its action runs. A failed ASSERT here leaves only
    // press(), not the test that called it.
    auto p = pose();
    auto person = std::make_shared<Person>();
    ASSERT_TRUE(p->activate(person));
    p->action(person, nullptr);
  }
};

TEST_F(Swaps, CachedSwapsKeepTheObjectsOfEachMode) {
  // Holding these pointers keeps the old objects alive, so a newly built pose cannot land on the
  // same address and pass for the old one.
  const auto a_pose = pose();
  const auto a_button = processor->gui_elements.at(0);
  const auto a_recorded = processor->pose_detector->poses.at(0);
  swap("b");
  EXPECT_EQ(controller->mode(), "b");
  EXPECT_EQ(config().get("mark"), "b");
  const auto b_pose = pose();
  swap("a");
  EXPECT_EQ(pose(), a_pose);
  EXPECT_EQ(processor->gui_elements.at(0), a_button);
  EXPECT_NE(processor->pose_detector->poses.at(0), a_recorded);  // recordings are read again
  EXPECT_EQ(controller->cached_modes(), (std::vector<std::string>{"a", "b"}));
  swap("b");
  EXPECT_EQ(pose(), b_pose);
  swap("b");  // to the current mode: the same objects, the file read again
  EXPECT_EQ(pose(), b_pose);
  // One load for each swap so far: b, a, b and b again. The swap to the current mode counts too.
  EXPECT_EQ(view.loads, 4);

  swap("a", false);  // uncached: everything built afresh, the cache emptied
  EXPECT_NE(pose(), a_pose);
  EXPECT_TRUE(controller->cached_modes().empty());
  EXPECT_EQ(config().get("mark"), "a");
}

TEST_F(Swaps, AFailedSwapPrintsWhyAndKeepsTheOldMode) {
  swap("b");
  const auto b_pose = pose();
  // Copies taken before the failures, so that whatever a failed swap changes shows up as a
  // difference.
  const Json settings = config().data();
  const auto cached = controller->cached_modes();
  const int view_loads = view.loads;
  struct Case {
    std::string mode;
    bool cache;
    const char* why;
  };
  // The two "missing" entries check the two halves of one message, and the pairs with and without
  // cache show that both ways fail alike. In the last message the entries of "poses" are counted
  // from 1: the bad one is the second in the file.
  const std::vector<Case> cases = {
      {"missing", true, "The mode 'missing' does not exist: there is no file '"},
      {"missing", false, "missing.json'; the modes are: a, b, broken, huge_light"},
      {"broken", true, "No module named 'data.poses.plugins.nowhere'"},
      {"broken", false, "No module named 'data.poses.plugins.nowhere'"},
      {"../b", true, "must be a bare file name"},
      {"huge_light", false,
       "huge_light.json: entry 2 of \"poses\" ('held_key.py'): TrafficLightElement() argument 'radius' must be from "
       "0 to 1024, not 50000"},
  };
  for (const auto& c : cases) {
    std::string printed = swap(c.mode, c.cache);
    EXPECT_NE(printed.find("Could not switch to the mode '" + c.mode + "': "), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.why), std::string::npos) << printed;
    EXPECT_NE(printed.find("(the mode 'b' stays active)"), std::string::npos) << printed;
    EXPECT_EQ(controller->mode(), "b");
    EXPECT_EQ(controller->get("poses").at(0)["action"]["class"], "mouse");
    EXPECT_EQ(pose(), b_pose) << c.mode;
    EXPECT_EQ(config().data(), settings) << c.mode;  // "mark" and "view/show_fps" not merged
    // This matters most for the uncached cases: an uncached swap that succeeds empties the cache,
    // but one that fails must leave it as it was.
    EXPECT_EQ(controller->cached_modes(), cached) << c.mode;
    // "who" comes from mode b. The "who else" of the broken mode must not replace it or join it.
    EXPECT_EQ(palu->spkid_always_allowed_commands.snapshot(), std::set<std::string>{"who"}) << c.mode;
  }
  EXPECT_GT(view.loads, view_loads);  // rebuilt over the restored content
  swap("a");  // the swap lock is free again
  EXPECT_EQ(controller->mode(), "a");
}

TEST_F(Swaps, WhatARecordedGestureHoldsGoesWithTheSwapAlsoWhenTheSwapFails) {
  write_file(data / "gestures" / "json" / "arms.json", R"({"16": [[0.5, 0.6]]})");
  write_mode("arms", R"({"gestures": [{"file": "arms.json",
                                       "action": {"class": "keyboard", "method": "hold", "args": ["w"]}}]})");
  // With "b" the gesture goes because its mode goes. With "broken" the mode "arms" stays, but its
  // gesture objects are replaced, and the key held by the old one must still come up.
  for (const char* next : {"b", "broken"}) {
    SCOPED_TRACE(next);
    swap("arms");
    ASSERT_EQ(processor->gesture_detector->gestures.size(), 1u);
    processor->gesture_detector->gestures.at(0)->fire(std::make_shared<Person>());  // the arms moved as recorded
    ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("w")});
    swap(next);  // "broken" fails, and the recordings of "arms" are read again
    EXPECT_EQ(keyboard->held(), std::set<Key>{});
  }
  // A detection pass that was still running at the swap matches late, on the
  // detector it holds: the gesture is no longer the mode's.
  swap("arms");
  // This copy of the shared pointer keeps the old detector and its gestures alive past the swap.
  // The key pressed by the late match is let go only when the last owner drops them.
  auto detector = processor->gesture_detector;
  swap("b");
  detector->gestures.at(0)->fire(std::make_shared<Person>());
  ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("w")});
  detector.reset();  // the pass ends
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
}

TEST_F(Swaps, AModeWhoseSpeechCannotStartFailsTheSwapAndTheOldModeStays) {
  // The real speech library on a model folder that holds no model.
  SpeechFolders folders;
  config().set("speech/backend", "vosk");
  config().set("speech/language", "english");
  config().set("speech/speaker/model", "spk");
  PaluController speech;
  // The fixture's processor is closed before another takes its place. The new one gets a factory
  // that builds a real SpeechModule for "speech" and the idle module for every other name.
  processor->close();
  processor = std::make_unique<Processor>([&](const std::string& name) -> ModulePtr {
    if (name != "speech") return std::make_shared<NoModule>();
    return std::make_shared<SpeechModule>([&] {
      PALU::Parts parts = scripted_parts(folders, speech, std::make_shared<AudioLog>(),
                                         std::make_shared<platform::ScriptedRecogniser>());
      parts.recogniser = [](const std::filesystem::path& model, int samplerate) {
        return platform::open_vosk_recogniser(CORVANE_SOURCE_DIR "/third_party/vosk/libvosk.so", model, samplerate);
      };
      return std::make_unique<PALU>(parts);
    });
  });
  controller->processor = processor.get();
  // Mode a has no speech section, so this swap works without a recogniser. Mode b has one, so the
  // speech module must start there, and it fails on the folder without a model.
  swap("a");
  const std::string printed = swap("b");
  EXPECT_NE(printed.find("Could not switch to the mode 'b': "), std::string::npos) << printed;
  EXPECT_NE(printed.find("ml_models/speech/english' is not a speech model"), std::string::npos) << printed;
  EXPECT_NE(printed.find("(the mode 'a' stays active)"), std::string::npos) << printed;
  EXPECT_EQ(controller->mode(), "a");
  EXPECT_FALSE(processor->speech_module_enabled);
  EXPECT_EQ(speech.palu_instance(), nullptr) << "no recogniser was handed out";
}

TEST_F(Swaps, ABrokenSubmodeFileFailsTheSwapAndTheOldModeKeepsItsSpeech) {
  // Mode c enables only "letters", yet a bad broken.json beside it is enough to fail the swap. The
  // first content is no object at all; the second is an object whose replacement text is the
  // number 1.
  const auto folder = data / "speech_submodes" / "json";
  write_file(folder / "letters.json", R"({"single_words": {"bee": "b"}})");
  write_mode("c", R"({"speech": {"who now": {"action": {"class": "palu_controller",
      "method": "start_speaker_identification"}}}, "enabled_submodes": ["letters"]})");
  swap("b");
  // The sub-mode is already known in mode b, which does not enable it. The pointer is kept to tell
  // the later rebuilt one from it.
  const JsonSubmodePtr letters = palu->json_submode("letters");
  ASSERT_NE(letters, nullptr);
  const auto tables = palu->tables();
  const std::string broken = (folder / "broken.json").string();
  const std::pair<const char*, std::string> files[] = {
      {"[1]", "The speech sub-mode file '" + broken + "' must hold a JSON object, not [1]"},
      {R"({"multiple_words": {"full stop": 1}})", "The speech sub-mode file '" + broken +
                                                      "': \"multiple_words\": the replacement of 'full stop' "
                                                      "must be a text, not 1"},
  };
  for (const auto& [content, why] : files) {
    write_file(folder / "broken.json", content);
    const std::string printed = swap("c");
    EXPECT_NE(printed.find("Could not switch to the mode 'c': " + why), std::string::npos) << printed;
    EXPECT_NE(printed.find("(the mode 'b' stays active)"), std::string::npos) << printed;
    EXPECT_EQ(controller->mode(), "b");
    EXPECT_EQ(palu->tables(), tables) << "the sub-modes stay as they were";
    EXPECT_EQ(palu->spkid_always_allowed_commands.snapshot(), std::set<std::string>{"who"});
  }
  // Speech goes on: the old mode's command still fires.
  auto person = std::make_shared<Person>();
  // Tables that compare equal do not prove that the command still works, so it is run from the
  // spoken word through to the request it leaves in palu.
  person->set_speech("who");
  const EventPtr who = processor->speech_commands.at(0);
  ASSERT_TRUE(who->activate(person));
  who->action(person, nullptr);
  EXPECT_TRUE(palu->take_speaker_id_start_request());

  std::filesystem::remove(folder / "broken.json");
  swap("c");
  EXPECT_EQ(controller->mode(), "c");
  EXPECT_NE(palu->json_submode("letters"), letters) << "built anew";
  EXPECT_TRUE(palu->json_submode("letters")->enabled);
}

TEST_F(Swaps, ASwapAskedForDuringASwapIsDropped) {
  // A plug-in whose creation asks for swaps: from this thread (within the
  // swap) and from a worker thread.
  auto o = options();
  auto asking = concrete("Asking", {"Pose"});
  std::string asked;
  // While "asked" is empty this builds a plain pose. Once it is set, creation asks for two swaps,
  // one on this thread and one on a worker. The join happens inside the running swap, so swap_mode
  // on the worker must return without waiting for that swap to end, or both threads would hang.
  asking.make = [&](const Json& kwargs) -> EventPtr {
    if (!asked.empty()) {
      controller->swap_mode(asked);
      std::thread worker([&] { controller->swap_mode(asked); });
      worker.join();
    }
    return unit_pose("Asking")(kwargs);
  };
  o.sources.pose_plugins = std::make_shared<EventUnitTable>(
      "data.poses.plugins", std::vector<Unit<EventPtr>>{{"held_key", {concrete("HeldKey", {"Pose"})}},
                                                       {"asking", {asking}}});
  controller = std::make_shared<ModeController>(o);
  install_mode_controller(controller);
  controller->processor = processor.get();
  controller->view = &view;
  write_mode("c", R"({"poses": [{"file": "asking.py"}]})");

  asked = "b";
  swap("c", false);
  EXPECT_EQ(controller->mode(), "c");
  // The requests were dropped, not queued: nothing is pending, and running the queue leaves the
  // mode at c.
  EXPECT_FALSE(controller->swap_pending());
  controller->run_queued_swaps();
  EXPECT_EQ(controller->mode(), "c");
}

TEST_F(Swaps, WorkerThreadSwapsRunOnTheMainThreadBeforeTheNextFrame) {
  std::thread worker([&] {
    controller->swap_mode("b", false);
    controller->swap_mode("a");  // one request waits already: dropped
  });
  worker.join();
  // The worker has finished, yet the mode is unchanged: off the main thread swap_mode only leaves
  // a request.
  EXPECT_EQ(controller->mode(), "a");
  EXPECT_TRUE(controller->swap_pending());
  ::testing::internal::CaptureStdout();
  controller->run_queued_swaps();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(controller->mode(), "b");
  EXPECT_FALSE(controller->swap_pending());
  EXPECT_TRUE(controller->cached_modes().empty());  // it was the uncached request
}

TEST_F(Swaps, SwapsReleaseWhatTheOutgoingModeHolds) {
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache);
    // An uncached swap gives each round a freshly built mode a, so the second round does not start
    // from objects cached by the first.
    swap("a", false);
    press();
    const auto a_pose = pose();
    mouse->toggle("right");                  // held by no pose: released by the driver itself
    x360_gamepad().left_joystick(0.5, 0.5);  // a pad with its controller plugged in
    ASSERT_FALSE(keyboard->held().empty());
    ASSERT_TRUE(mouse->toggle_state());
    // Cleared after the stick was moved, so a "reset" found below can only come from the swap.
    pad->log.clear();

    swap("b", cache);
    EXPECT_TRUE(keyboard->held().empty());
    EXPECT_FALSE(mouse->toggle_state());
    EXPECT_FALSE(a_pose->is_active());
    const auto pad_calls = pad->log.entries();
    EXPECT_NE(std::find(pad_calls.begin(), pad_calls.end(), "reset"), pad_calls.end());
    press();
    EXPECT_EQ(mouse->held(), std::set<MouseButton>{"left"});

    swap("a", cache);  // cached or not, the held button goes
    EXPECT_TRUE(mouse->held().empty());
    if (cache) {
      EXPECT_EQ(pose(), a_pose);
    }
    EXPECT_FALSE(pose()->is_active());
  }
}

TEST_F(Swaps, AThousandSwapsBackAndForthLeaveNothingHeldAndNoObjectsBehind) {
  // Only one stdout capture can be open at a time, so the loop calls swap_mode on the controller
  // and not the fixture's swap(), which would open a second.
  struct Quiet {  // the processor's line of every load, dropped also when an assertion ends the test
    Quiet() { ::testing::internal::CaptureStdout(); }
    ~Quiet() { ::testing::internal::GetCapturedStdout(); }
  };
  auto quiet = std::make_unique<Quiet>();
  int most_alive = 0;
  for (int i = 0; i < 1000; ++i) {
    // The pattern repeats every four rounds: b, a and b cached, then a uncached. The cache is thus
    // filled and emptied 250 times.
    const bool cache = i % 4 != 3;
    controller->swap_mode(i % 2 == 0 ? "b" : "a", cache);
    // Looks at what the previous round pressed: the button held by b in round 0 must be gone once
    // round 1 has swapped to a.
    ASSERT_TRUE(keyboard->held().empty()) << i;
    ASSERT_TRUE(mouse->held().empty()) << i;
    press();
    most_alive = std::max(most_alive, UnitPose::live.load());
  }
  controller->swap_mode("b");
  quiet.reset();
  EXPECT_TRUE(keyboard->held().empty());
  EXPECT_TRUE(mouse->held().empty());
  EXPECT_LE(controller->cached_modes().size(), 2u);
  // a's pose, button and recording, b's pose, and the cache's copies of them:
  // a bounded few, however many swaps ran.
  EXPECT_LE(most_alive, 8);
  // Measured while the cache may still hold poses. The two uncached swaps that follow end on mode
  // b again with an empty cache, so the count must not have grown.
  const int alive = UnitPose::live.load();
  controller->swap_mode("a", false);
  controller->swap_mode("b", false);
  EXPECT_LE(UnitPose::live.load(), alive);
}

}  // namespace
}  // namespace corvane
