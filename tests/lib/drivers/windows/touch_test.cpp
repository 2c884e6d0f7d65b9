// The touch driver on the recording pointer injection: the frames it injects,
// byte for byte, the active set kept only on success, its errors, the tap, and
// its operations by name.
#include "lib/drivers/windows/touch.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/common/errors.h"
#include "lib/platform/input_recorder.h"
#include "support/pointer_records.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::PointerRecorder;

// The driver is made for two contacts and shares both recorders with the test, which must be
// declared before it because it is built from them.
struct Touch : ::testing::Test {
  std::shared_ptr<PointerRecorder> pointer = std::make_shared<PointerRecorder>();
  std::shared_ptr<platform::InputRecorder> input = std::make_shared<platform::InputRecorder>();
  WindowsTouch touch{2, 2, pointer, input};

  // The records of every touch injection since the last look, accepted or not.
  std::vector<std::vector<Bytes>> injected() {
    // Looking also empties the recorder, including calls of other kinds such as the
    // initialisation, so each look covers only what came after the previous one.
    std::vector<std::vector<Bytes>> out;
    for (const auto& call : pointer->calls())
      if (call.kind == PointerRecorder::Kind::InjectTouch) out.push_back(call.records);
    pointer->clear();
    return out;
  }
  void expect_frames(const std::vector<std::vector<Bytes>>& want) {
    const auto got = injected();
    // An ASSERT in this helper leaves only the helper; the test that called it goes on. It stands
    // before the loops because they index both lists.
    ASSERT_EQ(got.size(), want.size()) << "injections";
    for (size_t f = 0; f < got.size(); ++f) {
      ASSERT_EQ(got[f].size(), want[f].size()) << "records of injection " << f;
      for (size_t r = 0; r < got[f].size(); ++r)
        EXPECT_EQ(got[f][r], want[f][r]) << "injection " << f << " record " << r << ": "
                                         << describe_difference(got[f][r], want[f][r]);
    }
  }
};

TEST_F(Touch, InitialisesOnceForItsContactsWithTheDefaultFeedback) {
  const auto calls = pointer->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, PointerRecorder::Kind::InitializeTouch);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::uint64_t>{2, 1}));
  const platform::PointerTouchInfo fresh = WindowsTouch::_create_touch_info(1);
  Bytes bytes(sizeof fresh);
  // The record is compared as raw bytes, so a field at a wrong offset shows up as well as a wrong
  // value.
  std::memcpy(bytes.data(), &fresh, sizeof fresh);
  Bytes want = touch_contact_bytes(1, 0, 0, 0, 0);
  // The helper fills in a square around the point; a record that has not been placed yet holds
  // zeros in bytes 104 to 119.
  std::fill(want.begin() + 104, want.begin() + 120, 0);  // no contact square yet
  EXPECT_EQ(bytes, want) << describe_difference(bytes, want);

  auto refusing = std::make_shared<PointerRecorder>();
  refusing->refuse(PointerRecorder::Kind::InitializeTouch);
  try {
    WindowsTouch broken(2, 2, refusing, input);
    FAIL() << "made without touch injection";
  } catch (const InjectionFailed& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize touch injection");
  }
}

TEST_F(Touch, PressMoveAndReleaseInjectTheFramesOfTheContactTable) {
  // A contact's ID is its position in the list of points, so a single point is contact 0.
  touch.press({{100, 200}});
  expect_frames({{touch_contact_bytes(0, DOWN, 100, 200)}});
  touch.move({{110, 205}});
  expect_frames({{touch_contact_bytes(0, UPDATE, 110, 205)}});
  // In a move, a contact that is already active is updated and one that is not goes down: contact
  // 0 gets UPDATE and contact 1 gets DOWN in the same frame.
  touch.move({{110, 205}, {300, 300}});
  expect_frames({{touch_contact_bytes(0, UPDATE, 110, 205), touch_contact_bytes(1, DOWN, 300, 300)}});
  EXPECT_EQ(touch.active_contacts(), (std::set<int>{0, 1}));
  // A press goes down again where it is down, and lifts a contact it leaves out where it last was.
  touch.press({{120, 200}});
  expect_frames({{touch_contact_bytes(0, DOWN, 120, 200), touch_contact_bytes(1, UP, 300, 300)}});
  EXPECT_EQ(touch.active_contacts(), (std::set<int>{0}));
  touch.release();
  expect_frames({{touch_contact_bytes(0, UP, 120, 200)}});
  EXPECT_TRUE(touch.active_contacts().empty());
  EXPECT_TRUE(pointer->contacts_down().empty());
}

TEST_F(Touch, FramesWithNothingToInjectAndPointsBeyondTheContactsMakeNoCall) {
  // With no active contact there is nothing to lift, so neither the release nor the empty press
  // reaches the system. A move in the same state is an error instead.
  touch.release();
  touch.press({});
  EXPECT_TRUE(injected().empty());
  try {
    touch.move({{1, 1}});
    FAIL();
  } catch (const NoActiveTouchPoints& e) {
    EXPECT_STREQ(e.what(), "No active touch points. Call press() before move().");
  }
  try {
    // The first two points would fit, but the third would be contact 2 and only 0 and 1 exist. The
    // whole press is refused: nothing is injected and the active set stays empty.
    touch.press({{1, 1}, {2, 2}, {3, 3}});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Pointer ID 2 exceeds maximum touch points.");
  }
  EXPECT_TRUE(injected().empty());
  EXPECT_TRUE(touch.active_contacts().empty());

  touch.press({{0, 5}, {7, 8}});
  // Drops the frame of the press, so that the next comparison sees only the lift.
  injected();
  touch.move({});  // both lifted in one frame
  expect_frames({{touch_contact_bytes(0, UP, 0, 5), touch_contact_bytes(1, UP, 7, 8)}});
  EXPECT_TRUE(touch.active_contacts().empty());
}

