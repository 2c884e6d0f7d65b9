// The speech recogniser and the speech module with scripted audio and a
// scripted recogniser: what each result does to the current phrase and the
// typed text, the requests served by the loop, the error box, shutdown that
// never hangs, and WAV audio reaching the recogniser unchanged.

#include "lib/modules/speech/palu.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <thread>

#include "lib/common/errors.h"
#include "lib/modules/speech/speaker.h"
#include "lib/modules/speech/speech_module.h"
#include "support/scoped_config.h"
#include "support/speech.h"
#include "support/watchdog.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::ScriptedDialogs;
using platform::ScriptedRecogniser;
using Strings = std::vector<std::string>;

// Scripted answers name a button by its text, so these must match the labels of the error box
// exactly.
const char* CONTINUE = "Continue without Speech";
const char* EXIT = "EXIT";

// A recogniser over scripted parts, with what it typed.
struct Rig {
  // The script maps the index of a block, counted from 0, to the result the recogniser gives for
  // it. The answers are for the dialog boxes in the order they appear; an empty optional is a box
  // closed without a choice.
  explicit Rig(const Json& settings, std::map<std::size_t, ScriptedRecogniser::Result> script = {},
               std::vector<std::optional<std::string>> answers = {})
      : settings_(settings),
        recogniser(std::make_shared<ScriptedRecogniser>(std::move(script))),
        dialogs(std::make_shared<ScriptedDialogs>(std::move(answers))) {}

  // The typing callback keeps `this` and the database goes in by address, so the rig must outlive
  // the PALU and stay where it is. The tests get this by declaring the rig first.
  PALU::Parts parts() {
    PALU::Parts p = scripted_parts(folders, controller, audio, recogniser, [this](const std::string& text) {
      // In the loop tests phrases are typed on the loop's thread while the test's thread may read
      // the list, so both take the lock.
      std::lock_guard lock(typed_mu);
      typed.push_back(text);
    });
    p.dialogs = dialogs;
    p.database = &database;
    return p;
  }
  // Returns a copy made under the lock, so a caller compares a list that can no longer change.
  Strings typed_now() {
    std::lock_guard lock(typed_mu);
    return typed;
  }
  // Reads the settings from disk, not from the store in memory, so a check can tell that a change
  // was really written.
  Json file() { return read_json_file(settings_.store().path()); }

  // Members are built in the order of declaration: folders must stay ahead of database, whose path
  // lies inside it.
  SpeechFolders folders;
  ScopedConfig settings_;
  PaluController controller;
  std::shared_ptr<AudioLog> audio = std::make_shared<AudioLog>();
  std::shared_ptr<ScriptedRecogniser> recogniser;
  std::shared_ptr<ScriptedDialogs> dialogs;
  SpeakersConfig database{(folders.dir / "speakers.json").string()};
  std::mutex typed_mu;
  Strings typed;
};

// Results have the form Vosk gives: a flag and JSON text. False comes with "partial" while a
// phrase is still being spoken, true with "text" once it is finished.
ScriptedRecogniser::Result partial(const std::string& words) { return {false, Json{{"partial", words}}.dump()}; }
ScriptedRecogniser::Result final_text(const std::string& text) { return {true, Json{{"text", text}}.dump()}; }
// Adds the voice vector under "spk". Three components are enough, as the stored speakers in these
// tests have three too.
ScriptedRecogniser::Result final_voice(const std::string& text, std::vector<double> voice) {
  return {true, Json{{"text", text}, {"spk", voice}}.dump()};
}

// Feeds one block per scripted result and runs one step for each, as the loop would.
void hear(PALU& palu, std::size_t blocks) {
  // The content of the samples does not matter here, since the scripted results go by the number
  // of the block.
  const std::int16_t samples[4] = {1, 2, 3, 4};
  for (std::size_t i = 0; i < blocks; ++i) {
    // The block must be queued before the step. A step waits for audio, and on a single thread
    // nobody could deliver it afterwards.
    palu.on_block(samples, 4, 0);
    palu.perform_action();
  }
}

