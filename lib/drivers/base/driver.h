#pragma once
// Base of every driver object, and the operation tables through which mode
// files call driver operations by name.
//
// Each driver class owns one OperationTable: operation name (and aliases) to
// an Operation record. A derived class starts from a copy of its base's table
// and defines or overrides entries. An alias names the very record it was
// bound to, so aliases compare equal to their target; an override is a new
// record, so an alias made in the base keeps the base's record.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/json.h"

namespace corvane {

class Driver;

// One defined operation of a driver class.
struct Operation {
  std::string name;            // the defined name; aliases report this one
  bool single_action = false;  // fires once per pose activation
  // Calls the operation on `self` with positional arguments `args` (a JSON array).
  std::function<Json(Driver& self, const Json& args)> invoke;
};

class OperationTable {
 public:
  using Invoker = std::function<Json(Driver& self, const Json& args)>;

  OperationTable() = default;

  // Defines (or overrides) the operation `name`.
  OperationTable& def(const std::string& name, Invoker fn, bool single_action = false);
  // Makes `alias` another name of the record currently defined as `target`.
  OperationTable& alias(const std::string& alias, const std::string& target);

  const Operation* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<const Operation>>> entries_;
};

// An operation bound to its driver object. Two bound operations are equal when
// they are the same record on the same object.
struct BoundOperation {
  Driver* driver = nullptr;
  const Operation* op = nullptr;

  explicit operator bool() const { return driver != nullptr && op != nullptr; }
  bool operator==(const BoundOperation& other) const { return driver == other.driver && op == other.op; }
  const std::string& name() const;
  bool single_action() const { return op != nullptr && op->single_action; }
  Json operator()(const Json& args) const;
};

// Who owns a driver object, where the processor must treat it specially.
enum class DriverRole {
  Device,            // input, output and engine services: actions run on the action pool
  ModeController,    // its actions run on the main thread
  SpeechController,  // its actions make the processor load the speech module
};

class Driver {
 public:
  virtual ~Driver() = default;

  // The operation table of the object's most derived class.
  virtual const OperationTable& operations() const { return base_operations(); }
  // The class name as mode files and messages show it ("Keyboard", "WindowsMouse").
  virtual std::string class_name() const { return "Driver"; }
  virtual DriverRole role() const { return DriverRole::Device; }

  // Binds the operation named `name` (or an alias) to this object. Throws
  // MissingMemberError naming the operation when the class has none.
  BoundOperation bind(std::string_view name);

  // Blocks the calling thread for `seconds` (nothing for 0 or less).
  static void sleep(double seconds);

  // Runs each action (an object of operation name to argument list) on this
  // object in order, pausing `interval` seconds between actions.
  void chain(const Json& actions, double interval = 0.0);

  // The table every driver class starts from: "sleep" and "chain".
  static const OperationTable& base_operations();
};

using DriverPtr = std::shared_ptr<Driver>;

}  // namespace corvane
