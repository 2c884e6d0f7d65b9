// The phrase transformation: corrections, plug-in sub-modes, capitals and the
// speaker prefix, from one snapshot of the speech controller's tables.

#include "lib/modules/speech/palu.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/common/errors.h"

namespace corvane {
namespace {

// The tables of a controller with one enabled file sub-mode of these corrections.
std::shared_ptr<const SpeechTables> tables_with(const Json& single, const Json& multiple,
                                                NamedList<PluginSubmodePtr> plugins = {},
                                                std::vector<std::string> enabled = {"fix"}) {
  PaluController palu;
  palu.load_submodes({{"fix", std::make_shared<JsonSubmode>(single, multiple)}}, std::move(plugins), enabled);
  return palu.tables();
}

class Shout : public PluginSubmode {
 public:
  std::string transform_text(const std::string& text) override {
    ++calls;
    return text + "!";
  }
  std::atomic<int> calls{0};
};

TEST(TransformPhrase, CorrectsCapitalisesAndEndsTheLine) {
  struct Case {
    const char* single;
    const char* multiple;
    std::string phrase;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", "{}", "so i think i'm right", "So I think I'm right\n"},
      {"{}", "{}", "what do i", "What do I\n"},             // " i" as the last two characters
      {"{}", "{}", "so i a", "So i a\n"},                   // " i " crosses into the last two
      {"{}", "{}", "the taxi's here", "The taxI's here\n"},  // "i'" anywhere in the middle
      {"{}", "{}", "hi", "Hi\n"},
      {"{}", "{}", "i", "I\n"},
      {"{}", "{}", "i i", "I I\n"},
      {"{}", "{}", "so  i ", "So I\n"},  // doubled and trailing spaces collapse
      {"{}", "{}", "émile était là", "Émile était là\n"},
      {"{}", "{}", "ßa", "SSa\n"},  // the full upper-case form
      {"{}", "{}", "über i", "Über I\n"},  // the last two counted in characters, not bytes
      {"{}", R"({"um": ""})", "i um think", "I think\n"},
      {R"({"uh": ""})", "{}", "uh hello", "Hello\n"},
      {R"({"be": "b", "b": "x"})", "{}", "be", "B\n"},  // a replacement is not looked up again
      {"{}", R"({"double you": "w"})", "double yours", "Wrs\n"},
      {"{}", R"({"double you": "w"})", "double you", "W\n"},
      {R"({"period": "."})", R"({"full stop": "period"})", "end full stop", "End .\n"},
      {R"({"a": "x"})", "{}", "a\tb a", "A\tb x\n"},  // only spaces split
      {R"({"two": "a b"})", "{}", "one two", "One a b\n"},
      {"{}", R"({"(\\d+) percent": "\\1%"})", "about 50 percent", "About 50%\n"},
      // Corrections that leave nothing: nothing to type.
      {R"({"uh": ""})", R"({"um": ""})", "uh um uh", ""},
  };
  for (const Case& c : cases) {
    auto tables = tables_with(parse_json(c.single), parse_json(c.multiple));
    EXPECT_EQ(transform_phrase(c.phrase, *tables), c.expected) << c.phrase;
  }
}

TEST(TransformPhrase, PutsTheIdentifiedSpeakerInFront) {
  auto tables = tables_with(Json::object(), Json::object());
  EXPECT_EQ(transform_phrase("hello there", *tables, SpeakerLabel{"3", "Ann"}), "[3] Ann: Hello there\n");
  EXPECT_EQ(transform_phrase("hello there", *tables, SpeakerLabel{}), "[-] Unknown: Hello there\n");
  EXPECT_EQ(transform_phrase("hello there", *tables), "Hello there\n");
}

TEST(TransformPhrase, RunsTheEnabledPlugInsInOrderAfterTheCorrectionsOnly) {
  auto first = std::make_shared<Shout>(), off = std::make_shared<Shout>(), last = std::make_shared<Shout>();
  auto tables = tables_with(parse_json(R"({"uh": ""})"), Json::object(),
                            {{"first", first}, {"off", off}, {"last", last}}, {"fix", "last", "first"});
  EXPECT_EQ(transform_phrase("uh hello  there", *tables), "Hello there!!\n");
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(last->calls, 1);
  EXPECT_EQ(off->calls, 0) << "a plug-in sub-mode that is not enabled is never called";
}

TEST(TransformPhrase, RefusesAPhraseThatIsNotUtf8) {
  auto tables = tables_with(Json::object(), Json::object());
  EXPECT_THROW(transform_phrase("caf\xc3", *tables), ValueError);
}

}  // namespace
}  // namespace corvane
