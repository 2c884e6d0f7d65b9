#pragma once
// Landmark modules that find scripted people: the persons a test puts in a
// shared list, or those a script gives for each frame.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "lib/modules/module.h"
#include "lib/modules/person.h"

namespace corvane::testing {

// Finds nobody: a stand-in for a landmark module whose choice a test checks.
class NoOne : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat&) override { return {}; }
  void close() override {}
};

class ScriptedModule : public Module {
 public:
  explicit ScriptedModule(std::shared_ptr<std::vector<PersonPtr>> persons) : persons_(std::move(persons)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override { return *persons_; }
  void close() override {}

 private:
  std::shared_ptr<std::vector<PersonPtr>> persons_;
};

// Answers each frame with the person its script gives for the frame's number
// (counted from 0); none: nobody found.
class ScriptedFrames : public Module {
 public:
  using Script = std::function<PersonPtr(size_t frame)>;
  explicit ScriptedFrames(Script script) : script_(std::move(script)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override {
    PersonPtr person = script_(frame_++);
    if (!person) return {};
    return {person};
  }
  void close() override {}

 private:
  Script script_;
  size_t frame_ = 0;
};

}  // namespace corvane::testing
