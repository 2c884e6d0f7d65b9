#include "lib/drivers/base/system.h"

#include "lib/common/errors.h"
#include "lib/drivers/base/args.h"
#include "lib/platform/shell.h"

namespace corvane {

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
        [](Driver& self, const Json& args) {
          ArgReader a(self, "open_url", args);
          std::string url = a.text("url");
          Json where = a.value("new", "tab");
          bool autoraise = truthy(a.value("autoraise", true));
          a.done();
          return [=, &self] {
            System::open_url(url, where, autoraise);
            return Json();
          };
        },
        /*single_action=*/true);
    t.def(
        "open_path",
        [](Driver& self, const Json& args) {
          ArgReader a(self, "open_path", args);
          std::string path = a.text("path");
          a.done();
          return [=, &self] {
            static_cast<System&>(self).open_path(path);
            return Json();
          };
        },
        /*single_action=*/true);
    t.def(
        "exit",
        [](Driver& self, const Json& args) {
          ArgReader a(self, "exit", args);
          a.done();
          return [=, &self] {
            static_cast<System&>(self).exit();
            return Json();
          };
        },
        /*single_action=*/true);
    return t;
  }();
  return table;
}

}  // namespace corvane
