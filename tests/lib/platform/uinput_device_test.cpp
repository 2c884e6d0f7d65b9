// Real virtual devices through libevdev and the kernel: made where /dev/uinput
// is writable and read back from their nodes under /dev/input (name, identity,
// advertised codes and axes, and a short use: a button, a touch contact in a
// slot, a pen stroke). Skipped elsewhere.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/common/errors.h"
#include "lib/platform/uinput.h"
#include "lib/platform/uinput_pad.h"
#include "lib/platform/uinput_touch.h"

namespace corvane::platform {
namespace {

// Makes real devices and keeps the node of the last one, which the touch
// screen and the pen do not show.
class NotingMaker : public DeviceMaker {
 public:
  explicit NotingMaker(std::shared_ptr<UinputDevices> real) : real_(std::move(real)) {}
  std::unique_ptr<EventSink> create(const DeviceDescription& description) override {
    std::unique_ptr<EventSink> sink = real_->create(description);
    // Noted after creation, so a create that throws leaves the previous node in place. The string
    // is a copy and the sink itself goes to the caller.
    node = sink->device_node();
    return sink;
  }
  // Overwritten by the next create, so a test reads it straight after making its device.
  std::string node;

 private:
  std::shared_ptr<UinputDevices> real_;
};

// A device node opened for reading through libevdev, which keeps the
// device's state (keys, axes, slots) as its events are read.
class Node {
 public:
  // udev may need a moment to create the node of a device just made.
  explicit Node(const std::string& node) {
    // Up to 50 tries with 20 ms between them, so about one second in all. If none succeeds, fd_
    // stays -1 and dev_ stays null.
    for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
      // O_NONBLOCK makes an empty queue show up as -EAGAIN in read_frames. A blocking read would
      // hang there and the time limit would never apply.
      fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both kinds of failure end with a null dev_, so callers check dev() once before using the
    // other methods.
    if (fd_ >= 0 && libevdev_new_from_fd(fd_, &dev_) != 0) dev_ = nullptr;
  }
  ~Node() {
    // libevdev_free does not close the descriptor, so it is closed separately, after the libevdev
    // object that reads from it is gone.
    if (dev_ != nullptr) libevdev_free(dev_);
    if (fd_ >= 0) ::close(fd_);
  }
  // The class owns a descriptor and a libevdev object; a copy would release both twice.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  libevdev* dev() const { return dev_; }
  // Reads the events of `frames` frames (each up to its SYN_REPORT), waiting
  // at most 2 s for each event; the events, the frame ends left out.
  std::vector<EvdevEvent> read_frames(int frames) {
    std::vector<EvdevEvent> events;
    while (frames > 0) {
      input_event ev{};
      // Besides returning the event, this call updates the state libevdev keeps for the device.
      // value() and slot_value() report that state, so a test has to read the frames it sent
      // before checking them.
      const int status = libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (status == -EAGAIN) {
        pollfd wait{fd_, POLLIN, 0};
        // Anything but 1 is a failure: 0 is the timeout and -1 an error of poll itself. After a
        // success the loop goes round and reads again.
        if (::poll(&wait, 1, 2000) != 1) {
          ADD_FAILURE() << "no event within 2 s";
          break;
        }
        continue;
      }
      // This also catches LIBEVDEV_READ_STATUS_SYNC, which libevdev returns when events were
      // dropped, so a lost event fails the test instead of going unnoticed.
      if (status != LIBEVDEV_READ_STATUS_SUCCESS) {
        ADD_FAILURE() << "reading the node failed (" << status << ")";
        break;
      }
      if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
        --frames;
      } else {
        events.push_back(EvdevEvent{ev.type, ev.code, ev.value});
      }
    }
    return events;
  }
  // Gives the state after the last event read, without asking the kernel again.
  int value(std::uint16_t type, std::uint16_t code) const { return libevdev_get_event_value(dev_, type, code); }
  int slot_value(int slot, std::uint16_t code) const { return libevdev_get_slot_value(dev_, slot, code); }

