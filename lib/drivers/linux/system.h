#pragma once
// The system driver of a Linux desktop: opens paths with xdg-open.

#include "lib/drivers/base/system.h"

namespace corvane {

class LinuxSystem : public System {
 public:
  // Makes `path` absolute against the working directory (normalised, links
  // resolved as far as it exists) and opens it. Throws FileNotFoundError when
  // nothing exists there, OSError when the handler cannot be started.
  void open_path(const std::string& path) override;
  std::string class_name() const override { return "LinuxSystem"; }
};

}  // namespace corvane
