#pragma once
// Small driver objects for tests of the pose framework where the engine has no
// interface class to stand in for: each records the calls it gets ("press 1 2").

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/base/driver.h"

namespace corvane::testing {

class FakeDriver : public Driver {
 public:
  explicit FakeDriver(std::string cls) : table_(Driver::base_operations()), cls_(std::move(cls)) {}

  const OperationTable& operations() const override { return table_; }
  std::string class_name() const override { return cls_; }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::set<std::string> held() const {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  void clear_calls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

  // How long a hold takes before it records its keys (the time a real key_down
  // takes on a busy system).
  std::chrono::microseconds hold_latency{0};

  // "hold shift", "release left", "reset": the operation's name and its args.
  void record(const std::string& op, const Json& args) {
    std::string line = op;
    for (const Json& a : args) line += " " + (a.is_string() ? a.get<std::string>() : a.dump());
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(line);
  }

 protected:
  OperationTable table_;

  // Defines `name` as an operation that only records its call.
  void plain(const std::string& name, bool single_action = false) {
    table_.def(
        name,
        [name](Driver& self, const Json& args) -> PreparedCall {
          return [name, &self, args] {
            static_cast<FakeDriver&>(self).record(name, args);
            return Json();
          };
        },
        single_action);
  }
  // Holds the text arguments (a trailing number is a duration).
  void holding(const std::string& name) {
    table_.def(name, [name](Driver& self, const Json& args) -> PreparedCall {
      return [name, &self, args] {
        auto& d = static_cast<FakeDriver&>(self);
        if (d.hold_latency.count() > 0) std::this_thread::sleep_for(d.hold_latency);
        d.record(name, args);
        std::lock_guard<std::mutex> lock(d.mu_);
        for (const Json& a : args)
          if (a.is_string()) d.held_.insert(a.get<std::string>());
        return Json();
      };
    });
  }
  // Releases the given arguments, or everything when given none.
  void releasing(const std::string& name) {
    table_.def(name, [name](Driver& self, const Json& args) -> PreparedCall {
      return [name, &self, args] {
        auto& d = static_cast<FakeDriver&>(self);
        d.record(name, args);
        std::lock_guard<std::mutex> lock(d.mu_);
        if (args.empty()) d.held_.clear();
        for (const Json& a : args) {
          if (!a.is_string()) throw TypeError("release takes names only");
          d.held_.erase(a.get<std::string>());
        }
        return Json();
      };
    });
  }

 private:
  std::string cls_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::set<std::string> held_;
};

// The system driver's marked operation and an engine driver.
class FakeSystem : public FakeDriver {
 public:
  FakeSystem() : FakeDriver("System") { plain("open_url", /*single_action=*/true); }
};

}  // namespace corvane::testing