// Speaker identification enabled, running and locked to speaker "0" (voice 1,0,0).
void lock_to_speaker_zero(Rig& rig, PALU& palu) {
  // The same speaker stands in the speakers file and in the locked details of the settings, and
  // the two must agree. Both are in place before the speaker is started, so it starts out locked.
  // The tests use (1, 0, 0) as the identical voice and (0, 1, 0), at right angles to it, as a
  // different one, so no result hangs on a narrow margin.
  write_file(rig.folders.dir / "speakers.json",
             R"({"0": {"name": "Ann Lee", "username": "ann", "vector": [1, 0, 0]}})");
  rig.settings_.store().set("speech/speaker/enabled", true);
  rig.settings_.store().set("speech/speaker/locked", true);
  rig.settings_.store().set("speech/speaker/locked_details",
                            Json{{"id", "0"}, {"name", "Ann Lee"}, {"username", "ann"}, {"vector", {1, 0, 0}}});
  palu.speaker().start_speaker();
}

TEST(RecogniserResults, EachResultSetsThePhraseAndTypesOnlyWhatTheRulesAllow) {
  struct Case {
    const char* what;
    std::vector<ScriptedRecogniser::Result> results;
    // Runs after the PALU is built and before the first block, so a row can change the controller
    // as well as the live speaker part.
    std::function<void(Rig&, PALU&)> setup;
    std::string language;
    std::string phrase;
    Strings typed;
  };
  auto transcribing = [](Rig& r, PALU&) { r.controller.start_transcription(); };
  // With this sub-mode on, "press enter" is a command and is not typed, while "stop dictation" is
  // typed because it is on the always-allowed list.
  auto commands_submode = [](Rig& r, PALU&) {
    r.controller.start_transcription();
    r.controller.enable_submodes({"speech_commands"});
    r.controller.phrases_to_ignore.add("press enter");
    r.controller.transcription_always_allowed_commands.add("stop dictation");
  };
  // The same two lists without the sub-mode turn the outcome round: "press enter" is typed and
  // "stop dictation" is not.
  auto no_commands_submode = [](Rig& r, PALU&) {
    r.controller.start_transcription();
    r.controller.phrases_to_ignore.add("press enter");
    r.controller.transcription_always_allowed_commands.add("stop dictation");
  };
  // A phrase from this list becomes the current phrase even as a dysarthric partial, which
  // otherwise leaves the phrase empty, and it is not typed even while transcribing.
  auto speaker_commands = [](Rig& r, PALU&) {
    r.controller.start_transcription();
    r.controller.spkid_always_allowed_commands.add("remove speaker lock");
  };
  // Switched off by the setting alone, without a stop: the speaker still runs, but nothing of it counts.
  auto running_but_off = [&](Rig& r, PALU& p) {
    transcribing(r, p);
    lock_to_speaker_zero(r, p);
    // This has to come last, because lock_to_speaker_zero() switches the setting on. The check
    // that follows proves that the speaker still runs; with a stopped speaker the rows would pass
    // without testing anything.
    r.controller.disable_speaker_id();
    EXPECT_TRUE(p.speaker().on());
  };
  auto nothing = [](Rig&, PALU&) {};
  const std::vector<Case> cases = {
      {"partial, transcription off", {partial("hello wor")}, nothing, "english", "hello wor", {}},
      {"final, transcription off", {final_text("hello world")}, nothing, "english", "hello world", {}},
      {"partial, transcribing", {partial("hello")}, transcribing, "english", "hello", {}},
      {"final, transcribing", {final_text("hello world")}, transcribing, "english", "hello world", {"Hello world\n"}},
      {"the next partial replaces a final", {final_text("hi there"), partial("")}, transcribing, "english", "",
       {"Hi there\n"}},
      {"empty final, transcribing", {final_text("")}, transcribing, "english", "", {}},
      {"dysarthric partial", {final_text("yes"), partial("no")}, nothing, "dysarthric-english", "", {}},
      {"dysarthric final, transcribing", {final_text("i am here")}, transcribing, "dysarthric-english",
       "i am here", {"I am here\n"}},
      {"commands sub-mode: a command phrase", {final_text("press enter")}, commands_submode, "english",
       "press enter", {}},
      {"commands sub-mode: an always-allowed phrase is typed", {final_text("stop dictation")}, commands_submode,
       "english", "stop dictation", {"Stop dictation\n"}},
      {"no commands sub-mode: an always-allowed phrase", {final_text("stop dictation")}, no_commands_submode,
       "english", "stop dictation", {}},
      {"no commands sub-mode: a command phrase is typed", {final_text("press enter")}, no_commands_submode,
       "english", "press enter", {"Press enter\n"}},
      {"speaker command as a dysarthric partial", {partial("remove speaker lock")}, speaker_commands,
       "dysarthric-english", "remove speaker lock", {}},
      {"speaker command as a final, transcribing", {final_text("remove speaker lock")}, speaker_commands, "english",
       "remove speaker lock", {}},
      {"locked speaker, then another voice, then a partial",
       {final_voice("it is me", {1, 0, 0}), final_voice("not me", {0, 1, 0}), partial("not")},
       [&](Rig& r, PALU& p) {
         // Of the three results, the matching voice sets the phrase and is typed with its prefix.
         // The other voice, and the partial after it, which carries no voice at all, change
         // neither the phrase nor the typed text.
         transcribing(r, p);
         lock_to_speaker_zero(r, p);
       },
       "english", "it is me", {"[0] Ann Lee: It is me\n"}},
      {"speaker running, setting off: the locked speaker's phrase has no prefix",
       {final_voice("it is me", {1, 0, 0})}, running_but_off, "english", "it is me", {"It is me\n"}},
      {"speaker running, setting off: another voice is not held back", {final_voice("not me", {0, 1, 0})},
       running_but_off, "english", "not me", {"Not me\n"}},
      {"an unverified speaker's command phrase still acts",
       {final_voice("not me", {0, 1, 0}), final_voice("remove speaker lock", {0, 1, 0})},
       [&](Rig& r, PALU& p) {
         // The same voice is held back for "not me" and heard for "remove speaker lock". Without
         // that exception, only the locked speaker could lift the lock by voice.
         speaker_commands(r, p);
         lock_to_speaker_zero(r, p);
       },
       "english", "remove speaker lock", {}},
  };
  for (const Case& c : cases) {
    std::map<std::size_t, ScriptedRecogniser::Result> script;
    // Result i belongs to block i, and hear() feeds exactly as many blocks as there are results,
    // so each is used once and in order.
    for (std::size_t i = 0; i < c.results.size(); ++i) script[i] = c.results[i];
    Rig rig(SpeechFolders::settings(c.language), script);
    PALU palu(rig.parts());
    c.setup(rig, palu);
    hear(palu, c.results.size());
    EXPECT_EQ(palu.current_phrase(), c.phrase) << c.what;
    EXPECT_EQ(rig.typed_now(), c.typed) << c.what;
  }
}

