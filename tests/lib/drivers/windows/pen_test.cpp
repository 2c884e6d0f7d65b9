// The synthetic pen and the pen mouse on the recording pointer injection and
// input recorder: the pen frames, byte for byte, the cursor moves that follow
// them, the console lines, and the pen mouse's smoothing, serialising and
// coalescing of its moves.
#include "lib/drivers/windows/pen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "lib/common/errors.h"
#include "lib/drivers/windows/pen_mouse.h"
#include "lib/platform/input_recorder.h"
#include "support/pointer_records.h"
#include "support/scoped_config.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::PointerRecorder;

// Records the driver's waits instead of sleeping.
class WaitlessPenMouse : public PenMouse {
 public:
  using PenMouse::PenMouse;
  // Moves run on several threads in the last test, so the list of waits is guarded. The callback
  // runs with mu still held: one that blocks also blocks every other pause, and one that locked mu
  // itself would deadlock.
  void pause(double seconds) override {
    std::lock_guard lock(mu);
    waits.push_back(seconds);
    if (on_pause) on_pause();
  }
  std::mutex mu;
  std::vector<double> waits;
  std::function<void()> on_pause;
};

// What one step did: the pen frames injected, the cursor moves, the lines printed.
struct Seen {
  std::vector<Bytes> frames;
  std::vector<platform::CursorPoint> cursor;  // where each game-path move left the cursor
  std::string printed;
};

// One pen mouse per test, with its construction output swallowed and its device creation call
// cleared, so a test sees only what its own steps cause.
struct PenFixture : ::testing::Test {
  ScopedConfig settings{Json{{"handlers", {{"scroll", {{"speed", 2}}}, {"mouse", {{"sensitivity", 1}}}}}}};
  std::shared_ptr<PointerRecorder> pointer = std::make_shared<PointerRecorder>();
  std::shared_ptr<platform::InputRecorder> input = std::make_shared<platform::InputRecorder>();
  std::unique_ptr<WaitlessPenMouse> mouse;

  PenFixture() {
    ::testing::internal::CaptureStdout();
    // The 0.2 is the smoothing share: a target 1000 to the right of the last one moves the pen by
    // 200.
    mouse = std::make_unique<WaitlessPenMouse>(0.2, input, pointer);
    ::testing::internal::GetCapturedStdout();
    pointer->clear();
  }

  // Runs `step` and collects what it did.
  Seen run(const std::function<void()>& step) {
    // Both recorders are emptied first, so frames and moves count for this step alone. The pen
    // itself keeps its state from one run to the next.
    pointer->clear();
    input->clear();
    ::testing::internal::CaptureStdout();
    step();
    Seen seen;
    seen.printed = ::testing::internal::GetCapturedStdout();
    for (const auto& call : pointer->calls())
      if (call.kind == PointerRecorder::Kind::InjectPen) seen.frames.push_back(call.records.at(0));
    // Only absolute moves are counted. The position is read when the step is over, so a step with
    // two such moves yields the final point twice.
    for (const auto& in : input->inputs())
      if (in.mi.flags & platform::MOUSEEVENTF_ABSOLUTE) seen.cursor.push_back(*input->cursor_position());
    return seen;
  }
};

TEST_F(PenFixture, TheDeviceIsAPenForOneContactAndItsRecordStartsInTheMiddle) {
  auto fresh = std::make_shared<PointerRecorder>();
  ::testing::internal::CaptureStdout();
  Pen pen([](int, int) {}, fresh);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(fresh->calls().size(), 1u);
  EXPECT_EQ(fresh->calls()[0].arguments, (std::vector<std::uint64_t>{3, 1, 1}));
  EXPECT_NE(pen.dev(), 0u);
  fresh->clear();
  // Neither a down nor an up came before, and an update sends whatever contact state the pen is
  // in, so the flags are 0.
  pen.update_pen_info({7, 8}, 5);  // a new pen: no flags
  EXPECT_EQ(fresh->calls().at(0).records.at(0), pen_frame_bytes(0, 7, 8, 5));
}

