#pragma once
// The body landmark set: body points in frame pixels, only those the detector
// saw clearly, so any name may be missing.

#include <memory>

#include "lib/modules/landmarks.h"

namespace corvane {

class Body : public LandmarkKind<Body> {
 public:
  using LandmarkKind::LandmarkKind;

 protected:
  std::string kind_name() const override { return "Body"; }
};

using BodyPtr = std::shared_ptr<Body>;

}  // namespace corvane
