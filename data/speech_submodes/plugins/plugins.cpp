#include "data/speech_submodes/plugins/plugins.h"

namespace corvane {

const SubmodeUnitTable& speech_submode_plugin_units() {
  static const SubmodeUnitTable table("data.speech_submodes.plugins", {});
  return table;
}

}  // namespace corvane
