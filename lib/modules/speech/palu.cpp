/*
 * Turns microphone blocks into phrases and types the final ones. The audio thread queues copies in
 * on_block(); the loop in run() takes them one by one through perform_action() and next_result(),
 * and regular_action() publishes the phrase and may type its corrected form. mu_ guards the queue
 * and the pause and end flags, with wake_ signalling changes to them; stream_mu_ serialises
 * opening and closing the stream. Where lock_ and mu_ are both held, lock_ is taken first. A
 * failure to open or stop the stream goes to palu_error(), where the user picks between going on
 * without speech and the error itself.
 */
#include "lib/modules/speech/palu.h"

#include <QString>

#include <iostream>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/utf8.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/logger.h"
#include "lib/modules/speech/speaker.h"
#include "lib/modules/speech/utils.h"

namespace corvane {

namespace {

// `text` with every non-overlapping `from`, left to right, replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The full upper-case form of the character `cp` ("ß" gives "SS").
std::string upper_case(char32_t cp) {
  // ASCII is converted by arithmetic; other characters go through Qt, whose result can be longer
  // than one character.
  if (cp < 0x80) return std::string(1, static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp));
  const char32_t one[1] = {cp};
  return QString::fromUcs4(one, 1).toUpper().toStdString();
}

// Capitals and the line break: the first character upper-cased, the lone "i"
// upper-cased, "\n" at the end.
std::string capitalise(const std::string& text) {
  // Byte offsets of the characters; the markers are ASCII, so their bytes
  // never occur inside a longer character.
  std::vector<size_t> starts;
  // This pass also validates the whole text, so the decoding of the first character below cannot
  // fail. `text` must not be empty; transform_phrase() returns before calling with "".
  for (size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8_at(text, at);
    if (!decoded) throw ValueError("The phrase to type is not valid UTF-8: " + text);
    starts.push_back(at);
    at += decoded->second;
  }
  const auto first = decode_utf8_at(text, 0);
  std::string out = upper_case(first->first);
  // With one or two characters there is no middle part, so the rest is copied as it is: "no" gives
  // "No" and a line break.
  if (starts.size() <= 2) {
    out.append(text, first->second);
  } else {
    const size_t last_two = starts[starts.size() - 2];
    std::string middle = text.substr(first->second, last_two - first->second);
    out += replace_all(replace_all(std::move(middle), " i ", " I "), "i'", "I'");
    const std::string end = text.substr(last_two);
    out += end == " i" ? " I" : end;
  }
  out += '\n';
  return out;
}

}  // namespace

std::string transform_phrase(const std::string& phrase, const SpeechTables& tables,
                             const std::optional<SpeakerLabel>& speaker) {
  std::string text = phrase;
  // Each correction works on the output of the one before, so their order affects the result.
  for (const auto& correction : tables.multiple_word_corrections) text = correction->apply(text);

  std::string joined;
  for (const std::string& word : split_at(text, ' ')) {
    auto found = tables.single_word_corrections.find(word);
    const std::string& replaced = found == tables.single_word_corrections.end() ? word : found->second;
    // A word corrected to "" is dropped along with its space. Empty pieces from doubled spaces go
    // the same way unless the table has an entry for "".
    if (replaced.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += replaced;
  }
  text = std::move(joined);

  for (const PluginSubmodePtr& submode : tables.enabled_plugins) text = submode->transform_text(text);

  // Corrections that leave nothing mean nothing to type.
  if (text.empty()) return text;
  text = capitalise(text);
  // The label is added after capitalising, so the capital falls on the phrase and not on the
  // bracket. With both id and name unknown, "hello" becomes "[-] Unknown: Hello" and a line break.
  if (speaker) {
    text = "[" + (speaker->id.empty() ? std::string("-") : speaker->id) + "] " +
           (speaker->name.empty() ? std::string("Unknown") : speaker->name) + ": " + text;
  }
  return text;
}

// ---------------------------------------------------------------- recogniser

namespace {

Logger& log() { return get_logger("palu"); }

// The folder a setting names under <data>/ml_models/speech: a bare name, so a
// setting can never point the recogniser outside that folder.
std::filesystem::path model_folder(const std::filesystem::path& data_dir, const char* key) {
  // A missing setting, a wrong type and an unusable name each get their own message, all as
  // ValueError.
  const Json value = config().get(key);
  if (value.is_null()) throw ValueError(std::string("The setting \"") + key + "\" is missing: it names a folder of '" +
                                        (data_dir / "ml_models" / "speech").string() + "'");
  if (!value.is_string()) {
    throw ValueError(std::string("The setting \"") + key + "\" must be a folder name (text), not " + repr_text(value));
  }
  const std::string name = value.get<std::string>();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    throw ValueError(std::string("The setting \"") + key + "\" is " + repr_text(value) +
                     ": it must be a bare folder name (no path, no \"..\") of '" +
                     (data_dir / "ml_models" / "speech").string() + "'");
  }
  return data_dir / "ml_models" / "speech" / name;
}

}  // namespace

