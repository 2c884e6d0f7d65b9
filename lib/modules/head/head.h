#pragma once
// The head landmark set: the named face points, normalised to the frame.
// The facial plane, expression and orientation measures build on this class.

#include <memory>

#include "lib/modules/landmarks.h"

namespace corvane {

class Head : public LandmarkKind<Head> {
 public:
  using LandmarkKind::LandmarkKind;

 protected:
  std::string kind_name() const override { return "Head"; }
};

using HeadPtr = std::shared_ptr<Head>;

}  // namespace corvane
