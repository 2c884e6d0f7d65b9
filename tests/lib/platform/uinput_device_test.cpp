// A real virtual controller through libevdev and the kernel: made where
// /dev/uinput is writable, read back from its node under /dev/input (name,
// identity, codes and one event). Skipped elsewhere.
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

namespace corvane::platform {
namespace {

// Opens the node of a device just made; udev may need a moment to create it.
int open_node(const std::string& node) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST(UinputDevice, AVirtualControllerShowsUpUnderDevInputAndCarriesItsEvents) {
  std::shared_ptr<UinputDevices> devices;
  try {
    devices = std::make_shared<UinputDevices>();
  } catch (const UnavailableError& e) {
    GTEST_SKIP() << "no device test here: " << e.what();
  }
  DeviceDescription description = pad_description(PadType::X360);
  std::unique_ptr<EventSink> pad = devices->create(description);
  const std::string node = pad->device_node();
  ASSERT_FALSE(node.empty());
  int fd = open_node(node);
  ASSERT_GE(fd, 0) << "cannot open " << node;
  libevdev* dev = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &dev), 0);

  EXPECT_EQ(std::string(libevdev_get_name(dev)), description.name);
  EXPECT_EQ(libevdev_get_id_vendor(dev), description.vendor);
  EXPECT_EQ(libevdev_get_id_product(dev), description.product);
  for (std::uint16_t code : description.keys) EXPECT_TRUE(libevdev_has_event_code(dev, EV_KEY, code)) << code;
  EXPECT_EQ(libevdev_get_abs_minimum(dev, ABS_X), -32768);
  EXPECT_EQ(libevdev_get_abs_maximum(dev, ABS_RZ), 255);

  pad->write({EvdevEvent{EV_KEY, BTN_A, 1}, SYN_FRAME_END});
  pollfd wait{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 2000), 1) << "no event within 2 s";
  input_event ev{};
  ASSERT_EQ(libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev), LIBEVDEV_READ_STATUS_SUCCESS);
  EXPECT_EQ((EvdevEvent{ev.type, ev.code, ev.value}), (EvdevEvent{EV_KEY, BTN_A, 1}));

  libevdev_free(dev);
  ::close(fd);
}

}  // namespace
}  // namespace corvane::platform
