#pragma once
// Base of every driver object, and the operation tables through which mode
// files call driver operations by name.
//
// Each driver class owns one OperationTable: operation name (and aliases) to
// an Operation record. A derived class starts from a copy of its base's table
// and defines or overrides entries. An alias names the very record it was
// bound to, so aliases compare equal to their target; an override is a new
// record, so an alias made in the base keeps the base's record.
//
// Invokers call the driver's C++ member functions virtually, so a platform
// driver that overrides a member (WindowsMouse::click) is reached under the
// operation's name and every alias that shares the record, without touching
// the table. Where an alias must keep running the base's code whatever a
// derived class overrides (the mouse's "press" is always the base click), the
// base binds it with bind_base(): a record of its own that carries the
// target's defined name and mark but calls the base member non-virtually.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/json.h"

namespace corvane {

class Driver;

// An operation call whose arguments have been read and checked: running it acts.
using PreparedCall = std::function<Json()>;

// One defined operation of a driver class.
struct Operation {
  std::string name;            // the defined name; aliases report this one
  bool single_action = false;  // fires once per pose activation
  // Reads and checks the positional arguments `args` (a JSON array) for `self`
  // and acts on nothing: a wrong count, type or range throws here. The call it
  // returns acts. Kept apart so that a chain can check every step first.
  std::function<PreparedCall(Driver& self, const Json& args)> prepare;

  // Calls the operation on `self` with positional arguments `args`.
  Json invoke(Driver& self, const Json& args) const { return prepare(self, args)(); }

  // The pose rule: an operation bound to a pose runs only on the frame the pose
  // becomes active when it bears the mark or its defined name contains "hold",
  // "press" or "click" (case-sensitive). A toggle pose is once-only as well;
  // that part belongs to the pose.
  bool once_per_activation() const;
};

class OperationTable {
 public:
  // Reads and checks the arguments without acting; returns the call that acts.
  using Invoker = std::function<PreparedCall(Driver& self, const Json& args)>;

  OperationTable() = default;

  // Defines (or overrides) the operation `name`.
  OperationTable& def(const std::string& name, Invoker fn, bool single_action = false);
  // Makes `alias` another name of the record currently defined as `target`.
  OperationTable& alias(const std::string& alias, const std::string& target);
  // Makes `alias` a name of `target` as this class defines it: a record with
  // the target's defined name and mark whose invoker `fn` calls this class's
  // member directly, so that overrides in derived classes do not reach it.
  OperationTable& bind_base(const std::string& alias, const std::string& target, Invoker fn);

  const Operation* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::shared_ptr<const Operation> record(const std::string& target, const std::string& alias) const;
  void put(const std::string& name, std::shared_ptr<const Operation> record);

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
  bool once_per_activation() const { return op != nullptr && op->once_per_activation(); }
  Json operator()(const Json& args) const;
};

// A bound operation together with the arguments to call it with.
struct BoundCall {
  BoundOperation op;
  Json args = Json::array();
  Json operator()() const { return op(args); }
};

// The arguments without a trailing number (int or float) that follows another
// argument. A hold's falling edge releases with these, so that a duration or
// count given last (["a", 2]) is never taken for a key or a button, while a
// lone number ([4096]) is the button itself and is released.
Json strip_trailing_number(const Json& args);

// Who owns a driver object, where the processor must treat it specially.
enum class DriverRole {
  Device,            // input, output and engine services: actions run on the action pool
  ModeController,    // its actions run on the main thread
  SpeechController,  // its actions make the processor load the speech module
};

class Driver {
 public:
  Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  virtual ~Driver() = default;

  // The operation table of the object's most derived class.
  virtual const OperationTable& operations() const { return base_operations(); }
  // The class name as mode files and messages show it ("Keyboard", "WindowsMouse").
  virtual std::string class_name() const { return "Driver"; }
  virtual DriverRole role() const { return DriverRole::Device; }

  // Binds the operation named `name` (or an alias) to this object. Throws
  // MissingMemberError naming the operation when the class has none.
  BoundOperation bind(std::string_view name);

  // What ends a pose bound to `op` of this driver with `args` (`toggle_pose`:
  // the pose is set to toggle): the call the pose framework makes on the
  // falling edge, queued behind the pose's own actions, or nothing. The
  // keyboard and mouse release a hold, the pads release a hold_button or
  // reset; the base undoes nothing.
  virtual std::optional<BoundCall> falling_edge(const Operation& op, const Json& args, bool toggle_pose);

  // Blocks the calling thread for `seconds` (nothing for 0 or less).
  static void sleep(double seconds);

  // Every wait of a driver operation ("sleep", chain intervals, timed holds)
  // goes through here. Test drivers record the wait instead of sleeping.
  virtual void pause(double seconds) { sleep(seconds); }

  // Reads and checks a chain: each action (an object of operation name to
  // argument list) is bound and its arguments checked, in order, before
  // anything runs, so a chain with a missing operation or a bad argument in
  // any step does nothing (no key left held by its first steps). The returned
  // call runs the steps, pausing `interval` seconds between actions.
  PreparedCall prepare_chain(const Json& actions, double interval = 0.0);
  void chain(const Json& actions, double interval = 0.0) { prepare_chain(actions, interval)(); }

  // The table every driver class starts from: "sleep" and "chain".
  static const OperationTable& base_operations();

 protected:
  // For falling_edge(): when `op` is the operation defined as `hold`, the call
  // of `release` with the hold's arguments less a trailing number.
  std::optional<BoundCall> release_of_hold(const Operation& op, const Json& args, const char* hold,
                                           const char* release);
};

using DriverPtr = std::shared_ptr<Driver>;

}  // namespace corvane
