/*
 * Runs the view and its overlay variant against a fake window backend that keeps the last frame,
 * the window's state and a log of calls. An update takes a camera frame through mirroring,
 * elements and landmarks to the window, then polls, and that poll is also where moves requested by
 * other threads are carried out. Mouse events are fired by hand between updates and change the
 * elements' click state, which the next pass acts on. Settings are read when a view is built, so
 * the helpers install them first; closing a view writes its position back to the settings file.
 */
#include "lib/view/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/platform/fake_window.h"
#include "lib/processor.h"
#include "lib/view/elements/fps.h"
#include "lib/view/elements/text.h"
#include "lib/view/gui/button.h"
#include "lib/view/overlay.h"
#include "support/fake_events.h"
#include "support/gui_fixture.h"
#include "support/scoped_config.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::FakeWindowBackend;

// Records the order of the window calls the pipeline makes.
class LoggingBackend : public FakeWindowBackend {
 public:
  // The comma operator logs the call first and then forwards it, so the log shows the order of the
  // calls and the fake still behaves as usual.
  void show(const std::string& n, const cv::Mat& f) override { add("show"), FakeWindowBackend::show(n, f); }
  void set_topmost(const std::string& n, bool t) override { add("topmost"), FakeWindowBackend::set_topmost(n, t); }
  cv::Rect image_rect(const std::string& n) override { return add("image_rect"), FakeWindowBackend::image_rect(n); }
  int poll_key(int d) override { return add("poll"), FakeWindowBackend::poll_key(d); }
  void add(const std::string& what) {
    // The lock lets calls come from more than one thread; tests read the vector directly once the
    // calls are over.
    std::lock_guard<std::mutex> lock(log_mu);
    log.push_back(what);
  }
  std::mutex log_mu;
  std::vector<std::string> log;
};

// An element that logs its drawing, paints its rectangle and can be hit there.
class Box : public ViewElement {
 public:
  // Without a log the box still draws and can be hit, which is enough for the mouse and stacking
  // tests.
  Box(std::string name, cv::Rect rect, std::shared_ptr<LoggingBackend> log, cv::Scalar colour = {0, 255, 0})
      : ViewElement(rect.x, rect.y), name_(std::move(name)), size_(rect.size()), log_(std::move(log)), colour_(colour) {}
  void update(cv::Mat& frame) override {
    if (log_) log_->add("element " + name_);
    // Copied before the box paints itself, so it holds what earlier elements left behind. Sharing
    // the frame's pixels instead of cloning would let later drawing change it.
    seen = frame.clone();
    // Uses the current position, not the original rectangle, so drawing and hit testing follow a
    // drag.
    cv::rectangle(frame, cv::Rect(position(), size_), colour_, cv::FILLED);
  }
  bool contains(cv::Point p) override { return cv::Rect(position(), size_).contains(p); }
  cv::Mat seen;

 private:
  std::string name_;
  cv::Size size_;
  std::shared_ptr<LoggingBackend> log_;
  cv::Scalar colour_;
};

Json settings(const char* view) {
  Json s = engine_settings();
  const Json extra = parse_json(view);
  // Replaces single keys of the "view" section and keeps the other engine settings.
  for (const auto& [k, v] : extra.items()) s["view"][k] = v;
  return s;
}

PersonPtr right_hand_at(double x, double y) {
  PointMap points;
  // Puts the whole hand on one normalised point, so a test knows which pixel the landmarks cover.
  for (const auto& [index, name] : HAND_LABEL_MAP) points.emplace_back(name, Point(x, y, 0));
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(Hands::from_points(std::nullopt, points)));
  return person;
}

struct ViewTest : GuiFixture {
  std::unique_ptr<ScopedConfig> config_;
  std::shared_ptr<LoggingBackend> backend = std::make_shared<LoggingBackend>();

  // A new store replaces the old one (whose end installs an empty store first).
  void use_settings(const Json& s) {
    config_.reset();
    config_ = std::make_unique<ScopedConfig>(s);
  }
  std::unique_ptr<View> make(const char* view_settings, bool hidden = false) {
    use_settings(settings(view_settings));
    return std::make_unique<View>(hidden, backend);
  }
  FakeWindowBackend::State window() { return backend->state(View::WINDOW_NAME); }
  // Reads the file again instead of the store's memory, so it sees what was really saved; an
  // absent position comes back as null.
  Json saved_position() { return read_json_file(config_->store().path())["view"].value("window_position", Json()); }
};

