/*
 * Recognises speech through a library loaded at run time, or replays scripted results.
 * load_library turns a file path into a table of function pointers, and the recogniser and speaker
 * models make all their library calls through that table. Opening a recogniser loads the library
 * first, then the model, then creates the recogniser on it; a failure at any step throws and
 * leaves no half-built object. The scripted form needs no library and guards its state with a
 * mutex.
 */
#include "lib/platform/speech_recogniser.h"

#include <dlfcn.h>

#include <climits>
#include <unordered_map>

#include "lib/common/errors.h"
#include "lib/common/program_dir.h"

namespace corvane::platform {

namespace {

// The library's handles, opaque to us.
struct VoskModel;
struct VoskSpkModel;
struct VoskRecognizer;

// Our own declarations of the calls we make (the library's C interface).
struct VoskCalls {
  void (*set_log_level)(int) = nullptr;
  VoskModel* (*model_new)(const char*) = nullptr;
  void (*model_free)(VoskModel*) = nullptr;
  VoskSpkModel* (*spk_model_new)(const char*) = nullptr;
  void (*spk_model_free)(VoskSpkModel*) = nullptr;
  VoskRecognizer* (*recognizer_new)(VoskModel*, float) = nullptr;
  void (*recognizer_set_spk_model)(VoskRecognizer*, VoskSpkModel*) = nullptr;
  int (*recognizer_accept_waveform)(VoskRecognizer*, const char*, int) = nullptr;
  const char* (*recognizer_result)(VoskRecognizer*) = nullptr;
  const char* (*recognizer_partial_result)(VoskRecognizer*) = nullptr;
  void (*recognizer_free)(VoskRecognizer*) = nullptr;
};

std::string setup_hint() { return std::string("; run `") + SPEECH_SETUP_COMMAND + "` to install it"; }

// F is deduced from the slot, so the symbol is cast to whatever type VoskCalls declares. Nothing
// checks that the type matches the library's function; a wrong declaration shows up only when the
// call is made.
template <class F>
void bind(void* handle, const std::string& file, const char* name, F& slot) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    throw OSError("The speech library '" + file + "' has no function " + name + ": it is not the expected version" +
                  setup_hint());
  }
  slot = reinterpret_cast<F>(symbol);
}

// Loaded once per file for the whole process and never unloaded: models made
// through it may live until the process ends. The library carries its own
// copies of libraries the engine also loads (OpenFst, BLAS) and its own
// stream objects: in a link namespace of its own none of them are swapped
// for the engine's, which crashes it.
const VoskCalls& load_library(const std::filesystem::path& library) {
  // Held through the whole load, so two threads asking for the same file cannot both load it. The
  // table is keyed by the path text as given: two spellings of one path count as two libraries,
  // each in its own link namespace.
  static std::mutex mu;
  static std::unordered_map<std::string, VoskCalls> loaded;
  std::lock_guard lock(mu);
  const std::string file = library.string();
  if (auto it = loaded.find(file); it != loaded.end()) return it->second;
  if (!std::filesystem::exists(library)) throw OSError("The speech library '" + file + "' is missing" + setup_hint());
  // RTLD_NOW resolves the library's undefined functions here, so a missing dependency becomes an
  // OSError now rather than a crash at a later call.
  void* handle = dlmopen(LM_ID_NEWLM, file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw OSError("The speech library '" + file + "' cannot be loaded (" + (why ? why : "unknown reason") + ")" +
                  setup_hint());
  }
  VoskCalls calls;
  try {
    bind(handle, file, "vosk_set_log_level", calls.set_log_level);
    bind(handle, file, "vosk_model_new", calls.model_new);
    bind(handle, file, "vosk_model_free", calls.model_free);
    bind(handle, file, "vosk_spk_model_new", calls.spk_model_new);
    bind(handle, file, "vosk_spk_model_free", calls.spk_model_free);
    bind(handle, file, "vosk_recognizer_new", calls.recognizer_new);
    bind(handle, file, "vosk_recognizer_set_spk_model", calls.recognizer_set_spk_model);
    bind(handle, file, "vosk_recognizer_accept_waveform", calls.recognizer_accept_waveform);
    bind(handle, file, "vosk_recognizer_result", calls.recognizer_result);
    bind(handle, file, "vosk_recognizer_partial_result", calls.recognizer_partial_result);
    bind(handle, file, "vosk_recognizer_free", calls.recognizer_free);
  } catch (...) {
    // No pointer from this handle has been handed out yet, so unloading is harmless. Nothing is
    // stored in the table either, and the next call starts the load afresh.
    dlclose(handle);
    throw;
  }
  // The library's own log lines would flood the console; errors reach us as results.
  calls.set_log_level(-1);
  // Callers keep this reference for their whole life. An unordered_map does not move its elements
  // when it grows, so loading another library leaves earlier references valid.
  return loaded.emplace(file, calls).first->second;
}

}  // namespace

// Owns one speaker model handle. Copying is disabled because two owners would free the same handle
// twice; sharing goes through shared_ptr instead.
class SpeakerModel {
 public:
  SpeakerModel(const VoskCalls& calls, const std::filesystem::path& folder) : vosk_(calls) {
    // A path that is not a folder never reaches the library; it takes the same error path as a
    // folder the library rejects. When the constructor throws, the destructor does not run, so a
    // null handle is never freed.
    model_ = std::filesystem::is_directory(folder) ? vosk_.spk_model_new(folder.c_str()) : nullptr;
    if (model_ == nullptr) {
      throw OSError("The folder '" + folder.string() + "' is not a speaker model the speech library can load" +
                    setup_hint());
    }
  }
  ~SpeakerModel() { vosk_.spk_model_free(model_); }
  SpeakerModel(const SpeakerModel&) = delete;
  SpeakerModel& operator=(const SpeakerModel&) = delete;
  VoskSpkModel* get() const { return model_; }

