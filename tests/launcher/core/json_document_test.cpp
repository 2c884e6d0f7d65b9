// The launcher's JSON files: the layout it writes, numbers that come back
// exactly, files it refuses to read, and action arguments.

#include <gtest/gtest.h>

#include <cmath>

#include "launcher/core/json_document.h"
#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "support/temp_dir.h"

namespace brelia {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;

// The input has its members in the order b, a and y, x, so the expected text shows that sorting
// reaches nested objects too. The other details it fixes are that 2.0 keeps its fraction, é stays
// as UTF-8 rather than an escape, and empty containers stay on one line.
TEST(JsonDocuments, AreWrittenWithIndentFourSortedKeysAndNoFinalLineEnd) {
  Json doc = Json::parse(R"({"b": {"y": [], "x": {}}, "a": [1, 2.0, true, "é"]})");
  EXPECT_EQ(EncodeJson(doc),
            "{\n    \"a\": [\n        1,\n        2.0,\n        true,\n        \"é\"\n    ],\n"
            "    \"b\": {\n        \"x\": {},\n        \"y\": []\n    }\n}");
}

TEST(JsonDocuments, NumbersReadBackExactly) {
  // Most of these square roots divided by seven have no short decimal form, so the comparison
  // below fails if the writer drops even the last digit. The big integer is above 2^53, about
  // 9.007e15, and would change if it passed through a double.
  Json vector = Json::array();
  for (int i = 1; i <= 200; ++i) vector.push_back(std::sqrt(static_cast<double>(i)) / 7.0);
  Json doc = {{"small", 0.035}, {"tiny", 1e-07}, {"big", 123456789012345678LL}, {"vector", vector}};
  Json back;
  std::string reason;
  ASSERT_TRUE(ParseJsonText(EncodeJson(doc), back, reason)) << reason;
  EXPECT_EQ(back, doc);
  EXPECT_NE(EncodeJson(doc).find("0.035"), std::string::npos);
}

TEST(JsonDocuments, FilesThatAreNotExactlyOneJsonValueAreRefused) {
  TempDir dir;
  const char* bad[] = {
      "",
      "// a comment\n{}",
      "{\"a\": 1} trailing text",
      "{\"a\": 1}{\"b\": 2}",
      "{\"a\": NaN}",
      "{\"a\": Infinity}",
      "{\"a\": -Infinity}",
      "{\"a\": 1e400}",
      "{\"a\": \"\xff\"}",
  };
  for (const char* text : bad) {
    write_file(dir / "f.json", text);
    // The document starts with a value of its own, so the check at the end of the loop proves that
    // a refused file leaves the caller's document alone.
    Json doc = {{"untouched", true}};
    std::string reason;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadJsonFile(dir / "f.json", doc, &reason)) << text;
    // rfind with position 0 matches only at the start, so this is a starts-with test and the rest
    // of the message is free to vary.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Error reading file: ", 0), 0u) << text;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(doc, (Json{{"untouched", true}}));
  }
  Json doc;
  ::testing::internal::CaptureStderr();
  // The reason argument is left out here because it is optional.
  EXPECT_FALSE(ReadJsonFile(dir / "missing.json", doc));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open file: " + (dir / "missing.json").string() + "\n");
}

TEST(ActionArguments, MapOneToOneOntoJsonValues) {
  EXPECT_EQ(ActionArgFromJson("w"), ActionArg(std::string("w")));
  EXPECT_EQ(ActionArgFromJson(5), ActionArg(std::int32_t{5}));
  EXPECT_EQ(ActionArgFromJson(5.0), ActionArg(5.0));
  EXPECT_EQ(ActionArgFromJson(true), ActionArg(true));
  EXPECT_NE(ActionArgFromJson(5), ActionArg(5.0));  // an integer is not a float
  for (const Json& unsupported : {Json(), Json::array(), Json::object()}) {
    try {
      ActionArgFromJson(unsupported);
      // Reached only when the call did not throw; it records the failure and lets the loop go on
      // to the next value.
      ADD_FAILURE() << unsupported;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported JSON type for ActionArg");
    }
  }
  EXPECT_THROW(ActionArgFromJson(Json(5000000000LL)), std::runtime_error);  // does not fit 32 bits
  EXPECT_EQ(ActionArgToJson(std::int32_t{3}).dump(), "3");
  EXPECT_EQ(ActionArgToJson(0.5).dump(), "0.5");
  // The fraction must survive in the text: written as 2, the value would read back as an integer,
  // which is a different ActionArg.
  EXPECT_EQ(ActionArgToJson(2.0).dump(), "2.0");
  EXPECT_EQ(ActionArgToJson(false).dump(), "false");
  EXPECT_EQ(ActionArgToJson(std::string("left")).dump(), "\"left\"");
}

// A file an editor saved with a byte order mark reads as the engine reads it:
// the mark at the very start is skipped, one anywhere else is refused.
TEST(JsonDocuments, AByteOrderMarkAtTheStartIsSkippedAsTheEngineSkipsIt) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  const std::string text = R"({"mode": "hand_gestures", "view": {"width": 640}})";
  write_file(dir / "bom.json", bom + text);
  Json doc;
  ASSERT_TRUE(ReadJsonFile(dir / "bom.json", doc));
  EXPECT_EQ(doc, Json::parse(text));
  EXPECT_EQ(corvane::read_json_file(dir / "bom.json"), corvane::parse_json(text));
  // Two marks in a row, a mark after a space and a mark at the end: only one mark at offset 0 may
  // be skipped. Both parsers get the same texts so that they cannot drift apart.
  for (const std::string& bad : {bom + bom + text, " " + bom + text, text + bom}) {
    std::string reason;
    EXPECT_FALSE(ParseJsonText(bad, doc, reason)) << bad;
    EXPECT_THROW(corvane::parse_json(bad), corvane::JsonParseError) << bad;
  }
}

}  // namespace
}  // namespace brelia
