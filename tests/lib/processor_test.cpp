/*
 * Runs the Processor against fake modules, events and a fake mode controller, and checks which
 * modules it picks, how it merges their persons, where actions run and what a close or a reload
 * lets go of. The fixture puts a mode controller in place before a test body starts. A test then
 * fills that controller's content and only afterwards builds the Processor, since construction is
 * what picks the modules. The factory keeps the fakes it hands over in `built`, so the test can
 * give them persons, hooks or failures before it sends frames through process or process_modules.
 */
#include "lib/processor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/logger.h"
#include "lib/modules/speech/speech_module.h"
#include "lib/drivers/base/recording_drivers.h"
#include "support/fake_events.h"
#include "support/scoped_config.h"
#include "support/speech.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// A module that returns the persons the test gives it and counts closes.
class FakeModule : public Module {
 public:
  explicit FakeModule(std::string name) : name(std::move(name)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override {
    // The hook comes before the failure check, so a module set to fail still runs it.
    if (during) during();
    if (fail) throw RuntimeError("module failed");
    std::vector<PersonPtr> out;
    // New Person objects for every call: what is done to a returned person does not change the
    // list the next frame starts from.
    for (const auto& p : persons) out.push_back(std::make_shared<Person>(p));
    return out;
  }
  void close() override { ++closes; }
  std::string name;
  std::vector<Person> persons;
  bool fail = false;
  int closes = 0;
  std::function<void()> during;  // runs in process(), on the module pool
};

// Counts the tasks that run at once and holds them until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0;
  bool open = false;
  void pass() {
    std::unique_lock<std::mutex> lock(mu);
    // The high-water mark, taken on the way in: with two tasks inside, a third makes `running` 3
    // and `most` 3, and `most` stays 3 after they leave.
    most = std::max(most, ++running);
    // Wakes a test blocked in wait_for(). Tasks waiting on the same condition wake too, find
    // `open` still false and go back to sleep.
    cv.notify_all();
    // Bounded, so that a test which never opens the gate ends instead of hanging. The result is
    // ignored: a task goes on after 30 seconds even with the gate closed.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    --running;
  }
  // Waits (bounded) until `n` tasks are in; false when they never came.
  bool wait_for(int n) {
    std::unique_lock<std::mutex> lock(mu);
    // At least `n`, not exactly: one task too many must end the wait as well, so that the check
    // after it can report the excess.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return running >= n; });
  }
  int in() {
    std::lock_guard<std::mutex> lock(mu);
    return running;
  }
  void release() {
    {
      // Set under the lock, or a task that has just seen `open` false but is not yet asleep would
      // miss the notification. Nothing closes the gate again, so tasks that arrive later pass
      // straight through.
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

struct ProcessorFixture : ::testing::Test {
  // Declared first, so the settings are in place before the other members are built and are taken
  // down after them.
  ScopedConfig settings{engine_settings()};
  std::shared_ptr<TestModeController> controller = std::make_shared<TestModeController>();
  std::vector<std::shared_ptr<FakeModule>> built;
  ModuleFactory factory = [this](const std::string& name) -> ModulePtr {
    // The speech module is not noted in `built`, so an index into that list counts the other
    // modules only.
    if (name == "speech") return quiet_speech_module();
    auto m = std::make_shared<FakeModule>(name);
    built.push_back(m);
    return m;
  };
  FakeSpeechController speech_controller;

  ProcessorFixture() { install_mode_controller(controller); }
  // The controller is installed globally; without this it would stay in place for the next test.
  ~ProcessorFixture() override { install_mode_controller(nullptr); }

  // Keeps the order of the map, so comparing with a list checks the order of the modules as well
  // as their names.
  static std::vector<std::string> names(const ModuleMap& modules) {
    std::vector<std::string> out;
    for (const auto& m : modules) out.push_back(m.first);
    return out;
  }
};

// The modules a mode needs follow from what its events read or force, from recorded gestures and
// poses, and from the object an event is bound to. Having the speech module and having speech
// enabled are separate results: a pose that only forces speech loads the module, yet leaves
// speech_module_enabled false.
TEST_F(ProcessorFixture, ModuleSelectionTable) {
  struct Case {
    const char* what;
    std::function<void(TestModeController&, FakeSpeechController&)> mode;
    bool speech_enabled_setting;
    std::vector<std::string> modules;
    bool speech_module_enabled;
    bool requires_camera;
  };
  // The first list holds the names the event reads, the second the modules it forces.
  auto pose = [](std::vector<std::string> reads, std::vector<std::string> force = {}) {
    return std::make_shared<FakeEvent>(std::move(reads), std::move(force));
  };
  const std::vector<Case> cases = {
      {"empty mode", [](auto&, auto&) {}, true, {}, false, true},
      {"speech commands only", [&](auto& c, auto&) { c.content.speech_commands = {pose({"speech"})}; }, true, {"speech"}, true, false},
      {"speech vetoed", [&](auto& c, auto&) { c.content.speech_commands = {pose({"speech"}, {"speech"})}; }, false, {}, false, true},
      {"hands pose bound to the speech controller",
       [&](auto& c, auto& sc) {
         auto p = pose({"hands"});
         // The pose reads only hands. Speech gets into the expected list through the controller
         // this operation is bound to.
         p->method_ = BoundOperation{&sc, Driver::base_operations().find("sleep")};
         c.content.poses = {p};
       },
       true, {"hands", "speech"}, true, true},
      {"forced speech", [&](auto& c, auto&) { c.content.poses = {pose({}, {"speech"})}; }, true, {"speech"}, false, false},
      {"recorded gestures", [&](auto& c, auto&) { c.recorded_gestures = {recorded_gesture()}; }, true, {"body"}, false, true},
      {"recorded poses", [&](auto& c, auto&) { c.recorded_poses = {recorded_pose()}; }, true, {"hands"}, false, true},
      {"head and body in map order", [&](auto& c, auto&) { c.content.gestures = {pose({"head", "body"})}; }, true, {"body", "head"}, false, true},
  };
  for (const auto& c : cases) {
    // A new controller for each case: content left by the previous case would add modules, and
    // submode_loads has to start from zero.
    controller = std::make_shared<TestModeController>();
    install_mode_controller(controller);
    // Written before the Processor is built, because the choice of modules depends on it.
    settings.store().set("speech/enabled", c.speech_enabled_setting);
    c.mode(*controller, speech_controller);
    Processor processor(factory);
    EXPECT_EQ(names(processor.modules), c.modules) << c.what;
    EXPECT_EQ(processor.speech_module_enabled, c.speech_module_enabled) << c.what;
    EXPECT_EQ(processor.requires_camera(), c.requires_camera) << c.what;
    // Sub-modes are loaded once where speech is enabled and not at all elsewhere, also not for the
    // forced speech module.
    EXPECT_EQ(controller->submode_loads, c.speech_module_enabled ? 1 : 0) << c.what;
  }
}

// A load fails as a whole, with the error reaching whoever constructs the Processor, when an
// event's check throws, when it reads a point that is not there, or when it forces a name that is
// no module.
TEST_F(ProcessorFixture, ProbeErrorsOtherThanMissingMemberFailTheLoad) {
  auto broken = std::make_shared<FakeEvent>();
  broken->throw_on_check = true;
  controller->content.poses = {broken};
  EXPECT_THROW(Processor{factory}, ValueError);
  // A missing point is not the sign of a needed module: it fails the load too.
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"nose"})};
  EXPECT_THROW(Processor{factory}, MissingPointError);
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{}, std::vector<std::string>{"eyes"})};
  EXPECT_THROW(Processor{factory}, KeyError);
}

