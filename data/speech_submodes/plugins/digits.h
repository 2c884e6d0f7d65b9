#pragma once
// The sub-mode "digits": numbers dictated as words are typed in digits
// ("twenty one apples" -> "21 apples", "forty-two" -> "42").

#include <string>

#include "lib/drivers/submodes.h"

namespace corvane::submodes {

class DigitsSubmode : public PluginSubmode {
 public:
  std::string transform_text(const std::string& text) override;
};

}  // namespace corvane::submodes
