// Speaker identification: matching against the database, the set-up walked
// through with scripted answers (boxes, database, configuration file and
// controller checked together), the lock saved in one transaction, and the
// error box for every failure.

#include "lib/modules/speech/speaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include "lib/common/errors.h"
#include "lib/logger.h"
#include "support/scoped_config.h"
#include "support/temp_dir.h"

namespace corvane::platform {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// DialogBox and outside the unnamed one below. With it, a failed comparison of box lists prints
// titles and texts instead of raw bytes.
void PrintTo(const DialogBox& box, std::ostream* os) {
  *os << "{" << static_cast<int>(box.kind) << ", \"" << box.title << "\", \"" << box.text << "\", [";
  for (const auto& b : box.buttons) *os << "\"" << b << "\" ";
  *os << "]}";
}
}  // namespace corvane::platform

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::BoxKind;
using platform::DialogBox;
using platform::ScriptedDialogs;
using Answers = std::vector<std::optional<std::string>>;
using Strings = std::vector<std::string>;
using Vec = std::vector<double>;

// Against the voice (1, 0, 0, 0) these stored vectors lie at known distances.
const Vec VOICE{1, 0, 0, 0};
const Vec SAME{1, 0, 0, 0};          // 0
// The squares 4 + 16 + 4 + 1 add up to 25, so the length is 5 and the cosine to VOICE is 2/5.
// Whole numbers with a whole length keep the distance at the threshold itself, free of rounding.
const Vec AT_06{2, 4, 2, 1};         // exactly 0.6
// The slightly smaller last number shortens the vector to about 4.9998, which lifts the cosine
// just over 0.4 and brings the distance just under 0.6.
const Vec BELOW_06{2, 4, 2, 0.999};  // 0.59998
// The length is 5 again (1 + 16 + 4 + 4 = 25), so the cosine is 1/5.
const Vec AT_08{1, 4, 2, 2};         // exactly 0.8
const Vec BELOW_08{1, 4, 2, 1.999};  // 0.79998
// At a right angle to VOICE the dot product is 0, so the distance lies beyond both thresholds and
// VOICE counts as unknown to such an entry.
const Vec FAR{0, 1, 0, 0};           // 1
// Without a length the cosine is 0/0, so there is no usable distance to any voice.
const Vec ZERO{0, 0, 0, 0};

const char* LONG_PHRASE = "one two three four";  // three spaces: judged with 0.6
const char* SHORT_PHRASE = "one two three";      // two spaces: raises the threshold to 0.8

Json entry(const std::string& name, const Vec& vector) {
  return Json{{"name", name}, {"username", name + "_user"}, {"vector", vector}};
}

// The recogniser's result as the speaker code takes it: the phrase, whose word count picks the
// threshold, and the voice vector under "spk".
Json result(const std::string& text, const Vec& voice) { return Json{{"text", text}, {"spk", voice}}; }

// The titles of the boxes, as the user reads them.
const char* INSTRUCTIONS = "Speaker ID Instructions";
const char* NEW_SPEAKER = "New Speaker Recognised";
const char* NAME = "Enter Your Name";
const char* USERNAME = "Choose a Username";
const char* LOCK = "Lock PALU Speech?";
const char* SAVE = "Save Speaker Lock Set-up?";
const char* SUCCESS = "Success! Process Complete!";
const char* TRY_AGAIN = "Another Attempt?";
// Differs from TRY_AGAIN by the question mark alone. TRY_AGAIN is the Yes/No question, this one
// the alert shown on the next result after a "Yes".
const char* REMINDER = "Another Attempt";
const char* ERROR_BOX = "SPKID ERROR";
// A button of the error box, not a title. Scripts use it as an answer, so it must match the
// button's label exactly.
const char* CONTINUE = "Continue without Speaker ID";

// A speaker over its own configuration file, database file and scripted boxes.
struct Rig {
  // `database`: the database file's content, or null for no file. `speaker`:
  // the "speech/speaker" settings in the configuration file.
  explicit Rig(const Json& database, const Json& speaker_settings = Json{{"enabled", true}},
               Answers answers = {})
      : settings(Json{{"speech", {{"speaker", speaker_settings}}}}),
        boxes(std::make_shared<ScriptedDialogs>(std::move(answers))) {
    db_file = dir / "speakers.json";
    // Has to happen before the speaker is used. A null database leaves no file at all, which is a
    // different start from Json::object(), where the file exists and holds no entries.
    if (!database.is_null()) write_file(db_file, encode_config_json(database));
    db = std::make_shared<SpeakersConfig>(db_file.string());
    // The speaker gets a plain pointer to the store, so the store must outlive it. The member
    // order below sees to that.
    speaker = std::make_unique<Speaker>(palu, boxes, db.get());
  }

