// Pointer injection: fresh records are all zero, the recorder keeps byte
// copies and a per-thread last error and can refuse or give no device, the
// backend is chosen from the environment and the input backend, and the
// touch and pen drivers' frames reach the kernel's virtual touch screen and
// pen as their events.
#include "lib/platform/pointer_input.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cerrno>
#include <limits>
#include <thread>

#include "lib/common/errors.h"
#include "lib/drivers/windows/pen.h"
#include "lib/drivers/windows/touch.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/pointer_uinput.h"
#include "lib/platform/uinput.h"
#include "support/pointer_records.h"
#include "support/scoped_env.h"

namespace corvane::platform {
namespace {

using corvane::testing::Bytes;
using corvane::testing::ScopedEnv;

// Copies the object's raw memory, padding included, so comparing with zero bytes also catches a
// gap that was left unset. Record must be trivially copyable for the memcpy to be valid.
template <class Record>
Bytes bytes_of(const Record& r) {
  Bytes b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

TEST(PointerRecords, AreAllZeroWhenMadeAndAPenRecordLeavesTheUnionsTailZero) {
  // Comparing vectors compares their lengths first, so each of these lines fixes the record's size
  // as well as its zero content.
  EXPECT_EQ(bytes_of(POINTER_INFO{}), Bytes(96, 0));
  EXPECT_EQ(bytes_of(POINTER_TOUCH_INFO{}), Bytes(144, 0));
  EXPECT_EQ(bytes_of(POINTER_PEN_INFO{}), Bytes(120, 0));
  // 152 is 8 bytes before the union plus 144 for its largest member, the touch record.
  EXPECT_EQ(bytes_of(POINTER_TYPE_INFO{}), Bytes(152, 0));
  POINTER_TYPE_INFO info;
  POINTER_PEN_INFO pen;
  pen.pointerInfo.pointerFlags = PointerFlags::DOWN | PointerFlags::INRANGE | PointerFlags::INCONTACT;
  pen.tiltY = -1;
  info.DUMMYUNIONNAME.penInfo = pen;
  const Bytes b = bytes_of(info);
  // The union starts at byte 8 and the flags at byte 12 of the pointer record. DOWN with INRANGE
  // and INCONTACT is 0x10006, stored low byte first as 06 00 01 00, hence 0x06 here and 0x01 two
  // bytes on.
  EXPECT_EQ(b[8 + 12], 0x06);
  EXPECT_EQ(b[8 + 14], 0x01);
  EXPECT_EQ(Bytes(b.begin() + 8 + 116, b.begin() + 8 + 120), Bytes(4, 0xFF)) << "tiltY";
  // The pen record fills 120 of the union's 144 bytes. Assigning it leaves the last 24 as the
  // constructor set them.
  EXPECT_EQ(Bytes(b.begin() + 8 + 120, b.end()), Bytes(24, 0)) << "beyond the pen member";
  EXPECT_EQ(PointerFlags::UPDATE | PointerFlags::INRANGE | PointerFlags::INCONTACT, 0x20006);
  EXPECT_EQ(TouchMask::CONTACTAREA | TouchMask::ORIENTATION | TouchMask::PRESSURE, TouchMask::ALL);
}

TEST(PointerRecorder, KeepsCopiesAndALastErrorPerThreadAndCanRefuseOrGiveNoDevice) {
  PointerRecorder rec;
  ASSERT_TRUE(rec.initialize_touch_injection(2, POINTER_FEEDBACK_DEFAULT));
  POINTER_TOUCH_INFO frame[1];
  frame[0].pointerInfo.pointerFlags = PointerFlags::DOWN | PointerFlags::INCONTACT;
  ASSERT_TRUE(rec.inject_touch_input(1, frame));
  // The refused call further down sends this same frame, now with id 9. The set of contacts
  // staying at {0} therefore shows that the refused DOWN added nothing.
  frame[0].pointerInfo.pointerId = 9;  // changed after the call: the copy stays
  EXPECT_EQ(rec.touch_frames().at(0).at(0).pointerInfo.pointerId, 0u);
  EXPECT_EQ(rec.contacts_down(), (std::set<std::uint32_t>{0}));

  rec.refuse(PointerRecorder::Kind::InjectTouch, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(rec.inject_touch_input(1, frame), 0);
  EXPECT_EQ(rec.last_error(), ERROR_INVALID_PARAMETER);
  // Starts at 1, so that reading ERROR_SUCCESS proves the thread stored its own value. The join
  // comes before the check, which makes the read free of a race.
  std::uint32_t other_thread = 1;
  std::thread([&] { other_thread = rec.last_error(); }).join();
  EXPECT_EQ(other_thread, ERROR_SUCCESS) << "the last error is the calling thread's";
  EXPECT_EQ(rec.touch_frames().size(), 2u) << "a refused frame is recorded";
  // Passing true leaves out refused frames: two were recorded, one was accepted.
  EXPECT_EQ(rec.touch_frames(true).size(), 1u);
  EXPECT_EQ(rec.contacts_down(), (std::set<std::uint32_t>{0})) << "and changes nothing";

  POINTER_TYPE_INFO pen;
  // No device has been created yet, so 77 is not a handle the recorder gave out.
  EXPECT_EQ(rec.inject_synthetic_pointer_input(77, &pen, 1), 0);
  EXPECT_EQ(rec.last_error(), ERROR_INVALID_HANDLE);
  rec.give_no_device(true);
  EXPECT_EQ(rec.create_synthetic_pointer_device(PT_PEN, 1, POINTER_FEEDBACK_DEFAULT), 0u);
  EXPECT_EQ(rec.last_error(), ERROR_NOT_SUPPORTED);
  rec.give_no_device(false);
  const HSYNTHETICPOINTERDEVICE dev = rec.create_synthetic_pointer_device(PT_PEN, 1, POINTER_FEEDBACK_DEFAULT);
  ASSERT_NE(dev, 0u);
  pen.DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags = PointerFlags::DOWN | PointerFlags::INRANGE | PointerFlags::INCONTACT;
  ASSERT_TRUE(rec.inject_synthetic_pointer_input(dev, &pen, 1));
  EXPECT_TRUE(rec.pen_in_contact());
  // UP without INCONTACT ends the contact that the DOWN frame above began on the same device.
  pen.DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags = PointerFlags::UP;
  ASSERT_TRUE(rec.inject_synthetic_pointer_input(dev, &pen, 1));
  EXPECT_FALSE(rec.pen_in_contact());
}

TEST(PointerInjectionChoice, FollowsTheEnvironmentAndTheInputBackend) {
  // Differs from the plain recorder by its type and name, so the desktop rows need no X server.
  struct Desktop : InputRecorder {
    std::string name() const override { return "x11"; }
  };
  const std::string off = uinput_off_message(EACCES);
  struct Case {
    std::optional<std::string> env;
    bool desktop;           // input goes to a desktop, not the recorder
    bool uinput_writable;
    const char* backend;    // the backend chosen, or null for none
    std::string error;      // the start of the error's text
  };
  // The first three rows leave the variable unset and let the input backend and the uinput state
  // decide. The others force a value: "recorder" wins even on a desktop, "uinput" even beside a
  // recording input backend, and "pen" is not an accepted value.
  const std::vector<Case> cases = {
      {std::nullopt, false, false, "recorder", ""},
      {std::nullopt, true, true, "uinput", ""},
      {std::nullopt, true, false, nullptr, off},
      {"recorder", true, false, "recorder", ""},
      {"uinput", false, true, "uinput", ""},
      {"none", false, true, nullptr, "CORVANE_POINTER_INJECTION is \"none\""},
      {"pen", false, true, nullptr, "CORVANE_POINTER_INJECTION must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("unset") + (c.desktop ? ", desktop" : ", recorder"));
    ScopedEnv env("CORVANE_POINTER_INJECTION", c.env);
    install_input_backend(c.desktop ? std::make_shared<Desktop>() : std::make_shared<InputRecorder>());
    if (c.uinput_writable) {
      install_uinput_devices(std::make_shared<DeviceRecorder>());
    } else {
      install_uinput_devices(nullptr, off);
    }
    // Drops the choice of the previous row. This has to come after the environment, input backend
    // and devices are in place and before pointer_injection() is asked, or a row could see an
    // earlier answer.
    install_pointer_injection(nullptr);
    try {
      EXPECT_EQ(pointer_injection()->name(), c.backend ? c.backend : "none");
    } catch (const std::exception& e) {
      EXPECT_EQ(c.backend, nullptr) << e.what();
      // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
      // test.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
  // These three are process-wide, so they are cleared for the tests that run afterwards.
  install_pointer_injection(nullptr);
  install_uinput_devices(nullptr);
  install_input_backend(nullptr);
}

EvdevEvent key(std::uint16_t code, int value) { return EvdevEvent{EV_KEY, code, value}; }
// Builds an absolute-axis event; in this namespace it does not compute an absolute value.
EvdevEvent abs(std::uint16_t code, int value) { return EvdevEvent{EV_ABS, code, value}; }

TEST(UinputPointerInjection, TouchFramesBecomeTheTouchScreensSlotEvents) {
  auto devices = std::make_shared<DeviceRecorder>();
  auto injection = std::make_shared<UinputPointerInjection>(devices, ScreenFrame{1920, 1080});
  WindowsTouch touch(2, 2, injection, std::make_shared<InputRecorder>());
  const std::string name = "Corvane virtual touch screen";
  // Clears the log before the step, so each expectation lists that step's events alone. The
  // contacts and the current slot carry over from step to step, so the order of the steps matters.
  auto sent = [&](const std::function<void()>& step) {
    devices->clear_events();
    step();
    return devices->events(name);
  };
  const EvdevEvent SYN = SYN_FRAME_END;
  // No slot event comes first because slot 0 is already current. ABS_X and ABS_Y repeat the first
  // contact for readers that know a single touch.
  EXPECT_EQ(sent([&] { touch.press({{100, 200}}); }),
            (std::vector<EvdevEvent>{abs(ABS_MT_TRACKING_ID, 0), abs(ABS_MT_POSITION_X, 100),
                                     abs(ABS_MT_POSITION_Y, 200), key(BTN_TOUCH, 1), abs(ABS_X, 100),
                                     abs(ABS_Y, 200), SYN}));
  // Values that did not change are left out: contact 0 keeps y = 200, and BTN_TOUCH is already 1.
  // The slot must switch to 1 before the second contact's id and position, or they would overwrite
  // contact 0.
  EXPECT_EQ(sent([&] { touch.move({{110, 200}, {300, 400}}); }),
            (std::vector<EvdevEvent>{abs(ABS_MT_POSITION_X, 110), abs(ABS_MT_SLOT, 1), abs(ABS_MT_TRACKING_ID, 1),
                                     abs(ABS_MT_POSITION_X, 300), abs(ABS_MT_POSITION_Y, 400), abs(ABS_X, 110), SYN}));
  // Slot 1 is still current from the step before, so the lift needs no slot event. BTN_TOUCH stays
  // down because contact 0 remains.
  EXPECT_EQ(sent([&] { touch.move({{110, 200}}); }),
            (std::vector<EvdevEvent>{abs(ABS_MT_TRACKING_ID, -1), SYN}))
      << "a contact left out lifts";
  EXPECT_EQ(sent([&] { touch.release(); }),
            (std::vector<EvdevEvent>{abs(ABS_MT_SLOT, 0), abs(ABS_MT_TRACKING_ID, -1), key(BTN_TOUCH, 0), SYN}));

  devices->refuse_writes(true);
  EXPECT_THROW(touch.press({{1, 1}}), InjectionFailed);
  EXPECT_TRUE(touch.active_contacts().empty()) << "a frame the device refused puts nothing down";
}

TEST(UinputPointerInjection, PenPressureGrowsAsTheHandComesNearer) {
  // The record's field holds the pen mouse's signed depth (6500 x the mean
  // hand depth) in two's complement.
  struct Case {
    // Wide enough for both 32-bit limits, and keeps the sign in failure messages. The cast to
    // uint32_t wraps modulo 2^32, so -325 becomes 0xFFFFFEBB.
    long long record;
    int pressure;
  };
  const Case cases[] = {
      {std::numeric_limits<std::int32_t>::max(), 32}, {1000, 32}, {1, 32},     {0, 32},         {-1, 34},
      {-65, 131},                                     {-325, 528}, {-585, 925}, {-649, 1022},   {-650, PEN_PRESSURE_MAX},
      {-651, PEN_PRESSURE_MAX},                       {-6500, PEN_PRESSURE_MAX},
      {std::numeric_limits<std::int32_t>::min(), PEN_PRESSURE_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UinputPointerInjection::pen_pressure(static_cast<std::uint32_t>(c.record)), c.pressure) << c.record;
  }
  // Monotone over every depth the pen mouse can write, reaching both ends of the touching range.
  int last = UinputPointerInjection::pen_pressure(static_cast<std::uint32_t>(-7000));
  EXPECT_EQ(last, PEN_PRESSURE_MAX);
  // Depth rises while pressure may fall or stay level, never grow. ASSERT stops at the first break
  // instead of reporting thousands.
  for (long long depth = -6999; depth <= 7000; ++depth) {
    const int p = UinputPointerInjection::pen_pressure(static_cast<std::uint32_t>(depth));
    ASSERT_LE(p, last) << depth;
    last = p;
  }
  EXPECT_EQ(last, UinputPointerInjection::PEN_TOUCH_PRESSURE);
}

TEST(UinputPointerInjection, PenFramesBecomeThePensEvents) {
  auto devices = std::make_shared<DeviceRecorder>();
  auto injection = std::make_shared<UinputPointerInjection>(devices, ScreenFrame{1920, 1080});
  std::vector<std::pair<int, int>> cursor;
  ::testing::internal::CaptureStdout();
  Pen pen([&](int x, int y) { cursor.emplace_back(x, y); }, injection);
  const std::string name = "Corvane virtual pen";
  auto sent = [&](const std::function<void()>& step) {
    devices->clear_events();
    step();
    return devices->events(name);
  };
  const EvdevEvent SYN = SYN_FRAME_END;
  // The pen mouse's pressure is 6500 x the hand's mean depth, negative nearer the camera.
  EXPECT_EQ(sent([&] { pen.pendown({100, 200}, -325, false); }),
            (std::vector<EvdevEvent>{key(BTN_TOOL_PEN, 1), abs(ABS_X, 100), abs(ABS_Y, 200), abs(ABS_PRESSURE, 528),
                                     key(BTN_TOUCH, 1), SYN}))
      << "half way to a full press";
  EXPECT_EQ(sent([&] { pen.update_pen_info({110, 200}, -5000); }),
            (std::vector<EvdevEvent>{abs(ABS_X, 110), abs(ABS_PRESSURE, PEN_PRESSURE_MAX), SYN}))
      << "a hand nearer still presses fully";
  // Depth -2 gives 32 + 992 x 2 / 650 = 35.05, so 35. The y of 200 is unchanged and not sent
  // again.
  EXPECT_EQ(sent([&] { pen.rightClickDrag({120, 200}, -2); }),
            (std::vector<EvdevEvent>{abs(ABS_X, 120), abs(ABS_PRESSURE, 35), SYN}))
      << "0xFFFFFFFE, a hand hardly nearer than its wrist, presses lightly";
  // The tip lifts and the pressure drops before the tool leaves range. The {0, 0} passed here
  // yields no position events.
  EXPECT_EQ(sent([&] { pen.penup({0, 0}); }),
            (std::vector<EvdevEvent>{key(BTN_TOUCH, 0), abs(ABS_PRESSURE, 0), key(BTN_TOOL_PEN, 0), SYN}));
  EXPECT_EQ(sent([&] { pen.pendown({5, 5}, 0, true); }),
            (std::vector<EvdevEvent>{key(BTN_TOOL_RUBBER, 1), abs(ABS_X, 5), abs(ABS_Y, 5),
                                     abs(ABS_PRESSURE, UinputPointerInjection::PEN_TOUCH_PRESSURE), key(BTN_TOUCH, 1),
                                     SYN}))
      << "the eraser end, touching with pressure 0: enough pressure that the desktop counts the tip as down";
  EXPECT_EQ(sent([&] { pen.penup({0, 0}); }).back(), SYN);
  ::testing::internal::GetCapturedStdout();
  // Two strokes were drawn, and the cursor callback ran twice over all their steps.
  EXPECT_EQ(cursor.size(), 2u);

  devices->refuse_writes(true);
  ::testing::internal::CaptureStdout();
  // Unlike the touch driver's press, the refused tap does not throw here: the failure shows up as
  // a printed message.
  pen.pentap({1, 1}, 1, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed with Error: " + error_message(ERROR_GEN_FAILURE) + "\n");
}

}  // namespace
}  // namespace corvane::platform
