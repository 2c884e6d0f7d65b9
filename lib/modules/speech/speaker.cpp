/*
 * Turns the voice vector of each final result into a decision on whether its speaker may command.
 * speaker_identification_action drives it: match_with_db looks for the voice in the database and
 * fills the current_ members. With a lock in force, those are compared with the locked id; without
 * one, not_locked_process may open boxes to enrol the speaker and offer a lock. The on and locked
 * flags live on the controller, so both are read back through on() and locked(). Failures in these
 * steps end in error(), which either stops identification or rethrows, so code running after a
 * guarded step must check what state is left.
 */
#include "lib/modules/speech/speaker.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/logger.h"

namespace corvane {

namespace {

Logger& log() { return get_logger("lib.modules.speech.speaker"); }

// ---- the boxes: titles, texts and buttons as the user reads them ----

constexpr const char* INSTRUCTIONS_TITLE = "Speaker ID Instructions";
constexpr const char* INSTRUCTIONS_TEXT =
    "Speaker identification has now been activated.\n\nWhen you press ok, PALU will generate your unique "
    "voice print, and attempt to match you to its database, or ask if you'd like to register a new user if "
    "it "
    "can't find you. It will also ask if you want to lock PALU to your voice, meaning only your voice will "
    "be "
    "recognised by PALU.\n\nPALU will listen from when you start talking until it hears a few seconds of "
    "silence (or after around 20 seconds). For best results:\nAvoid making pauses for a minimum of 5 "
    "seconds.\nSpeak clearly but as close to comfortable daily speech as possible.\n\nClick Ready below to "
    "begin.";
constexpr const char* READY = "Ready";

constexpr const char* NEW_SPEAKER_TITLE = "New Speaker Recognised";
constexpr const char* NEW_SPEAKER_TEXT = "Would you like to ADD yourself as a new speaker?";

constexpr const char* NAME_TITLE = "Enter Your Name";
constexpr const char* NAME_TEXT =
    "Please provide your first and last names separated by a space.\nNote: This field cannot be left empty "
    "and requires at least two of your names";

constexpr const char* USERNAME_TITLE = "Choose a Username";
constexpr const char* USERNAME_TEXT =
    "Please provide your computer username or any username.\nThis could later be used to synchronise the "
    "Speaker Identification feature with the custom Hotkeys capability.\n\nNote: This field cannot be left "
    "empty";

constexpr const char* LOCK_TITLE = "Lock PALU Speech?";
std::string lock_text(const std::string& name) {
  return "Hi, " + name +
         "!!\nPALU recognises your voice now!\nWould you like to LOCK the app with your voice?\nIf you say "
         "'Yes' only you will be able to use PALU until you disable speaker identify.";
}

constexpr const char* SAVE_TITLE = "Save Speaker Lock Set-up?";
// An empty trigger leaves out the closing sentence, so the box never quotes a speech command with
// no words in it.
std::string save_text(const std::string& trigger) {
  std::string text =
      "PALU has now been locked!\n\nWould you like PALU to save your Speaker Lock preference and use it as "
      "default in the future? \nIf you select 'Yes', the next time you run Corvane, PALU will already be "
      "locked to your voice.";
  if (!trigger.empty())
    text += "\nTo remove this setting later, you can use the '" + trigger + "' speech command.";
  return text;
}

constexpr const char* SUCCESS_TITLE = "Success! Process Complete!";
constexpr const char* SUCCESS_TEXT =
    "Your app has now been locked with your voice!\n\nIf you have selected 'Yes' for saving your lock the "
    "nexttime you run Corvane, your preferences will be ready to use when speaker identify is turned on.";
constexpr const char* OK = "Ok";

constexpr const char* TRY_AGAIN_TITLE = "Another Attempt?";
constexpr const char* TRY_AGAIN_TEXT =
    "Would you like to try the Speaker Identification Process one more time?";

constexpr const char* REMINDER_TITLE = "Another Attempt";
constexpr const char* REMINDER_TEXT =
    "Reminders:\nAvoid making pauses for a minimum of 5 seconds.\nSpeak clearly but as close to comfortable "
    "daily speech as possible.\n\nWhenever you are ready...";

constexpr const char* ERROR_TITLE = "SPKID ERROR";
constexpr const char* ERROR_TEXT =
    "There was a problem with Speaker Identification. \nUnfortunately it would have to be disabled.\nIf you "
    "require this feature, please click EXIT, restart Corvane and try again.";
constexpr const char* CONTINUE_WITHOUT = "Continue without Speaker ID";
constexpr const char* EXIT = "EXIT";

// These are distances, so the larger value is the more lenient one: 0.6 accepts a cosine
// similarity above 0.4, while 0.8 accepts anything above 0.2.
constexpr double THRESHOLD = 0.6;
constexpr double SHORT_PHRASE_THRESHOLD = 0.8;
constexpr size_t THRESHOLD_WORD_COUNT = 3;

// A space is the only sign of a second name: "ann" is refused and the box comes back, "ann lee" is
// taken.
bool is_full_name(const std::string& answer) {
  return !answer.empty() && answer.find(' ') != std::string::npos;
}
bool is_username(const std::string& answer) { return !answer.empty(); }

std::string text_or_empty(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The numbers of `value`, or none when it is not a list of numbers.
std::optional<std::vector<double>> numbers(const Json& value) {
  // One element that is not a number rejects the whole list. An empty array passes as an empty
  // vector, for which cosine_distance gives NaN, so it matches no entry.
  if (!value.is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    if (!is_number(v)) return std::nullopt;
    out.push_back(v.get<double>());
  }
  return out;
}

}  // namespace

// Works byte by byte and drops only bytes from 0x21 to 0x7E that are not alphanumeric, so the
// bytes of multi-byte UTF-8 letters survive. "o'neil-smith" becomes "oneilsmith", with nothing put
// in place of the removed characters.
std::string remove_ascii_punctuation(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    const bool punctuation = u >= 0x21 && u <= 0x7E && !alnum;
    if (!punctuation) out.push_back(c);
  }
  return out;
}

// The controller is held by reference and the database by plain pointer, so both must outlive this
// object; the dialogs are shared.
Speaker::Speaker(PaluController& controller, std::shared_ptr<platform::DialogService> dialogs,
                 SpeakersConfig* database)
    : controller_(controller), dialogs_(std::move(dialogs)), database_(database) {}

platform::DialogService& Speaker::dialogs() const { return dialogs_ ? *dialogs_ : *platform::dialogs(); }

// The process-wide store is looked up on each call rather than kept, so one installed later is
// used from the next call on.
SpeakersConfig& Speaker::database() const { return database_ != nullptr ? *database_ : speakers_config(); }

bool Speaker::enabled() {
  enabled_ = truthy(config().get("speech/speaker/enabled", false));
  controller_.speaker_id_running_text->visible = enabled_ && on();
  return enabled_;
}

// ------------------------------------------------------------------ start and stop

void Speaker::start_speaker() {
  // The flag is set before enabled() runs, because enabled() shows the running text only when on()
  // is already true.
  controller_.speaker_id_on.store(true);
  verified_ = true;
  threshold_ = THRESHOLD;
  threshold_word_count_ = THRESHOLD_WORD_COUNT;
  setup_complete_ = false;
  enabled();
  clear_current();
  controller_.speaker_id_locked.store(truthy(config().get("speech/speaker/locked", false)));
  locked_id_ = text_or_empty(config().get("speech/speaker/locked_details/id"));
  locked_name_ = text_or_empty(config().get("speech/speaker/locked_details/name"));
  locked_username_ = text_or_empty(config().get("speech/speaker/locked_details/username"));
  locked_vector_ = config().get("speech/speaker/locked_details/vector", Json::array());
  // A restored lock skips the instructions and the set-up: while locked() holds,
  // speaker_identification_action returns before not_locked_process can open a box.
  if (locked()) {
    controller_.update_speaker_id_locked_text(locked_id_, locked_name_);
  } else {
    popup_alert(INSTRUCTIONS_TEXT, INSTRUCTIONS_TITLE, READY);
  }
}

// Verified goes back to true because no identification runs any more to grant it; left at false,
// it would keep reporting the last speaker as refused.
void Speaker::stop_speaker() {
  controller_.speaker_id_on.store(false);
  verified_ = true;
  setup_complete_ = false;
  enabled_ = false;
  threshold_ = THRESHOLD;
  threshold_word_count_ = THRESHOLD_WORD_COUNT;
  clear_current();
  clear_locked();
  controller_.speaker_id_locked.store(false);
  // Neither line may go on claiming what no longer holds.
  controller_.speaker_id_running_text->visible = false;
  controller_.speaker_id_locked_text->visible = false;
}

void Speaker::clear_current() {
  current_id_.clear();
  current_name_.clear();
  current_username_.clear();
  current_vector_.clear();
}

void Speaker::clear_locked() {
  locked_id_.clear();
  locked_name_.clear();
  locked_username_.clear();
  locked_vector_ = Json::array();
}

// ------------------------------------------------------------------ identification

void Speaker::speaker_identification_action(const Json& result) {
  clear_current();
  // Refused until proven otherwise: if a step fails and error() rethrows, the result stays
  // unverified.
  verified_ = false;
  bool matched = false;
  bool identified = false;
  guarded([&] {
    const Json spk = result.is_object() ? result.value("spk", Json()) : Json();
    std::optional<std::vector<double>> voice = numbers(spk);
    if (!voice)
      throw ValueError("The voice vector \"spk\" of the recognition result is not a list of numbers");
    // Keeps the voice just heard so that add_new_speaker can store it; a match replaces it with
    // the stored vector of the matched entry.
    current_vector_ = *voice;
    // Must come before match_with_db, which compares against the threshold set here.
    adjust_threshold(result.is_object() ? text_or_empty(result.value("text", Json())) : std::string());
    matched = match_with_db(*voice);
    // Reached only when no step above threw. guarded() also returns normally after the user chose
    // to continue without identification, and this flag tells the two cases apart.
    identified = true;
  });
  if (!identified) return;  // the error box turned identification off
  if (locked()) {
    // The id compared is that of the last matching entry. With a lock on "0", a voice that matches
    // both "0" and a later "2" has current_id_ "2" and is not verified.
    verified_ = matched && current_id_ == locked_id_;
    return;
  }
  not_locked_process(matched);
}

void Speaker::adjust_threshold(const std::string& phrase) {
  // Counts spaces, not words: "open my mail" has 2, which is below 3, and gets 0.8; "please open
  // my mail" has 3 and leaves the threshold as it is.
  if (static_cast<size_t>(std::count(phrase.begin(), phrase.end(), ' ')) < threshold_word_count_) {
    threshold_ = SHORT_PHRASE_THRESHOLD;
  }
}

// Runs from 0 for the same direction to 2 for opposite ones; length does not matter. For (1, 0)
// and (1, 1) it gives 1 - 1 / 1.414, about 0.29, and for (1, 0) and (0, 1) it gives 1. The loop
// stops at the shorter vector, so usable_vector checks the lengths beforehand.
double Speaker::cosine_distance(const std::vector<double>& x, const std::vector<double>& y) {
  double dot = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    dot += x[i] * y[i];
    xx += x[i] * x[i];
    yy += y[i] * y[i];
  }
  if (xx == 0 || yy == 0) return std::nan("");
  return 1.0 - dot / std::sqrt(xx) / std::sqrt(yy);
}