TEST_F(ViewTest, PipelineMirrorsDrawsElementsThenLandmarksThenShowsAndPolls) {
  auto view = make(R"({"width": 40, "height": 30, "draw_landmarks": true})");
  cv::Mat frame(30, 40, CV_8UC3, cv::Scalar(0, 0, 255));
  frame.colRange(0, 20).setTo(cv::Scalar(255, 0, 0));  // blue on the camera's left
  const cv::Mat original = frame.clone();
  auto a = std::make_shared<Box>("a", cv::Rect(0, 0, 10, 10), backend);
  auto hidden = std::make_shared<Box>("hidden", cv::Rect(0, 0, 40, 30), backend, cv::Scalar(9, 9, 9));
  hidden->visible = false;
  auto c = std::make_shared<Box>("c", cv::Rect(5, 20, 10, 5), backend, cv::Scalar(0, 255, 255));
  view->set_elements({a, hidden, c});
  backend->log.clear();
  backend->script_keys({82});

  // The hand lands at (0.125 * 40, 0.2 * 30) = (5, 6), inside box "a", which makes the
  // landmark-over-element check below possible.
  EXPECT_EQ(view->update(frame, {{0, right_hand_at(0.125, 0.2)}}), 82);
  // The hidden element is absent because it is not drawn at all. The window's rectangle is read
  // after the frame is shown, and the poll comes last.
  EXPECT_EQ(backend->log, (std::vector<std::string>{"element a", "element c", "show", "topmost", "image_rect", "poll"}));
  EXPECT_EQ(cv::norm(frame, original, cv::NORM_INF), 0) << "the caller's frame is never written";
  EXPECT_EQ(a->seen.at<cv::Vec3b>(15, 35), cv::Vec3b(255, 0, 0)) << "elements draw on the mirrored picture";
  // Box "c" is drawn after "a", so its copy already has the green of "a" at (5, 5).
  EXPECT_EQ(c->seen.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 255, 0)) << "over the elements before them";
  cv::Mat shown = window().last_frame;
  EXPECT_EQ(shown.at<cv::Vec3b>(22, 10), cv::Vec3b(0, 255, 255));
  EXPECT_NE(shown.at<cv::Vec3b>(6, 5), cv::Vec3b(0, 255, 0)) << "landmarks lie over the elements";
  // Mirroring 40 columns sends column x to 39 - x, so shown column 19 comes from camera column 20,
  // the first red one.
  EXPECT_EQ(shown.at<cv::Vec3b>(15, 19), cv::Vec3b(0, 0, 255));  // the camera's column 20
  EXPECT_TRUE(window().topmost);
  // The window sits at (0, 0), and the picture starts inside its frame, one pixel of border and 30
  // of title further on.
  EXPECT_EQ(view->last_window_position(), cv::Rect(1, 30, 40, 30));

  // Flipped upside down after the mirror; elements keep their own coordinates.
  auto flipped = make(R"({"width": 40, "height": 30, "flip_vertical": true})");
  cv::Mat top(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
  // The white rows 0 to 9 end up as rows 20 to 29, so row 25 is white and row 5 black in what the
  // element sees.
  top.rowRange(0, 10).setTo(cv::Scalar(255, 255, 255));
  flipped->set_elements({a});
  flipped->update(top, {});
  EXPECT_EQ(a->seen.at<cv::Vec3b>(25, 20), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(a->seen.at<cv::Vec3b>(5, 20), cv::Vec3b(0, 0, 0));
}

// The window position is kept for any window up to the largest view sides,
// whose pixel count no int holds.
TEST_F(ViewTest, ALargeWindowKeepsItsPosition) {
  struct SizedBackend : LoggingBackend {
    cv::Rect rect;
    cv::Rect image_rect(const std::string&) override { return rect; }
  };
  auto sized = std::make_shared<SizedBackend>();
  // make() hands over the fixture's backend, so it has to be replaced before the view is built.
  backend = sized;
  auto view = make(R"({"width": 40, "height": 30})");
  cv::Mat frame(30, 40, CV_8UC3, cv::Scalar::all(0));
  // In 32 bits, 65536 * 65536 wraps to 0 and 65536 * 32768 turns negative, so a check for a
  // positive area would drop both rectangles. The width and height have to be judged on their own.
  for (const cv::Rect& rect : {cv::Rect(5, 6, 65536, 65536), cv::Rect(5, 6, 65536, 32768),
                               cv::Rect(-7, 0, MAX_WINDOW_SIDE, MAX_WINDOW_SIDE)}) {
    sized->rect = rect;
    view->update(frame, {});
    EXPECT_EQ(view->last_window_position(), rect);
  }
  sized->rect = cv::Rect(1, 2, 0, 30);  // no picture shown: the last position stays
  view->update(frame, {});
  EXPECT_EQ(view->last_window_position(), cv::Rect(-7, 0, MAX_WINDOW_SIDE, MAX_WINDOW_SIDE));
}

TEST_F(ViewTest, BackgroundRemovalUsesTheFirstPersonsMask) {
  cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  auto masked = [](cv::Mat mask) {
    auto p = std::make_shared<Person>();
    p->set_mask(mask);
    return p;
  };
  // The left two columns are the person at 0.9 and the rest is background. The single 0.5 pins the
  // comparison as strictly greater.
  cv::Mat mask(4, 4, CV_32F, cv::Scalar(0.0));
  mask.colRange(0, 2).setTo(0.9);
  mask.at<float>(3, 0) = 0.5f;  // exactly 0.5 is background
  cv::Mat out = View::remove_background(frame, *masked(mask));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(3, 0), cv::Vec3b(0, 0, 0));
  // The result is a new picture; the input frame keeps its pixels.
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 3), cv::Vec3b(10, 20, 30));
  cv::Mat small(2, 2, CV_32F, cv::Scalar(0.0));
  small.col(0).setTo(1.0);  // scaled up to the frame
  EXPECT_EQ(View::remove_background(frame, *masked(small)).at<cv::Vec3b>(1, 0), cv::Vec3b(10, 20, 30));

  auto view = make(R"({"width": 4, "height": 4, "remove_background": true})");
  auto shown = [&](const People& people) {
    view->update(frame, people);
    cv::Mat s;
    cv::flip(window().last_frame, s, 1);  // back to camera orientation
    return s;
  };
  // The frame's colour (10, 20, 30) has no zero channel, so a count of zero bytes above 0 would
  // mean that something was blacked out.
  EXPECT_EQ(cv::countNonZero(shown({}).reshape(1) == 0), 0) << "no people: unchanged";
  EXPECT_EQ(cv::countNonZero(shown({{0, std::make_shared<Person>()}}).reshape(1) == 0), 0) << "no mask: unchanged";
  cv::Mat everything(4, 4, CV_32F, cv::Scalar(1.0));
  // The second mask keeps the whole picture, so using it or merging it with the first would leave
  // (0, 3) visible.
  cv::Mat s = shown({{0, masked(mask)}, {1, masked(everything)}});
  EXPECT_EQ(s.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0)) << "only the first person's mask";
}

