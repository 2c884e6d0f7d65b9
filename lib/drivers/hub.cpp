#include "lib/drivers/hub.h"

#include <mutex>
#include <shared_mutex>

#include "lib/common/errors.h"
#include "lib/drivers/linux/system.h"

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

namespace {
std::mutex g_objects_mu;
std::shared_ptr<System> g_system;
std::shared_ptr<ModeController> g_mode_controller;
}  // namespace

void setup_drivers() {
  auto system = std::make_shared<LinuxSystem>();
  install_system_driver(system);
  auto controller = std::make_shared<ModeController>();
  install_mode_controller(controller);
  install_drivers({{"system", system}, {"mode_controller", controller}});
}

System& system_driver() {
  std::lock_guard<std::mutex> lock(g_objects_mu);
  if (!g_system) throw RuntimeError("the system driver has not been created");
  return *g_system;
}

ModeController& mode_controller() {
  std::lock_guard<std::mutex> lock(g_objects_mu);
  if (!g_mode_controller) throw RuntimeError("the mode controller has not been created");
  return *g_mode_controller;
}

void install_system_driver(std::shared_ptr<System> driver) {
  std::lock_guard<std::mutex> lock(g_objects_mu);
  g_system = std::move(driver);
}

void install_mode_controller(std::shared_ptr<ModeController> controller) {
  std::lock_guard<std::mutex> lock(g_objects_mu);
  g_mode_controller = std::move(controller);
}

}  // namespace corvane