  // Runs on the test's own thread: when it returns, the boxes this result led to have been asked
  // and answered. A failure that is passed on leaves here as an exception.
  void say(const std::string& text, const Vec& voice = VOICE) {
    speaker->speaker_identification_action(result(text, voice));
  }
  // Reads the file afresh on each call, so tests see what reached the disk and not what a store
  // holds in memory.
  Json config_file() const { return parse_json(read_file(settings.dir() / "config.json")); }
  Json database_file() const { return parse_json(read_file(db_file)); }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the configuration and folder exist before anything uses them and the speaker goes
  // first, while its controller, boxes and store are still alive.
  ScopedConfig settings;
  TempDir dir;
  std::filesystem::path db_file;
  std::shared_ptr<SpeakersConfig> db;
  PaluController palu;
  std::shared_ptr<ScriptedDialogs> boxes;
  std::unique_ptr<Speaker> speaker;
};

// A saved lock to the speaker "id".
Json saved_lock(const std::string& id, const std::string& name = "Ada Lovelace") {
  // The id is not checked against any database here, so a test can lock to an id that has no
  // entry. Whether a voice is verified turns on this id: the matching tests lock to "Ada Lovelace"
  // while their entries are called "A".
  return Json{{"enabled", true},
              {"locked", true},
              {"locked_details", {{"id", id}, {"name", name}, {"username", "ada"}, {"vector", SAME}}}};
}