std::optional<std::vector<double>> Speaker::usable_vector(const std::string& id, const Json& entry,
                                                          size_t length) {
  std::optional<std::vector<double>> stored;
  std::string problem;
  // The tests build on each other: the entry must be an object before "vector" can be looked up,
  // and the vector must be read before its size can be compared. An empty problem text means that
  // all of them passed.
  if (!entry.is_object()) {
    problem = "is not an object";
  } else if (!(stored = numbers(entry.value("vector", Json())))) {
    problem = "has no \"vector\" of numbers";
  } else if (stored->size() != length) {
    problem = "has a vector of " + std::to_string(stored->size()) +
              " numbers where the speaker model gives " + std::to_string(length);
  }
  if (problem.empty()) return stored;
  // The list is not cleared by stop_speaker, so restarting identification does not repeat the
  // warning for the same id.
  if (std::find(reported_entries_.begin(), reported_entries_.end(), id) == reported_entries_.end()) {
    reported_entries_.push_back(id);
    log().warning("The speaker database entry \"" + id + "\" " + problem + "; it is skipped");
  }
  return std::nullopt;
}

bool Speaker::match_with_db(const std::vector<double>& voice) {
  current_id_.clear();
  current_name_.clear();
  current_username_.clear();
  bool matched = false;
  const Json entries = database().entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    std::optional<std::vector<double>> stored = usable_vector(it.key(), it.value(), voice.size());
    if (!stored) continue;
    // Every entry is tested and the last match wins; NaN (a zero vector) never matches.
    if (cosine_distance(voice, *stored) < threshold_) {
      matched = true;
      current_id_ = it.key();
      current_name_ = text_or_empty(it.value().value("name", Json()));
      current_username_ = text_or_empty(it.value().value("username", Json()));
      current_vector_ = std::move(*stored);
    }
  }
  return matched;
}

