// The engine program itself, started as a user starts it, on a replayed camera
// under a real X server (Xvfb): videos of a face photograph moving along known
// paths are made at test time and replayed through CORVANE_CAMERA_SOURCE,
// every frame in turn (a slow machine sees the same frames, later) or, where
// the engine must keep pace with a camera, as a camera delivers them. The
// XTest backend carries the engine's output to the server, and the test
// records every pointer, key and button event the server handles. Each run
// ends on Esc in the engine's window, with status 0 and nothing held.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>

#include "support/engine_program.h"
#include "support/engine_run.h"
#include "support/replay_video.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/keysym.h>

#include "support/x11.h"
#include "support/x11_record.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace std::chrono_literals;
using Events = std::vector<XInputEvent>;

std::vector<XInputEvent> of_kind(const Events& events, std::initializer_list<XInputEvent::Kind> kinds) {
  std::vector<XInputEvent> out;
  for (const XInputEvent& e : events)
    if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) out.push_back(e);
  return out;
}
std::vector<XInputEvent> motions(const Events& events) { return of_kind(events, {XInputEvent::MOTION}); }

// Key presses and releases that change a key's state: the server's repeats of
// a held key are left out.
std::vector<XInputEvent> key_changes(const Events& events) {
  std::vector<XInputEvent> out;
  std::set<int> down;
  for (const XInputEvent& e : of_kind(events, {XInputEvent::KEY_PRESS, XInputEvent::KEY_RELEASE})) {
    const bool press = e.kind == XInputEvent::KEY_PRESS;
    if (press == down.count(e.detail) > 0) continue;
    if (press) {
      down.insert(e.detail);
    } else {
      down.erase(e.detail);
    }
    out.push_back(e);
  }
  return out;
}

// Whether `key` changed to `kind` (pressed or let go) among the events.
bool key_went(const Events& events, XInputEvent::Kind kind, int key) {
  const auto k = key_changes(events);
  return std::any_of(k.begin(), k.end(), [&](const XInputEvent& e) { return e.kind == kind && e.detail == key; });
}

// Key and button events, for failure messages: kind (key/button, down/up), code, milliseconds after the first.
std::string presses_text(const Events& events) {
  const char* kinds[] = {"key down", "key up", "button down", "button up", "move"};
  std::string text;
  for (const XInputEvent& e : events) {
    text += std::string(kinds[e.kind]) + " " + std::to_string(e.detail) + "@" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(e.seen - events.front().seen).count()) +
            " ";
  }
  return text;
}

// The pointer's path, for failure messages: place and milliseconds after the first move.
std::string path_text(const Events& events) {
  const auto moves = motions(events);
  std::string text;
  for (const XInputEvent& m : moves) {
    text += "(" + std::to_string(m.at.x) + "," + std::to_string(m.at.y) + ")@" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(m.seen - moves.front().seen).count()) +
            " ";
  }
  return text;
}

struct ReplayOnXServer : ::testing::Test {
  ::Display* dpy = XOpenDisplay(nullptr);
  std::unique_ptr<ReplayedEngine> engine;
  std::unique_ptr<XInputRecorder> recorder;

  void SetUp() override { ASSERT_NE(dpy, nullptr) << "run under xvfb-run"; }

  ~ReplayOnXServer() override {
    end_run(SIGINT);  // lets the engine release what it holds
    if (dpy != nullptr) XCloseDisplay(dpy);
  }

  // Ends the engine by `sig` if it still runs, the recording, and any key or
  // button left down.
  void end_run(int sig) {
    if (engine && engine->started() && engine->child().running()) {
      engine->child().signal(sig);
      engine->child().wait(20s);
    }
    recorder.reset();
    if (dpy != nullptr) release_everything(dpy);
  }