// Records every log line of the engine's loggers for one test.
struct LogLines : LogHandler {
  // The level is dropped. Each line is kept as "logger: message", the form the tests compare
  // against.
  void emit(LogLevel, const std::string& logger, const std::string& message) override {
    lines.push_back(logger + ": " + message);
  }
  // Plain substring search that keeps the order of logging, so callers can check both how often
  // and in what sequence lines came.
  Strings with(const std::string& part) const {
    Strings out;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  Strings lines;
};

// Create it before the Rig in a test. It is then destroyed after the Rig and also records what the
// speaker logs while being built and torn down. Engine logging is shared by all tests, hence the
// reset in the destructor.
struct CapturedLog {
  CapturedLog() {
    engine_logger().set_level(LogLevel::DEBUG);
    engine_logger().add_handler(lines);
  }
  ~CapturedLog() { logger_config(); }
  std::shared_ptr<LogLines> lines = std::make_shared<LogLines>();
};

// ------------------------------------------------------------------ matching

TEST(SpeakerMatching, ThresholdsLastMatchAndTheLock) {
  // Each row starts with a saved lock, so no answers need scripting even when the voice matches
  // nobody. `matched` and `verified` are separate results: a voice can match an entry and still
  // not be the locked one.
  struct Case {
    const char* name;
    Json database;
    std::string locked_to;  // the saved lock's id: no boxes while locked
    Strings earlier;        // phrases said before the last one (with VOICE)
    bool restart;           // stop and start before the last phrase
    std::string last;
    Vec voice;
    std::string matched;  // "" for none
    bool verified;
  };
  // Each pair puts one entry on the threshold and one just under it, which shows that the
  // comparison is strict: 0.6 fails against 0.6, 0.59998 passes.
  const Json one_at_06 = Json{{"0", entry("A", AT_06)}}, one_below_06 = Json{{"0", entry("A", BELOW_06)}};
  const Json one_at_08 = Json{{"0", entry("A", AT_08)}}, one_below_08 = Json{{"0", entry("A", BELOW_08)}};
  // Both entries pass at 0.6, with distances 0 and 0.59998. Only this way can the test tell "the
  // last match wins" from "the nearest wins", which would give "0".
  const Json near_then_below_06 = Json{{"0", entry("A", SAME)}, {"1", entry("B", BELOW_06)}};
  const Json one_same = Json{{"0", entry("A", SAME)}}, one_zero = Json{{"0", entry("A", ZERO)}};
  // Only entry "4" is usable for a voice of four numbers. Bad entries stand before and after it,
  // so skipping one must not end the search, and the longer vector behind it must not replace the
  // match.
  const Json malformed = Json{{"0", "not an entry"},
                              {"1", {{"name", "no vector"}}},
                              {"2", {{"name", "words"}, {"vector", {"a", "b", "c", "d"}}}},
                              {"3", entry("short", {1, 0, 0})},
                              {"4", entry("A", SAME)},
                              {"5", entry("long", {1, 0, 0, 0, 0})}};
  // clang-format off
  const Case cases[] = {
      {"exactly 0.6 on a long phrase is no match", one_at_06, "0", {}, false, LONG_PHRASE, VOICE, "", false},
      {"just below 0.6 matches", one_below_06, "0", {}, false, LONG_PHRASE, VOICE, "0", true},
      {"a phrase of three words is judged with 0.8", one_below_08, "0", {}, false, SHORT_PHRASE, VOICE, "0",
       true},
      {"exactly 0.8 is no match", one_at_08, "0", {}, false, "hello", VOICE, "", false},
      {"after a short phrase a long one is judged with 0.8 too", one_below_08, "0", {"hello"}, false,
       LONG_PHRASE, VOICE, "0", true},
      {"a stop and start bring 0.6 back", one_below_08, "0", {"hello"}, true, LONG_PHRASE, VOICE, "", false},
      {"the last match wins over a nearer earlier one", near_then_below_06, "1", {}, false, LONG_PHRASE,
       VOICE, "1", true},
      {"locked, and a later entry of another speaker matches too", near_then_below_06, "0", {}, false,
       LONG_PHRASE, VOICE, "1", false},
      {"locked to an id the database lacks", one_same, "7", {}, false, LONG_PHRASE, VOICE, "0", false},
      {"a stored zero vector matches nothing", one_zero, "0", {}, false, LONG_PHRASE, VOICE, "", false},
      {"a received zero vector matches nothing", one_same, "0", {}, false, LONG_PHRASE, ZERO, "", false},
      {"malformed entries and other lengths are skipped", malformed, "4", {}, false, LONG_PHRASE, VOICE, "4",
       true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.database, saved_lock(c.locked_to));
    rig.speaker->start_speaker();
    for (const auto& phrase : c.earlier) rig.say(phrase);
    if (c.restart) {
      // Shows that the raised threshold belongs to one run. The entry at 0.79998 matched the
      // earlier "hello" at 0.8; after the restart the long phrase is judged with 0.6 and the match
      // is gone.
      rig.speaker->stop_speaker();
      rig.speaker->start_speaker();
    }
    rig.say(c.last, c.voice);
    // Must reflect the last phrase alone. In the restart row the earlier phrase had matched "0",
    // and an id left over from it would show here.
    EXPECT_EQ(rig.speaker->current_id(), c.matched);
    EXPECT_EQ(rig.speaker->verified(), c.verified);
    EXPECT_TRUE(rig.boxes->boxes().empty());
  }
}

TEST(SpeakerMatching, AnUnusableEntryIsLoggedOnceByItsId) {
  CapturedLog log;
  Rig rig(Json{{"0", entry("short", {1, 0})}, {"1", Json::array()}, {"2", entry("A", SAME)}},
          saved_lock("2"));
  rig.speaker->start_speaker();
  // Three passes over the same database, yet the list expected below holds one line for each bad
  // entry: the warning is not repeated with every phrase.
  for (int i = 0; i < 3; ++i) rig.say(LONG_PHRASE);
  EXPECT_TRUE(rig.speaker->verified());
  // The whole list is compared, so an extra line or another order fails. The 4 in the first
  // message is the length of the received voice, VOICE.
  EXPECT_EQ(
      log.lines->with("database entry"),
      (Strings{
          "corvane.lib.modules.speech.speaker: The speaker database entry \"0\" has a vector of 2 numbers "
          "where the speaker model gives 4; it is skipped",
          "corvane.lib.modules.speech.speaker: The speaker database entry \"1\" is not an object; "
          "it is skipped"}));
}

TEST(SpeakerMatching, CosineDistance) {
  // Exact equality on purpose. The strict-threshold rows above depend on this distance being the
  // very double 0.6; a result one rounding step lower would turn "no match" into a match.
  EXPECT_EQ(Speaker::cosine_distance(VOICE, AT_06), 0.6);
  EXPECT_EQ(Speaker::cosine_distance(VOICE, AT_08), 0.8);
  // Opposite directions give the largest distance: the dot product is -25, both lengths are 5, the
  // cosine is -1 and 1 - (-1) = 2. The vectors need not have four numbers, only equal lengths.
  EXPECT_DOUBLE_EQ(Speaker::cosine_distance({3, 4}, {-3, -4}), 2.0);
  // A comparison with NaN is false, so such a distance is below no threshold. This agrees with the
  // rows where a zero vector matches nothing.
  EXPECT_TRUE(std::isnan(Speaker::cosine_distance(ZERO, SAME)));
}

// ------------------------------------------------------------------ the set-up, scripted

TEST(SpeakerSetup, ScriptedAnswerSequences) {
  // All three lie at distance 1 from VOICE, so the speaker is unknown and enrolment starts. With
  // "0" to "2" taken, the new entry must become "3".
  const Json three_others = Json{{"0", entry("B", FAR)}, {"1", entry("C", FAR)}, {"2", entry("D", FAR)}};
  const Json ada = Json{{"0", entry("Ada Lovelace", SAME)}};
  // Answers are used up in order, one for each box, and nullopt stands for a cancelled box.
  // `results` above 1 checks what later phrases do once the first has been dealt with.
  struct Case {
    const char* name;
    Json database;
    Json settings;  // "speech/speaker"
    Answers answers;
    int results;  // identified results with VOICE, each a long phrase
    Strings titles;
    // After the last result:
    Strings ids;  // the database file's ids (empty: no file)
    bool on, locked, verified, setup_complete;
    std::string current_id;
    Json file_speaker;  // the configuration file's "speech/speaker"
  };
  // Also the expected file content wherever no lock was saved: the whole object is compared, so a
  // stray "locked" key would fail the row.
  const Json enabled = Json{{"enabled", true}};
  // The saved vector is the voice just enrolled, and the id is the one the database gave it.
  const Json ada_locked_and_saved = Json{
      {"enabled", true},
      {"locked", true},
      {"locked_details", {{"id", "3"}, {"name", "Ada Lovelace"}, {"username", "ada"}, {"vector", VOICE}}}};
  const Json off = Json{{"enabled", false}};
  // clang-format off
  const Case cases[] = {
      {"a full enrolment writes the next id, locks and saves the lock", three_others, enabled,
       {"Ready", "Yes", "Ada Lovelace", "ada", "Yes", "Yes", "Ok"}, 1,
       {INSTRUCTIONS, NEW_SPEAKER, NAME, USERNAME, LOCK, SAVE, SUCCESS},
       {"0", "1", "2", "3"}, true, true, true, true, "3", ada_locked_and_saved},
      {"the first enrolment creates the database with id 0", nullptr, enabled,
       {"Ready", "Yes", "Ada Lovelace", "ada", "No", "No"}, 1,
       {INSTRUCTIONS, NEW_SPEAKER, NAME, USERNAME, LOCK, TRY_AGAIN},
       {"0"}, true, false, true, true, "0", enabled},
      {"No, then No again: no further box", Json::object(), enabled,
       {"Ready", "No", "No"}, 3,
       {INSTRUCTIONS, NEW_SPEAKER, TRY_AGAIN},
       {}, true, false, true, true, "", enabled},
      {"No, then Yes: the next result asks again", Json::object(), enabled,
       {"Ready", "No", "Yes", "Ready", "No", "No"}, 3,
       {INSTRUCTIONS, NEW_SPEAKER, TRY_AGAIN, REMINDER, NEW_SPEAKER, TRY_AGAIN},
       {}, true, false, true, true, "", enabled},
      {"a cancelled prompt, then Continue: off, and off in the file", Json::object(), enabled,
       {"Ready", "Yes", std::nullopt, CONTINUE}, 1,
       {INSTRUCTIONS, NEW_SPEAKER, NAME, ERROR_BOX},
       {}, false, false, true, false, "", off},
      {"a cancelled username prompt leads to the error box too", Json::object(), enabled,
       {"Ready", "Yes", "Ada Lovelace", std::nullopt, CONTINUE}, 1,
       {INSTRUCTIONS, NEW_SPEAKER, NAME, USERNAME, ERROR_BOX},
       {}, false, false, true, false, "", off},
      {"a name without a space is asked for again", Json::object(), enabled,
       {"Ready", "Yes", "Ada", "", "Ada Lovelace", "", "ada", "No", "No"}, 1,
       {INSTRUCTIONS, NEW_SPEAKER, NAME, NAME, NAME, USERNAME, USERNAME, LOCK, TRY_AGAIN},
       {"0"}, true, false, true, true, "0", enabled},
      {"a start with a saved lock shows no box", ada, saved_lock("0"),
       {}, 1,
       {},
       {"0"}, true, true, true, false, "0", saved_lock("0")},
      {"a known speaker is asked the lock question at once", ada, enabled,
       {"Ready", "Yes", "No", "Ok"}, 2,
       {INSTRUCTIONS, LOCK, SAVE, SUCCESS},
       {"0"}, true, true, true, true, "0", enabled},
      {"closing every box: no enrolment, and set-up closes", Json::object(), enabled,
       {}, 2,
       {INSTRUCTIONS, NEW_SPEAKER, TRY_AGAIN},
       {}, true, false, true, true, "", enabled},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.database, c.settings, c.answers);
    rig.speaker->start_speaker();
    for (int i = 0; i < c.results; ++i) rig.say(LONG_PHRASE);
    EXPECT_EQ(rig.boxes->titles(), c.titles);
    // Together with the titles this pins the script from both sides: no box was left out and no
    // answer was left over.
    EXPECT_EQ(rig.boxes->remaining(), 0u);
    Strings ids;
    // Rows that start without a database and enrol nobody may have no file to parse. An absent
    // file and an empty object both count as no ids.
    if (std::filesystem::exists(rig.db_file)) {
      // The parsed object needs a name: items() only refers to it, and a temporary would be gone
      // before the loop ran over it.
      const Json file = rig.database_file();
      for (const auto& [id, e] : file.items()) ids.push_back(id);
    }
    EXPECT_EQ(ids, c.ids);
    // The controller's flag and the speaker's own state are two copies of one fact, so both are
    // checked. The same goes for the lock flag and the visibility of its text.
    EXPECT_EQ(rig.palu.speaker_id_on.load(), c.on);
    EXPECT_EQ(rig.speaker->on(), c.on);
    EXPECT_EQ(rig.palu.speaker_id_locked.load(), c.locked);
    EXPECT_EQ(rig.palu.speaker_id_locked_text->visible.load(), c.locked);
    EXPECT_EQ(rig.speaker->verified(), c.verified);
    EXPECT_EQ(rig.speaker->setup_complete(), c.setup_complete);
    EXPECT_EQ(rig.speaker->current_id(), c.current_id);
    // Compared with the lock flags above, this separates a lock held in memory from a saved one: a
    // known speaker who answers "No" to saving is locked while the file still holds only
    // "enabled".
    EXPECT_EQ(rig.config_file()["speech"]["speaker"], c.file_speaker);
  }
}

