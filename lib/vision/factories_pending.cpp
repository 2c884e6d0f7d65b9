// Placeholders until the networks land: the factories fail clearly.
#include "lib/common/errors.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {
namespace {
[[noreturn]] void pending(const char* what) {
  throw NotImplementedError(std::string("the ") + what + " landmark solution is not built yet");
}
}  // namespace
std::unique_ptr<PoseSolution> make_pose(const PoseOptions&) { pending("pose"); }
std::unique_ptr<HolisticSolution> make_holistic(const HolisticOptions&) { pending("holistic"); }
}  // namespace corvane::vision
