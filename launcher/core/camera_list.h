#pragma once
// The capture devices the engine can open, for the camera list.

#include <filesystem>
#include <string>
#include <vector>

namespace brelia {

struct CameraItem {
  std::string name;
  // The device number N of /dev/videoN: the engine's "camera/source".
  int device;
};

// The video capture devices under `devices` (videoN nodes, by number), named
// by their driver's card name, or "Camera %d" (counted from 1 in list order)
// when the name cannot be read. Nodes that are not capture devices (metadata,
// output) are left out. With none found: "Camera 1" to "Camera 5" for the
// device numbers 0 to 4.
std::vector<CameraItem> ListCameras(const std::filesystem::path& devices = "/dev");

}  // namespace brelia
