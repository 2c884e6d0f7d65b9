#pragma once
// The driver table: mode-file actions name a driver object by its "class"
// ("keyboard", "mouse", ...) and resolve through here. Start-up installs the
// platform's objects once; tests install their own.
//
// The hub also holds the process-wide driver objects that the engine itself
// uses (the system driver, the mode controller), created once at start-up
// after the configuration has been loaded.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/drivers/base/driver.h"
#include "lib/drivers/base/system.h"
#include "lib/drivers/mode_controller.h"

namespace corvane {

using DriverTable = std::vector<std::pair<std::string, DriverPtr>>;

// The object published under `name`. KeyError naming it when the table has no
// such entry (a driver this platform lacks, or a wrong letter case).
DriverPtr find_driver(const std::string& name);

// The object published under `name`, or null when there is none.
DriverPtr try_driver(const std::string& name);

// The names in the table, in the order they were entered.
std::vector<std::string> driver_names();

// Replaces the whole table (start-up, tests). Entries keep their order.
void install_drivers(DriverTable table);

// Empties the table.
void reset_drivers();

// Creates the drivers of this platform, then the mode controller (which reads
// the configured mode), and publishes them. Throws when the mode cannot be loaded.
void setup_drivers();

// Each throws RuntimeError before setup_drivers() (or an install) made it.
System& system_driver();
ModeController& mode_controller();

// For tests: put an object in place (nullptr removes it).
void install_system_driver(std::shared_ptr<System> driver);
void install_mode_controller(std::shared_ptr<ModeController> controller);

}  // namespace corvane
