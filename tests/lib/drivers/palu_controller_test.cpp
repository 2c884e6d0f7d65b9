// The speech controller: sub-mode switches and the tables and line built from
// them, the transcription and speaker texts, the voice lock in the
// configuration file, and readers on another thread.

#include "lib/drivers/palu_controller.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>
#include <thread>

#include "lib/common/errors.h"
#include "lib/modules/speech/palu.h"
#include "support/scoped_config.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Strings = std::vector<std::string>;

// Leaves a visible mark, so a transformed phrase shows whether the plug-in took part.
class Exclaim : public PluginSubmode {
 public:
  std::string transform_text(const std::string& text) override { return text + "!"; }
};

// The first text maps single words to their corrections, the second maps phrase patterns to
// replacements.
JsonSubmodePtr file_submode(const char* single, const char* multiple) {
  return std::make_shared<JsonSubmode>(parse_json(single), parse_json(multiple));
}

// Copied into a sorted map, so comparisons do not depend on the order of the controller's own
// table.
std::map<std::string, std::string> single_words(const PaluController& palu) {
  const auto& table = palu.tables()->single_word_corrections;
  return {table.begin(), table.end()};
}

// Unlike single_words(), this keeps the table's order, because the position of a phrase correction
// is part of what the tests check.
Strings phrase_table(const PaluController& palu) {
  Strings out;
  for (const auto& s : palu.tables()->multiple_word_corrections) out.push_back(s->pattern() + "=" + s->replacement());
  return out;
}

// Finds names by comparing object identity, so a replaced plug-in with the same name does not
// count. The result follows registration order, not the order of the enabled list.
Strings enabled_plugins(const PaluController& palu) {
  Strings out;
  for (const auto& [name, submode] : palu.plugin_submodes())
    for (const auto& on : palu.tables()->enabled_plugins)
      if (on == submode) out.push_back(name);
  return out;
}

// The settings are declared before the controller, so they are in place when it is constructed and
// are removed only after it is destroyed.
struct Controller : ::testing::Test {
  ScopedConfig settings{parse_json(R"({"speech": {"speaker": {"enabled": false}}})")};
  PaluController palu;

  // Sub-modes "a", "both", "b" from files and "both", "plug" as plug-ins, in that order.
  void register_submodes() {
    // The overlaps are deliberate: "x" and "q" are defined by both "a" and "b" with different
    // results, and "both" names a file sub-mode and a plug-in, so one name switches two objects.
    palu.load_submodes({{"a", file_submode(R"({"x": "a1", "w": "a"})", R"({"p": "A", "q": "A"})")},
                        {"both", file_submode("{}", "{}")},
                        {"b", file_submode(R"({"x": "b1"})", R"({"q": "B", "r": "B"})")}},
                       {{"both", std::make_shared<Exclaim>()}, {"plug", std::make_shared<Exclaim>()}}, {});
  }
  // Goes through bind(), the route that checks argument types and reports a failure on stderr
  // before passing it on. A direct method call skips this.
  void call(const std::string& op, const Json& args = Json::array()) { palu.bind(op)(args); }
};