  // Puts the pointer at `pointer`, writes `steps` as a 30 fps video and starts
  // the engine on it with `settings` and `mode` (the shipped start mode when
  // not given), recording from just before the start.
  // `pace` "frames" hands the engine every frame in turn; "camera" replays
  // the video as a camera delivers it, whether the engine keeps up or not.
  void start(const std::vector<FaceStep>& steps, cv::Point pointer, const std::optional<Json>& mode,
             const Json& settings = Json::object(), const std::string& pace = "frames") {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), pointer.x, pointer.y, CurrentTime);
    XSync(dpy, False);
    engine = std::make_unique<ReplayedEngine>(settings, mode);
    const std::filesystem::path video = engine->dir() / "face.mkv";
    write_face_video(video, steps, 30);
    recorder = std::make_unique<XInputRecorder>();
    ASSERT_TRUE(recorder->recording()) << "the X server records no events (RECORD extension)";
    std::string why;
    ASSERT_TRUE(engine->start(video, pace, &why)) << why;
  }

  // Waits until `done` holds for the events recorded so far; false after
  // `limit`, which leaves room for a loaded machine playing the video slowly.
  bool watch(const std::function<bool(const Events&)>& done, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done(recorder->events())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Esc in the engine's window ends it with status 0, and nothing is left held.
  void end_with_escape() {
    const std::string window = find_engine_window();
    ASSERT_FALSE(window.empty()) << "no engine window";
    press_escape_in(window);
    EXPECT_EQ(engine->child().wait(30s), 0) << engine->child().out() << engine->child().err();
    EXPECT_NE(engine->child().out().find("[CX Stopped]\n"), std::string::npos) << engine->child().out();
    EXPECT_EQ(keys_down(dpy), 0) << "a key is left down";
    EXPECT_EQ(buttons_down(dpy), 0u) << "a button is left down";
  }
};

// Settings of the runs with a mode of their own.
Json quiet_settings() {
  return parse_json(R"({"speech": {"enabled": false}, "view": {"window_position": [0, 0]}})");
}

TEST_F(ReplayOnXServer, DirectModeMovesTheRealPointerTheWayTheMirroredNoseMoves) {
  start(concat({hold({0, 0}, 60), face_path({0, 0}, {30, 0}, 10), hold({30, 0}, 45), face_path({30, 0}, {-30, 0}, 20),
                hold({-30, 0}, 45)}),
        {100, 100}, mode_with({nose_entry("MOUSE_DIRECT")}), quiet_settings());
  // The pointer comes to rest where the first nose centred the box, then goes
  // far to one side and then far to the other.
  const cv::Point middle(640, 512);
  auto rests = [&](const XInputEvent& m) { return cv::norm(m.at - middle) < 40; };
  auto side = [&](const XInputEvent& m) { return std::abs(m.at.x - middle.x) > 200 ? (m.at.x < middle.x ? -1 : 1) : 0; };
  std::vector<int> sides;  // -1 left, 1 right, in the order the pointer got there
  const bool seen = watch([&](const Events& events) {
    sides.clear();
    bool rested = false;
    for (const XInputEvent& m : motions(events)) {
      rested = rested || rests(m);
      if (rested && side(m) != 0 && (sides.empty() || sides.back() != side(m))) sides.push_back(side(m));
    }
    return sides.size() >= 2;
  });
  ASSERT_TRUE(seen) << "the pointer did not rest in the middle and go to both sides: " << path_text(recorder->events());
  EXPECT_EQ(sides, (std::vector<int>{-1, 1})) << "the face moved right in the camera, so the mirrored nose went left first";
  const auto moves = motions(recorder->events());
  const auto rest = std::find_if(moves.begin(), moves.end(), rests);
  for (auto m = rest; m != moves.end(); ++m) EXPECT_NEAR(m->at.y, middle.y, 60) << "a sideways path";
  end_with_escape();
}