void Speaker::not_locked_process(bool matched) {
  verified_ = true;
  // Once the set-up is complete, an unknown voice may still command and no box interrupts it.
  if (setup_complete_) return;
  if (!matched) {
    unrecognised_process();
    if (!on()) return;  // the error box turned identification off: no further box
  }
  // The id is set by a match or by a finished enrolment. It is empty when the user declined to
  // enrol, and then no lock is offered.
  if (!current_id_.empty()) guarded([&] { ask_lock(); });
}

// ------------------------------------------------------------------ the set-up

void Speaker::unrecognised_process() {
  // Has its own catch instead of guarded() so that the failure is also logged as one of the
  // unknown speaker step. A cancelled name or username box ends up here too.
  try {
    log().info("Unknown speaker");
    setup_complete_ = false;
    if (!popup_confirm(NEW_SPEAKER_TEXT, NEW_SPEAKER_TITLE)) {
      ask_try_again();
      return;
    }
    current_name_ = popup_prompt(NAME_TEXT, NAME_TITLE, is_full_name);
    current_username_ = popup_prompt(USERNAME_TEXT, USERNAME_TITLE, is_username);
    add_new_speaker();
  } catch (const std::exception& e) {
    log().error(std::string("Unknown speaker error: ") + e.what());
    error(e);
  }
}

