// The speaker database store and the recogniser's path check.

#include "lib/modules/speech/utils.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "lib/common/errors.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Strings = std::vector<std::string>;

// Lists the ids in the order the Json object yields them, so comparisons made with this helper
// check the order of the entries as well as which ones exist.
Strings ids(const Json& database) {
  Strings out;
  for (const auto& [id, e] : database.items()) out.push_back(id);
  return out;
}

// Each case reads the store, adds one speaker through the same object and then compares the file
// and the store's own view. The expected ids fit a search that starts at the number of entries and
// goes up to a free one: {0, 2} has two entries, 2 is taken, so the new id is 3; {5, 1} gives 2,
// not 6. The gap at 1 is not filled.
TEST(SpeakersConfig, EnrolmentIds) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    // All ids in file order after the addition; the new id comes last, which is why back() is the
    // id expected from add_speaker.
    Strings ids_after;
  };
  const Case cases[] = {
      {"a missing file is an empty database and is created", nullptr, {"0"}},
      {"an empty database", "{}", {"0"}},
      {"three entries give id 3, appended", R"({"0": {}, "1": {}, "2": {}})", {"0", "1", "2", "3"}},
      {"a gap left by a hand edit: the next free number", R"({"0": {}, "2": {}})", {"0", "2", "3"}},
      {"ids in another order keep their order", R"({"5": {}, "1": {}})", {"5", "1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "speakers.json";
    if (c.file != nullptr) write_file(path, c.file);
    SpeakersConfig db(path.string());
    EXPECT_EQ(ids(db.entries()), (c.file != nullptr ? ids(parse_json(c.file)) : Strings{}));
    const std::string id = db.add_speaker("Ada Lovelace", "ada", Json{0.5, -0.25});
    EXPECT_EQ(id, c.ids_after.back());
    const Json file = parse_json(read_file(path));
    EXPECT_EQ(ids(file), c.ids_after);
    // Compares the whole object, so a further field in a new entry would fail here too.
    EXPECT_EQ(file[id], (Json{{"name", "Ada Lovelace"}, {"username", "ada"}, {"vector", {0.5, -0.25}}}));
    EXPECT_EQ(db.entries(), file);  // the store follows what it wrote
  }
}

// Compares the text byte for byte: objects are indented by two spaces a level, a vector stays on
// one line, 2.5 and -3 keep their short form, and no newline follows the last brace.
TEST(SpeakersConfig, TheFileLayoutIsTheConfigurations) {
  TempDir dir;
  SpeakersConfig db((dir / "speakers.json").string());
  db.add_speaker("A B", "ab", Json{1, 2.5, -3});
  EXPECT_EQ(read_file(dir / "speakers.json"),
            "{\n  \"0\": {\n    \"name\": \"A B\",\n    \"username\": \"ab\",\n    \"vector\": [1, 2.5, "
            "-3]\n  }\n}");
}

// "[1, 2]" is valid JSON, but a database must be an object, so it is refused like the truncated
// text. One store object serves the whole round, so a failed read must not be remembered: the
// later read has to see the repaired file.
TEST(SpeakersConfig, AFileThatDoesNotParseIsNamedAndNeverWritten) {
  for (const char* text : {"{\"0\": ", "[1, 2]", ""}) {
    SCOPED_TRACE(text);
    TempDir dir;
    const auto path = dir / "speakers.json";
    write_file(path, text);
    SpeakersConfig db(path.string());
    try {
      db.entries();
      ADD_FAILURE() << "read a broken database";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    // Adding to an unreadable database has to fail before anything is written, or the user's
    // damaged but repairable entries would be lost.
    EXPECT_THROW(db.add_speaker("A B", "ab", Json::array()), Error);
    EXPECT_EQ(read_file(path), text);
    // Repaired by hand: taken up on the next read.
    write_file(path, R"({"0": {}})");
    EXPECT_EQ(ids(db.entries()), Strings{"0"});
  }
}

// The default store uses a path relative to the working directory, hence the ScopedCwd. The local
// file holds both a changed "0" and a new "9", so a merge would show up either as another name or
// as an extra entry.
TEST(SpeakersConfig, TheConfigurationsOverrideFileIsNeverMerged) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  write_file(dir / "data/speech_submodes/json/speakers.json", R"({"0": {"name": "A B"}})");
  write_file(dir / "data/config.local.json", R"({"0": {"name": "local"}, "9": {}})");
  SpeakersConfig db;
  EXPECT_EQ(db.entries(), parse_json(R"({"0": {"name": "A B"}})"));
}

TEST(SpeakersConfig, AnEntryWrittenByAnotherProcessSinceTheReadIsAConflict) {
  TempDir dir;
  const auto path = dir / "speakers.json";
  write_file(path, "{}");
  SpeakersConfig mine(path.string());
  // This read comes before the other store writes, so both stores see an empty database and both
  // choose id 0.
  EXPECT_TRUE(mine.entries().empty());
  SpeakersConfig other(path.string());
  other.add_speaker("Other One", "other", Json{1});
  const std::string written = read_file(path);
  try {
    mine.add_speaker("Mine Too", "mine", Json{2});
    ADD_FAILURE() << "overwrote the other entry";
  } catch (const RuntimeError& e) {
    // The message lists the clashing id, here the "0" that both stores wanted.
    EXPECT_EQ(std::string(e.what()), "Configuration conflict detected on paths: ['0']");
  }
  EXPECT_EQ(read_file(path), written);
  EXPECT_TRUE(mine.entries().empty());  // unchanged by the failed commit
}

// Two engines enrol at once, many times: every entry that was reported
// written is in the file, each under an id of its own, every failure is a
// reported conflict, and every read of the file (under the store's lock)
// finds it whole.
TEST(SpeakersConfig, TwoProcessesEnrollingIntoOneDatabase) {
  TempDir dir;
  const auto path = dir / "speakers.json";  // missing: both may create it
  // The child's exit status is the number of entries it wrote; 100 and more are failures.
  auto enrol = [&](const std::string& who) {
    // The parent gets the pid back at once. The child stays inside this lambda and leaves through
    // _exit, which skips destructors and exit handlers; a normal return would run the rest of the
    // test twice and let the child's TempDir clean up the shared directory.
    pid_t pid = fork();
    if (pid != 0) return pid;
    int added = 0;
    try {
      // At most 40 entries per child keeps the count below the failure codes and inside the eight
      // bits of an exit status.
      for (int i = 0; i < 40; ++i) {
        SpeakersConfig db(path.string());  // a fresh read, as an engine start makes
        try {
          db.add_speaker(who + " " + std::to_string(i), who, Json{i});
          ++added;
        } catch (const RuntimeError& e) {
          // Losing the race for an id is expected and just not counted; another RuntimeError ends
          // the child with 101, and other exceptions end it with 102.
          if (std::string(e.what()).rfind("Configuration conflict detected on paths: ", 0) != 0) _exit(101);
        }
      }
    } catch (...) {
      _exit(102);
    }
    _exit(added);
  };
  const pid_t children[] = {enrol("first"), enrol("second")};
  int statuses[2] = {-1, -1};
  // WNOHANG keeps the parent from blocking, so it can go on reading the file while the children
  // write. A status of -1 marks a child not yet collected, and 200 one that did not exit normally.
  for (int done = 0; done < 2;) {
    for (int i = 0; i < 2; ++i) {
      if (statuses[i] != -1) continue;
      int status = 0;
      if (waitpid(children[i], &status, WNOHANG) == children[i]) {
        statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 200;
        ++done;
      }
    }
    if (std::filesystem::exists(path)) {
      SpeakersConfig reader(path.string());
      EXPECT_NO_THROW(reader.entries());
    }
  }
  EXPECT_LT(statuses[0], 100);
  EXPECT_LT(statuses[1], 100);
  const Json file = parse_json(read_file(path));
  // An entry overwritten by the other process would have been counted by its writer, making the
  // file smaller than the sum.
  EXPECT_EQ(file.size(), static_cast<size_t>(statuses[0] + statuses[1]));
  // Ids run without gaps and each holds one whole entry of one of the two.
  for (size_t i = 0; i < file.size(); ++i) {
    // at() throws for a missing id, so a gap fails the test. The name must match the other two
    // fields, as in "first 7" with username "first" and vector [7]; a mixture of two writes would
    // not.
    const Json& e = file.at(std::to_string(i));
    EXPECT_TRUE(e["username"] == "first" || e["username"] == "second") << e.dump();
    EXPECT_EQ(e["name"], e["username"].get<std::string>() + " " + std::to_string(e["vector"][0].get<int>()));
  }
}

// The message repeats the path just as it was passed in: "relative/./missing/" is not normalised.
// With two missing paths, the earlier one in the list is reported.
TEST(CheckPaths, TheFirstMissingPathIsNamed) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  const std::string folder = dir.path().string(), file = (dir / "file.txt").string(),
                    missing = (dir / "models/spk").string();
  EXPECT_NO_THROW(check_paths({}));
  EXPECT_NO_THROW(check_paths({folder, file}));
  struct Case {
    Strings paths;
    std::string message;
  };
  const Case cases[] = {
      {{folder, missing}, "[Check_path] Path " + missing + " was not found"},
      {{missing, (dir / "other").string()}, "[Check_path] Path " + missing + " was not found"},
      {{"relative/./missing/"}, "[Check_path] Path relative/./missing/ was not found"},
  };
  for (const auto& c : cases) {
    try {
      check_paths(c.paths);
      ADD_FAILURE() << c.message;
    } catch (const FileNotFoundError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace corvane