TEST_F(ViewTest, AHiddenViewShowsNothingAndPollsNoKey) {
  auto view = make(R"({"width": 40, "height": 30})", /*hidden=*/true);
  // A hidden view returns no value, which a caller can tell apart from a key code, and it does not
  // count as closed.
  EXPECT_EQ(view->update(cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)), {}), std::nullopt);
  EXPECT_EQ(window().frames_shown, 0);
  EXPECT_EQ(backend->polls(), 0);
  EXPECT_FALSE(view->closed());
}

TEST_F(ViewTest, MousePressesAndDragsTheTopmostVisibleElement) {
  auto view = make(R"({"width": 320, "height": 240})");
  auto low = std::make_shared<Box>("low", cv::Rect(100, 50, 60, 60), nullptr);
  auto high = std::make_shared<Box>("high", cv::Rect(130, 50, 60, 60), nullptr);
  // Covers the whole view, so the press at (5, 5) would grab it if visibility were ignored.
  auto hidden = std::make_shared<Box>("hidden", cv::Rect(0, 0, 320, 240), nullptr);
  hidden->visible = false;
  auto text = std::make_shared<TextElement>("no hit test", cv::Point(0, 200), cv::Scalar(0, 0, 0), 1.0);
  view->set_elements({hidden, text, low, high});
  auto fire = [&](int ev, int x, int y) { backend->fire_mouse(View::WINDOW_NAME, ev, x, y); };

  fire(platform::LBUTTON_DOWN, 5, 5);  // nothing there
  fire(platform::MOUSE_MOVE, 50, 50);
  fire(platform::LBUTTON_UP, 50, 50);
  EXPECT_EQ(low->position(), cv::Point(100, 50));

  // "low" spans columns 100 to 159 and "high" 130 to 189, so x = 140 is in both. The search has to
  // run from the end of the list, because later elements are drawn on top.
  fire(platform::LBUTTON_DOWN, 140, 55);  // both cover it: the later one wins
  EXPECT_FALSE(low->clicked().has_value());
  EXPECT_EQ(high->clicked(), cv::Point(140, 55));
  fire(platform::MOUSE_MOVE, 200, 100);
  EXPECT_EQ(high->position(), cv::Point(190, 95));  // keeps its grip 10 right, 5 below
  fire(platform::LBUTTON_UP, 200, 100);
  EXPECT_FALSE(high->clicked().has_value());
  // The release dropped the grip, so moving the mouse no longer drags the box.
  fire(platform::MOUSE_MOVE, 0, 0);
  EXPECT_EQ(high->position(), cv::Point(190, 95));

  fire(platform::LBUTTON_DOWN, 2, 201);
  EXPECT_FALSE(text->clicked().has_value());
}