TEST_F(ReplayOnXServer, JoystickKeepsThePointerMovingAndStopsAtTheCentre) {
  const cv::Point from(1200, 512);
  start(concat({hold({0, 0}, 60), face_path({0, 0}, {45, 0}, 4), hold({45, 0}, 30), face_path({45, 0}, {0, 0}, 4),
                hold({0, 0}, 60)}),
        from, mode_with({nose_entry("MOUSE_JOYSTICK")}), quiet_settings());
  // Moves, then a still pointer for 1.5 s: the face is back at the centre.
  const bool stopped = watch([](const Events& events) {
    const auto moves = motions(events);
    return moves.size() >= 10 && std::chrono::steady_clock::now() - moves.back().seen > 1500ms;
  });
  const auto moves = motions(recorder->events());
  ASSERT_TRUE(stopped) << path_text(recorder->events());
  int steps_left = 0;
  cv::Point last = from;
  for (const XInputEvent& m : moves) {
    EXPECT_LE(m.at.x, last.x) << "the nose is held left of the centre (mirrored): the pointer only goes left";
    EXPECT_NEAR(m.at.y, from.y, 25) << "a sideways offset moves sideways";
    steps_left += m.at.x < last.x;
    last = m.at;
  }
  EXPECT_GE(steps_left, 10) << "the pointer keeps moving while the nose is held aside";
  EXPECT_GT(last.x, 0) << "stopped by the centre, not by the screen's edge";
  EXPECT_LT(last.x, from.x - 100);
  end_with_escape();
}

TEST_F(ReplayOnXServer, OnACameraPacedReplayTheJoystickMovesThePointerOnNearlyEveryFrame) {
  // The nose held aside for four seconds of a 30 fps camera: every frame the
  // engine processes moves the pointer one step.
  const cv::Point from(1250, 512);
  start(concat({hold({0, 0}, 45), face_path({0, 0}, {20, 0}, 3), hold({20, 0}, 120), hold({0, 0}, 45)}), from,
        mode_with({nose_entry("MOUSE_JOYSTICK")}), quiet_settings(), "camera");
  std::optional<std::chrono::steady_clock::time_point> first;
  const bool moved = watch([&](const Events& events) {
    const auto moves = motions(events);
    if (!first && !moves.empty()) first = moves.front().seen;
    return first && std::chrono::steady_clock::now() - *first > 3s;
  }, 60s);
  ASSERT_TRUE(moved) << "the pointer never moved: " << path_text(recorder->events());
  // Two seconds from half a second after the first move, while the nose stays aside.
  const auto from_time = *first + 500ms, to_time = *first + 2500ms;
  int counted = 0;
  for (const XInputEvent& m : motions(recorder->events())) {
    counted += m.seen >= from_time && m.seen < to_time;
    EXPECT_GT(m.at.x, 0) << "the pointer reached the screen's edge, where moves are not seen";
  }
  EXPECT_GE(counted, 50) << "frames processed per second of a 30 fps camera: " << counted / 2.0 << "; "
                         << path_text(recorder->events());
  end_with_escape();
}

TEST_F(ReplayOnXServer, EscapeEndsTheEngineAtOnceWhileAHeldDigitRepeatsIntoTheFocusedView) {
  // The key mode holds the digit 3 while the nose is beyond the left side of
  // its box; the view has the focus, so the held key and its autorepeat
  // arrive there. They are the engine's own: no camera switch, and the
  // user's Escape does not wait behind them.
  Json three = parse_json(R"({"smoothing": 0, "gaming_keys": {"left": {"action": {"args": ["3"]}}}})");
  start(concat({hold({0, 0}, 45), face_path({0, 0}, {75, 0}, 4), hold({75, 0}, 190)}), {1200, 1000},
        mode_with({nose_entry("KEYBOARD_HOLD", three)}), quiet_settings(), "camera");
  const std::string window = find_engine_window();
  ASSERT_FALSE(window.empty()) << "no engine window";
  std::system(("xdotool windowfocus --sync " + window).c_str());
  const int digit = recorder->key_code(XK_3);
  // Held for a while: the server repeats it, a dozen presses or more.
  const bool repeating = watch([&](const Events& events) {
    const auto presses = of_kind(events, {XInputEvent::KEY_PRESS});
    return std::count_if(presses.begin(), presses.end(), [&](const XInputEvent& e) { return e.detail == digit; }) >= 12;
  }, 60s);
  ASSERT_TRUE(repeating) << presses_text(recorder->events());
  const auto pressed = std::chrono::steady_clock::now();
  press_escape_in(window);
  const int status = engine->child().wait(30s);
  const auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_EQ(status, 0) << engine->child().out() << engine->child().err();
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms from Escape to the engine's end";
  EXPECT_EQ(engine->child().out().find("Attempting change camera"), std::string::npos)
      << "the engine's own digit switched the camera: " << engine->child().out();
  EXPECT_EQ(keys_down(dpy), 0) << "a key is left down";
}