TEST(SpeakerSetup, AnEnrolmentStoresTheEntryAndShowsTheLockedSpeaker) {
  Rig rig(Json{{"0", entry("B", FAR)}}, Json{{"enabled", true}},
          {"Ready", "Yes", "Grace Hopper", "grace", "Yes", "No", "Ok"});
  rig.speaker->start_speaker();
  EXPECT_TRUE(rig.palu.speaker_id_running_text->visible.load());
  rig.say(LONG_PHRASE);
  EXPECT_EQ(rig.database_file()["1"],
            (Json{{"name", "Grace Hopper"}, {"username", "grace"}, {"vector", VOICE}}));
  EXPECT_EQ(rig.db->entries(), rig.database_file());  // the store holds what it wrote
  EXPECT_EQ(rig.speaker->current_name(), "Grace Hopper");
  EXPECT_EQ(rig.palu.speaker_id_locked_text->text(), "Locked to [1] Grace Hopper");
  // Locked now: the same voice is verified, another one is not.
  rig.say(LONG_PHRASE);
  EXPECT_TRUE(rig.speaker->verified());
  // FAR is the stored vector of entry "0", so this voice is recognised, at distance 0, but as
  // someone other than the locked "1". Recognition and verification part here.
  rig.say(LONG_PHRASE, FAR);
  EXPECT_FALSE(rig.speaker->verified());
  EXPECT_EQ(rig.speaker->current_id(), "0");
  // All seven come from the enrolment. The two phrases said while locked added none, not even for
  // the wrong voice.
  EXPECT_EQ(rig.boxes->titles().size(), 7u);
}

