#pragma once
// Installs a process-wide configuration store loaded from `settings` (written
// to a temporary file) for one test, and puts an empty store back afterwards.

#include <memory>

#include "lib/config.h"
#include "support/temp_dir.h"

namespace corvane::testing {

class ScopedConfig {
 public:
  explicit ScopedConfig(const Json& settings) {
    write_file(dir_ / "config.json", encode_config_json(settings));
    store_ = std::make_shared<Config>((dir_ / "config.json").string(), (dir_ / "config.local.json").string());
    store_->load();
    install_config(store_);
  }
  ~ScopedConfig() { install_config(std::make_shared<Config>()); }

  Config& store() { return *store_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::shared_ptr<Config> store_;
};

// The settings the engine needs, with a 640 x 480 camera 0.
inline Json engine_settings() {
  return parse_json(R"({"mode": "nose_tracking_facial",
    "camera": {"source": 0, "width": 640, "height": 480},
    "view": {"low_light": false, "brightness_threshold": 40}})");
}

}  // namespace corvane::testing
