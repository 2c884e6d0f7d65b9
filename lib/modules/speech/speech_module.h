#pragma once
// The speech landmark module: runs the recogniser on a thread of its own and
// reports its current phrase every frame as the speech of one person.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/modules/module.h"
#include "lib/modules/speech/palu.h"

namespace corvane {

class SpeechModule : public Module {
 public:
  using PaluFactory = std::function<std::unique_ptr<PALU>()>;

  // Chooses the recogniser by "speech/backend" ("vosk"; "whisper" falls back
  // to it with a console line), hands it to the speech controller and starts
  // its thread. ValueError for any other value before anything starts or
  // changes; the recogniser's construction errors pass unchanged.
  SpeechModule();
  // The same with recognisers made by `make_palu` (tests, replays).
  explicit SpeechModule(PaluFactory make_palu);
  ~SpeechModule() override;

  // One person whose speech is the current phrase; never waits.
  std::vector<PersonPtr> process(const cv::Mat& image) override;
  // Ends the recogniser and waits for its thread; a second call returns at once.
  void close() override;

  PALU& palu() { return *palu_; }

 private:
  std::unique_ptr<PALU> palu_;
  std::mutex close_mu_;
  std::thread thread_;
};

}  // namespace corvane