TEST_F(ViewTest, ButtonStateMachineUnderScriptedMouseEvents) {
  auto view = make(R"({"width": 320, "height": 240})");
  auto button = ButtonElement::from_kwargs(parse_json(
      R"({"pos": [100, 100], "action": {"class": "keyboard", "method": "hold", "args": ["b"]}})"));
  view->set_elements({button});
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
  auto fire = [&](int ev, int x, int y) { backend->fire_mouse(View::WINDOW_NAME, ev, x, y); };
  // Same order as a real frame: the button's pass first, then the update that polls. A press
  // arriving in that poll therefore waits for the next frame's pass.
  auto frame_pass = [&] {
    pass(*button, view.get());
    view->update(frame, {});
  };

  frame_pass();
  fire(platform::LBUTTON_DOWN, 100, 100);  // during the poll of that frame
  EXPECT_TRUE(keyboard->log.entries().empty()) << "a press is acted on by the next pass";
  frame_pass();
  EXPECT_EQ(keyboard->log.entries(), std::vector<std::string>{"down b"});
  EXPECT_TRUE(button->triggered());
  // A press belongs to the button that took it until the mouse button comes up, wherever the
  // pointer goes. Testing the hit again on each move would let go of "b" too early.
  fire(platform::MOUSE_MOVE, 250, 200);  // off the button, still held: no drag, still pressed
  frame_pass();
  frame_pass();
  EXPECT_EQ(button->position(), cv::Point(100, 100));
  EXPECT_TRUE(button->is_active());
  fire(platform::LBUTTON_UP, 250, 200);
  frame_pass();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down b", "up b"}));
  EXPECT_FALSE(button->triggered());

  // Down and up inside one poll: no pass sees the press.
  fire(platform::LBUTTON_DOWN, 100, 100);
  fire(platform::LBUTTON_UP, 100, 100);
  frame_pass();
  EXPECT_EQ(keyboard->log.entries().size(), 2u);
}

