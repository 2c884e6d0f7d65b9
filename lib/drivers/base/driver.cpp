#include "lib/drivers/base/driver.h"

#include <chrono>
#include <thread>

#include "lib/common/errors.h"

namespace corvane {

OperationTable& OperationTable::def(const std::string& name, Invoker fn, bool single_action) {
  auto record = std::make_shared<const Operation>(Operation{name, single_action, std::move(fn)});
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(record);
      return *this;
    }
  }
  entries_.emplace_back(name, std::move(record));
  return *this;
}

OperationTable& OperationTable::alias(const std::string& alias, const std::string& target) {
  std::shared_ptr<const Operation> record;
  for (const auto& entry : entries_)
    if (entry.first == target) record = entry.second;
  if (!record) throw KeyError(target, "alias '" + alias + "' names no operation '" + target + "'");
  for (auto& entry : entries_) {
    if (entry.first == alias) {
      entry.second = record;
      return *this;
    }
  }
  entries_.emplace_back(alias, std::move(record));
  return *this;
}

const Operation* OperationTable::find(std::string_view name) const {
  for (const auto& entry : entries_)
    if (entry.first == name) return entry.second.get();
  return nullptr;
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

const std::string& BoundOperation::name() const {
  static const std::string empty;
  return op != nullptr ? op->name : empty;
}

Json BoundOperation::operator()(const Json& args) const {
  if (!*this) throw RuntimeError("call of an unbound driver operation");
  return op->invoke(*driver, args.is_null() ? Json::array() : args);
}

BoundOperation Driver::bind(std::string_view name) {
  const Operation* op = operations().find(name);
  if (op == nullptr) {
    throw MissingMemberError(std::string(name),
                             "'" + class_name() + "' object has no attribute '" + std::string(name) + "'");
  }
  return BoundOperation{this, op};
}

void Driver::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void Driver::chain(const Json& actions, double interval) {
  if (!actions.is_array()) throw TypeError("chain expects a list of actions");
  for (size_t i = 0; i < actions.size(); ++i) {
    const Json& action = actions[i];
    if (!action.is_object()) throw TypeError("a chain step must be an object of operation name to arguments");
    for (auto it = action.begin(); it != action.end(); ++it) {
      BoundOperation op = bind(it.key());
      op(it.value());
      if (interval > 0 && i + 1 < actions.size()) sleep(interval);
    }
  }
}

const OperationTable& Driver::base_operations() {
  static const OperationTable table = [] {
    OperationTable t;
    t.def("sleep", [](Driver&, const Json& args) {
      if (args.size() != 1) throw TypeError("sleep() takes exactly one argument (seconds)");
      Driver::sleep(as_double(args[0]));
      return Json();
    });
    t.def(
        "chain",
        [](Driver& self, const Json& args) {
          self.chain(args);
          return Json();
        },
        /*single_action=*/true);
    return t;
  }();
  return table;
}

}  // namespace corvane
