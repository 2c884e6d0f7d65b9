#include "lib/config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "lib/common/errors.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

struct Store {
  TempDir dir;
  std::string main = (dir / "config.json").string();
  std::string local = (dir / "config.local.json").string();
  Config config{main, local};

  explicit Store(const std::string& text, const char* local_text = nullptr) {
    write_file(main, text);
    if (local_text) write_file(local, local_text);
  }
};

TEST(ConfigStore, GetAndSetFollowKeyPaths) {
  Store s(R"({"camera": {"width": null, "height": 480}, "a": 5, "l": [1, {"x": 1}], "z": 0})");
  Config& c = s.config;
  c.load();
  EXPECT_EQ(c.get("camera/width", 640), Json()) << "a stored null is not replaced by the default";
  EXPECT_EQ(c.get("camera/height"), 480);
  EXPECT_EQ(c.get("camera/fps", 30), 30);
  EXPECT_EQ(c.get("camera/height/x", "d"), "d");
  EXPECT_EQ(c.get("l/1/x", "d"), "d") << "no level indexes into a list";
  EXPECT_EQ(c.get("nothing/here"), Json());

  c.set("a/b", 1);  // a non-object on the way becomes an object, in its place
  EXPECT_EQ(encode_config_json(c.data(), std::nullopt),
            R"({"camera": {"width": null,"height": 480},"a": {"b": 1},"l": [1,{"x": 1}],"z": 0})");

  Json copy = c.get("camera");
  copy["height"] = 1;
  EXPECT_EQ(c.get("camera/height"), 480) << "get hands out a copy";

  Config unloaded(s.main);
  EXPECT_EQ(unloaded.get("camera/height", 7), 7);
  EXPECT_THROW(unloaded.set("x", 1), RuntimeError);
  EXPECT_THROW(unloaded.save(), RuntimeError);
}

TEST(ConfigStore, LoadMergesOverridesAndFailsCleanly) {
  Store s(R"({"view": {"mode": "window", "size": [1, 2]}, "k": 1})", R"({"view": {"size": [3], "new": true}})");
  s.config.load();
  EXPECT_EQ(encode_config_json(s.config.data(), std::nullopt),
            R"({"view": {"mode": "window","size": [3],"new": true},"k": 1})");

  write_file(s.main, "{broken");
  EXPECT_THROW(s.config.load(), JsonParseError);
  EXPECT_EQ(s.config.get("k"), 1) << "a failed load keeps the previous tree";

  write_file(s.main, R"({"k": 2})");
  write_file(s.local, "{not json");
  s.config.load();
  EXPECT_EQ(s.config.get("k"), 2) << "an unparseable override file is ignored";
  write_file(s.local, "[1]");
  EXPECT_THROW(s.config.load(), ValueError);
  EXPECT_EQ(s.config.get("k"), 2);

  Config missing((s.dir / "nope.json").string());
  EXPECT_THROW(missing.load(), FileNotFoundError);
}

TEST(ConfigTransactions, PendingValuesAndCommit) {
  Store s(R"({"camera": {"width": 640}, "b": 1})");
  s.config.load();
  s.config.transaction([](Config& c) {
    c.set("camera/width", 800);
    c.set("camera/width", 1024);
    EXPECT_EQ(c.get("camera/width"), 1024);
    EXPECT_EQ(c.get("camera"), parse_json(R"({"width": 640})")) << "only the exact path sees the pending value";
    c.set("new/key", "v");
  });
  EXPECT_EQ(read_file(s.main), "{\n  \"camera\": {\n    \"width\": 1024\n  },\n  \"b\": 1,\n  \"new\": {\n    \"key\": \"v\"\n  }\n}");
  EXPECT_EQ(s.config.get("camera/width"), 1024);

  // An error in the block discards the changes and continues.
  std::string before = read_file(s.main);
  EXPECT_THROW(s.config.transaction([](Config& c) {
    c.set("b", 2);
    throw ValueError("stop");
  }),
               ValueError);
  EXPECT_EQ(read_file(s.main), before);
  EXPECT_EQ(s.config.get("b"), 1);
}

TEST(ConfigTransactions, ConflictLeavesFileAndMemoryUnchanged) {
  Store s(R"({"a": 1, "b": 2, "c": 3})");
  s.config.load();
  std::string other_writer = R"({"a": 1, "b": 20, "c": 3})";
  try {
    s.config.transaction([&](Config& c) {
      c.set("a", 10);
      c.set("b", 11);
      c.set("c", 12);
      write_file(s.main, other_writer);  // another program changes "b" meanwhile
    });
    FAIL() << "no conflict reported";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Configuration conflict detected on paths: ['b']");
  }
  EXPECT_EQ(read_file(s.main), other_writer);
  EXPECT_EQ(s.config.get("a"), 1);
}

TEST(ConfigTransactions, NestedTransactionCommitsFirstAndOuterSeesTheConflict) {
  Store s(R"({"p": 0})");
  s.config.load();
  EXPECT_THROW(s.config.transaction([](Config& outer) {
    outer.set("p", 1);
    outer.transaction([](Config& inner) {
      EXPECT_EQ(inner.get("p"), 0) << "the inner transaction does not see the outer's pending value";
      inner.set("p", 2);
    });
  }),
               RuntimeError);
  EXPECT_EQ(parse_json(read_file(s.main)), parse_json(R"({"p": 2})"));
}