TEST_F(ProcessorFixture, SwitchKeepsRunningModulesAndClosesDroppedOnesOnce) {
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands", "head"})};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  // Kept to compare identity later: after the switch, head must be this very object and not an
  // equal new one.
  ModulePtr head = processor.modules[1].second;
  // This pointer and the one in `built` keep the dropped module alive, so a new module cannot land
  // at its address and spoil the last comparison.
  auto hands = built[0];
  // The content is passed in, not taken from the controller. Head is in the old set and the new
  // one and must keep running; hands is only in the old one and must be closed.
  processor.load(ModeContent{{}, {std::make_shared<FakeEvent>(std::vector<std::string>{"head"})}, {}, {}});
  EXPECT_EQ(names(processor.modules), std::vector<std::string>{"head"});
  EXPECT_EQ(processor.modules[0].second, head);
  EXPECT_EQ(hands->closes, 1);
  processor.load(ModeContent{{}, {std::make_shared<FakeEvent>(std::vector<std::string>{"hands"})}, {}, {}});
  EXPECT_NE(processor.modules[0].second.get(), hands.get()) << "switching back builds a new module";
  ::testing::internal::GetCapturedStdout();
}

// A person's key is its id, or without one its position in its module's list; equal keys from two
// modules become one person. Two persons without ids from hands give 0 and 1, and one from body
// gives 0 again, so the result is {0, 1}. With id 5 from hands, body's position 0 matches nothing
// and both stay.
TEST_F(ProcessorFixture, PeopleAreMergedByIdOrPosition) {
  struct Case {
    std::vector<std::optional<long long>> first, second;  // ids of each module's persons
    std::vector<long long> keys;
  };
  const Case cases[] = {
      {{std::nullopt}, {std::nullopt}, {0}},
      {{std::nullopt, std::nullopt}, {std::nullopt}, {0, 1}},
      {{5}, {std::nullopt}, {5, 0}},
      {{0}, {}, {0}},
  };
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands", "body"})};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  auto hands = built[0], body = built[1];
  for (const auto& c : cases) {
    hands->persons.clear();
    body->persons.clear();
    for (auto id : c.first) {
      Person p;
      p.set_id(id).set_hands(std::make_shared<Hands>(Hands::from_dict(parse_json(R"({"left": {"wrist": [0, 0, 0]}})"))));
      hands->persons.push_back(p);
    }
    for (auto id : c.second) {
      Person p;
      p.set_id(id).set_body(std::make_shared<Body>(PointMap{{"nose", {1, 2, 3}}}));
      body->persons.push_back(p);
    }
    People people = processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3));
    std::vector<long long> keys;
    for (const auto& [k, p] : people) keys.push_back(k);
    // Both lists are sorted because only the set of keys matters here; the order has its own test.
    std::sort(keys.begin(), keys.end());
    auto expected = c.keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
  }
  // The merged person carries both modules' parts.
  hands->persons = {Person()};
  hands->persons[0].set_hands(std::make_shared<Hands>(Hands::from_dict(parse_json(R"({"left": {"wrist": [0, 0, 0]}})"))));
  body->persons = {Person()};
  body->persons[0].set_body(std::make_shared<Body>(PointMap{{"nose", {1, 2, 3}}}));
  People people = processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3));
  // Neither person has an id and both are first in their list, so they share key 0 and merge.
  ASSERT_EQ(people.size(), 1u);
  EXPECT_TRUE(static_cast<bool>(*people[0].second->hands()));
  EXPECT_FALSE(people[0].second->body()->empty());
}