 private:
  const VoskCalls& vosk_;
  VoskSpkModel* model_ = nullptr;
};

namespace {

// Owns a model and the recogniser built on it, and shares the speaker model. Calls take no lock
// here, so callers must not use one object from several threads at once.
class VoskRecogniser : public SpeechRecogniser {
 public:
  VoskRecogniser(const std::filesystem::path& library, const std::filesystem::path& model, int samplerate)
      : library_(library), vosk_(load_library(library)) {
    if (!std::filesystem::is_directory(model)) {
      throw OSError("The speech model folder '" + model.string() +
                    "' is missing: put a speech model there (README.md, \"Speech\", says where models come from)");
    }
    model_ = vosk_.model_new(model.c_str());
    if (model_ == nullptr) {
      throw OSError("The folder '" + model.string() +
                    "' is not a speech model the speech library can load (README.md, \"Speech\", says what goes there)");
    }
    recogniser_ = vosk_.recognizer_new(model_, static_cast<float>(samplerate));
    if (recogniser_ == nullptr) {
      // The destructor does not run for an object whose constructor throws, so the model has to be
      // freed by hand.
      vosk_.model_free(model_);
      throw OSError("The speech model '" + model.string() + "' cannot recognise audio at " +
                    std::to_string(samplerate) + " samples per second");
    }
  }

  ~VoskRecogniser() override {
    // The recogniser goes before the model it was built on. speaker_ is a member, so it is
    // released after this body, when the recogniser no longer uses it.
    vosk_.recognizer_free(recogniser_);
    vosk_.model_free(model_);
  }

  bool accept(const char* data, std::size_t bytes) override {
    // The library takes the length as an int; a larger size would turn into a wrong, possibly
    // negative, length in the cast.
    if (bytes > static_cast<std::size_t>(INT_MAX)) throw RuntimeError("An audio block is too long for the recogniser");
    // The status has three meanings: 1 ends an utterance and gives true, 0 means it goes on and
    // gives false, and a negative value throws.
    const int status = vosk_.recognizer_accept_waveform(recogniser_, data, static_cast<int>(bytes));
    if (status < 0) throw RuntimeError("The speech recogniser failed on an audio block");
    return status > 0;
  }

  std::string result() override { return text(vosk_.recognizer_result(recogniser_)); }
  std::string partial_result() override { return text(vosk_.recognizer_partial_result(recogniser_)); }

  void attach_speaker_model(const std::filesystem::path& folder) override {
    // Uses the same library path as the constructor, so load_library returns the same table and
    // the handle comes from the same loaded copy. If loading throws, the current speaker model
    // stays attached.
    std::shared_ptr<SpeakerModel> model = load_vosk_speaker_model(library_, folder);
    vosk_.recognizer_set_spk_model(recogniser_, model->get());
    // Replaced only after the recogniser points at the new model, so the old one is not freed
    // while still in use.
    speaker_ = std::move(model);
  }

 private:
  // Copies the library's text into a string of our own, so callers never hold a pointer into the
  // recogniser.
  static std::string text(const char* json) {
    if (json == nullptr) throw RuntimeError("The speech recogniser gave no result");
    return json;
  }

  std::filesystem::path library_;
  const VoskCalls& vosk_;
  VoskModel* model_ = nullptr;
  std::shared_ptr<SpeakerModel> speaker_;  // the recogniser keeps using it
  VoskRecognizer* recogniser_ = nullptr;
};

}  // namespace

std::filesystem::path default_speech_library() {
  return program_dir() / "libvosk.so";
}

std::shared_ptr<SpeakerModel> load_vosk_speaker_model(const std::filesystem::path& library,
                                                      const std::filesystem::path& folder) {
  return std::make_shared<SpeakerModel>(load_library(library), folder);
}

std::unique_ptr<SpeechRecogniser> open_vosk_recogniser(const std::filesystem::path& library,
                                                       const std::filesystem::path& model, int samplerate) {
  return std::make_unique<VoskRecogniser>(library, model, samplerate);
}

// ---------------------------------------------------------------- scripted

bool ScriptedRecogniser::accept(const char* data, std::size_t bytes) {
  std::lock_guard lock(mu_);
  bytes_.insert(bytes_.end(), data, data + bytes);
  // Looks up the number before counting the block, so the first block is 0. With a script for
  // block 2 only, the first two calls return false with an empty partial result and the third
  // returns the scripted one.
  auto it = script_.find(fed_++);
  if (it == script_.end()) {
    last_ = R"({"partial": ""})";
    return false;
  }
  last_ = it->second.json;
  return it->second.final;
}

std::string ScriptedRecogniser::result() {
  // Returns the same text as partial_result(): whatever the latest accept() stored, final or not,
  // and an empty string before the first block.
  std::lock_guard lock(mu_);
  return last_;
}

std::string ScriptedRecogniser::partial_result() {
  std::lock_guard lock(mu_);
  return last_;
}

void ScriptedRecogniser::attach_speaker_model(const std::filesystem::path& folder) {
  // Only records the folder; it is not checked, and results do not change.
  std::lock_guard lock(mu_);
  speaker_models_.push_back(folder);
}

std::size_t ScriptedRecogniser::blocks() const {
  std::lock_guard lock(mu_);
  return fed_;
}

std::vector<char> ScriptedRecogniser::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::vector<std::filesystem::path> ScriptedRecogniser::speaker_models() const {
  std::lock_guard lock(mu_);
  return speaker_models_;
}

}  // namespace corvane::platform