 private:
  int fd_ = -1;
  libevdev* dev_ = nullptr;
};

// The expected limits of one absolute axis. Both ends are inclusive, so a screen 1280 pixels wide
// has the maximum 1279.
struct Axis {
  std::uint16_t code;
  int minimum, maximum, resolution;
};

// The device's name, properties, keys and axes as the kernel shows them.
void expect_advertised(const Node& node, const DeviceDescription& d, const std::vector<Axis>& axes) {
  libevdev* dev = node.dev();
  EXPECT_EQ(std::string(libevdev_get_name(dev)), d.name);
  EXPECT_EQ(libevdev_get_id_vendor(dev), d.vendor);
  EXPECT_EQ(libevdev_get_id_product(dev), d.product);
  // Checks in one direction: whatever the description lists must be on the device, but additional
  // properties or keys on the device are not noticed.
  for (std::uint16_t p : d.properties) EXPECT_TRUE(libevdev_has_property(dev, p)) << "property " << p;
  for (std::uint16_t code : d.keys) EXPECT_TRUE(libevdev_has_event_code(dev, EV_KEY, code)) << "key " << code;
  for (const Axis& a : axes) {
    SCOPED_TRACE(libevdev_event_code_get_name(EV_ABS, a.code));
    // A failed assertion returns from this helper, not from the calling test: the remaining axes
    // are skipped and the test goes on.
    ASSERT_TRUE(libevdev_has_event_code(dev, EV_ABS, a.code));
    EXPECT_EQ(libevdev_get_abs_minimum(dev, a.code), a.minimum);
    EXPECT_EQ(libevdev_get_abs_maximum(dev, a.code), a.maximum);
    EXPECT_EQ(libevdev_get_abs_resolution(dev, a.code), a.resolution);
  }
}

struct UinputDevice : ::testing::Test {
  void SetUp() override {
    try {
      // UnavailableError alone leads to a skip. Any other exception from the constructor fails the
      // test.
      devices = std::make_shared<UinputDevices>();
    } catch (const UnavailableError& e) {
      // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees a null
      // maker.
      GTEST_SKIP() << "no device test here: " << e.what();
    }
    maker = std::make_unique<NotingMaker>(devices);
  }
  std::shared_ptr<UinputDevices> devices;
  std::unique_ptr<NotingMaker> maker;
};

TEST_F(UinputDevice, AVirtualControllerShowsUpUnderDevInputAndCarriesItsEvents) {
  DeviceDescription description = pad_description(PadType::X360);
  // Made through devices directly, because the returned sink can tell its own node. The touch
  // screen and pen tests need the noting maker for that.
  std::unique_ptr<EventSink> pad = devices->create(description);
  ASSERT_FALSE(pad->device_node().empty());
  Node node(pad->device_node());
  ASSERT_NE(node.dev(), nullptr) << "cannot open " << pad->device_node();
  expect_advertised(node, description, {{ABS_X, -32768, 32767, 0}, {ABS_RZ, 0, 255, 0}});

  // The kernel hands events to readers once the frame is closed, so the write has to end with
  // SYN_FRAME_END. read_frames leaves that end out, hence the single event expected below.
  pad->write({EvdevEvent{EV_KEY, BTN_A, 1}, SYN_FRAME_END});
  EXPECT_EQ(node.read_frames(1), (std::vector<EvdevEvent>{{EV_KEY, BTN_A, 1}}));
}

TEST_F(UinputDevice, TheTouchScreenAdvertisesItsSlotsAndCarriesAContactInOne) {
  VirtualTouchScreen screen(*maker, 1280, 1024, 10);
  // Declared after the screen, so it is destroyed first and the reader closes before the device is
  // removed.
  Node node(maker->node);
  ASSERT_NE(node.dev(), nullptr) << "cannot open '" << maker->node << "'";
  expect_advertised(node, VirtualTouchScreen::description(1280, 1024, 10),
                    {{ABS_X, 0, 1279, 4},
                     {ABS_Y, 0, 1023, 4},
                     {ABS_MT_SLOT, 0, 9, 0},
                     {ABS_MT_TRACKING_ID, 0, 65535, 0},
                     {ABS_MT_POSITION_X, 0, 1279, 4},
                     {ABS_MT_POSITION_Y, 0, 1023, 4}});
  // Ten slots are numbered 0 to 9, which matches the ABS_MT_SLOT maximum above.
  EXPECT_EQ(libevdev_get_num_slots(node.dev()), 10);

  screen.send({TouchContact{2, 300, 200, ContactPhase::Down}});
  // The returned events are ignored. The call is needed for its side effect of bringing libevdev's
  // slot state up to date.
  node.read_frames(1);
  // Any id from 0 up means a contact is present, and -1 means the slot is empty. The exact number
  // is left open here.
  EXPECT_GE(node.slot_value(2, ABS_MT_TRACKING_ID), 0) << "a contact in slot 2";
  EXPECT_EQ(node.slot_value(2, ABS_MT_POSITION_X), 300);
  EXPECT_EQ(node.slot_value(2, ABS_MT_POSITION_Y), 200);
  EXPECT_EQ(node.slot_value(0, ABS_MT_TRACKING_ID), -1) << "no other slot";
  EXPECT_EQ(node.value(EV_KEY, BTN_TOUCH), 1);
  // The single-touch axes follow the contact too, for programs that do not read slots.
  EXPECT_EQ((std::pair(node.value(EV_ABS, ABS_X), node.value(EV_ABS, ABS_Y))), std::pair(300, 200));

  screen.send({TouchContact{2, 310, 205, ContactPhase::Move}});
  screen.send({TouchContact{2, 0, 0, ContactPhase::Up}});
  // Each send above makes one frame, so two are read. The state checked afterwards is the one
  // after the lift.
  node.read_frames(2);
  EXPECT_EQ(node.slot_value(2, ABS_MT_TRACKING_ID), -1) << "lifted";
  // The lift was given as 0, 0 but carries no position, so the slot still holds the 310 of the
  // move.
  EXPECT_EQ(node.slot_value(2, ABS_MT_POSITION_X), 310);
  EXPECT_EQ(node.value(EV_KEY, BTN_TOUCH), 0);
}

TEST_F(UinputDevice, ThePenAdvertisesItsTabletAxesAndCarriesAStroke) {
  VirtualPen pen(*maker, 1280, 1024);
  Node node(maker->node);
  ASSERT_NE(node.dev(), nullptr) << "cannot open '" << maker->node << "'";
  expect_advertised(node, VirtualPen::description(1280, 1024),
                    {{ABS_X, 0, 1279, 4},
                     {ABS_Y, 0, 1023, 4},
                     {ABS_PRESSURE, 0, PEN_PRESSURE_MAX, 0},
                     {ABS_TILT_X, -90, 90, 57},
                     {ABS_TILT_Y, -90, 90, 57}});

  // The fields not named keep their defaults, so this is a hover with no pressure given.
  pen.send(PenSample{.x = 400, .y = 300, .phase = PenPhase::Hover});
  node.read_frames(1);
  EXPECT_EQ(node.value(EV_KEY, BTN_TOOL_PEN), 1) << "in range";
  EXPECT_EQ(node.value(EV_KEY, BTN_TOUCH), 0) << "hovering";
  pen.send(PenSample{.x = 410, .y = 305, .pressure = 512, .tilt_x = 20, .tilt_y = -10, .phase = PenPhase::Touch});
  node.read_frames(1);
  EXPECT_EQ(node.value(EV_KEY, BTN_TOUCH), 1);
  EXPECT_EQ(node.value(EV_ABS, ABS_PRESSURE), 512);
  EXPECT_EQ((std::pair(node.value(EV_ABS, ABS_X), node.value(EV_ABS, ABS_Y))), std::pair(410, 305));
  EXPECT_EQ((std::pair(node.value(EV_ABS, ABS_TILT_X), node.value(EV_ABS, ABS_TILT_Y))), std::pair(20, -10));
  pen.lift();
  // One frame carries the whole lift: tip up, pressure to zero and the tool out of range.
  node.read_frames(1);
  EXPECT_EQ(node.value(EV_KEY, BTN_TOUCH), 0);
  EXPECT_EQ(node.value(EV_ABS, ABS_PRESSURE), 0);
  EXPECT_EQ(node.value(EV_KEY, BTN_TOOL_PEN), 0) << "out of range";
}

}  // namespace
}  // namespace corvane::platform
