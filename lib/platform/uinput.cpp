/*
 * Creates virtual input devices through the kernel's uinput node and reports the size of the
 * desktop. UinputDevices checks once that the node opens, then builds a device from each
 * description and hands it out as a sink that writes events. One maker is shared by the whole
 * process behind a mutex; it is made on first use, or replaced by install_uinput_devices. The
 * desktop size comes from X11 when it opens, otherwise from the window backend's screens.
 */
#include "lib/platform/uinput.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/common/errors.h"
#include "lib/platform/input_x11.h"
#include "lib/platform/window.h"

namespace corvane::platform {

namespace {

std::string describe_error(int error) { return std::strerror(error); }

// One device: its own descriptor on /dev/uinput, so that its error codes are
// ours to read and closing it removes just this device.
class UinputSink : public EventSink {
 public:
  UinputSink(int fd, libevdev_uinput* device, std::string name)
      : fd_(fd), device_(device), name_(std::move(name)) {}
  ~UinputSink() override {
    // Destroying the device needs the descriptor still open. libevdev does not close a descriptor
    // it was given, so the sink closes it afterwards.
    libevdev_uinput_destroy(device_);
    ::close(fd_);
  }

  // Sends the events in order exactly as given and adds no sync report, so the caller includes
  // those. When one fails, the events before it have already been sent.
  void write(const std::vector<EvdevEvent>& events) override {
    for (const EvdevEvent& e : events) {
      int rc = libevdev_uinput_write_event(device_, e.type, e.code, e.value);
      if (rc < 0) throw RuntimeError("could not send input to the " + name_ + ": " + describe_error(-rc));
    }
  }

  std::string device_node() const override {
    const char* node = libevdev_uinput_get_devnode(device_);
    return node != nullptr ? node : "";
  }

 private:
  int fd_;
  libevdev_uinput* device_;
  std::string name_;
};

// O_CLOEXEC keeps programs the engine starts from inheriting the descriptor.
int open_rw(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

}  // namespace

std::string uinput_off_message(int error) {
  std::string how;
  // Sorts the error by what the user can do: no node or driver calls for the kernel module, a
  // refusal such as EACCES for the udev rule, and anything else shows the system's own text.
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    how = "it does not exist: load the kernel module with \"sudo modprobe uinput\", and see \"Virtual devices\" "
          "in the README to make it writable";
  } else if (error == EACCES || error == EPERM || error == EROFS) {
    how = "to allow it, add the udev rule of \"Virtual devices\" in the README and log in again";
  } else {
    how = describe_error(error) + "; see \"Virtual devices\" in the README";
  }
  return std::string(UINPUT_PATH) + " is not writable: virtual controllers, touch and pen are off (" + how + ")";
}

UinputDevices::UinputDevices(std::string path) : path_(std::move(path)) {
  // Opens the node only to learn whether it can be used; each device opens its own descriptor in
  // create().
  int fd = open_rw(path_);
  if (fd < 0) throw UnavailableError(uinput_off_message(errno));
  ::close(fd);
}

std::unique_ptr<EventSink> UinputDevices::create(const DeviceDescription& d) {
  libevdev* dev = libevdev_new();
  if (dev == nullptr) throw RuntimeError("could not create the " + d.name + ": out of memory");
  libevdev_set_name(dev, d.name.c_str());
  libevdev_set_id_bustype(dev, d.bus);
  libevdev_set_id_vendor(dev, d.vendor);
  libevdev_set_id_product(dev, d.product);
  libevdev_set_id_version(dev, d.version);
  for (std::uint16_t p : d.properties) libevdev_enable_property(dev, p);
  for (std::uint16_t k : d.keys) libevdev_enable_event_code(dev, EV_KEY, k, nullptr);
  for (std::uint16_t r : d.relative) libevdev_enable_event_code(dev, EV_REL, r, nullptr);
  // Absolute axes need their range at the time they are enabled, which is why they pass a filled
  // structure where keys and relative axes pass null.
  for (const AbsAxis& a : d.absolute) {
    input_absinfo info{};
    info.value = a.value;
    info.minimum = a.minimum;
    info.maximum = a.maximum;
    info.fuzz = a.fuzz;
    info.flat = a.flat;
    info.resolution = a.resolution;
    libevdev_enable_event_code(dev, EV_ABS, a.code, &info);
  }
  int fd = open_rw(path_);
  if (fd < 0) {
    // Saved first, because freeing the description may change errno.
    int error = errno;
    libevdev_free(dev);
    throw RuntimeError("could not create the " + d.name + ": " + path_ + ": " + describe_error(error));
  }
  libevdev_uinput* device = nullptr;
  int rc = libevdev_uinput_create_from_device(dev, fd, &device);
  libevdev_free(dev);  // the kernel device no longer needs the description
  // libevdev returns a negative error number, hence the sign change for the text. The descriptor
  // is still ours at this point and no sink exists to close it.
  if (rc < 0) {
    ::close(fd);
    throw RuntimeError("could not create the " + d.name + ": " + describe_error(-rc));
  }
  return std::make_unique<UinputSink>(fd, device, d.name);
}

// --- The process's devices ----------------------------------------------------

namespace {
std::mutex g_devices_mu;
std::shared_ptr<DeviceMaker> g_devices;
std::string g_why_off;
}  // namespace

std::shared_ptr<DeviceMaker> uinput_devices() {
  std::lock_guard lock(g_devices_mu);
  // A failed attempt is remembered in g_why_off, so later calls throw the same message without
  // opening the node again, even if access has been granted since.
  if (!g_devices && g_why_off.empty()) {
    try {
      g_devices = std::make_shared<UinputDevices>();
    } catch (const UnavailableError& e) {
      g_why_off = e.what();
    }
  }
  if (!g_devices) throw UnavailableError(g_why_off);
  return g_devices;
}

void install_uinput_devices(std::shared_ptr<DeviceMaker> maker, std::string why_off) {
  std::lock_guard lock(g_devices_mu);
  g_devices = std::move(maker);
  // A maker clears the reason. No maker with a reason switches devices off; no maker and an empty
  // reason lets the next uinput_devices() try the real node again.
  g_why_off = g_devices ? std::string() : std::move(why_off);
}

// --- Desktop size ------------------------------------------------------------

ScreenFrame bounding_size(const std::vector<cv::Rect>& screens) {
  if (screens.empty()) return ScreenFrame{};
  cv::Rect box = screens.front();
  // Grows the box to cover each screen, gaps included: 1920x1080 at x 0 beside 1280x1024 at x 1920
  // gives 3200x1080. Only the size is kept, not the box's corner.
  for (const cv::Rect& s : screens) box |= s;
  return ScreenFrame{static_cast<double>(box.width), static_cast<double>(box.height)};
}

ScreenFrame desktop_size() {
  if (std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open()) return x11->screen_frame();
  std::vector<cv::Rect> screens = gui_calls().invoke([] { return window_backend()->screens(); });
  ScreenFrame size = bounding_size(screens);
  if (size.width < 1 || size.height < 1) {
    throw UnavailableError("the size of the desktop is unknown: no X display opens and no screen is reported");
  }
  return size;
}

}  // namespace corvane::platform