TEST(SpeakerSetup, ALockNotSavedHoldsUntilStopAndTheNextStartIsOpen) {
  // The eighth answer belongs to the second start: with no saved lock to restore, it shows the
  // instructions again.
  Rig rig(Json::object(), Json{{"enabled", true}},
          {"Ready", "Yes", "Ada Lovelace", "ada", "Yes", "No", "Ok", "Ready"});
  rig.speaker->start_speaker();
  rig.say(LONG_PHRASE);
  EXPECT_TRUE(rig.speaker->locked());
  rig.speaker->stop_speaker();
  EXPECT_FALSE(rig.speaker->locked());
  EXPECT_FALSE(rig.palu.speaker_id_locked_text->visible.load());
  EXPECT_FALSE(rig.palu.speaker_id_running_text->visible.load());
  rig.speaker->start_speaker();
  EXPECT_FALSE(rig.speaker->locked());
  EXPECT_EQ(rig.boxes->titles().back(), INSTRUCTIONS);
  EXPECT_FALSE(rig.config_file()["speech"]["speaker"].contains("locked"));
}

// After the removal command clears a lock made in this run, identification is
// open (no box); a lock restored at start gives way to the set-up.
TEST(SpeakerSetup, RemovingTheLockOpensOrReturnsToTheSetUp) {
  {
    Rig rig(Json::object(), Json{{"enabled", true}},
            {"Ready", "Yes", "Ada Lovelace", "ada", "Yes", "Yes", "Ok"});
    rig.speaker->start_speaker();
    rig.say(LONG_PHRASE);
    // The command goes to the controller, not to the speaker, and still has to clear the speaker's
    // lock.
    rig.palu.remove_locked_speaker();
    // This voice is at distance 1 from the only entry. It counts as verified because no lock is
    // left, not because it matched.
    rig.say(LONG_PHRASE, FAR);
    EXPECT_TRUE(rig.speaker->verified());
    EXPECT_EQ(rig.boxes->titles().size(), 7u);
  }
  {
    // The saved lock makes the start silent, so the script has no "Ready". The two "No" answers
    // are for the boxes that appear once the lock is gone.
    Rig rig(Json{{"0", entry("Ada Lovelace", SAME)}}, saved_lock("0"), {"No", "No"});
    rig.speaker->start_speaker();
    rig.palu.remove_locked_speaker();
    rig.say(LONG_PHRASE, FAR);
    EXPECT_TRUE(rig.speaker->verified());
    EXPECT_EQ(rig.boxes->titles(), (Strings{NEW_SPEAKER, TRY_AGAIN}));
  }
}

