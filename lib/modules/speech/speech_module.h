#pragma once
// The speech landmark module: one person a frame carrying the recogniser's
// current phrase. For now there is no recogniser and the phrase stays empty;
// the recogniser-backed module replaces this class under the same name.

#include <memory>

#include "lib/modules/module.h"

namespace corvane {

class SpeechModule : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat& image) override { return {std::make_shared<Person>()}; }
  void close() override {}
};

}  // namespace corvane