TEST_F(ViewTest, WindowPositionIsRestoredKeptOnScreenAndSaved) {
  auto view = make(R"({"width": 640, "height": 480, "window_position": [100, 50]})");
  EXPECT_EQ(window().position, cv::Point(100, 50));
  EXPECT_EQ(view->window_offset_x(), FakeWindowBackend::BORDER);
  EXPECT_EQ(view->window_offset_y(), FakeWindowBackend::TITLE_HEIGHT);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  // The update after the move is what records the new place. The picture's corner is then (301,
  // 180), and taking off the frame offsets (1, 30) gives the [300, 150] that is saved.
  view->move_window(300, 150);
  view->update(frame, {});
  ::testing::internal::CaptureStdout();
  view->close();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "close: window destroyed\n");
  EXPECT_EQ(saved_position(), parse_json("[300, 150]"));
  EXPECT_TRUE(view->closed());

  struct Case {
    const char* settings;
    std::vector<cv::Rect> screens;
    cv::Point expected;
  };
  // Positions off the screens are pushed back per axis: 5000 becomes 1920 - 640 = 1280 and 1080 -
  // 480 = 600, while -3000 becomes 0 and its y of 100 stays. A window partly on a screen, at 1800,
  // is left alone, and 2000 is fine once a second screen covers it. Malformed or huge values count
  // as no position and give (0, 0).
  const Case cases[] = {
      {R"({"width": 640, "height": 480, "window_position": [5000, 5000]})", {{0, 0, 1920, 1080}}, {1280, 600}},
      {R"({"width": 640, "height": 480, "window_position": [-3000, 100]})", {{0, 0, 1920, 1080}}, {0, 100}},
      {R"({"width": 640, "height": 480, "window_position": [1800, 100]})", {{0, 0, 1920, 1080}}, {1800, 100}},
      {R"({"width": 640, "height": 480, "window_position": [2000, 100]})",
       {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {2000, 100}},
      {R"({"width": 640, "height": 480, "window_position": [1, 2, 3]})", {{0, 0, 1920, 1080}}, {0, 0}},
      {R"({"width": 640, "height": 480, "window_position": [1e300, 5]})", {{0, 0, 1920, 1080}}, {0, 0}},
  };
  for (const auto& c : cases) {
    // A new backend per case keeps the previous window's position and screens out of this one.
    backend = std::make_shared<LoggingBackend>();
    backend->set_screens(c.screens);
    ::testing::internal::CaptureStderr();
    auto v = make(c.settings);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(window().position, c.expected) << c.settings;
    ::testing::internal::CaptureStdout();
    v->close();  // no frame shown: nothing stored
    ::testing::internal::GetCapturedStdout();
    // With no frame shown the view has no position of its own to store, so even an unusable entry
    // stays in the file as it was.
    EXPECT_EQ(saved_position(), parse_json(c.settings)["window_position"]) << c.settings;
  }
}

TEST_F(ViewTest, CloseReportsAConflictAndStillFinishes) {
  auto view = make(R"({"width": 64, "height": 48})");
  // One frame has to be shown first, otherwise close() would have nothing to save and no conflict
  // could arise.
  view->update(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 0)), {});
  // Another process saved a position meanwhile.
  Json other = read_json_file(config_->store().path());
  other["view"]["window_position"] = parse_json("[7, 7]");
  // Writes past the config store, so the file no longer matches what the store loaded.
  write_file(config_->store().path(), encode_config_json(other));

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(view->close());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "close: window destroyed\n");
  EXPECT_NE(err.find("Could not save the window position: Configuration conflict detected on paths"), std::string::npos)
      << err;
  // The failed save does not stop the window from being destroyed, and the other process's [7, 7]
  // is kept.
  EXPECT_EQ(backend->destroyed(), std::vector<std::string>{View::WINDOW_NAME});
  EXPECT_EQ(saved_position(), parse_json("[7, 7]"));
  // The window system is shut down: a thread still waiting on it is released.
  auto late = std::async(std::launch::async, [] { return platform::gui_calls().post([] {}); });
  // post() reports false after the shutdown instead of blocking; if it waited, get() would hang
  // here.
  EXPECT_FALSE(late.get());
}

TEST_F(ViewTest, MovesFromOtherThreadsWaitForTheGuiThread) {
  auto view = make(R"({"width": 64, "height": 48})");
  std::thread worker([&] { view->move_window(400, 300); });
  worker.join();  // returned without the GUI thread's help
  EXPECT_EQ(window().position, cv::Point(0, 0));
  // The update's poll runs the waiting move on this thread.
  view->update(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 0)), {});
  EXPECT_EQ(window().position, cv::Point(400, 300));
  EXPECT_EQ(view->window_offset_y(), FakeWindowBackend::TITLE_HEIGHT);
}

// An event that only shows elements.
class Showing : public Event {
 public:
  explicit Showing(std::vector<ViewElementPtr> e) : elements_(std::move(e)) {}
  bool check(const PersonPtr&) override { return false; }
  bool activate(const PersonPtr&) override { return false; }
  void action(const PersonPtr&, View*) override {}
  std::vector<ViewElementPtr> view_elements() const override { return elements_; }