// Faults that a simpler store would have: a broken file overwritten, changes lost.
TEST(ConfigTransactions, NeverOverwritesAnUnparseableFile) {
  Store s(R"({"a": 1})");
  s.config.load();
  write_file(s.main, "{\"a\": 1,, oops");
  EXPECT_THROW(s.config.transaction([](Config& c) { c.set("fresh", 1); }), RuntimeError);
  EXPECT_EQ(read_file(s.main), "{\"a\": 1,, oops");
}

TEST(ConfigTransactions, OverridesAndMemoryValuesNeitherConflictNorVanish) {
  Store s(R"({"view": {"window_position": [1, 1], "mode": "window"}, "camera": {"source": 0}})",
          R"({"view": {"window_position": [9, 9], "mode": "overlay"}})");
  s.config.load();
  s.config.merge_in_memory(parse_json(R"({"mode_setting": 5})"));  // a mode's "config" object
  s.config.set("camera/width", 320);                                // set outside a transaction
  write_file(s.main, R"({"view": {"window_position": [1, 1], "mode": "window"}, "camera": {"source": 2}})");

  s.config.transaction([](Config& c) { c.set("view/window_position", Json::array({5, 6})); });

  Json file = parse_json(read_file(s.main));
  EXPECT_EQ(file["view"]["window_position"], Json::array({5, 6}));
  EXPECT_EQ(file["camera"]["source"], 2) << "another writer's change survives";
  EXPECT_FALSE(file.contains("mode_setting")) << "memory-only values are not written";
  EXPECT_EQ(s.config.get("view/window_position"), Json::array({5, 6}));
  EXPECT_EQ(s.config.get("view/mode"), "overlay") << "the override stays in effect";
  EXPECT_EQ(s.config.get("mode_setting"), 5);
  EXPECT_EQ(s.config.get("camera/width"), 320);
  EXPECT_EQ(s.config.get("camera/source"), 2);
}

TEST(ConfigTransactions, ThreadsCommittingAtOnceLoseNothing) {
  Store s(R"({})");
  s.config.load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= 25; ++i) {
        s.config.transaction([&](Config& c) { c.set("t" + std::to_string(t), i); });
        (void)s.config.get("t0");
      }
    });
  }
  for (auto& th : threads) th.join();
  Json file = parse_json(read_file(s.main));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(file["t" + std::to_string(t)], 25);
}

// Runs `body` in a forked process; returns its exit status.
template <class F>
pid_t fork_child(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
      rc = 3;
    }
    _exit(rc);
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConfigTransactions, TwoProcessesCommittingDisjointKeysLoseNothing) {
  Store s(R"({"keep": true})");
  auto writer = [&](const char* key) {
    return [&, key] {
      Config c(s.main, s.local);
      c.load();
      for (int i = 1; i <= 100; ++i) c.transaction([&](Config& t) { t.set(std::string(key) + "/count", i); });
      return 0;
    };
  };
  pid_t a = fork_child(writer("engine_a"));
  pid_t b = fork_child(writer("engine_b"));
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
  Json file = parse_json(read_file(s.main));
  EXPECT_EQ(file["engine_a"]["count"], 100);
  EXPECT_EQ(file["engine_b"]["count"], 100);
  EXPECT_EQ(file["keep"], true);
}

TEST(ConfigTransactions, TwoProcessesOnOneKeyConflictAndLeaveTheFile) {
  Store s(R"({"view": {"window_position": [0, 0]}})");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // The child loads, then waits until the parent has committed, then commits the same key.
  pid_t child = fork_child([&] {
    Config c(s.main, s.local);
    c.load();
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) return 4;
    try {
      c.transaction([](Config& t) { t.set("view/window_position", Json::array({7, 7})); });
    } catch (const RuntimeError& e) {
      return std::string(e.what()) == "Configuration conflict detected on paths: ['view/window_position']" ? 0 : 5;
    }
    return 6;
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  Config mine(s.main, s.local);
  mine.load();
  mine.transaction([](Config& t) { t.set("view/window_position", Json::array({3, 4})); });
  std::string committed = read_file(s.main);
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(read_file(s.main), committed);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(RequiredSettings, NameTheMissingOrUnusableKey) {
  struct Case {
    const char* config;
    const char* message_part;  // empty: passes
  };
  const Case cases[] = {
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 480}})", ""},
      {R"({"mode": "m", "camera": {"source": 0, "height": 480}})", "\"camera/width\" is missing"},
      {R"({"mode": "m", "camera": {"source": 0, "width": "640", "height": 480}})", "\"camera/width\" must be a positive integer"},
      {R"({"camera": {"source": 0, "width": 640, "height": 480}})", "\"mode\" is missing"},
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 0}})", "\"camera/height\" must be a positive integer"},
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 480}, "view": {"low_light": true}})",
       "\"view/brightness_threshold\" is missing"},
  };
  for (const auto& c : cases) {
    Store s(c.config);
    s.config.load();
    if (*c.message_part == '\0') {
      EXPECT_NO_THROW(check_required_settings(s.config)) << c.config;
      continue;
    }
    try {
      check_required_settings(s.config);
      ADD_FAILURE() << c.config;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(s.main), std::string::npos) << e.what();
    }
  }
}

TEST(LogFileName, NeverTheConfigurationFile) {
  EXPECT_EQ(log_file_name("/opt/cx/data/config.json"), "/opt/cx/data/logging/CX_logs.log");
  EXPECT_EQ(log_file_name("/opt/cx/data/settings.json"), "/opt/cx/data/logging/CX_logs.log");
  EXPECT_EQ(log_file_name("/srv/config.json.d/mine.json"), "/srv/logging/CX_logs.log.d/mine.json");
}

}  // namespace
}  // namespace corvane