// The cases share one pen and build on each other, so their order matters. The lift of the second
// case goes out at (12, 22) with pressure 0 because the first case ended there, and the tap can
// only show that it clears the eraser because the case before it chose it.
TEST_F(PenFixture, FrameSequencesOfThePenOperations) {
  Pen& pen = mouse->pen();
  struct Case {
    const char* what;
    std::function<void()> steps;
    std::vector<Bytes> frames;
    std::vector<platform::CursorPoint> cursor;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"down, then updates at each point and pressure",
       [&] {
         // The down frame is sent once; after it the pen is in the update state, so the two calls
         // below go out as UPDATE with no further press.
         pen.pendown({10, 20}, 300, false);
         pen.update_pen_info({11, 21}, 310);
         pen.update_pen_info({12, 22}, 0);
       },
       {pen_frame_bytes(DOWN, 10, 20, 300), pen_frame_bytes(UPDATE, 11, 21, 310), pen_frame_bytes(UPDATE, 12, 22, 0)},
       {},
       ""},
      {"up where the stroke ended, the cursor to the point given",
       [&] { pen.penup({500, 600}); },
       {pen_frame_bytes(UP, 12, 22, 0)},
       {{500, 600}},
       "released pen\n"},
      {"after a lift, updates are up frames until the next down",
       [&] { pen.update_pen_info({13, 23}, 1); },
       {pen_frame_bytes(UP, 13, 23, 1)},
       {},
       ""},
      {"the eraser stays chosen through a drag",
       [&] {
         // The third argument chooses the eraser, which shows as 0x4 in both frames although the
         // drag does not name it again.
         pen.pendown({1, 2}, 50, true);
         pen.rightClickDrag({3, 4}, 60);
       },
       {pen_frame_bytes(DOWN, 1, 2, 50, 0x4), pen_frame_bytes(UPDATE, 3, 4, 60, 0x4)},
       {},
       ""},
      {"a tap is one update frame, its result printed, and clears the eraser",
       [&] { pen.pentap({30, 40}, 700, false); },
       {pen_frame_bytes(UPDATE, 30, 40, 700)},
       {{30, 40}},
       "Pen Down Succeeded!\n"},
      {"a negative pressure in its two's complement, a point off the screen unclamped",
       [&] { pen.rightClickDrag({-5, 5000}, -2); },
       {pen_frame_bytes(UPDATE, -5, 5000, 0xFFFFFFFEu)},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen = run(c.steps);
    // A wrong count ends the whole test: the loop below indexes both lists, and the later cases
    // would start from a pen in an unexpected state.
    ASSERT_EQ(seen.frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(seen.frames[i], c.frames[i]) << i << ": " << describe_difference(seen.frames[i], c.frames[i]);
    EXPECT_EQ(seen.cursor, c.cursor);
    EXPECT_EQ(seen.printed, c.printed);
  }
}

TEST_F(PenFixture, ARefusedTapIsReportedAndANullDeviceWhenThePenIsMade) {
  // The refusal stays in force for later pen injections, and its error code is the one the tap has
  // to print.
  pointer->refuse(PointerRecorder::Kind::InjectPen, platform::ERROR_INVALID_PARAMETER);
  Seen seen = run([&] { mouse->pen().pentap({1, 1}, 1, false); });
  EXPECT_EQ(seen.printed, "Failed with Error: " + platform::error_message(platform::ERROR_INVALID_PARAMETER) + "\n");
  EXPECT_EQ(seen.cursor.size(), 1u) << "the cursor still follows";

  auto no_device = std::make_shared<PointerRecorder>();
  no_device->give_no_device(true);
  ::testing::internal::CaptureStdout();
  // Without a device the constructor prints the reason and returns instead of throwing, so the pen
  // object exists and a later tap reports the invalid handle.
  Pen pen([](int, int) {}, no_device);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to create the synthetic pen device: " + platform::error_message(platform::ERROR_NOT_SUPPORTED) +
                "\n");
  ::testing::internal::CaptureStdout();
  pen.pentap({1, 1}, 1, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed with Error: " + platform::error_message(platform::ERROR_INVALID_HANDLE) + "\n");
}

TEST_F(PenFixture, PenMouseMovesSmoothTheTargetAndWriteWithThePen) {
  // The first target is taken as it is, the next one moved a fifth of the way.
  Seen first = run([&] { mouse->move_to(800, 600, false, 3.9); });
  // The lift repeats the record the pen was made with, (950, 540) at pressure 1000. The depth 3.9
  // loses its fraction and becomes 3.
  EXPECT_EQ(first.frames, (std::vector<Bytes>{pen_frame_bytes(UP, 950, 540, 1000), pen_frame_bytes(DOWN, 800, 600, 3)}))
      << "lifted where it was, down at the target with the depth truncated";
  EXPECT_EQ(first.cursor, (std::vector<platform::CursorPoint>{{800, 600}, {800, 600}}));
  EXPECT_EQ(first.printed, "released pen\n");
  // The smoothed x is 800 + 0.2 * (1800 - 800) = 1000. The depth -2.5 is cut towards zero to -2,
  // which as an unsigned 32-bit pressure is 0xFFFFFFFE.
  Seen second = run([&] { mouse->move_to(1800, 600, false, -2.5); });
  EXPECT_EQ(second.frames,
            (std::vector<Bytes>{pen_frame_bytes(UP, 800, 600, 3), pen_frame_bytes(DOWN, 1000, 600, 0xFFFFFFFEu)}));
  EXPECT_EQ(mouse->waits, (std::vector<double>{0.1, 0.1, 0.1, 0.1})) << "two cursor moves a move";

  // With a pinch the pen drags in contact at the cursor as the system reports it (on the screen).
  Seen pinch = run([&] { mouse->move_to(99999, -50, true, 12); });
  ASSERT_EQ(pinch.frames.size(), 1u);
  // The expected point is read back from the recorder instead of computed, since the target lies
  // far off the screen and the pen must draw where the cursor really is.
  const platform::CursorPoint at = *input->cursor_position();
  EXPECT_EQ(pinch.frames[0], pen_frame_bytes(UPDATE, at.x, at.y, 12));
  EXPECT_TRUE(at.x >= 0 && at.x < 1920 && at.y >= 0 && at.y < 1080) << at.x << ", " << at.y;
  EXPECT_TRUE(pinch.cursor.empty()) << "no waiting cursor move while drawing";
  EXPECT_TRUE(pointer->pen_in_contact());

  try {
    mouse->bind("move_to")(Json{1, 2});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "PenMouse.move_to() missing required positional argument: 'pinch'");
  }
  // NaN has no integer value to truncate to, so it must be refused both as a depth and as a
  // coordinate.
  EXPECT_THROW(mouse->move_to(1, 2, true, std::nan("")), ValueError);
  EXPECT_THROW(mouse->move_to(std::nan(""), 2, true, 1), ValueError);
}

