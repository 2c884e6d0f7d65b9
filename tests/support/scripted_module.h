#pragma once
// A landmark module that finds the persons a test puts in a shared list, for
// running the processor on scripted people.

#include <memory>
#include <vector>

#include "lib/modules/module.h"
#include "lib/modules/person.h"

namespace corvane::testing {

class ScriptedModule : public Module {
 public:
  explicit ScriptedModule(std::shared_ptr<std::vector<PersonPtr>> persons) : persons_(std::move(persons)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override { return *persons_; }
  void close() override {}

 private:
  std::shared_ptr<std::vector<PersonPtr>> persons_;
};

}  // namespace corvane::testing