TEST(RecogniserResults, TheSpeakerModelIsAttachedOnlyWhenIdentificationIsEnabledAndTheModelIsNotDysarthric) {
  struct Case {
    const char* language;
    bool enabled;
    std::size_t attached;
    bool still_enabled;
  };
  // The middle row shows that a disabled setting leaves the model out; the last shows that the
  // dysarthric model overrules an enabled one.
  for (const Case& c : {Case{"english", true, 1, true}, Case{"english", false, 0, false},
                        Case{"dysarthric-english", true, 0, false}}) {
    Rig rig(SpeechFolders::settings(c.language, c.enabled));
    ::testing::internal::CaptureStdout();
    // The output is captured around the constructor, because that is where the decision is made
    // and its message printed.
    PALU palu(rig.parts());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.recogniser->speaker_models().size(), c.attached) << c.language << " " << c.enabled;
    // In the dysarthric row the setting itself turns false: identification is switched off in the
    // settings, not just skipped for this recogniser.
    EXPECT_EQ(truthy(config().get("speech/speaker/enabled", false)), c.still_enabled) << c.language;
    // Compares two truth values, so the message must appear in the dysarthric row and be absent
    // from the other two.
    EXPECT_EQ(out.find("Speaker ID does not work with the dysarthric speech model. Disabling...") !=
                  std::string::npos,
              c.enabled && !c.still_enabled)
        << out;
  }
}

