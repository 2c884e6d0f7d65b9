/*
 * Finds video capture nodes by scanning a device folder, then asks each node's driver through V4L2
 * what it is and what it is called. Nodes are gathered and sorted first, since both the list order
 * and the fallback names depend on the number order.
 */
#include "launcher/core/camera_list.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace brelia {

namespace {

// Accepts "video" followed by digits alone: "video10" gives 10, while "video", "video1x",
// "video-1" and a number too large for int give nothing.
std::optional<int> device_number(const std::string& name) {
  static const std::string prefix = "video";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  int n = 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last || n < 0) return std::nullopt;
  return n;
}

std::string numbered(int n) { return "Camera " + std::to_string(n); }

}  // namespace

// The error code keeps a folder that cannot be opened from throwing; the loop then sees no entries
// and the default cameras are returned.
std::vector<CameraItem> ListCameras(const std::filesystem::path& devices) {
  std::vector<std::pair<int, std::filesystem::path>> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(devices, ec)) {
    if (auto n = device_number(entry.path().filename().string())) nodes.emplace_back(*n, entry.path());
  }
  std::sort(nodes.begin(), nodes.end());

  std::vector<CameraItem> cameras;
  for (const auto& [number, path] : nodes) {
    std::string name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      v4l2_capability cap{};
      if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
        // The capabilities field covers the whole physical device; device_caps describes this node
        // alone but is valid only when the flag is set.
        const unsigned caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
          ::close(fd);
          continue;  // a metadata or output node of a camera, not one to open
        }
        // The length is bounded by the field's size, so a name that fills it without a terminating
        // zero is not read past its end.
        name.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
      }
      ::close(fd);
    }
    // A node we may not open, or whose name is unreadable, may still be a camera.
    cameras.push_back({name.empty() ? numbered(static_cast<int>(cameras.size()) + 1) : name, number});
  }
  if (cameras.empty()) {
    for (int i = 0; i < 5; ++i) cameras.push_back({numbered(i + 1), i});
  }
  return cameras;
}

}  // namespace brelia
