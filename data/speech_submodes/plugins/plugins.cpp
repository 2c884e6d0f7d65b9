/*
 * Builds, on the first call, the one table that links the unit name "digits" to a factory making a
 * new DigitsSubmode each time it runs.
 */
#include "data/speech_submodes/plugins/plugins.h"

#include "data/speech_submodes/plugins/digits.h"

namespace corvane {

const SubmodeUnitTable& speech_submode_plugin_units() {
  static const SubmodeUnitTable table(
      "data.speech_submodes.plugins",
      {
          {"digits",
           {{"DigitsSubmode", {"DigitsSubmode", "PluginSubmode"},
             [](const Json&) -> PluginSubmodePtr { return std::make_shared<submodes::DigitsSubmode>(); }}}},
      });
  return table;
}

}  // namespace corvane