// The rows run on one controller and build on each other, so a row's expected values include what
// earlier rows left on. Reordering or removing a row changes the ones after it.
TEST_F(Controller, EnableAndDisableSwitchTheMergedTablesAndTheSubmodesLine) {
  register_submodes();
  struct Step {
    const char* op;
    Json names;
    std::map<std::string, std::string> single;
    Strings phrases;  // in table order
    Strings plugins;
    bool speech_commands;
    bool line_visible;
    std::string line;
  };
  // In the second row "b" is named first, yet "a" is merged first: x becomes a1 and then b1, w
  // stays a, q keeps second place but takes B, and r is appended. The unknown name "nope" in the
  // third row is ignored without an error. The line lists speech_commands first, then file
  // sub-modes, then plug-ins, which is why "both" appears twice.
  const Step steps[] = {
      {"enable_submodes", Json::array(), {}, {}, {}, false, false, ""},  // nothing on: hidden
      {"enable_submodes", {"b", "a"}, {{"x", "b1"}, {"w", "a"}}, {"p=A", "q=B", "r=B"}, {}, false, true,
       "Submodes: a, b"},  // registration order: the later sub-mode wins, the first position stays
      {"enable_submodes", {"both", "nope"}, {{"x", "b1"}, {"w", "a"}}, {"p=A", "q=B", "r=B"}, {"both"}, false, true,
       "Submodes: a, both, b, both"},
      {"enable_submodes", {"speech_commands"}, {{"x", "b1"}, {"w", "a"}}, {"p=A", "q=B", "r=B"}, {"both"}, true,
       true, "Submodes: speech_commands, a, both, b, both"},
      {"disable_submodes", {"a", "both", "speech_commands"}, {{"x", "b1"}}, {"q=B", "r=B"}, {}, false, true,
       "Submodes: b"},
      {"enable_submodes", {"plug"}, {{"x", "b1"}}, {"q=B", "r=B"}, {"plug"}, false, true, "Submodes: b, plug"},
      {"disable_submodes", {"b", "plug"}, {}, {}, {}, false, false, "Submodes: b, plug"},  // hidden, text kept
  };
  for (const Step& s : steps) {
    call(s.op, s.names);
    const std::string what = std::string(s.op) + " " + s.names.dump();
    EXPECT_EQ(single_words(palu), s.single) << what;
    EXPECT_EQ(phrase_table(palu), s.phrases) << what;
    EXPECT_EQ(enabled_plugins(palu), s.plugins) << what;
    EXPECT_EQ(palu.speech_command_submode_enabled(), s.speech_commands) << what;
    EXPECT_EQ(palu.submodes_enabled_text->visible.load(), s.line_visible) << what;
    EXPECT_EQ(palu.submodes_enabled_text->text(), s.line) << what;
  }
  // The flags on the objects themselves must agree with the tables, including both kinds of
  // sub-mode.
  EXPECT_FALSE(palu.json_submode("b")->enabled || palu.plugin_submode("both")->enabled);

  // Arguments are counted from 1: "a" is argument 1 and the number 3 is argument 2.
  const std::string refused = "PaluController.enable_submodes() argument 2 ('submodes') must be str, not 'int'";
  ::testing::internal::CaptureStderr();
  try {
    call("enable_submodes", Json::array({"a", 3}));
    ADD_FAILURE() << "a name that is not text was taken";
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), refused);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "PaluController.enable_submodes() failed: " + refused + "\n");
  // "a" was valid and came first, so this shows that all arguments are checked before any switch
  // is made.
  EXPECT_FALSE(palu.json_submode("a")->enabled) << "nothing switched";
}

// Turns on one sub-mode of each kind before the second load, to show which state survives: objects
// under a reused name are replaced and start off, unmentioned ones are kept, and the speech
// commands switch is untouched.
TEST_F(Controller, AModeLoadRegistersFreshSubmodesAndSwitchesOnTheListedOnes) {
  register_submodes();
  call("enable_submodes", {"a", "plug", "speech_commands"});
  // Kept to compare identity later: an equal but newly made object would not pass.
  const JsonSubmodePtr old_b = palu.json_submode("b");
  // The next load brings new objects for "a" and "both" and a new file "c"; "b" is gone from the folder.
  palu.load_submodes({{"c", file_submode(R"({"x": "c1"})", "{}")}, {"a", file_submode("{}", R"({"s": "S"})")}},
                     {{"plug", std::make_shared<Exclaim>()}}, {"c"});
  Strings names;
  for (const auto& [name, submode] : palu.json_submodes()) names.push_back(name);
  EXPECT_EQ(names, (Strings{"a", "both", "b", "c"})) << "a name keeps its place; nothing is removed";
  EXPECT_FALSE(palu.json_submode("a")->enabled) << "a new object starts off";
  EXPECT_EQ(palu.json_submode("b"), old_b);
  EXPECT_TRUE(palu.json_submode("c")->enabled);
  // Only "c" contributes. The "w" correction went with the old "a", whose replacement is off and
  // has no single words.
  EXPECT_EQ(single_words(palu), (std::map<std::string, std::string>{{"x", "c1"}}));
  // "plug" was on before the load, but the name now belongs to a new object that is off.
  EXPECT_EQ(enabled_plugins(palu), Strings{});
  EXPECT_TRUE(palu.speech_command_submode_enabled()) << "only disable_submodes clears it";
  EXPECT_EQ(palu.submodes_enabled_text->text(), "Submodes: speech_commands, c");
}

// Enabling is all or nothing: the new table must compile completely before it is published or a
// flag changes. The test checks this for an action and then for a mode load.
TEST_F(Controller, APatternThatDoesNotCompileChangesNothingAndNamesTheSubmode) {
  register_submodes();
  call("enable_submodes", {"a"});
  // "fine" compiles, "(um" has an unclosed group, and the replacement of "z" refers to a group 9
  // that its pattern lacks. The error expected below names only "(um".
  palu.load_submodes({{"bad", file_submode(R"({"w": "bad"})", R"({"fine": "ok", "(um": "", "z": "\\9"})")}}, {}, {});
  ASSERT_NE(palu.json_submode("bad"), nullptr) << "registered while off: its patterns are not compiled yet";
  // Compared by identity further down, which is stricter than comparing contents: a rebuilt table
  // with equal entries would fail too.
  const auto before = palu.tables();

  const std::string expected =
      "The speech sub-mode 'bad': The pattern '(um' does not compile: missing closing parenthesis (at character 3)";
  ::testing::internal::CaptureStderr();
  try {
    // The bad name stands between two good ones, so a switch made before or after the failure
    // would show.
    call("enable_submodes", {"b", "bad", "plug"});
    ADD_FAILURE() << "enabled";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "PaluController.enable_submodes() failed: " + expected + "\n")
      << "an action's error ends its task silently, so it is reported";
  EXPECT_EQ(palu.tables(), before) << "nothing published";
  EXPECT_EQ(phrase_table(palu), (Strings{"p=A", "q=A"}));
  EXPECT_FALSE(palu.json_submode("b")->enabled || palu.json_submode("bad")->enabled ||
               palu.plugin_submode("plug")->enabled)
      << "no switch changed";
  EXPECT_EQ(palu.submodes_enabled_text->text(), "Submodes: a");

  // The same from a mode load that lists it: the earlier objects stay.
  const JsonSubmodePtr a = palu.json_submode("a");
  // Here the pattern "x" is valid and the replacement is at fault, since it refers to a group 2
  // that does not exist. The load also carries a new "a", which must not replace the registered
  // one.
  EXPECT_THROW(palu.load_submodes({{"a", file_submode("{}", "{}")}, {"bad2", file_submode("{}", R"({"x": "\\2"})")}},
                                  {}, {"bad2"}),
               ValueError);
  EXPECT_EQ(palu.tables(), before);
  EXPECT_EQ(palu.json_submode("a"), a);
  EXPECT_EQ(palu.json_submode("bad2"), nullptr);
  EXPECT_TRUE(a->enabled);
}

// Checks the initial look of each status text, then the visibility rule: starting transcription
// shows the sub-modes line if a sub-mode is on, stopping hides it, and a later switch can bring it
// back.
TEST_F(Controller, TheStatusTextsFollowTranscriptionAndSubmodes) {
  struct Look {
    // A reference to the controller's own member, so reading it always gives the current element.
    const TextElementPtr& text;
    std::string content;
    cv::Point at;
    // In OpenCV's usual blue, green, red order {0, 0, 255} is red and {255, 0, 0} is blue.
    cv::Scalar colour;
    double scale;
  };
  // The rows stand in the order status_texts() returns, because the loop below pairs them by
  // index.
  const Look looks[] = {
      {palu.transcription_enabled_text, "Transcription enabled", {5, 470}, {0, 0, 255}, 0.6},
      {palu.submodes_enabled_text, "", {5, 450}, {255, 0, 0}, 0.5},
      {palu.speaker_id_running_text, "Speaker ID enabled", {450, 22}, {0, 0, 255}, 0.6},
      {palu.speaker_id_locked_text, "", {450, 42}, {255, 0, 0}, 0.5},
  };
  const std::vector<ViewElementPtr> listed = palu.status_texts();
  // An ASSERT, since the loop indexes the list and must not run on a shorter one.
  ASSERT_EQ(listed.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Look& l = looks[i];
    EXPECT_EQ(listed[i], l.text) << "the view's order";
    EXPECT_EQ(l.text->text(), l.content);
    EXPECT_EQ(l.text->position(), l.at);
    EXPECT_EQ(l.text->colour(), l.colour);
    EXPECT_EQ(l.text->font_scale.load(), l.scale);
    EXPECT_EQ(l.text->font.load(), cv::FONT_HERSHEY_SIMPLEX);
    EXPECT_EQ(l.text->line_thickness.load(), 1);
    EXPECT_EQ(l.text->visible.load(), i == 1) << "only the empty sub-modes line starts visible";
  }

  register_submodes();
  // Reads both flags anew at each call, as the pair transcription text, sub-modes line.
  auto shown = [&] {
    return std::make_pair(palu.transcription_enabled_text->visible.load(), palu.submodes_enabled_text->visible.load());
  };
  call("start_transcription");
  EXPECT_TRUE(palu.transcription_enabled());
  EXPECT_EQ(shown(), std::make_pair(true, false)) << "no sub-mode on: the line is hidden";
  call("enable_submodes", {"a"});
  EXPECT_EQ(shown(), std::make_pair(true, true));
  call("stop_transcription");
  EXPECT_FALSE(palu.transcription_enabled());
  EXPECT_EQ(shown(), std::make_pair(false, false)) << "the sub-modes stay on, the line goes";
  call("enable_submodes", {"b"});
  EXPECT_EQ(shown(), std::make_pair(false, true)) << "a switch shows the line while transcription is off";
  // The second start must change nothing: starting is not a toggle.
  call("start_transcription");
  call("start_transcription");
  EXPECT_EQ(shown(), std::make_pair(true, true));
  EXPECT_EQ(palu.submodes_enabled_text->text(), "Submodes: a, b");
}

// The running text needs the setting on and identification running; the locked text also needs a
// lock. The flags are set by hand here in place of a running identification, and each operation
// then refreshes the texts.
TEST_F(Controller, SpeakerOperationsSetTheSettingInMemoryTheTextsAndOneRequestEach) {
  Config& store = settings.store();
  auto texts = [&] {
    return std::make_pair(palu.speaker_id_running_text->visible.load(), palu.speaker_id_locked_text->visible.load());
  };
  call("enable_speaker_id");
  EXPECT_EQ(store.get("speech/speaker/enabled"), true);
  EXPECT_EQ(texts(), std::make_pair(false, false)) << "identification does not run";
  palu.speaker_id_on = true;
  call("enable_speaker_id");
  EXPECT_EQ(texts(), std::make_pair(true, false));
  palu.speaker_id_locked = true;
  call("enable_speaker_id");
  EXPECT_EQ(texts(), std::make_pair(true, true));
  call("disable_speaker_id");
  EXPECT_EQ(store.get("speech/speaker/enabled"), false);
  EXPECT_EQ(texts(), std::make_pair(false, false));
  EXPECT_EQ(parse_json(read_file(store.path()))["speech"]["speaker"]["enabled"], false) << "nothing saved";

  // Taking a request returns whether one was waiting and clears it, so it is served once. Two
  // starts before a take leave a single request.
  EXPECT_FALSE(palu.take_speaker_id_start_request());
  call("start_speaker_identification");
  call("start_speaker_identification");
  EXPECT_EQ(store.get("speech/speaker/enabled"), true);
  EXPECT_TRUE(palu.take_speaker_id_start_request());
  EXPECT_FALSE(palu.take_speaker_id_start_request()) << "asked twice before it was served: once";
  call("stop_speaker_identification");
  EXPECT_EQ(store.get("speech/speaker/enabled"), false);
  EXPECT_FALSE(palu.speaker_id_should_start());
  // Taking the stop request clears it, so speaker_id_should_stop() is false directly afterwards.
  EXPECT_TRUE(palu.take_speaker_id_stop_request());
  EXPECT_FALSE(palu.speaker_id_should_stop());
}

// The text is right-aligned by measuring it: one 150 pixels wide would start at x = 635 - 150 =
// 485.
TEST_F(Controller, TheLockedSpeakerTextEndsAtX635) {
  for (const std::string& name : Strings{"Ann", std::string(60, 'W')}) {
    palu.update_speaker_id_locked_text("3", name);
    const std::string text = "Locked to [3] " + name;
    int baseline = 0;
    // Font, scale and thickness must match those of the element, or the measured width would
    // differ from the drawn one.
    const int width = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline).width;
    EXPECT_EQ(palu.speaker_id_locked_text->text(), text);
    EXPECT_EQ(palu.speaker_id_locked_text->position(), cv::Point(635 - width, 42)) << name;
    EXPECT_TRUE(palu.speaker_id_locked_text->visible);
  }
  // Relies on the long name being last in the loop, as the element still holds that text.
  EXPECT_LT(palu.speaker_id_locked_text->x(), 0) << "a long name runs off the left edge";
}