PALU::PALU() : PALU(Parts{}) {}

// parts_ is declared before controller_ and so is initialised first; the controller choice reads
// parts_ after the move and depends on that order.
PALU::PALU(Parts parts)
    : parts_(std::move(parts)), controller_(parts_.controller ? *parts_.controller : palu_controller()) {
  const std::filesystem::path data_dir =
      parts_.data_dir.empty() ? std::filesystem::absolute("data") : std::filesystem::absolute(parts_.data_dir);
  const std::filesystem::path model_dir = model_folder(data_dir, "speech/language");
  const std::filesystem::path speaker_dir = model_folder(data_dir, "speech/speaker/model");
  try {
    // The language model folder is not part of this check; it is handed to the recogniser's opener
    // below.
    check_paths({data_dir.string(), speaker_dir.string()});
  } catch (const std::exception& e) {
    log().error(e.what());
    // If the data folder exists, the speaker folder is what failed the check, so the message can
    // name the setup command. Otherwise the original error goes on unchanged.
    if (std::filesystem::exists(data_dir)) {
      throw FileNotFoundError(std::string(e.what()) + ": the speaker model is installed by `" +
                              platform::SPEECH_SETUP_COMMAND + "`");
    }
    throw;
  }

  // The audio source must be opened before the recogniser, because the recogniser is built for the
  // device's own sample rate.
  audio_ = parts_.audio ? parts_.audio() : platform::open_default_audio_input();
  samplerate_ = static_cast<int>(audio_->default_samplerate());
  if (parts_.recogniser) {
    recogniser_ = parts_.recogniser(model_dir, samplerate_);
  } else {
    recogniser_ = platform::open_vosk_recogniser(platform::default_speech_library(), model_dir, samplerate_);
  }
  dysarthric_mode_ = config().get("speech/language") == Json("dysarthric-english");
  spk_ = std::make_unique<Speaker>(controller_, parts_.dialogs, parts_.database);
  speaker_dir_ = speaker_dir;
  if (spk_->enabled()) {
    // The dysarthric model and speaker identification exclude each other, so the setting is turned
    // off and no speaker model is loaded.
    if (dysarthric_mode_) {
      print_line("Speaker ID does not work with the dysarthric speech model. Disabling...");
      controller_.disable_speaker_id();
    } else {
      recogniser_->attach_speaker_model(speaker_dir);
      speaker_model_attached_ = true;
    }
  }
}

// Runs on the loop's thread between blocks, so the model is not attached while a block is being
// recognised. A failure turns identification off and returns false, and the recogniser carries on
// without it.
bool PALU::attach_speaker_model_for_start() {
  if (speaker_model_attached_) return true;
  // Identification was off when this recogniser was built, and a mode's
  // command starts it now: without the model no result would carry a voice,
  // and the user would see the instructions box and then nothing.
  try {
    recogniser_->attach_speaker_model(speaker_dir_);
    speaker_model_attached_ = true;
    return true;
  } catch (const std::exception& e) {
    const std::string message = std::string("Speaker identification cannot start: ") + e.what();
    print_line(message);
    log().error(message);
    controller_.disable_speaker_id();
    return false;
  }
}

PALU::~PALU() {
  // The owner ends and joins the loop first; a stream left open is closed
  // here so the audio thread never calls into a destroyed object.
  if (stream_open_) {
    try {
      audio_->stop();
      // Errors are swallowed because an exception leaving a destructor would terminate the
      // program.
      audio_->close();
    } catch (...) {
    }
  }
}