TEST(RecogniserSettings, ModelSettingsMustBeBareFolderNames) {
  struct Case {
    const char* key;
    Json value;
  };
  // The names become folders below the data folder, so separators, ".." and absolute paths would
  // lead out of it; a backslash counts as a separator too. An empty text, a number and null name
  // no folder and are refused as well.
  const std::vector<Case> cases = {
      {"speech/language", "../../etc"}, {"speech/language", "/tmp/model"}, {"speech/language", "a/b"},
      {"speech/language", ".."},        {"speech/language", ""},           {"speech/language", 3},
      {"speech/language", nullptr},     {"speech/speaker/model", "..\\spk"}, {"speech/speaker/model", nullptr},
  };
  for (const Case& c : cases) {
    Rig rig(SpeechFolders::settings());
    rig.settings_.store().set(c.key, c.value);
    bool built = false;
    try {
      PALU palu(rig.parts());
      // Reached only when the constructor returns, so a value that is wrongly accepted fails the
      // check after the try block.
      built = true;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.key + "\""), std::string::npos) << e.what();
    }
    EXPECT_FALSE(built) << c.key << " = " << c.value.dump();
  }
  // A missing speaker model names the folder and the set-up command.
  Rig rig(SpeechFolders::settings());
  // remove() deletes a file or an empty folder and throws for a filled one, so this counts on the
  // rig's speaker model being no more than that.
  std::filesystem::remove(rig.folders.data() / "ml_models/speech/spk");
  try {
    PALU palu(rig.parts());
    ADD_FAILURE() << "built without a speaker model";
  } catch (const FileNotFoundError& e) {
    EXPECT_NE(std::string(e.what()).find("ml_models/speech/spk"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("scripts/setup.sh"), std::string::npos) << e.what();
  }
}

// Runs the loop on its own thread; `until` waits for the state to look at,
// then the loop is ended and joined (bounded).
void run_loop(PALU& palu, const std::function<void()>& until, bool end = true) {
  // Puts a time limit on the whole exchange, so a loop that hangs fails the test. until() runs on
  // this side while the loop works on its own thread. A failed ASSERT inside until() leaves just
  // that function, so end() and join() still follow; destroying a thread that was not joined would
  // end the process. With `end` false the loop must stop by itself, and join() waits for that.
  must_finish("the recogniser loop", [&] {
    std::thread loop([&] { palu.run(); });
    until();
    if (end) palu.end();
    loop.join();
  });
}