// Every box as the user reads it: kind, title, text and buttons.
TEST(SpeakerSetup, TheBoxesSayExactlyThis) {
  // One rig at a time: each installs its own configuration.
  auto boxes_of = [](const Json& database, Answers answers, const std::string& trigger, int results) {
    // The rig lives for one call only. The lambda returns by value, so the boxes are copied out
    // before the rig is destroyed.
    Rig rig(database, Json{{"enabled", true}}, std::move(answers));
    // Set before the walk because the text of the save box is put together from it: with an empty
    // trigger the sentence about removing the lock by speech is left out.
    rig.palu.set_remove_locked_speaker_speech_trigger(trigger);
    rig.speaker->start_speaker();
    for (int i = 0; i < results; ++i) rig.say(LONG_PHRASE);
    return rig.boxes->boxes();
  };
  // The first result ends with "No" and then "Yes" to another attempt; the second opens with the
  // reminder and goes through to the end. One walk thus shows every box but the error box.
  const auto walk = boxes_of(
      Json::object(), {"Ready", "No", "Yes", "Ready", "Yes", "Ada Lovelace", "ada", "Yes", "Yes", "Ok"},
      "forget my voice", 2);
  const auto failing = boxes_of(Json::object(), {"Ready", "Yes", std::nullopt, CONTINUE}, "", 1);
  const auto untriggered =
      boxes_of(Json{{"0", entry("Ada Lovelace", SAME)}}, {"Ready", "Yes", "No", "Ok"}, "", 1);

  const DialogBox instructions{
      BoxKind::Alert,
      INSTRUCTIONS,
      "Speaker identification has now been activated.\n\nWhen you press ok, PALU will generate your unique "
      "voice print, and attempt to match you to its database, or ask if you'd like to register a new user if "
      "it can't find you. It will also ask if you want to lock PALU to your voice, meaning only your voice "
      "will be recognised by PALU.\n\nPALU will listen from when you start talking until it hears a few "
      "seconds of silence (or after around 20 seconds). For best results:\nAvoid making pauses for a minimum "
      "of 5 seconds.\nSpeak clearly but as close to comfortable daily speech as possible.\n\nClick Ready "
      "below to begin.",
      {"Ready"}};
  const DialogBox new_speaker{
      BoxKind::Confirm, NEW_SPEAKER, "Would you like to ADD yourself as a new speaker?", {"Yes", "No"}};
  const DialogBox try_again{BoxKind::Confirm,
                            TRY_AGAIN,
                            "Would you like to try the Speaker Identification Process one more time?",
                            {"Yes", "No"}};
  const DialogBox reminder{
      BoxKind::Alert,
      REMINDER,
      "Reminders:\nAvoid making pauses for a minimum of 5 seconds.\nSpeak clearly but as "
      "close to comfortable daily speech as possible.\n\nWhenever you are ready...",
      {"Ready"}};
  const DialogBox name{BoxKind::Prompt,
                       NAME,
                       "Please provide your first and last names separated by a space.\nNote: This field "
                       "cannot be left empty and requires at least two of your names",
                       {}};
  const DialogBox username{BoxKind::Prompt,
                           USERNAME,
                           "Please provide your computer username or any username.\nThis could later be used "
                           "to synchronise the Speaker Identification feature with the custom Hotkeys "
                           "capability.\n\nNote: This field cannot be left empty",
                           {}};
  const DialogBox lock{BoxKind::Confirm,
                       LOCK,
                       "Hi, Ada Lovelace!!\nPALU recognises your voice now!\nWould you like to LOCK the app "
                       "with your voice?\nIf you say 'Yes' only you will be able to use PALU until you "
                       "disable speaker identify.",
                       {"Yes", "No"}};
  // Shared by both forms of the save box, so they can differ only in the sentence about the speech
  // command.
  const std::string save_text =
      "PALU has now been locked!\n\nWould you like PALU to save your Speaker Lock preference and use it as "
      "default in the future? \nIf you select 'Yes', the next time you run Corvane, PALU will already be "
      "locked to your voice.";
  const DialogBox save{
      BoxKind::Confirm,
      SAVE,
      save_text + "\nTo remove this setting later, you can use the 'forget my voice' speech command.",
      {"Yes", "No"}};
  const DialogBox save_untriggered{BoxKind::Confirm, SAVE, save_text, {"Yes", "No"}};
  const DialogBox success{BoxKind::Alert,
                          SUCCESS,
                          "Your app has now been locked with your voice!\n\nIf you have selected 'Yes' for "
                          "saving your lock the nexttime you run Corvane, your preferences will be ready to "
                          "use when speaker identify is turned on.",
                          {"Ok"}};
  // The answer to a choice is the label of the button pressed, so the first label has to equal
  // CONTINUE.
  const DialogBox error{
      BoxKind::Choice,
      ERROR_BOX,
      "There was a problem with Speaker Identification. \nUnfortunately it would have to be "
      "disabled.\nIf you require this feature, please click EXIT, restart Corvane and try "
      "again.",
      {"Continue without Speaker ID", "EXIT"}};
  using Boxes = std::vector<DialogBox>;
  EXPECT_EQ(walk, (Boxes{instructions, new_speaker, try_again, reminder, new_speaker, name, username, lock,
                         save, success}));
  EXPECT_EQ(failing, (Boxes{instructions, new_speaker, name, error}));
  EXPECT_EQ(untriggered, (Boxes{instructions, lock, save_untriggered, success}));
}

