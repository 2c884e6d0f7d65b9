#pragma once
// The system driver: requests to the operating system and to the engine as a
// whole. Platform drivers derive from it and implement open_path.

#include <atomic>
#include <string>

#include "lib/drivers/base/driver.h"

namespace corvane {

class System : public Driver {
 public:
  // Set by exit(), never cleared. The frame loop reads it once per frame while
  // an action-pool thread may be setting it.
  std::atomic<bool> exit_flag{false};

  // Opens `url` in the default browser. `new_` "window" asks for a new window,
  // "tab" for a new tab, anything else (null included) for the same window;
  // the comparison is exact. Whether a browser took the address is not reported.
  static void open_url(const std::string& url, const Json& new_ = "tab", bool autoraise = true);

  // Opens a file or folder with its default handler. Errors reach the caller.
  virtual void open_path(const std::string& path) = 0;

  // Asks the engine to end; the frame loop ends at its next flag test.
  void exit() { exit_flag.store(true); }

  const OperationTable& operations() const override { return system_operations(); }
  std::string class_name() const override { return "System"; }

  // "open_url", "open_path" and "exit", each once per activation, on top of
  // the base table.
  static const OperationTable& system_operations();
};

}  // namespace corvane
