#include "lib/drivers/hub.h"

#include <mutex>
#include <shared_mutex>

#include "lib/common/errors.h"

namespace corvane {
namespace {

// Read from every thread (falling edges, plug-ins), written at start-up and by tests.
std::shared_mutex& table_mutex() {
  static std::shared_mutex mu;
  return mu;
}

DriverTable& table() {
  static DriverTable t;
  return t;
}

}  // namespace

DriverPtr try_driver(const std::string& name) {
  std::shared_lock lock(table_mutex());
  for (const auto& [key, driver] : table())
    if (key == name) return driver;
  return nullptr;
}

DriverPtr find_driver(const std::string& name) {
  DriverPtr driver = try_driver(name);
  if (!driver) throw KeyError(name);
  return driver;
}

std::vector<std::string> driver_names() {
  std::shared_lock lock(table_mutex());
  std::vector<std::string> names;
  for (const auto& entry : table()) names.push_back(entry.first);
  return names;
}

void install_drivers(DriverTable t) {
  std::unique_lock lock(table_mutex());
  table() = std::move(t);
}

void reset_drivers() { install_drivers({}); }

}  // namespace corvane
