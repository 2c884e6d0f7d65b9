#include "lib/drivers/base/system.h"

#include "lib/common/errors.h"
#include "lib/platform/shell.h"

namespace corvane {

namespace {

const std::string& string_arg(const Json& args, size_t i, const char* op, const char* name) {
  if (i >= args.size()) throw TypeError(std::string(op) + "() missing required argument: '" + name + "'");
  if (!args[i].is_string()) throw TypeError(std::string(op) + "() argument '" + name + "' must be a text");
  return args[i].get_ref<const std::string&>();
}

}  // namespace

void System::open_url(const std::string& url, const Json& new_, bool autoraise) {
  // xdg-open has no notion of tabs, windows or raising; the request is carried
  // this far and the desktop's browser decides.
  (void)new_;
  (void)autoraise;
  try {
    platform::open_with_default_handler(url);
  } catch (const OSError&) {
    // No browser took the address: nothing is reported.
  }
}

const OperationTable& System::system_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    t.def(
        "open_url",
        [](Driver&, const Json& args) {
          if (args.size() > 3) throw TypeError("open_url() takes at most 3 arguments");
          const std::string& url = string_arg(args, 0, "open_url", "url");
          Json where = args.size() > 1 ? args[1] : Json("tab");
          bool autoraise = args.size() > 2 ? truthy(args[2]) : true;
          System::open_url(url, where, autoraise);
          return Json();
        },
        /*single_action=*/true);
    t.def(
        "open_path",
        [](Driver& self, const Json& args) {
          if (args.size() != 1) throw TypeError("open_path() takes exactly one argument (path)");
          static_cast<System&>(self).open_path(string_arg(args, 0, "open_path", "path"));
          return Json();
        },
        /*single_action=*/true);
    t.def(
        "exit",
        [](Driver& self, const Json& args) {
          if (!args.empty()) throw TypeError("exit() takes no arguments");
          static_cast<System&>(self).exit();
          return Json();
        },
        /*single_action=*/true);
    return t;
  }();
  return table;
}

}  // namespace corvane