TEST_F(ReplayOnXServer, AUsersLetterIsNoCtrlChordWhileTheModeHoldsCtrl) {
  // The key mode holds Ctrl while the nose is beyond the left side of its
  // box. The user's q in the view is a q, not the Ctrl+Q that ends the
  // engine; Escape still ends it at once.
  Json ctrl = parse_json(R"({"smoothing": 0, "gaming_keys": {"left": {"action": {"args": ["ctrl"]}}}})");
  start(concat({hold({0, 0}, 45), face_path({0, 0}, {75, 0}, 4), hold({75, 0}, 190)}), {1200, 1000},
        mode_with({nose_entry("KEYBOARD_HOLD", ctrl)}), quiet_settings(), "camera");
  const std::string window = find_engine_window();
  ASSERT_FALSE(window.empty()) << "no engine window";
  const int control = recorder->key_code(XK_Control_L);
  ASSERT_TRUE(watch([&](const Events& events) { return key_went(events, XInputEvent::KEY_PRESS, control); }, 60s))
      << presses_text(recorder->events());
  std::system(("xdotool windowfocus --sync " + window + " key q").c_str());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(engine->child().running()) << "the user's q ended the engine as Ctrl+Q\n" << engine->child().out();
  const auto pressed = std::chrono::steady_clock::now();
  press_escape_in(window);
  EXPECT_EQ(engine->child().wait(30s), 0) << engine->child().out() << engine->child().err();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
  EXPECT_EQ(keys_down(dpy), 0) << "a key is left down";
}

TEST_F(ReplayOnXServer, KeyModeHoldsTheArrowKeyAndLetsItGoWhenTheFaceLeaves) {
  // The face moves right (the mirrored nose left), leaves the picture for two
  // seconds and comes back on the other side, then back into the box.
  start(concat({hold({0, 0}, 60), face_path({0, 0}, {75, 0}, 4), hold({75, 0}, 45), no_face(60), hold({-75, 0}, 45),
                face_path({-75, 0}, {0, 0}, 4), hold({0, 0}, 30)}),
        {1200, 1000}, mode_with({nose_entry("KEYBOARD_HOLD", parse_json(R"({"smoothing": 0})"))}), quiet_settings());
  const int left = recorder->key_code(XK_Left), right = recorder->key_code(XK_Right);
  const bool done = watch([&](const Events& events) { return key_went(events, XInputEvent::KEY_RELEASE, right); });
  std::vector<std::pair<XInputEvent::Kind, int>> seen;
  for (const XInputEvent& e : key_changes(recorder->events())) seen.emplace_back(e.kind, e.detail);
  ASSERT_TRUE(done) << seen.size() << " key events";
  // Left goes up while the face is away: one grace time after it left, well
  // before it comes back beyond the other side and Right goes down.
  const std::vector<std::pair<XInputEvent::Kind, int>> expected = {{XInputEvent::KEY_PRESS, left},
                                                                   {XInputEvent::KEY_RELEASE, left},
                                                                   {XInputEvent::KEY_PRESS, right},
                                                                   {XInputEvent::KEY_RELEASE, right}};
  EXPECT_EQ(seen, expected) << "Left " << left << ", Right " << right << " (press 0, release 1)";
  end_with_escape();
}