 private:
  std::vector<ViewElementPtr> elements_;
};

TEST_F(ViewTest, LoadElementsStacksFrameRateStatusPoseElementsThenControls) {
  auto view = make(R"({"width": 64, "height": 48, "show_fps": true})");
  // The controller is installed before the processor exists and removed after the inner scope has
  // destroyed it, so it is there for the processor's whole life.
  auto controller = std::make_shared<TestModeController>();
  install_mode_controller(controller);
  {
    Processor processor([](const std::string&) -> ModulePtr { return nullptr; });
    auto e1 = std::make_shared<Box>("1", cv::Rect(0, 0, 1, 1), nullptr);
    auto e2 = std::make_shared<Box>("2", cv::Rect(0, 0, 1, 1), nullptr);
    auto status = std::make_shared<TextElement>("Speaker ID enabled", cv::Point(450, 22), cv::Scalar(0, 0, 255), 0.6);
    auto button = ButtonElement::from_kwargs(parse_json(R"({"pos": [10, 10]})"));
    // The callback refers to a local of the inner scope, so it is cleared again before that scope
    // ends.
    install_speech_status_texts([&] { return std::vector<ViewElementPtr>{status}; });
    // "1" appears under both a pose and a gesture, to show that lists are joined in order without
    // removing duplicates. The second pose shows nothing and must add nothing.
    processor.poses = {std::make_shared<Showing>(std::vector<ViewElementPtr>{e1}), std::make_shared<Showing>(std::vector<ViewElementPtr>{})};
    processor.gestures = {std::make_shared<Showing>(std::vector<ViewElementPtr>{e2, e1})};
    processor.gui_elements = {button};
    processor.speech_module_enabled = true;

    view->load_elements(processor);
    view->load_elements(processor);  // rebuilt, not appended
    auto list = view->elements();
    // Frame rate, status, one pose element, two gesture elements and the button make 6; a second
    // load that appended would make 12. With speech off the status drops out and 5 remain.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_NE(std::dynamic_pointer_cast<FPSElement>(list[0]), nullptr);
    EXPECT_EQ(list[1], status);
    EXPECT_EQ(list[2], e1);
    EXPECT_EQ(list[3], e2);
    EXPECT_EQ(list[4], e1);  // listed twice, drawn twice
    EXPECT_EQ(list[5], button);

    processor.speech_module_enabled = false;
    view->load_elements(processor);
    EXPECT_EQ(view->elements().size(), 5u);
    install_speech_status_texts(nullptr);
    processor.close();
  }
  install_mode_controller(nullptr);
}

TEST_F(ViewTest, OverlayFillsTheScreenHeightCentredAtTheTop) {
  struct Case {
    cv::Rect screen;
    const char* view;
    cv::Size size;
    cv::Point at;
  };
  // The height is stretched to the screen and the width follows the view's shape: 640 * 1080 / 480
  // = 1440, centred at (1920 - 1440) / 2 = 240. The last case gives 640 * 1024 / 360 = 1820, wider
  // than its screen, so x is (1280 - 1820) / 2 = -270. The saved [5, 5] in the first case has no
  // effect.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, R"({"width": 640, "height": 480, "window_position": [5, 5]})", {1440, 1080}, {240, 0}},
      {{0, 0, 1920, 1080}, R"({"width": 1280, "height": 720})", {1920, 1080}, {0, 0}},
      {{0, 0, 1280, 1024}, R"({"width": 640, "height": 360})", {1820, 1024}, {-270, 0}},
  };
  for (const auto& c : cases) {
    backend = std::make_shared<LoggingBackend>();
    backend->set_screens({c.screen});
    use_settings(settings(c.view));
    Overlay overlay(backend);
    EXPECT_EQ(cv::Size(overlay.width(), overlay.height()), c.size) << c.view;
    EXPECT_EQ(window().position, c.at) << c.view;
    EXPECT_EQ(window().size, c.size);
    EXPECT_TRUE(window().frameless && window().click_through && window().topmost);
    ::testing::internal::CaptureStdout();
    overlay.close();
    ::testing::internal::GetCapturedStdout();
  }
}