TEST_F(ProcessorFixture, AtMostTwoModulesAndFiveActionsRunAtOnce) {
  // Three landmark modules on the module pool: two run, the third waits.
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands", "body", "head"})};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(built.size(), 3u);
  Gate modules;
  for (const auto& m : built) m->during = [&] { modules.pass(); };
  // process_modules returns only when its modules are done, and those wait at the gate this thread
  // has to open, so the frame needs a thread of its own.
  std::thread frame([&] { processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3)); });
  ASSERT_TRUE(modules.wait_for(2));
  // A third module that stays out gives no signal to wait for, so it gets 100 ms to turn up. On a
  // slow machine this may miss an excess, but it cannot report one that is not there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(modules.in(), 2) << "a third module ran at once";
  modules.release();
  frame.join();
  // After the release the third module ran too, and even then no more than two may have been
  // inside together.
  EXPECT_EQ(modules.most, 2);
  for (const auto& m : built) m->during = nullptr;

  // Six actions on the action pool: five run, the sixth waits.
  Gate actions;
  std::vector<EventPtr> poses;
  // Six separate events, because actions of a single event run one after another and would never
  // fill the pool.
  for (int i = 0; i < 6; ++i) {
    auto pose = std::make_shared<FakeEvent>(std::vector<std::string>{"hands"});
    pose->on_action = [&] { actions.pass(); };
    poses.push_back(pose);
  }
  controller->content.poses = poses;
  Processor busy(factory);
  built.front()->persons = {Person()};
  // `built` now holds four modules, the three of the first processor and the hands module of this
  // one. The new one is last, and its person is what makes the poses act.
  for (const auto& m : built) m->persons = {Person()};
  // Returns while the actions are still held at the gate: process does not wait for them.
  busy.process(cv::Mat::zeros(4, 4, CV_8UC3), nullptr);
  ASSERT_TRUE(actions.wait_for(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(actions.in(), 5) << "a sixth action ran at once";
  // Must come before close(), which waits for queued actions and would otherwise sit until the
  // gate's own time limit.
  actions.release();
  busy.close();
  EXPECT_EQ(actions.most, 5);
  processor.close();
}

TEST_F(ProcessorFixture, PeopleKeepTheOrderInWhichTheyWereFound) {
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands", "body"})};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  auto hands = built[0], body = built[1];
  auto with_id = [](std::optional<long long> id) {
    Person p;
    p.set_id(id);
    return p;
  };
  // One module: its list order, ids and positions alike, never sorted.
  hands->persons = {with_id(9), with_id(std::nullopt), with_id(3)};
  body->persons.clear();
  std::vector<long long> keys;
  for (const auto& [key, person] : processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3))) keys.push_back(key);
  // The person without an id is second in the list, so its key is 1 although no other person lacks
  // an id.
  EXPECT_EQ(keys, (std::vector<long long>{9, 1, 3}));
  // Positions from two modules, whichever finishes first: ascending.
  hands->persons = {with_id(std::nullopt), with_id(std::nullopt)};
  body->persons = {with_id(std::nullopt), with_id(std::nullopt), with_id(std::nullopt)};
  // Repeated because the modules finish in varying order; keys that followed the finishing order
  // might come out right in a single round.
  for (int round = 0; round < 20; ++round) {
    keys.clear();
    for (const auto& [key, person] : processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3))) keys.push_back(key);
    // Positions 0 and 1 occur in both lists and merge; 2 comes from body alone.
    EXPECT_EQ(keys, (std::vector<long long>{0, 1, 2}));
  }
  processor.close();
}