// Another program holds the configuration's lock while the key mode holds
// Left; SIGTERM and Escape each end the engine at once with the key up. The
// window position is then not saved, and the engine says so once.
TEST_F(ReplayOnXServer, TheEngineEndsAtOnceWithNothingHeldWhileAnotherProgramHoldsTheConfigurationLock) {
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Escape");
    start(concat({hold({0, 0}, 45), face_path({0, 0}, {75, 0}, 4), hold({75, 0}, 900)}), {1200, 1000},
          mode_with({nose_entry("KEYBOARD_HOLD", parse_json(R"({"smoothing": 0})"))}), quiet_settings(), "camera");
    const std::string window = find_engine_window();
    ASSERT_FALSE(window.empty()) << "no engine window";
    const int left = recorder->key_code(XK_Left);
    ASSERT_TRUE(watch([&](const Events& events) { return key_went(events, XInputEvent::KEY_PRESS, left); }, 60s))
        << presses_text(recorder->events());
    ASSERT_NE(keys_down(dpy), 0) << "Left is not held";

    const std::string lock_file = (engine->data() / "config.json.lock").string();
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0) << lock_file;
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    if (by_signal) {
      engine->child().signal(SIGTERM);
    } else {
      press_escape_in(window);
    }
    const int status = engine->child().wait(2s);
    const int still_down = keys_down(dpy);
    ::close(held);
    EXPECT_EQ(status, 0) << "the engine did not end within 2 s while the lock was held\n"
                         << engine->child().out() << engine->child().err();
    EXPECT_EQ(still_down, 0) << "a key is left down";
    const std::string err = engine->child().err();
    const std::string message = "The window position was not saved: another program has held the lock of '";
    EXPECT_NE(err.find(message + std::filesystem::canonical(lock_file).string() + "' for longer than 0.5 s"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(message), err.rfind(message)) << "said more than once: " << err;
    end_run(SIGKILL);  // an engine still running here is the fault; it keeps nothing for the next round
    engine.reset();
  }
}

// A mode whose direction key is misspelt does not start and do nothing: the
// engine ends at once, naming the file, the entry and the key.
TEST_F(ReplayOnXServer, AModeWithAnUnknownKeyIsRefusedAtTheStartNamingFileEntryAndKey) {
  Json bad = parse_json(R"({"gaming_keys": {"left": {"action": {"args": ["no_such_key"]}}}})");
  engine = std::make_unique<ReplayedEngine>(quiet_settings(), mode_with({nose_entry("KEYBOARD_HOLD", bad)}));
  const std::filesystem::path video = engine->dir() / "face.mkv";
  write_face_video(video, hold({0, 0}, 30), 30);
  engine->launch(video);
  EXPECT_EQ(engine->child().wait(30s), 1) << engine->child().out() << engine->child().err();
  const std::string err = engine->child().err();
  EXPECT_NE(err.find("data/modes/e2e.json: entry 1 of \"poses\" ('nose_tracking_event.py'): \"gaming_keys\" 'left': Invalid key: "
                     "'no_such_key'"),
            std::string::npos)
      << err;
  EXPECT_EQ(engine->child().out().find("[CX Started]"), std::string::npos) << engine->child().out();
}

TEST_F(ReplayOnXServer, TheShippedSetUpSteersThePointerAndAFaceWithoutExpressionClicksNothing) {
  // The shipped configuration and start mode, unchanged, as the README's run command starts them.
  start(concat({hold({0, 0}, 60), face_path({0, 0}, {25, 0}, 4), hold({25, 0}, 45), face_path({25, 0}, {0, 0}, 4),
                hold({0, 0}, 60)}),
        {1000, 600}, std::nullopt);
  // Watched from the first move until the face has been aside and back.
  std::optional<std::chrono::steady_clock::time_point> first;
  watch([&](const Events& events) {
    const auto moves = motions(events);
    if (!first && !moves.empty()) first = moves.front().seen;
    return first && std::chrono::steady_clock::now() - *first > 4s;
  });
  const Events events = recorder->events();
  EXPECT_GE(motions(events).size(), 2u) << "the nose steers the pointer: " << path_text(events);
  const auto pressed = of_kind(events, {XInputEvent::BUTTON_PRESS, XInputEvent::BUTTON_RELEASE, XInputEvent::KEY_PRESS,
                                        XInputEvent::KEY_RELEASE});
  EXPECT_TRUE(pressed.empty()) << "a face without expression clicks and types nothing: " << presses_text(pressed)
                               << "; pointer " << path_text(events);
  end_with_escape();
}

}  // namespace
}  // namespace corvane
