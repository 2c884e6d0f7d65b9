/*
 * Keeps named JSON values in one map, with mu_ held for each access, and offers get, set and
 * toggle as operations. Reading a flag never creates it; only set and toggle write.
 */
#include "lib/drivers/flags.h"

#include "lib/drivers/base/args.h"

namespace corvane {

Json Flags::get(const std::string& flag, const Json& default_value) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(flag);
  return it == values_.end() ? default_value : it->second;
}

// Locks only inside get, which returns a copy, so the truth test runs after the lock is released.
bool Flags::is_set(const std::string& flag, bool default_value) const { return truthy(get(flag, default_value)); }

void Flags::set(const std::string& flag, const Json& value) {
  std::lock_guard lock(mu_);
  values_[flag] = value;
}

void Flags::toggle(const std::string& flag, const Json& default_value) {
  std::lock_guard lock(mu_);
  auto it = values_.find(flag);
  // For an absent flag the default is the result of the toggle, not its starting point: default
  // true gives current false, and true is stored. The stored value becomes a plain boolean
  // whatever it was before.
  bool current = it == values_.end() ? !truthy(default_value) : truthy(it->second);
  values_[flag] = !current;
}

bool Flags::contains(const std::string& flag) const {
  std::lock_guard lock(mu_);
  return values_.count(flag) != 0;
}

const OperationTable& Flags::flags_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    t.def("get", [](Driver& self, const Json& args) {
      ArgReader a(self, "get", args);
      std::string flag = a.text("flag");
      Json default_value = a.value("default", false);
      a.done();
      return [=, &self] { return static_cast<Flags&>(self).get(flag, default_value); };
    });
    t.def("set", [](Driver& self, const Json& args) {
      ArgReader a(self, "set", args);
      std::string flag = a.text("flag");
      // Without a value the operation switches the flag on.
      Json value = a.value("value", true);
      a.done();
      return [=, &self] {
        static_cast<Flags&>(self).set(flag, value);
        return Json();
      };
    });
    t.def("toggle", [](Driver& self, const Json& args) {
      ArgReader a(self, "toggle", args);
      std::string flag = a.text("flag");
      Json default_value = a.value("default", true);
      a.done();
      return [=, &self] {
        static_cast<Flags&>(self).toggle(flag, default_value);
        return Json();
      };
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
