#include "lib/drivers/base/driver.h"

#include <chrono>
#include <thread>

#include "lib/common/errors.h"
#include "lib/drivers/base/args.h"

namespace corvane {

bool Operation::once_per_activation() const {
  return single_action || name.find("hold") != std::string::npos || name.find("press") != std::string::npos ||
         name.find("click") != std::string::npos;
}

void OperationTable::put(const std::string& name, std::shared_ptr<const Operation> record) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(record);
      return;
    }
  }
  entries_.emplace_back(name, std::move(record));
}

std::shared_ptr<const Operation> OperationTable::record(const std::string& target, const std::string& alias) const {
  for (const auto& entry : entries_)
    if (entry.first == target) return entry.second;
  throw KeyError(target, "alias '" + alias + "' names no operation '" + target + "'");
}

OperationTable& OperationTable::def(const std::string& name, Invoker fn, bool single_action) {
  put(name, std::make_shared<const Operation>(Operation{name, single_action, std::move(fn)}));
  return *this;
}

OperationTable& OperationTable::alias(const std::string& alias, const std::string& target) {
  put(alias, record(target, alias));
  return *this;
}

OperationTable& OperationTable::bind_base(const std::string& alias, const std::string& target, Invoker fn) {
  auto base = record(target, alias);
  put(alias, std::make_shared<const Operation>(Operation{base->name, base->single_action, std::move(fn)}));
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

Json strip_trailing_number(const Json& args) {
  if (!args.is_array()) return args;
  Json out = args;
  if (out.size() > 1 && out.back().is_number()) out.erase(out.size() - 1);
  return out;
}

BoundOperation Driver::bind(std::string_view name) {
  const Operation* op = operations().find(name);
  if (op == nullptr) {
    throw MissingMemberError(std::string(name),
                             "'" + class_name() + "' object has no attribute '" + std::string(name) + "'");
  }
  return BoundOperation{this, op};
}

std::optional<BoundCall> Driver::falling_edge(const Operation&, const Json&, bool) { return std::nullopt; }

std::optional<BoundCall> Driver::release_of_hold(const Operation& op, const Json& args, const char* hold,
                                                 const char* release) {
  if (op.name != hold) return std::nullopt;
  return BoundCall{bind(release), strip_trailing_number(args)};
}

void Driver::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

PreparedCall Driver::prepare_chain(const Json& actions, double interval) {
  const std::string label = class_name() + ".chain()";
  if (!actions.is_array()) throw TypeError(label + " expects a list of actions, not '" + type_name_of(actions) + "'");
  auto step_error = [&](size_t i, const std::string& what) { return label + " step " + std::to_string(i + 1) + what; };
  // Check every step first: a chain whose later step is refused must not
  // leave its first steps done (a key held with nothing to release it).
  std::vector<std::vector<PreparedCall>> steps;
  steps.reserve(actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    const Json& action = actions[i];
    if (!action.is_object()) {
      throw TypeError(step_error(i, " must be an object of operation name to argument list, not '" +
                                        type_name_of(action) + "'"));
    }
    std::vector<PreparedCall> calls;
    for (auto it = action.begin(); it != action.end(); ++it) {
      const Json& args = it.value();
      if (!args.is_array() && !args.is_null()) {
        throw TypeError(step_error(i, ": the arguments of '" + it.key() + "' must be a list, not '" +
                                          type_name_of(args) + "'"));
      }
      const Operation* op = operations().find(it.key());
      if (op == nullptr) {
        throw MissingMemberError(it.key(),
                                 step_error(i, ": '" + class_name() + "' object has no attribute '" + it.key() + "'"));
      }
      try {
        calls.push_back(op->prepare(*this, args.is_null() ? Json::array() : args));
      } catch (const TypeError& e) {
        throw TypeError(step_error(i, ": " + std::string(e.what())));
      } catch (const ValueError& e) {
        throw ValueError(step_error(i, ": " + std::string(e.what())));
      } catch (const KeyError& e) {
        throw KeyError(e.key(), step_error(i, ": " + std::string(e.what())));
      } catch (const MissingMemberError& e) {  // a step that is itself a chain
        throw MissingMemberError(e.member(), step_error(i, ": " + std::string(e.what())));
      }
    }
    steps.push_back(std::move(calls));
  }
  return [this, steps = std::move(steps), interval] {
    for (size_t i = 0; i < steps.size(); ++i) {
      for (const PreparedCall& call : steps[i]) {
        call();
        if (interval > 0 && i + 1 < steps.size()) pause(interval);
      }
    }
    return Json();
  };
}

const OperationTable& Driver::base_operations() {
  static const OperationTable table = [] {
    OperationTable t;
    t.def("sleep", [](Driver& self, const Json& args) -> PreparedCall {
      ArgReader a(self, "sleep", args);
      double seconds = a.number("seconds", WAIT_SECONDS);
      a.done();
      return [&self, seconds] {
        self.pause(seconds);
        return Json();
      };
    });
    t.def(
        "chain", [](Driver& self, const Json& args) { return self.prepare_chain(args); },
        /*single_action=*/true);
    return t;
  }();
  return table;
}

}  // namespace corvane
