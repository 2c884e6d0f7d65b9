#pragma once
// The desktop system driver: opens files and folders with their default
// handler through the platform's opener, started without a shell.

#include "lib/drivers/base/system.h"

namespace corvane {

class WindowsSystem : public System {
 public:
  // Makes `path` absolute against the working directory (normalised, links
  // resolved as far as it exists) and hands it to the default handler;
  // returns once the handler has started. Throws FileNotFoundError when
  // nothing exists there, OSError when the handler cannot be started.
  void open_path(const std::string& path) override;
  std::string class_name() const override { return "WindowsSystem"; }
};

}  // namespace corvane