TEST_F(PenFixture, PenMouseCursorSideIsTheDesktopMouse) {
  input->set_cursor(100, 100);
  // If relative moves went through the smoother, this distant target would pull the next one away
  // from (103, 98).
  mouse->move_to(1000, 500, true, 1);  // primes the smoother far away
  input->set_cursor(100, 100);
  mouse->bind("move")(Json{3, -2});
  EXPECT_EQ(*input->cursor_position(), (platform::CursorPoint{103, 98})) << "a relative move goes as given";
  Seen clicks = run([&] {
    mouse->bind("double_click")(Json{"left"});
    mouse->bind("click")(Json{"right"});
    mouse->bind("scroll")(Json::array());
    mouse->bind("scroll")(Json{0, 1});
  });
  const auto in = input->inputs();
  // The count is 4 for the double click, 2 for the click and 1 for the wheel: the scroll without
  // arguments adds no input. The wheel data is 1 step * speed 2 * 120 units a notch = 240.
  ASSERT_EQ(in.size(), 7u);  // down up down up, down up, one wheel turn of 2 notches
  EXPECT_EQ(in[6].mi.mouse_data, 240);
  EXPECT_TRUE(clicks.frames.empty());
  EXPECT_EQ(mouse->operations().find("move_directinput"), nullptr) << "the game path is the pen's, not the mode's";
}

TEST_F(PenFixture, ReleasingLiftsThePenAndTheButtons) {
  mouse->hold("left");
  // As the first move of this mouse it is not smoothed, and a move without a pinch ends with a
  // down frame, so the pen is left in contact at exactly (400, 300).
  mouse->move_to(400, 300, false, 100);
  ASSERT_TRUE(mouse->pen_in_contact());
  Seen seen = run([&] { mouse->release_all(); });
  EXPECT_EQ(seen.frames, (std::vector<Bytes>{pen_frame_bytes(UP, 400, 300, 100)}));
  EXPECT_FALSE(pointer->pen_in_contact());
  EXPECT_TRUE(input->buttons_down().empty());
  EXPECT_TRUE(run([&] { mouse->release_all(); }).frames.empty()) << "a lifted pen is not lifted again";
}

TEST_F(PenFixture, PenMovesRunOneAtATimeAndAWaitingMoveGivesWayToANewerOne) {
  // The first move is held inside its first cursor wait; three more arrive meanwhile.
  std::promise<void> entered, go;
  std::shared_future<void> go_future = go.get_future().share();
  std::atomic<bool> first{true};
  // Set before any thread starts, because the callback is read without a lock of its own. The
  // exchange lets only the very first pause block; the 10 s limits keep a failing test from
  // hanging.
  mouse->on_pause = [&] {
    if (first.exchange(false)) {
      entered.set_value();
      go_future.wait_for(std::chrono::seconds(10));
    }
  };
  std::thread running([&] { mouse->move_to(100, 100, false, 1); });
  // Once this returns the first move is inside its pause and owns the pen, so the moves started
  // below have to wait.
  entered.get_future().wait_for(std::chrono::seconds(10));
  std::vector<std::thread> waiting;
  for (int i = 1; i <= 3; ++i) {
    // Each waiting move uses the pinch, which draws a single update frame, and its own pressure of
    // 10, 20 or 30, so the frame that gets through tells which move drew it.
    waiting.emplace_back([&, i] { mouse->move_to(100, 100, true, 10 * i); });
    // In this order: each has asked for the pen before the next one starts.
    for (int spin = 0; spin < 10000 && mouse->moves_requested() < 1 + i; ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  go.set_value();
  running.join();
  for (auto& t : waiting) t.join();
  // The running move finished whole (up, down); of the waiting ones only the newest drew.
  const auto frames = pointer->pen_frames();
  // Three frames are the up and down of the running move and one update of the newest waiting
  // move. The check comes first because frames[1] is read below.
  ASSERT_GE(frames.size(), 3u);
  const auto& last = frames.back().DUMMYUNIONNAME.penInfo;
  EXPECT_EQ(last.pointerInfo.pointerFlags, static_cast<std::int32_t>(UPDATE));
  EXPECT_EQ(last.pressure, 30u);
  EXPECT_EQ(frames.size(), 3u) << "moves that waited behind a newer one were dropped";
  EXPECT_EQ(frames[1].DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags, static_cast<std::int32_t>(DOWN))
      << "the running move was not interleaved";
}

}  // namespace
}  // namespace corvane
