/*
 * Owns the recogniser and the thread it runs on, and hands its current phrase to the frame loop.
 * The constructor registers the recogniser with its controller before the thread starts, and
 * close() ends and joins it.
 */
#include "lib/modules/speech/speech_module.h"

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"
#include "lib/config.h"
#include "lib/logger.h"

namespace corvane {

SpeechModule::SpeechModule() : SpeechModule([] { return std::make_unique<PALU>(); }) {}

SpeechModule::SpeechModule(PaluFactory make_palu) {
  const Json backend = config().get("speech/backend");
  if (backend == Json("whisper")) {
    print_line("Corvane has not been compiled with Whisper support. Falling back to VOSK...");
  } else if (backend != Json("vosk")) {
    throw ValueError("Unrecognised speech backend " + repr_text(backend) +
                     " (the setting \"speech/backend\" takes \"vosk\" or \"whisper\")");
  }
  palu_ = make_palu();
  palu_->controller().set_palu_instance(palu_.get());
  thread_ = std::thread([palu = palu_.get()] {
    name_this_thread("speech");
    palu->run();
  });
}

SpeechModule::~SpeechModule() {
  // The thread works on a plain pointer to the recogniser, so it must be joined before palu_ is
  // destroyed.
  close();
  PaluController& controller = palu_->controller();
  // Another recogniser may have been registered since; its registration is left alone.
  if (controller.palu_instance() == palu_.get()) controller.set_palu_instance(nullptr);
}

std::vector<PersonPtr> SpeechModule::process(const cv::Mat&) {
  auto person = std::make_shared<Person>();
  person->set_speech(palu_->current_phrase());
  return {person};
}

void SpeechModule::close() {
  std::lock_guard lock(close_mu_);
  palu_->end();
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvane
