/*
 * Tests when a spoken phrase fires its command and what the command then does to the keyboard.
 * Each test first creates a hub that installs a fake speech controller and a recording keyboard as
 * drivers, then builds commands from JSON entries and feeds them persons whose speech is set to a
 * text. The controller's flags switch the matching rule, and the keyboard's log and held keys show
 * the effect of an action.
 */
#include "lib/gestures/base/speech_command.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/common/errors.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/hub.h"
#include "lib/modules/person.h"

namespace corvane {
namespace {

using testing::RecordingKeyboard;

class FakeSpeechController : public Driver, public SpeechCommandFlags {
 public:
  bool transcribing = false;
  bool submode = false;
  std::set<std::string> always_allowed;

  std::string class_name() const override { return "PaluController"; }
  DriverRole role() const override { return DriverRole::SpeechController; }
  bool transcription_enabled() const override { return transcribing; }
  bool speech_command_submode_enabled() const override { return submode; }
  bool transcription_always_allowed(const std::string& phrase) const override {
    return always_allowed.count(phrase) > 0;
  }
};

// Ties the installed drivers to a scope: the destructor resets them, so flags and key log of one
// test or table row cannot reach the next.
struct SpeechHub {
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<FakeSpeechController> palu = std::make_shared<FakeSpeechController>();
  SpeechHub() { install_drivers({{"keyboard", keyboard}, {"palu_controller", palu}}); }
  ~SpeechHub() { reset_drivers(); }
};

PersonPtr saying(const std::string& text) {
  auto p = std::make_shared<Person>();
  p->set_speech(text);
  return p;
}

// Keys in extra are added to the entry or replace those of the same name. A null value stays in
// the entry as null, which is how the null ignore text below gets to the command.
std::shared_ptr<SpeechCommand> command(const std::string& phrase, Json extra = Json::object()) {
  Json entry = {{"name", phrase}, {"action", {{"class", "keyboard"}, {"method", "press"}, {"args", {"a"}}}}};
  entry.update(extra);
  return SpeechCommand::from_kwargs(entry);
}

TEST(SpeechCommand, PhraseMatching) {
  struct Case {
    const char* phrase;
    const char* ignore;
    const char* speech;
    bool transcribing, submode, allowed;
    bool matches;
  };
  // With transcription off, the speech need only contain the phrase and must not contain a
  // non-empty ignore text. With it on, the speech must equal the phrase, and the phrase must be
  // allowed by name or by the sub-mode.
  const std::vector<Case> cases = {
      {"click", "", "click", false, false, false, true},
      {"click", "", "double click", false, false, false, true},   // containment
      {"click", "", "clicks", false, false, false, true},
      {"click", "double", "double click", false, false, false, false},
      {"click", "double", "click", false, false, false, true},
      {"click", "", "Click", false, false, false, false},         // case counts
      {"click", "", "please click", true, true, false, false},    // the whole text must be the phrase
      {"click", "", "click", true, false, false, false},
      {"click", "", "click", true, false, true, true},            // always allowed during transcription
      {"click", "", "click", true, true, false, true},            // the sub-mode allows every phrase
      {"click", "click", "click", true, true, false, true},       // ignore plays no part then
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phrase) + " in '" + c.speech + "'");
    SpeechHub hub;
    hub.palu->transcribing = c.transcribing;
    hub.palu->submode = c.submode;
    if (c.allowed) hub.palu->always_allowed.insert(c.phrase);
    auto cmd = command(c.phrase, Json{{"ignore", c.ignore}});
    EXPECT_EQ(cmd->should_trigger(saying(c.speech)), c.matches);
  }
}

TEST(SpeechCommand, FiresOncePerUtterance) {
  SpeechHub hub;
  auto cmd = command("click");
  std::string fired;
  // Only the change from no match to match fires. The empty text ends the first utterance, so the
  // fifth frame fires; the sixth still contains "click" and counts as the same utterance.
  for (const char* text : {"click", "click", "click", "", "click", "double click"}) fired += cmd->check(saying(text)) ? '1' : '0';
  EXPECT_EQ(fired, "100010");
  // Frames without a match or without a firing are counted as well.
  EXPECT_EQ(cmd->frame_number(), 6);
  // Without a speech part the command needs the speech module.
  auto probe = std::make_shared<Person>();
  probe->remove(Person::Field::speech);
  EXPECT_THROW(cmd->check(probe), MissingMemberError);
}

TEST(SpeechCommand, EveryUtteranceOfAOnceOnlyCommandFires) {
  // Bound to "press" (fires once per activation): the second utterance fires
  // only if the command's falling edge made it inactive again.
  SpeechHub hub;
  auto cmd = command("click");
  std::string fired;
  for (const char* text : {"click", "click", "", "click", "", "click"}) {
    bool fire = cmd->activate(saying(text));
    fired += fire ? '1' : '0';
    // The action runs only on firing frames, as a caller would do it; the press is what could stay
    // blocked if the command were not made inactive by the empty text.
    if (fire) cmd->action(nullptr, nullptr);
  }
  EXPECT_EQ(fired, "100101");
  EXPECT_EQ(hub.keyboard->log.entries().size(), 3u * 3u);  // three presses: down, wait, up
}

TEST(SpeechCommand, DeactivateReleasesNothing) {
  SpeechHub hub;
  auto cmd = SpeechCommand::from_kwargs(
      Json{{"name", "shift"}, {"action", {{"class", "keyboard"}, {"method", "hold"}, {"args", {"shift"}}}}});
  ASSERT_TRUE(cmd->activate(saying("shift")));
  cmd->action(nullptr, nullptr);
  // The falling edge ends the command's active state but sends no key up, so a spoken "shift"
  // stays held after the speech is over.
  EXPECT_FALSE(cmd->activate(saying("")));
  EXPECT_FALSE(cmd->is_active());
  EXPECT_EQ(hub.keyboard->held(), (std::set<Key>{Key::text("shift")}));
  EXPECT_TRUE(cmd->view_elements().empty());
}

TEST(SpeechCommand, EntriesThatBuildNothingOrCannotWork) {
  SpeechHub hub;
  try {
    SpeechCommand::from_kwargs(Json{{"name", "click"}, {"ignore", "x"}});
    ADD_FAILURE() << "built without an action";
  } catch (const PoseEmptyError& e) {
    EXPECT_STREQ(e.what(), "No method provided for speech command.");
  }
  // A null ignore text and a missing one both end up as the empty text, which excludes nothing.
  EXPECT_EQ(command("click", Json{{"ignore", nullptr}})->ignore(), "");
  EXPECT_EQ(command("click")->ignore(), "");
  try {
    command("click", Json{{"ignore", Json::array({"double"})}});
    ADD_FAILURE() << "a list taken as the ignore text";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("\"ignore\" must be a text"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace corvane