void PALU::run() {
  {
    // The ended_ test and the setting of is_running_ happen under the same locks that end() takes.
    // An end() therefore comes either before, and is seen here, or after, and clears the flag that
    // was just set.
    std::lock_guard outer(lock_);
    std::lock_guard lock(mu_);
    // Ended before its thread got here (a module closed at once): never starts.
    if (ended_) return;
    is_running_.store(true);
    paused_ = false;
  }
  try {
    start_audio_recording();
    while (is_running()) {
      if (!wait_while_paused()) break;
      // Requests are served between blocks, so one raised while the loop waits for audio is
      // handled after that block. The model is attached only once a request has been taken, and
      // the stream is closed while start_speaker() runs.
      if (!dysarthric_mode_ && controller_.take_speaker_id_start_request() && attach_speaker_model_for_start()) {
        stop_audio_recording();
        spk_->start_speaker();
        start_audio_recording();
      }
      if (controller_.take_speaker_id_stop_request()) spk_->stop_speaker();
      perform_action();
    }
    stop_audio_recording();
  } catch (const std::exception& e) {
    // Closing a stream that is still running discards its blocks, so a stream
    // that failed to stop is released too.
    std::lock_guard stream(stream_mu_);
    // stop_audio_recording() leaves stream_open_ true when it fails, which is how this handler
    // knows there is still a stream to release. The flag is cleared first, so the destructor does
    // not try again.
    if (stream_open_) {
      stream_open_ = false;
      try {
        audio_->close();
      } catch (...) {
      }
    }
    std::cerr << "<PALU> Speech recognition has stopped: " << e.what() << std::endl;
    log().error(std::string("Speech recognition has stopped: ") + e.what());
  }
  // Reached after a normal end and after an error alike, so is_running() is false once the thread
  // is done.
  std::lock_guard lock(mu_);
  is_running_.store(false);
}

void PALU::end() {
  std::lock_guard outer(lock_);
  {
    std::lock_guard lock(mu_);
    is_running_.store(false);
    ended_ = true;
  }
  // The loop may be waiting in wait_while_paused() or in next_result(), and both waits test
  // is_running_.
  wake_.notify_all();
}

void PALU::pause_palu(bool value) {
  if (value) {
    {
      std::lock_guard lock(mu_);
      // The flag is set before the stream closes, and on resuming it is cleared after the stream
      // opens, so the loop is not released before audio can arrive. If closing fails, the
      // exception reaches the caller with paused_ still true.
      paused_ = true;
    }
    stop_audio_recording();
  } else {
    start_audio_recording();
    {
      std::lock_guard lock(mu_);
      paused_ = false;
    }
    wake_.notify_all();
  }
}

bool PALU::wait_while_paused() {
  std::unique_lock lock(mu_);
  // Ending also satisfies the wait, so a paused loop can leave; the return value tells the two
  // cases apart.
  wake_.wait(lock, [&] { return !paused_ || !is_running_.load(); });
  return is_running_.load();
}

std::string PALU::current_phrase() const {
  std::lock_guard lock(phrase_mu_);
  return current_phrase_;
}

void PALU::set_current_phrase(std::string phrase) {
  std::lock_guard lock(phrase_mu_);
  // After the swap the old text sits in the parameter, which is destroyed after the lock is
  // released.
  current_phrase_.swap(phrase);
}

bool PALU::speaker_running() { return spk_->enabled() && spk_->on(); }

std::string PALU::transform_phrase(const std::string& phrase) {
  std::optional<SpeakerLabel> label;
  if (speaker_running()) label = SpeakerLabel{spk_->current_id(), spk_->current_name()};
  // The qualification is needed because the member function hides the free function of the same
  // name.
  return corvane::transform_phrase(phrase, *controller_.tables(), label);
}

void PALU::perform_action() {
  std::optional<Json> result = next_result();
  if (!result) return;  // ended while waiting
  // Speaker-identification commands act whoever speaks, and are never typed.
  for (const char* key : {"partial", "text"}) {
    auto it = result->find(key);
    if (it != result->end() && it->is_string() && controller_.spkid_always_allowed_commands.contains(*it)) {
      set_current_phrase(it->get<std::string>());
      return;
    }
  }
  // This comes before regular_action(), so the verified() test there sees the outcome of
  // identification for this same result.
  if (speaker_running() && result->contains("spk")) {
    // Closed while the boxes are open, so the user reading them is not heard.
    stop_audio_recording();
    spk_->speaker_identification_action(*result);
    start_audio_recording();
  }
  regular_action(*result);
}