TEST_F(ViewTest, OverlayTransparencyPicksColourKeyOrOpacity) {
  struct Case {
    const char* view;
    std::optional<double> opacity;  // none: colour key on black
    bool camera_shown;
  };
  // Both ends of the range use the colour key: 1 hides the camera picture and 0 keeps it. Values
  // between set the window's opacity in steps of 1/255, so 0.8 gives 204 and 0.2 gives 51. Integer
  // 1 and 1.0 are both listed because JSON keeps them as different number types and they must act
  // alike.
  const Case cases[] = {
      {R"({"width": 64, "height": 48, "transparency": 1})", std::nullopt, false},
      {R"({"width": 64, "height": 48, "transparency": 1.0})", std::nullopt, false},
      {R"({"width": 64, "height": 48, "transparency": 0})", std::nullopt, true},
      {R"({"width": 64, "height": 48})", 127 / 255.0, true},
      {R"({"width": 64, "height": 48, "transparency": 0.8})", 204 / 255.0, true},
      {R"({"width": 64, "height": 48, "transparency": 0.2})", 51 / 255.0, true},
  };
  for (const auto& c : cases) {
    backend = std::make_shared<LoggingBackend>();
    backend->set_screens({{0, 0, 128, 96}});
    Json s = settings(c.view);
    s["view"]["mode"] = "overlay";
    s["camera"]["width"] = 64;
    s["camera"]["height"] = 48;
    use_settings(s);
    // make_view chooses the class from the "mode" setting, which the cast below confirms.
    auto view = make_view(backend);
    ASSERT_NE(dynamic_cast<Overlay*>(view.get()), nullptr);
    if (c.opacity) {
      EXPECT_FALSE(window().colour_key.has_value()) << c.view;
      EXPECT_NEAR(window().opacity, *c.opacity, 1e-9) << c.view;
    } else {
      EXPECT_EQ(window().colour_key, cv::Scalar(0, 0, 0)) << c.view;
      EXPECT_EQ(window().opacity, 1.0);
    }
    auto mark = std::make_shared<Box>("mark", cv::Rect(0, 0, 8, 8), nullptr, cv::Scalar(0, 255, 0));
    view->set_elements({mark});
    view->update(cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 200, 200)), {});
    cv::Mat shown = window().last_frame;
    ASSERT_EQ(shown.size(), cv::Size(128, 96)) << "stretched to the overlay";
    EXPECT_EQ(shown.at<cv::Vec3b>(4, 4), cv::Vec3b(0, 255, 0));
    // Row 60, column 100 is clear of the green mark, so it tells whether the camera picture or
    // plain black lies behind the elements. Black is the colour the key makes see-through.
    EXPECT_EQ(shown.at<cv::Vec3b>(60, 100), c.camera_shown ? cv::Vec3b(200, 200, 200) : cv::Vec3b(0, 0, 0)) << c.view;
    ::testing::internal::CaptureStdout();
    view->close();
    ::testing::internal::GetCapturedStdout();
  }
}

TEST_F(ViewTest, AnElementThatFailsToDrawIsReportedOnceAndTheOthersStillDraw) {
  struct Failing : ViewElement {
    void update(cv::Mat&) override { throw ValueError("pixel coordinate out of range"); }
  };
  auto view = make(R"({"width": 40, "height": 30})");
  auto failing = std::make_shared<Failing>();
  // The pose name is what lets the error report say where the failing element came from.
  failing->set_pose("nose_tracking");
  auto after = std::make_shared<Box>("after", cv::Rect(0, 0, 10, 10), backend);
  // The failing element goes first, so the box after it is drawn only if the loop carries on past
  // the exception.
  view->set_elements({failing, after});
  backend->log.clear();
  ::testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) EXPECT_NO_THROW(view->update(cv::Mat(30, 40, CV_8UC3), {}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(backend->log.begin(), backend->log.end(), "element after"), 3);
  EXPECT_EQ(std::count(backend->log.begin(), backend->log.end(), "show"), 3);
  const auto first = said.find("pixel coordinate out of range");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_NE(said.find("nose_tracking"), std::string::npos) << said;
  // Searching from just past the first match proves that three failing frames gave a single
  // report.
  EXPECT_EQ(said.find("pixel coordinate out of range", first + 1), std::string::npos) << "said once: " << said;
}

}  // namespace
}  // namespace corvane