TEST_F(Touch, ARefusedFrameLeavesTheActiveSetAsItWas) {
  touch.press({{10, 10}});
  pointer->refuse(PointerRecorder::Kind::InjectTouch);
  try {
    // Accepted, this frame would update contact 0 and put contact 1 down. The active set may
    // change only after the system took the frame, so it has to stay {0}.
    touch.move({{20, 20}, {30, 30}});
    FAIL();
  } catch (const InjectionFailed& e) {
    EXPECT_STREQ(e.what(), "Failed to inject touch input");
  }
  EXPECT_EQ(touch.active_contacts(), (std::set<int>{0})) << "contact 1 never went down";
  try {
    touch.release();
    FAIL();
  } catch (const InjectionFailed& e) {
    EXPECT_STREQ(e.what(), "Failed to inject touch up");
  }
  EXPECT_EQ(touch.active_contacts(), (std::set<int>{0})) << "a lift that failed keeps the contact down";
  // Setting the success code ends the refusal. The refused frames were recorded too, which is why
  // they are thrown away next.
  pointer->refuse(PointerRecorder::Kind::InjectTouch, platform::ERROR_SUCCESS);
  injected();
  touch.move({{40, 40}});  // still down: it moves
  expect_frames({{touch_contact_bytes(0, UPDATE, 40, 40)}});
  touch.release();
  EXPECT_TRUE(pointer->contacts_down().empty());
}

TEST_F(Touch, ATapIsAPressAndASingleTapPutsContactZeroDownAndUpAtTheCursor) {
  // The outer array is the argument list, its one element is the list of points, and that holds
  // the point (5, 5).
  touch.bind("tap")(Json::array({Json::array({Json{5, 5}})}));
  expect_frames({{touch_contact_bytes(0, DOWN, 5, 5)}});
  EXPECT_EQ(touch.bind("tap"), touch.bind("press")) << "one operation under two names";
  touch.release();
  injected();

  input->set_cursor(640, 360);
  // Both sides give the same two injections, a down and an up at the cursor; any other name is
  // refused.
  for (const char* side : {"left", "right"}) {
    touch.bind("singletap")(Json{side});
    expect_frames({{touch_contact_bytes(0, DOWN, 640, 360)}, {touch_contact_bytes(0, UP, 640, 360)}});
  }
  EXPECT_TRUE(touch.active_contacts().empty());
  EXPECT_THROW(touch.singletap("middle"), ValueError);
  // The tap needs the cursor's position first, so when that cannot be read it fails before
  // anything is injected.
  input->set_cursor_readable(false);
  EXPECT_THROW(touch.singletap("left"), OSError);
  EXPECT_TRUE(injected().empty());
}

TEST_F(Touch, OperationsByNameCheckTheirArgumentsFirst) {
  // In turn: no argument, a point of three numbers, a fraction, a string, a number too large for
  // an int, and a bare point where a list of points belongs.
  const std::pair<Json, const char*> refused[] = {
      {Json::array(), "WindowsTouch.press() missing"},
      {Json::array({Json::array({Json{1, 2, 3}})}), "WindowsTouch.press() argument 'coordinates'"},
      {Json::array({Json::array({Json{1.5, 2}})}), "WindowsTouch.press() argument 'coordinates'"},
      {Json::array({Json::array({Json{"1", 2}})}), "WindowsTouch.press() argument 'coordinates'"},
      {Json::array({Json::array({Json{1e10, 2}})}), "WindowsTouch.press() argument 'coordinates'"},
      {Json::array({Json{1, 2}}), "WindowsTouch.press() argument 'coordinates'"},
  };
  for (const auto& [args, start] : refused) {
    try {
      touch.bind("press")(args);
      ADD_FAILURE() << args.dump();
    } catch (const TypeError& e) {
      // Searching backwards from position 0 can only match at the start, so this checks the
      // beginning of the message.
      EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
    }
  }
  EXPECT_TRUE(injected().empty());
  // A float without a fraction counts as an integer, and negative coordinates are allowed.
  touch.bind("press")(Json::array({Json::array({Json{3.0, -4}})}));
  expect_frames({{touch_contact_bytes(0, DOWN, 3, -4)}});
}

TEST_F(Touch, CallsFromManyThreadsNeverLeaveTheSetAndTheSystemApart) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i) {
        // Another thread may have lifted the contacts just before a move, so that error is
        // expected. Any other exception would leave the thread function and end the program.
        try {
          // The thread number shifts the cycle of press, move and release, so at the same i the
          // threads are doing different things.
          if ((i + t) % 3 == 0) touch.press({{i, t}, {t, i}});
          else if ((i + t) % 3 == 1) touch.move({{i, i}});
          else touch.release();
        } catch (const NoActiveTouchPoints&) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The driver keeps its IDs as int and the recorder as unsigned, so they are converted before the
  // two sets are compared.
  std::set<std::uint32_t> driver;
  for (int id : touch.active_contacts()) driver.insert(static_cast<std::uint32_t>(id));
  EXPECT_EQ(driver, pointer->contacts_down());
  touch.release();
  EXPECT_TRUE(pointer->contacts_down().empty());
}

}  // namespace
}  // namespace corvane