std::optional<Json> PALU::next_result() {
  std::vector<char> block;
  {
    std::unique_lock lock(mu_);
    wake_.wait(lock, [&] { return !queue_.empty() || !is_running_.load(); });
    // Blocks still queued when the loop ends are not refused here; nothing is returned only when
    // the queue is empty.
    if (queue_.empty()) return std::nullopt;
    block = std::move(queue_.front());
    queue_.pop_front();
  }
  // Recognition runs after mu_ is released, so the audio thread can go on queuing meanwhile.
  // accept() decides which result to read: true means the phrase is complete.
  const bool final = recogniser_->accept(block.data(), block.size());
  Json result = parse_json(final ? recogniser_->result() : recogniser_->partial_result());
  if (!result.is_object()) throw RuntimeError("The speech recogniser gave a result that is not an object: " + result.dump());
  return result;
}

void PALU::regular_action(const Json& result) {
  // While identification runs, an unverified speaker's words neither become the current phrase nor
  // get typed.
  if (speaker_running() && !spk_->verified()) return;
  if (auto partial = result.find("partial"); partial != result.end()) {
    // In dysarthric mode partial words are not published, so fast commands have to wait for the
    // final text.
    set_current_phrase(dysarthric_mode_ ? std::string() : partial->get<std::string>());
    return;
  }
  const std::string text = result.value("text", std::string());
  set_current_phrase(text);
  if (!controller_.transcription_enabled() || text.empty()) return;
  // Commands must not be typed as text. Which set counts as commands depends on whether the speech
  // command sub-mode is on.
  const bool command = controller_.speech_command_submode_enabled()
                           ? controller_.phrases_to_ignore.contains(text)
                           : controller_.transcription_always_allowed_commands.contains(text);
  if (command) return;
  const std::string typed = transform_phrase(text);
  if (parts_.typewrite) {
    parts_.typewrite(typed);
  } else {
    get_driver<WindowsKeyboard>("keyboard").typewrite(typed);
  }
}

void PALU::start_audio_recording() {
  std::lock_guard stream(stream_mu_);
  try {
    audio_->open(samplerate_, BLOCK_FRAMES,
                 [this](const void* samples, std::size_t frames, unsigned status) { on_block(samples, frames, status); });
  } catch (const std::exception& e) {
    log().critical(std::string("<PALU> Raw input stream could not be initialised: ") + e.what());
    // If the user chooses to continue, palu_error() has already ended the loop, so returning
    // without a stream is enough. Otherwise it rethrows and the error leaves this function.
    palu_error(std::current_exception());
    return;
  }
  // Set before start(), so a stream that opened but failed to start is still known to need
  // closing.
  stream_open_ = true;
  audio_->start();
}

void PALU::stop_audio_recording() {
  std::lock_guard stream(stream_mu_);
  // Makes a second stop harmless, for example when the loop ends while paused.
  if (!stream_open_) return;
  try {
    audio_->stop();
    audio_->close();
    stream_open_ = false;
  } catch (const std::exception& e) {
    log().critical(std::string("<PALU> Audio Stream could not be stopped: ") + e.what());
    std::exception_ptr error = std::current_exception();
    palu_error(error);
    // Rethrown even when the user chose to continue, because the stream is still open and run()
    // releases it in its own handler.
    std::rethrow_exception(error);
  }
}

void PALU::on_block(const void* samples, std::size_t frames, unsigned status) {
  if (status != 0) std::cerr << "<PALU> Audio block: " << platform::describe_input_status(status) << std::endl;
  const char* bytes = static_cast<const char*>(samples);
  // Samples are 16-bit with one per frame, so a block of 8000 frames copies 16000 bytes. The copy
  // is made before mu_ is taken, to hold the lock briefly.
  std::vector<char> block(bytes, bytes + frames * sizeof(std::int16_t));
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(block));
  }
  wake_.notify_one();
}

void PALU::palu_error(std::exception_ptr error) {
  std::shared_ptr<platform::DialogService> boxes = parts_.dialogs ? parts_.dialogs : platform::dialogs();
  const std::optional<std::string> answer = boxes->choose(
      "There was a problem with PALU. \nUnfortunately Speech functionalities have to be disabled.\n"
      "If you require this feature, please click EXIT, restart Corvane, and try again.",
      "ERROR", "Continue without Speech", "EXIT");
  // Closing the box without an answer gives no value, which differs from the button text and so
  // counts as EXIT.
  if (answer != "Continue without Speech") std::rethrow_exception(error);
  // end() locks lock_ again on this same thread, which works because the mutex is recursive.
  // Holding it here keeps ending the loop and switching the setting off together as one step for
  // others using that lock.
  std::lock_guard outer(lock_);
  config().transaction([&](Config& settings) {
    end();
    settings.set("speech/speaker/enabled", false);
  });
}

}  // namespace corvane