void Speaker::add_new_speaker() {
  // The id counts as the current speaker's only once the entry is written.
  current_id_ = database().add_speaker(current_name_, current_username_, Json(current_vector_));
}

void Speaker::ask_lock() {
  setup_complete_ = false;
  if (!popup_confirm(lock_text(current_name_), LOCK_TITLE)) {
    ask_try_again();
    return;
  }
  // The lock takes effect in this run before the question about saving, so answering no there
  // still leaves speech locked. If saving fails and the user continues, stop_speaker takes the
  // lock away again.
  locked_id_ = current_id_;
  locked_name_ = current_name_;
  controller_.speaker_id_locked.store(true);
  controller_.update_speaker_id_locked_text(locked_id_, locked_name_);
  if (popup_confirm(save_text(controller_.remove_locked_speaker_speech_trigger()), SAVE_TITLE))
    save_lock_json();
  setup_complete_ = true;
  popup_alert(SUCCESS_TEXT, SUCCESS_TITLE, OK);
}

void Speaker::save_lock_json() {
  const Json entries = database().entries();
  auto it = entries.find(locked_id_);
  // Without a stored entry there is nothing to save, and the configuration is left untouched.
  if (it == entries.end() || !it->is_object()) return;  // the lock holds for this run only
  locked_name_ = text_or_empty(it->value("name", Json()));
  locked_username_ = text_or_empty(it->value("username", Json()));
  locked_vector_ = it->value("vector", Json::array());
  Json details = Json::object();
  details["id"] = locked_id_;
  details["name"] = locked_name_;
  details["username"] = locked_username_;
  details["vector"] = locked_vector_;
  // The flag and the details go into one transaction because start_speaker reads them together: a
  // locked flag without its id would match no speaker.
  config().transaction([&](Config& c) {
    c.set("speech/speaker/locked", true);
    c.set("speech/speaker/locked_details", details);
  });
}

void Speaker::ask_try_again() {
  const bool again = popup_confirm(TRY_AGAIN_TEXT, TRY_AGAIN_TITLE);
  // There is no loop here: answering yes leaves the set-up open, and the next identified result
  // brings the boxes back.
  setup_complete_ = !again;
  if (again) popup_alert(REMINDER_TEXT, REMINDER_TITLE, READY);
}

// ------------------------------------------------------------------ failures

void Speaker::guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    error(e);
  }
}

// Called while `failure` is being handled: a bare throw passes it on.
void Speaker::error(const std::exception& failure) {
  log().error(std::string("<PALU> There was a problem with Speaker Identification: ") + failure.what());
  // The bare throw needs an exception in flight, so error() may be called only from inside a catch
  // block; anywhere else it would terminate the program.
  if (dialogs().choose(ERROR_TEXT, ERROR_TITLE, CONTINUE_WITHOUT, EXIT) != CONTINUE_WITHOUT) throw;
  // Stopping comes before the write, so identification is off in this run even if the transaction
  // throws.
  stop_speaker();
  // Off after a restart too.
  config().transaction([](Config& c) { c.set("speech/speaker/enabled", false); });
}

// ------------------------------------------------------------------ boxes

void Speaker::popup_alert(const std::string& text, const std::string& title, const std::string& button) {
  dialogs().alert(text, title, button);
}

bool Speaker::popup_confirm(const std::string& text, const std::string& title) {
  return dialogs().confirm(text, title);
}

std::string Speaker::popup_prompt(const std::string& text, const std::string& title,
                                  bool (*accept)(const std::string&)) {
  // A refused answer brings the same box back without limit; only an accepted answer or a
  // cancelled box leaves the loop.
  while (true) {
    std::optional<std::string> answer = dialogs().prompt(text, title);
    if (!answer) throw RuntimeError("The box \"" + title + "\" was cancelled");
    if (accept(*answer)) return remove_ascii_punctuation(*answer);
  }
}

}  // namespace corvane
