/*
 * Records for each key code whether it is held and when it last went down and up, under one mutex,
 * so that the queries can compare those times with a moment the caller gives.
 */
#include "lib/platform/injected_keys.h"

namespace corvane::platform {

void InjectedKeys::pressed(unsigned keycode, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  Key& key = keys_[keycode];
  key.held = true;
  key.last_press = now;
}

void InjectedKeys::released(unsigned keycode, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(keycode);
  if (it == keys_.end()) return;
  // Only a release that ends a hold sets the time; a repeated one would make the key look let go
  // more recently than it was.
  if (it->second.held) it->second.last_release = now;
  it->second.held = false;
}

bool InjectedKeys::from_engine(unsigned keycode, double since) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(keycode);
  return it != keys_.end() && (it->second.held || it->second.last_press >= since);
}

bool InjectedKeys::held_since(unsigned keycode, double since) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(keycode);
  return it != keys_.end() && (it->second.held || it->second.last_release >= since);
}

InjectedKeys& injected_keys() {
  // Never destroyed: a backend that goes at exit still reports the keys it lets go.
  static InjectedKeys* keys = new InjectedKeys;
  return *keys;
}

}  // namespace corvane::platform
