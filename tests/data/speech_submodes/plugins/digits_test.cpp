// The "digits" sub-mode as the mode loader finds it, and in the typed text.

#include "data/speech_submodes/plugins/digits.h"

#include <gtest/gtest.h>

#include "data/speech_submodes/plugins/plugins.h"
#include "lib/modules/speech/palu.h"

namespace corvane {
namespace {

TEST(DigitsSubmode, IsTheDigitsUnitAndTypesNumbersInDigits) {
  const auto& unit = speech_submode_plugin_units().get("digits");
  ASSERT_EQ(unit.classes.size(), 1u);
  PluginSubmodePtr digits = unit.classes[0].make(Json::object());
  ASSERT_TRUE(std::dynamic_pointer_cast<submodes::DigitsSubmode>(digits));
  EXPECT_FALSE(digits->enabled) << "made switched off";

  PaluController palu;
  palu.load_submodes({}, {{"digits", digits}}, {"digits"});
  EXPECT_EQ(transform_phrase("twenty one apples", *palu.tables()), "21 apples\n");
  EXPECT_EQ(transform_phrase("forty-two", *palu.tables()), "42\n");
}

}  // namespace
}  // namespace corvane