// The configuration in memory is first made to differ from the file in three ways: show_fps from
// the local file, camera width 320 from a merge, and the speaker setting switched off. Removing
// the lock must write none of these to the main file.
TEST(RemoveLockedSpeaker, CommitsOnlyTheLockKeysToTheFile) {
  ScopedConfig settings(parse_json(R"({"mode": "m", "camera": {"width": 640},
      "speech": {"enabled": true, "speaker": {"enabled": true, "locked": true,
        "locked_details": {"id": "3", "name": "Ann", "username": "ann", "vector": [0.1, 0.2]}}}})"));
  Config& store = settings.store();
  write_file(store.local_path(), R"({"view": {"show_fps": true}})");
  store.load();
  store.merge_in_memory(parse_json(R"({"camera": {"width": 320}})"));  // a mode's settings
  PaluController palu(true);
  palu.speaker_id_on = true;
  palu.update_speaker_id_locked_text("3", "Ann");
  palu.bind("disable_speaker_id")(Json::array());  // in memory only
  // Read after the changes in memory, and still holding width 640 and the speaker enabled, because
  // none of them was saved.
  const Json file_before = parse_json(read_file(store.path()));

  palu.bind("remove_locked_speaker")(Json::array());
  // The expected file is the earlier one with only the lock keys replaced, so any other value that
  // slipped in fails the comparison.
  Json expected = file_before;
  expected["speech"]["speaker"]["locked"] = false;
  expected["speech"]["speaker"]["locked_details"] =
      parse_json(R"({"id": "", "name": "", "username": "", "vector": []})");
  EXPECT_EQ(parse_json(read_file(store.path())), expected) << "only the lock's keys changed in the file";
  EXPECT_FALSE(palu.speaker_id_locked);
  EXPECT_FALSE(palu.speaker_id_locked_text->visible);
  EXPECT_EQ(store.get("speech/speaker/locked"), false);
  EXPECT_EQ(store.get("speech/speaker/enabled"), false) << "memory keeps its own values";
  EXPECT_EQ(store.get("view/show_fps"), true);
  EXPECT_EQ(store.get("camera/width"), 320);

  // A file that does not parse: the error reaches the caller and nothing changes.
  palu.speaker_id_locked = true;
  // The lock and its text are set again because the successful removal cleared them; otherwise the
  // last two checks could not show that a failure leaves them alone.
  palu.speaker_id_locked_text->visible = true;
  write_file(store.path(), "{not json");
  EXPECT_THROW(palu.remove_locked_speaker(), RuntimeError);
  EXPECT_EQ(read_file(store.path()), "{not json");
  EXPECT_TRUE(palu.speaker_id_locked);
  EXPECT_TRUE(palu.speaker_id_locked_text->visible);
}