TEST(RecogniserLoop, RequestsAreServedBeforeTheStepStartFirst) {
  struct Case {
    const char* what;
    const char* language;
    bool start, stop;
    Strings calls;  // the stream, up to the step that waits for a block, then the final stop
    bool on_after;
    bool start_pending;
  };
  const Strings one_start = {"open", "start", "stop", "close"};
  // Serving a start request closes the running stream and opens a second one. The final "stop" and
  // "close" come from ending the loop.
  const Strings restart = {"open", "start", "stop", "close", "open", "start", "stop", "close"};
  // With both requests waiting, start is served first and stop second, so identification ends up
  // off; the other order would leave it on. The stream restarts once, for the start alone. In
  // dysarthric mode the start is not served: its request stays pending and the stream is left
  // running.
  const std::vector<Case> cases = {
      {"start", "english", true, false, restart, true, false},
      {"start and stop in one pass", "english", true, true, restart, false, false},
      {"stop", "english", false, true, one_start, false, false},
      {"start in dysarthric mode", "dysarthric-english", true, false, one_start, false, true},
  };
  for (const Case& c : cases) {
    Rig rig(SpeechFolders::settings(c.language));
    PALU palu(rig.parts());
    // The requests are made before the loop runs, so both are already waiting at its first pass.
    if (c.start) rig.controller.start_speaker_identification();
    if (c.stop) rig.controller.stop_speaker_identification();
    run_loop(palu, [&] {
      // The last two calls come only when the loop is ended, which happens after this wait, so
      // waiting for the full list would fail.
      ASSERT_TRUE(rig.audio->wait_for_calls(c.calls.size() - 2)) << c.what;
      // The stream opens before the first pass takes the requests: ending the
      // loop right after the opening could leave a request untaken.
      for (int i = 0; i < 2000 && rig.controller.speaker_id_should_stop(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_EQ(rig.audio->snapshot(), c.calls) << c.what;
    EXPECT_EQ(rig.controller.speaker_id_on.load(), c.on_after) << c.what;
    EXPECT_EQ(rig.controller.speaker_id_should_start(), c.start_pending) << c.what;
    EXPECT_FALSE(rig.controller.speaker_id_should_stop()) << c.what;
    // The instructions box shows only when identification really started.
    EXPECT_EQ(rig.dialogs->boxes().size(), c.start && !c.start_pending ? 1u : 0u) << c.what;
  }
}

TEST(RecogniserLoop, StartingIdentificationLoadsTheSpeakerModelThatConstructionLeftOut) {
  // The shipped settings have no "speech/speaker/enabled": a mode's start
  // command must still lead to results with a voice, which only the speaker
  // model gives.
  Rig rig(SpeechFolders::settings("english", false));
  PALU palu(rig.parts());
  // Without this check, a model loaded at construction would pass for one loaded by the start
  // command.
  ASSERT_TRUE(rig.recogniser->speaker_models().empty());
  rig.controller.start_speaker_identification();
  // Six calls are the first stream opened, started, stopped and closed, then the second opened and
  // started. By then the request has been served.
  run_loop(palu, [&] { ASSERT_TRUE(rig.audio->wait_for_calls(6)); });
  EXPECT_EQ(rig.recogniser->speaker_models(), std::vector<std::filesystem::path>{rig.folders.data() / "ml_models/speech/spk"});
  EXPECT_TRUE(rig.controller.speaker_id_on.load());
  EXPECT_TRUE(palu.speaker().enabled());
  EXPECT_EQ(rig.dialogs->boxes().size(), 1u);  // the instructions
}

TEST(RecogniserLoop, AResultWithAVoiceClosesTheStreamAroundIdentification) {
  Rig rig(SpeechFolders::settings(), {{0, final_voice("hello there friend", {1, 0, 0})}});
  rig.settings_.store().set("speech/speaker/enabled", true);
  write_file(rig.folders.dir / "speakers.json", R"({"0": {"name": "Ann Lee", "username": "ann", "vector": [1, 0, 0]}})");
  PALU palu(rig.parts());
  // Identification is marked as on directly, not requested. A start request would close and reopen
  // the stream as well, and the calls could then not be put down to the voice.
  rig.controller.speaker_id_on.store(true);
  run_loop(palu, [&] {
    // The block is pushed once the stream runs; it is the block 0 that the script answers with a
    // voice.
    ASSERT_TRUE(rig.audio->wait_started());
    ASSERT_TRUE(rig.audio->push(7));
    // Closed for identification, then opened and started again.
    ASSERT_TRUE(rig.audio->wait_for_calls(6));
  });
  // The first "stop" and "close" make way for identification, the last two come from ending the
  // loop.
  EXPECT_EQ(rig.audio->snapshot(), (Strings{"open", "start", "stop", "close", "open", "start", "stop", "close"}));
  EXPECT_EQ(palu.current_phrase(), "hello there friend");
  EXPECT_EQ(palu.speaker().current_id(), "0");
}

TEST(RecogniserErrors, TheErrorBoxDecidesWhetherSpeechEndsQuietlyOrTheErrorLeavesTheLoop) {
  struct Case {
    const char* what;
    // {1} makes the very first stream fail; {2} lets it work and fails the reopening that follows
    // a speaker start.
    std::vector<int> failing_opens;  // 1-based
    bool fail_stop;
    bool request_start;
    const char* answer;
    Strings calls;
    const char* printed;  // on the error stream, "" for nothing
    bool enabled_in_file;
  };
  // CONTINUE writes the speaker setting as false to the file, while EXIT or a closed box leaves it
  // true and the error is printed. After a failed opening CONTINUE keeps the error stream free of
  // it; after a failed stop the error is printed with either answer.
  const std::vector<Case> cases = {
      {"first open fails, continue", {1}, false, false, CONTINUE, {"open"}, "", false},
      {"first open fails, exit", {1}, false, false, EXIT, {"open"}, "the microphone is busy", true},
      {"first open fails, box closed", {1}, false, false, nullptr, {"open"}, "the microphone is busy", true},
      {"reopening after the speaker start fails, continue",
       {2},
       false,
       true,
       CONTINUE,
       {"open", "start", "stop", "close", "open"},
       "",
       false},
      {"stop fails, continue", {}, true, false, CONTINUE, {"open", "start", "stop", "close"}, "the microphone went away", false},
      {"stop fails, exit", {}, true, false, EXIT, {"open", "start", "stop", "close"}, "the microphone went away", true},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<std::string>> answers;
    // Answers are used up in the order of the boxes. A start request brings the instructions box
    // first, so without this entry CONTINUE would go to the wrong box.
    if (c.request_start) answers.push_back(std::nullopt);  // the instructions box, closed
    answers.push_back(c.answer ? std::optional<std::string>(c.answer) : std::nullopt);
    // Identification starts out enabled, so a false in the file afterwards shows that the error
    // handling switched it off.
    Rig rig(SpeechFolders::settings("english", true), {}, answers);
    rig.audio->fail_opens_at = c.failing_opens;
    rig.audio->fail_stop = c.fail_stop;
    PALU palu(rig.parts());
    if (c.request_start) rig.controller.start_speaker_identification();
    ::testing::internal::CaptureStderr();
    // A failed opening ends the loop without help, so run_loop() must not call end(). A failing
    // stop comes to light when the loop is ended, so there the test waits for "open" and "start"
    // and then ends it.
    const bool ends_by_itself = !c.fail_stop;
    run_loop(
        palu, [&] { ASSERT_TRUE(rig.audio->wait_for_calls(c.fail_stop ? 2 : c.calls.size())) << c.what; },
        !ends_by_itself);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.audio->snapshot(), c.calls) << c.what;
    Strings titles = rig.dialogs->titles();
    // The instructions box may have been shown as well, so just the boxes titled ERROR are
    // counted: one for each failure, without repeats.
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "ERROR"), 1) << c.what;
    if (*c.printed) {
      EXPECT_NE(err.find(c.printed), std::string::npos) << c.what << ": " << err;
    } else {
      // Other output on the error stream is allowed; what must be absent is the line about speech
      // having stopped.
      EXPECT_EQ(err.find("<PALU> Speech recognition has stopped"), std::string::npos) << c.what << ": " << err;
    }
    EXPECT_EQ(rig.file()["speech"]["speaker"]["enabled"], c.enabled_in_file) << c.what;
    EXPECT_FALSE(palu.is_running()) << c.what;
    EXPECT_EQ(palu.current_phrase(), "") << c.what;
  }
  // The box itself.
  Rig rig(SpeechFolders::settings(), {}, {CONTINUE});
  rig.audio->fail_opens_at = {1};
  PALU palu(rig.parts());
  // There is nothing to wait for: the failed opening ends the loop, and run_loop() returns once
  // its thread is joined.
  run_loop(palu, [] {}, false);
  const std::vector<platform::DialogBox> boxes = rig.dialogs->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const platform::DialogBox& box = boxes[0];
  EXPECT_EQ(box.title, "ERROR");
  EXPECT_EQ(box.text,
            "There was a problem with PALU. \nUnfortunately Speech functionalities have to be disabled.\n"
            "If you require this feature, please click EXIT, restart Corvane, and try again.");
  EXPECT_EQ(box.buttons, (Strings{CONTINUE, EXIT}));
}

TEST(RecogniserLoop, EndedBeforeItsThreadRunsItNeverStarts) {
  // A module closed right after it was built can end the recogniser before
  // its thread reaches run(); that run must not wait for audio forever.
  Rig rig(SpeechFolders::settings());
  PALU palu(rig.parts());
  // The request to end has to outlast the start of run(). If run() cleared it on entry, the stream
  // would open and the loop would wait for audio.
  palu.end();
  must_finish("run after end", [&] { palu.run(); });
  EXPECT_TRUE(rig.audio->snapshot().empty()) << "no stream was opened";
  EXPECT_FALSE(palu.is_running());
}

// ---------------------------------------------------------------- the module

struct ModuleRig : Rig {
  ModuleRig() : Rig(SpeechFolders::settings()) {}
  std::shared_ptr<SpeechModule> make() {
    // The factory keeps `this` and takes the parts when it is called, so the rig must outlive the
    // module and can still be changed before make().
    return std::make_shared<SpeechModule>([this] { return std::make_unique<PALU>(parts()); });
  }
};

TEST(SpeechModule, TheBackendSettingChoosesTheRecogniserOrFailsBeforeAnythingStarts) {
  struct Case {
    Json backend;
    bool builds;
    bool fallback_line;
  };
  // Names are matched by exact case, so "Vosk" fails. "whisper" builds all the same, with a
  // printed line about falling back to VOSK.
  for (const Case& c : {Case{"vosk", true, false}, Case{"whisper", true, true}, Case{"Vosk", false, false},
                        Case{nullptr, false, false}, Case{1, false, false}}) {
    ModuleRig rig;
    // Replaces the whole "speech" group with one that has no "backend", so this row tests an
    // absent key and not a stored null.
    if (c.backend.is_null()) {
      rig.settings_.store().set("speech", Json{{"language", "english"}, {"speaker", {{"model", "spk"}}}});
    } else {
      rig.settings_.store().set("speech/backend", c.backend);
    }
    // Just the address counts: it is compared further down and not followed.
    PALU* before = reinterpret_cast<PALU*>(&rig);  // any value the module must not touch
    rig.controller.set_palu_instance(before);
    int made = 0;
    ::testing::internal::CaptureStdout();
    try {
      SpeechModule module([&] {
        // Counts the calls of the factory; it must still be 0 when the backend is refused.
        ++made;
        return std::make_unique<PALU>(rig.parts());
      });
      // Both paths check the table, here for a module that was built and in the catch for one that
      // was refused, so a row cannot slip through on the wrong path.
      EXPECT_TRUE(c.builds) << c.backend;
      EXPECT_EQ(rig.controller.palu_instance(), &module.palu()) << c.backend;
      ASSERT_TRUE(rig.audio->wait_started()) << "the recogniser thread runs";
      module.close();
    } catch (const ValueError& e) {
      EXPECT_FALSE(c.builds) << c.backend;
      EXPECT_NE(std::string(e.what()).find("Unrecognised speech backend "), std::string::npos) << e.what();
      EXPECT_EQ(made, 0) << "no recogniser is made";
      EXPECT_EQ(rig.controller.palu_instance(), before) << "the controller keeps its recogniser";
      EXPECT_TRUE(rig.audio->snapshot().empty());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Corvane has not been compiled with Whisper support. Falling back to VOSK...") !=
                  std::string::npos,
              c.fallback_line)
        << out;
  }
}

TEST(SpeechModule, EachFrameReportsTheCurrentPhraseWholeUntilItIsReplaced) {
  ModuleRig rig;
  // Replaced before make(), because the factory reads the recogniser from the rig when the module
  // is built.
  rig.recogniser = std::make_shared<ScriptedRecogniser>(
      std::map<std::size_t, ScriptedRecogniser::Result>{{0, partial("press enter")}, {1, partial("")}});
  auto module = rig.make();
  ASSERT_TRUE(rig.audio->wait_started());
  // Each call is one frame. An empty image will do, and the result is one person without an id who
  // carries the current phrase.
  auto speech = [&] {
    auto people = module->process(cv::Mat());
    EXPECT_EQ(people.size(), 1u);
    EXPECT_FALSE(people[0]->id().has_value());
    return people[0]->speech();
  };
  EXPECT_EQ(speech(), "");
  rig.audio->push(1);
  auto until = [&](const std::string& phrase) {
    // The block is handled on the recogniser's thread, so the test polls, for about ten seconds at
    // most. If the phrase does not come, the loop simply ends and the next check fails.
    for (int i = 0; i < 10000 && module->palu().current_phrase() != phrase; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  until("press enter");
  EXPECT_EQ(speech(), "press enter");
  EXPECT_EQ(speech(), "press enter") << "reported again on the next frame";
  // The second block gets the empty partial, which takes the place of "press enter".
  rig.audio->push(1);
  until("");
  EXPECT_EQ(speech(), "");
  must_finish("close", [&] { module->close(); });
}

TEST(SpeechModule, CloseReturnsWithoutAudioWhilePausedAfterAFailedStartAndTwice) {
  struct Case {
    const char* what;
    bool failed_start;
    std::function<void(ModuleRig&, SpeechModule&)> before_close;
  };
  // The first two rows close the module while no block arrives, once with the loop running and
  // once paused. In the third the stream failed to open, so the loop may already be over when
  // close() is called.
  const std::vector<Case> cases = {
      {"a stalled microphone", false, [](ModuleRig& r, SpeechModule&) { ASSERT_TRUE(r.audio->wait_started()); }},
      {"while paused", false,
       [](ModuleRig& r, SpeechModule& m) {
         ASSERT_TRUE(r.audio->wait_started());
         m.palu().pause_palu(true);
       }},
      {"after a failed start, exit", true,
       [](ModuleRig& r, SpeechModule&) { ASSERT_TRUE(r.audio->wait_for_calls(1)); }},
  };
  for (const Case& c : cases) {
    ModuleRig rig;
    if (c.failed_start) {
      // Both are set before make(), because the module starts its thread while it is built and the
      // opening could fail before a later line had run.
      rig.audio->fail_opens_at = {1};
      rig.dialogs->add_answer(EXIT);
    }
    ::testing::internal::CaptureStderr();
    auto module = rig.make();
    c.before_close(rig, *module);
    must_finish(c.what, [&] {
      // The second call finds the recogniser already ended and must return as well.
      module->close();
      module->close();
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(module->palu().is_running()) << c.what;
  }
}

// ---------------------------------------------------------------- WAV audio

TEST(RecogniserAudio, WavAudioReachesTheRecogniserAsTheExactBytesInOrder) {
  const std::filesystem::path wav = std::filesystem::path(CORVANE_TEST_DATA) / "speech/dictation.wav";
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  // One value per frame is room enough for a mono file only, since sf_readf_short() writes one
  // value for each channel of a frame.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  // Rounds up: 2 * BLOCK_FRAMES + 1 samples give 3 * BLOCK_FRAMES / BLOCK_FRAMES = 3 blocks.
  const std::size_t blocks = (samples.size() + PALU::BLOCK_FRAMES - 1) / PALU::BLOCK_FRAMES;
  samples.resize(blocks * PALU::BLOCK_FRAMES, 0);  // the last block is padded with silence

  Rig rig(SpeechFolders::settings());
  PALU::Parts parts = rig.parts();
  // As fast as the recogniser takes them, and nothing after the file: a stalled microphone.
  parts.audio = [&] {
    return platform::open_wav_audio_input(wav, {[](std::size_t) { return true; }, false});
  };
  PALU palu(parts);
  EXPECT_EQ(palu.samplerate(), info.samplerate);
  run_loop(palu, [&] {
    // Waits until the blocks have been counted or about twenty seconds have passed; ending the
    // loop earlier could cut off the rest of the file.
    for (int i = 0; i < 20000 && rig.recogniser->blocks() < blocks; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Read after run_loop() has joined the thread, so the recogniser is no longer being fed.
  const std::vector<char> fed = rig.recogniser->bytes();
  ASSERT_EQ(rig.recogniser->blocks(), blocks);
  // Each 16-bit sample is two bytes. The size is settled before the comparison, so memcmp() reads
  // within both buffers.
  ASSERT_EQ(fed.size(), samples.size() * 2);
  EXPECT_EQ(std::memcmp(fed.data(), samples.data(), fed.size()), 0);
}

}  // namespace
}  // namespace corvane
