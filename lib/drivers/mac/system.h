#pragma once
// The macOS system driver: opens a path with the platform's opener and waits
// for it to finish.

#include "lib/drivers/base/system.h"

namespace corvane {

class MacSystem : public System {
 public:
  // Runs the opener with the canonical absolute form of `path` (also when
  // nothing exists there) as its one argument, without a shell, and waits.
  // A non-zero exit status throws OSError naming the command and the status;
  // an opener that cannot start throws OSError.
  void open_path(const std::string& path) override;
  std::string class_name() const override { return "MacSystem"; }
};

}  // namespace corvane