TEST_F(ProcessorFixture, OnAPlaceholderPictureOnlyTheSpeechModuleRuns) {
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands", "speech"})};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(built.size(), 1u);
  // A plain int will do: process_modules has waited for the module by the time the test reads it.
  int hand_runs = 0;
  built[0]->during = [&] { ++hand_runs; };
  built[0]->persons = {Person(), Person()};
  EXPECT_EQ(processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3), false).size(), 1u) << "the speaker";
  EXPECT_EQ(hand_runs, 0);
  // The speaker adds no third person to the two that hands found.
  EXPECT_EQ(processor.process_modules(cv::Mat::zeros(4, 4, CV_8UC3), true).size(), 2u);
  EXPECT_EQ(hand_runs, 1);
  processor.close();
}

TEST_F(ProcessorFixture, WarningsComeFromTheProcessorsOwnLogger) {
  struct Lines : LogHandler {
    void emit(LogLevel, const std::string& logger, const std::string& message) override {
      lines.push_back(logger + ": " + message);
    }
    std::vector<std::string> lines;
  };
  auto lines = std::make_shared<Lines>();
  engine_logger().add_handler(lines);
  // Not a number, so that building the Processor has something to warn about.
  settings.store().set("poses/release_after_lost", "soon");
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  logger_config();
  ASSERT_EQ(lines->lines.size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(lines->lines[0].rfind("corvane.lib.processor: The setting \"poses/release_after_lost\"", 0), 0u)
      << lines->lines[0];
  processor.close();
}

// An action bound to the mode controller runs on the thread that called process, before it
// returns. Other actions go to the pool, so the test has to wait for them.
TEST_F(ProcessorFixture, DispatchRunsModeControllerActionsInlineAndOthersOnThePool) {
  auto on_pool = std::make_shared<FakeEvent>(std::vector<std::string>{"hands"});
  auto inline_swap = std::make_shared<FakeEvent>(std::vector<std::string>{"hands"});
  inline_swap->method_ = controller->bind("swap_mode");
  auto control = std::make_shared<FakeEvent>();
  std::promise<void> ran;
  // A promise can be set only once. That holds because the later ticks find nobody, so this action
  // runs for the first frame alone.
  on_pool->on_action = [&] { ran.set_value(); };
  controller->content.poses = {on_pool, inline_swap};
  controller->content.gui_elements = {control};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  built[0]->persons = {Person()};
  People people = processor.process(cv::Mat::zeros(4, 4, CV_8UC3), nullptr);
  ASSERT_EQ(people.size(), 1u);
  ran.get_future().wait();
  EXPECT_EQ(inline_swap->action_threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  {
    // The list was filled on a pool thread, so it is read under the event's lock.
    std::lock_guard<std::mutex> lock(on_pool->mu);
    EXPECT_NE(on_pool->action_threads.at(0), std::this_thread::get_id());
  }
  processor.close();
  EXPECT_EQ(control->action_threads.size(), 1u) << "on-screen controls run with no person";

  // Nobody found: no event runs, the controls still do.
  Processor again(factory);
  // Taken after the second processor is built, so that checks made while loading do not count as
  // checks of a frame.
  int checks_before = on_pool->checks;
  // back() is the second processor's module; the one at index 0 belongs to the closed processor
  // and still has a person.
  built.back()->persons.clear();
  EXPECT_TRUE(again.process(cv::Mat::zeros(4, 4, CV_8UC3), nullptr).empty());
  EXPECT_EQ(on_pool->checks, checks_before);
  // No frame at all (a camera that stopped): the controls still run, so that
  // a button let go of with the mouse lets go of what it holds.
  again.tick_without_frame(nullptr);
  EXPECT_EQ(on_pool->checks, checks_before);
  again.close();
  // One run from the first processor, one from the frame with nobody in it and one from the tick
  // without a frame. The count is read after close() has waited for the pool.
  EXPECT_EQ(control->action_threads.size(), 3u);
}

TEST_F(ProcessorFixture, AFailingModuleFailsTheFrameBeforeAnyDispatch) {
  auto control = std::make_shared<FakeEvent>();
  controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands"})};
  controller->content.gui_elements = {control};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  built[0]->fail = true;
  // The error is thrown on the module pool but comes out of process on the calling thread.
  EXPECT_THROW(processor.process(cv::Mat::zeros(4, 4, CV_8UC3), nullptr), RuntimeError);
  // Controls need no person, so an untouched control shows that dispatch did not start at all.
  EXPECT_EQ(control->checks, 0);
}

TEST_F(ProcessorFixture, ActionsOfOneEventRunInOrderAndCloseWaitsForThem) {
  auto event = std::make_shared<FakeEvent>(std::vector<std::string>{"hands"});
  std::vector<int> order;
  std::mutex order_mu;
  int next = 0;
  event->on_action = [&] {
    int mine;
    {
      std::lock_guard<std::mutex> lock(order_mu);
      mine = next++;
    }
    // The first run is the slowest, so a second one running beside it would overtake it and
    // `order` would begin with 1. The sleep is outside the lock, because holding the lock would
    // force the order by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(mine == 0 ? 30 : 0));
    std::lock_guard<std::mutex> lock(order_mu);
    order.push_back(mine);
  };
  controller->content.poses = {event};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  built[0]->persons = {Person()};
  for (int i = 0; i < 5; ++i) processor.process(cv::Mat::zeros(4, 4, CV_8UC3), nullptr);
  processor.close();
  // Read without the lock, which is fine once close() has waited for all five queued actions.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(built[0]->closes, 1);
}

TEST_F(ProcessorFixture, RecordedPoseHoldsAreReleasedWhenTheDetectorGoesAndAtClose) {
  auto keyboard = std::make_shared<RecordingKeyboard>();
  install_driver("keyboard", keyboard);
  auto hold = [](const char* key) { return Json{{"class", "keyboard"}, {"method", "hold"}, {"args", {key}}}; };
  controller->recorded_poses = {recorded_pose("fist", hold("a"), "left")};
  ::testing::internal::CaptureStdout();
  Processor processor(factory);
  ::testing::internal::GetCapturedStdout();
  // The detector chose the pose for the left hand.
  processor.pose_detector->poses[0]->action(nullptr, nullptr, "left", nullptr);
  controller->recorded_poses = {recorded_pose("fist", hold("b"), "left")};
  processor.load();  // a mode swap or reload: the files are read again
  // The pose is looked up again because the load has replaced the detector.
  processor.pose_detector->poses[0]->action(nullptr, nullptr, "left", nullptr);
  processor.close();
  // "up a" comes from the load, which drops the detector while its pose still holds the key, and
  // so precedes "down b". "up b" comes from close().
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a", "down b", "up b"}));
  EXPECT_TRUE(keyboard->held().empty());
  install_driver("keyboard", nullptr);
}

}  // namespace
}  // namespace corvane
