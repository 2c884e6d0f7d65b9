#pragma once
// The driver table: mode-file actions name a driver object by its "class"
// ("keyboard", "mouse", ...) and resolve through here. Start-up installs the
// platform's objects once; tests install their own.
//
// This is the minimal lookup the pose framework needs; the driver hub's
// start-up (which objects exist on this platform) builds the table and
// installs it.

#include <string>
#include <utility>
#include <vector>

#include "lib/drivers/base/driver.h"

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

}  // namespace corvane