// Names keep every character but ASCII punctuation, through the file and back.
TEST(SpeakerSetup, NamesAreStoredAsTypedLessAsciiPunctuation) {
  struct Case {
    std::string typed, stored;
  };
  // Removed characters leave no gap, so "Mary-Jane" becomes "MaryJane". The row with all the ASCII
  // punctuation shrinks to " x", which shows that the remaining space is not trimmed. Tabs,
  // control characters and letters beyond ASCII stay.
  const Case cases[] = {
      {"Mary-Jane O'Neil", "MaryJane ONeil"},
      {"Zoë \"Z\" Ångström\\", "Zoë Z Ångström"},
      {"Tab\tName Ctrl\x01", "Tab\tName Ctrl\x01"},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ x", " x"},
      {"日本 語", "日本 語"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The username gets an extra "!", which is punctuation and falls away, so name and username
    // must both come out as `stored`.
    Rig rig(Json::object(), Json{{"enabled", true}},
            {"Ready", "Yes", c.typed, c.typed + "!", "Yes", "Yes", "Ok"});
    rig.speaker->start_speaker();
    rig.say(LONG_PHRASE);
    // A new store on the same path has to read the file, so this checks what was written and not
    // what the engine remembers. The second Config below does the same for the saved lock.
    SpeakersConfig reread(rig.db_file.string());
    EXPECT_EQ(reread.entries()["0"]["name"], c.stored);
    EXPECT_EQ(reread.entries()["0"]["username"], c.stored);
    Config saved(rig.settings.store().path(), "");
    saved.load();
    EXPECT_EQ(saved.get("speech/speaker/locked_details/name"), c.stored);
    EXPECT_EQ(rig.palu.speaker_id_locked_text->text(), "Locked to [0] " + c.stored);
  }
}

// ------------------------------------------------------------------ failures outside the set-up

TEST(SpeakerFailures, SavingTheLockIsOneTransaction) {
  Rig rig(Json::object(), Json{{"enabled", true}},
          {"Ready", "Yes", "Ada Lovelace", "ada", "Yes", "Yes", CONTINUE});
  rig.speaker->start_speaker();
  // Another program saves its own lock after this engine read the file.
  Config other(rig.settings.store().path(), "");
  other.load();
  // The engine's copy of the settings is now older than the file for this one key, which makes its
  // own later write of "locked" a conflict.
  other.transaction([](Config& c) { c.set("speech/speaker/locked", false); });
  rig.say(LONG_PHRASE);
  // The conflict on one key keeps the other out of the file as well; the error box follows.
  EXPECT_EQ(rig.boxes->titles(), (Strings{INSTRUCTIONS, NEW_SPEAKER, NAME, USERNAME, LOCK, SAVE, ERROR_BOX}));
  Json file = rig.config_file()["speech"]["speaker"];
  EXPECT_EQ(file["locked"], false);
  // Nobody else touched this key, so a save made key by key would have written it. Its absence
  // shows that the two are saved together or not at all.
  EXPECT_FALSE(file.contains("locked_details"));
  // The failed save does not block later ones: switching off writes a key the other program left
  // alone.
  EXPECT_EQ(file["enabled"], false);  // "Continue without Speaker ID"
  EXPECT_FALSE(rig.speaker->on());
}

TEST(SpeakerFailures, EveryFailureShowsTheErrorBoxAndExitPassesItOn) {
  struct Case {
    const char* name;
    // Raw text and not Json, because some of these contents cannot be parsed. That is why the rig
    // below starts without a file and the text is written afterwards.
    std::string database_text;  // the file's content
    Json settings;
    Answers answers;
    std::string logged;  // part of the "<PALU>" log line
  };
  const Case cases[] = {
      {"an unparseable database fails the matching",
       "{\"0\": [1, 2",
       Json{{"enabled", true}},
       {"Ready", "EXIT"},
       "speakers.json"},
      {"a database that is not an object",
       "[1, 2]",
       Json{{"enabled", true}},
       {"Ready", "EXIT"},
       "does not hold a JSON object"},
      {"a cancelled prompt, answered EXIT",
       "{}",
       Json{{"enabled", true}},
       {"Ready", "Yes", std::nullopt, "EXIT"},
       "The box \"Enter Your Name\" was cancelled"},
      {"a failing match while locked", "{\"0\": ", saved_lock("0"), {"EXIT"}, "speakers.json"},
      {"the error box closed counts as EXIT",
       "{}",
       Json{{"enabled", true}},
       {"Ready", "Yes", std::nullopt},
       "was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Rig rig(nullptr, c.settings, c.answers);
    // Must come before the start and the phrase, so that the speaker meets this text the first
    // time it needs the database.
    write_file(rig.db_file, c.database_text);
    rig.speaker->start_speaker();
    // EXIT, or closing the error box, lets the failure out of the call; "Continue without Speaker
    // ID" ends it there, and the call returns normally.
    EXPECT_THROW(rig.say(LONG_PHRASE), Error);
    EXPECT_EQ(rig.boxes->titles().back(), ERROR_BOX);
    EXPECT_EQ(rig.boxes->remaining(), 0u);
    // An unreadable file may still be rescued by hand, so the failure must leave it byte for byte
    // as it was.
    EXPECT_EQ(read_file(rig.db_file), c.database_text);  // never written over
    Strings palu_lines = log.lines->with("<PALU> There was a problem with Speaker Identification: ");
    // A fatal check, since the next line takes the first element.
    ASSERT_EQ(palu_lines.size(), 1u);
    EXPECT_NE(palu_lines[0].find(c.logged), std::string::npos) << palu_lines[0];
    EXPECT_TRUE(rig.speaker->on());  // EXIT leaves the decision to the recogniser
  }
}

// Scripted boxes that also run `act` when the box titled `when` shows.
class ActingDialogs : public platform::DialogService {
 public:
  ActingDialogs(std::shared_ptr<ScriptedDialogs> script, std::string when, std::function<void()> act)
      : script_(std::move(script)), when_(std::move(when)), act_(std::move(act)) {}
  // The action runs before the answer is given, on the thread that asks. To the speaker it happens
  // while the box is open, between the steps before and after that box.
  std::optional<std::string> ask(const DialogBox& box) override {
    if (box.title == when_) act_();
    return script_->ask(box);
  }

 private:
  std::shared_ptr<ScriptedDialogs> script_;
  std::string when_;
  std::function<void()> act_;
};

TEST(SpeakerFailures, AnEnrolmentIntoAFileBrokenSinceItWasReadFailsAndKeepsTheFile) {
  CapturedLog log;
  Rig rig(Json{{"0", entry("B", FAR)}}, Json{{"enabled", true}},
          {"Ready", "Yes", "Ada Lovelace", "ada", CONTINUE});
  const std::string broken = "{\"0\": {\"name\": \"B\", ";  // a hand edit saved half way
  // USERNAME is the last box before the entry is written. By then the matching has read a good
  // file, so the break hits only the write. The lambda holds references to the rig and `broken`,
  // which both outlive the speaker.
  auto acting =
      std::make_shared<ActingDialogs>(rig.boxes, USERNAME, [&] { write_file(rig.db_file, broken); });
  // A second speaker over the rig's controller and store, because the rig's own one asks the
  // scripted boxes directly. That one is not started here.
  Speaker speaker(rig.palu, acting, rig.db.get());
  speaker.start_speaker();
  speaker.speaker_identification_action(result(LONG_PHRASE, VOICE));
  EXPECT_EQ(read_file(rig.db_file), broken);
  // No lock question for a speaker whose enrolment failed.
  EXPECT_EQ(rig.boxes->titles(), (Strings{INSTRUCTIONS, NEW_SPEAKER, NAME, USERNAME, ERROR_BOX}));
  // The id must not be taken over before the entry is stored, or the speaker would go by an id the
  // database lacks.
  EXPECT_EQ(speaker.current_id(), "");
  EXPECT_FALSE(speaker.on());
  EXPECT_EQ(rig.config_file()["speech"]["speaker"]["enabled"], false);
  const std::string file = rig.db_file.string();
  Strings unknown = log.lines->with("Unknown speaker error: ");
  Strings palu = log.lines->with("<PALU> There was a problem with Speaker Identification: ");
  ASSERT_EQ(unknown.size(), 1u);
  ASSERT_EQ(palu.size(), 1u);
  EXPECT_NE(unknown[0].find(file), std::string::npos) << unknown[0];
  EXPECT_NE(palu[0].find(file), std::string::npos) << palu[0];
  // Compares whole lines, so the "Unknown speaker error: " line counted above is not included. The
  // plain notice comes once: the failed enrolment does not start a second round.
  EXPECT_EQ(std::count(log.lines->lines.begin(), log.lines->lines.end(),
                       "corvane.lib.modules.speech.speaker: Unknown speaker"),
            1);
}

}  // namespace
}  // namespace corvane