// The file has no speech section at first, so the write must create the nested objects and leave
// "mode" as it is.
TEST(RemoveLockedSpeaker, WithoutALockStillWritesTheClearedKeys) {
  ScopedConfig settings(parse_json(R"({"mode": "m"})"));
  PaluController palu;
  palu.remove_locked_speaker();
  EXPECT_EQ(parse_json(read_file(settings.store().path())),
            parse_json(R"({"mode": "m", "speech": {"speaker": {"locked": false,
                "locked_details": {"id": "", "name": "", "username": "", "vector": []}}}})"));
}

// The recogniser thread transforms phrases while an action thread switches a
// file sub-mode and a plug-in sub-mode together and a mode load adds phrases:
// each phrase is corrected wholly or not at all.
TEST(ControllerThreads, AReaderNeverSeesATornTable) {
  PaluController palu;
  palu.load_submodes({{"a", file_submode(R"({"one": "1"})", R"({"two": "2"})")}}, {{"p", std::make_shared<Exclaim>()}},
                     {});
  // An even number of steps ends on i = 9999, which is odd and therefore a disable; the checks
  // after the join rely on everything being off.
  constexpr int TOGGLES = 10000;
  std::atomic<bool> done{false};
  // The thread uses the locals by reference, so it has to be joined before they go out of scope.
  std::thread writer([&] {
    for (int i = 0; i < TOGGLES; ++i) {
      if (i % 2 == 0) {
        palu.enable_submodes({"a", "p"});
      } else {
        palu.disable_submodes({"a", "p"});
      }
      // Runs for i = 0, 100, up to 9900, which adds 100 different phrases, the TOGGLES / 100
      // expected at the end.
      if (i % 100 == 0) palu.phrases_to_ignore.add("phrase " + std::to_string(i));
    }
    // Set after the last switch, so the reader keeps going for as long as tables are being
    // replaced.
    done = true;
  });
  std::map<std::string, int> seen;
  while (!done.load()) {
    // Each pass takes one table and uses it for the whole phrase. The results are only counted
    // here and judged after the join.
    ++seen[transform_phrase("one two", *palu.tables())];
    const std::string line = palu.submodes_enabled_text->text();
    // The line is empty until the first enable. Disabling hides it but keeps its text, so no other
    // value may appear.
    EXPECT_TRUE(line == "" || line == "Submodes: a, p") << line;
    // "phrase 1" is never added, though "phrase 100" is, so the lookup must match whole phrases
    // while the set is growing.
    EXPECT_FALSE(palu.phrases_to_ignore.contains("phrase 1"));
  }
  writer.join();
  // With both off the phrase is only capitalised, "One two"; with both on, one becomes 1, two
  // becomes 2 and the plug-in adds "!". A mix such as "1 2" or "One two!" would mean a
  // half-switched table.
  for (const auto& [text, count] : seen) EXPECT_TRUE(text == "One two\n" || text == "1 2!\n") << text;
  EXPECT_EQ(palu.phrases_to_ignore.snapshot().size(), static_cast<size_t>(TOGGLES / 100));
  EXPECT_FALSE(palu.json_submode("a")->enabled);
  EXPECT_EQ(transform_phrase("one two", *palu.tables()), "One two\n");
}

}  // namespace
}  // namespace corvane
