/*
 * Exercises the configuration store on real files: reading and setting key paths, merging an
 * override file, committing transactions, locking, and refusing unusable settings. A Store writes
 * the files into a temporary directory; a test loads them, acts through Config, then compares the
 * file read back from disk with the tree in memory. Changes made in a transaction block stay
 * pending until its end, where the commit takes the locks, checks the file for conflicts and
 * replaces it as a whole. The concurrent tests drive that commit from threads and forked
 * processes, kill a writer midway or hold a lock from outside.
 */
#include "lib/config.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "lib/common/errors.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// Members are initialised in the order they are declared: the directory first, then the paths
// inside it, then the Config built from those paths. Keep that order; it also makes the directory
// the last to be destroyed. The files are written in the constructor body, after config exists, so
// a test sees their content only once it calls load().
struct Store {
  TempDir dir;
  std::string main = (dir / "config.json").string();
  std::string local = (dir / "config.local.json").string();
  Config config{main, local};

  explicit Store(const std::string& text, const char* local_text = nullptr) {
    write_file(main, text);
    // Without a second argument there is no override file at all, which load() accepts silently; a
    // missing main file is an error.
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
  // camera/height holds the number 480, so the path has nowhere to go below it. The walk ends
  // there and gives the default instead of throwing.
  EXPECT_EQ(c.get("camera/height/x", "d"), "d");
  EXPECT_EQ(c.get("l/1/x", "d"), "d") << "no level indexes into a list";
  EXPECT_EQ(c.get("nothing/here"), Json());

  c.set("a/b", 1);  // a non-object on the way becomes an object, in its place
  // Comparing the compact text pins the order of the keys as well as their values: "a" was 5 and
  // is now an object, still between "camera" and "l".
  EXPECT_EQ(encode_config_json(c.data(), std::nullopt),
            R"({"camera": {"width": null,"height": 480},"a": {"b": 1},"l": [1,{"x": 1}],"z": 0})");

  Json copy = c.get("camera");
  copy["height"] = 1;
  EXPECT_EQ(c.get("camera/height"), 480) << "get hands out a copy";

  // The same file, but load() is not called: get() gives the fallback 7 although the file says
  // 480, while set() and save() throw because there is no tree to change or to write.
  Config unloaded(s.main);
  EXPECT_EQ(unloaded.get("camera/height", 7), 7);
  EXPECT_THROW(unloaded.set("x", 1), RuntimeError);
  EXPECT_THROW(unloaded.save(), RuntimeError);
}

TEST(ConfigStore, LoadMergesOverridesAndFailsCleanly) {
  // Objects merge key by key and everything else is replaced whole: the list [1, 2] becomes [3],
  // not [3, 2], "mode" stays because the override does not mention it, and "new" goes to the end
  // of its object.
  Store s(R"({"view": {"mode": "window", "size": [1, 2]}, "k": 1})", R"({"view": {"size": [3], "new": true}})");
  s.config.load();
  EXPECT_EQ(encode_config_json(s.config.data(), std::nullopt),
            R"({"view": {"mode": "window","size": [3],"new": true},"k": 1})");

  write_file(s.main, "{broken");
  EXPECT_THROW(s.config.load(), JsonParseError);
  EXPECT_EQ(s.config.get("k"), 1) << "a failed load keeps the previous tree";

  write_file(s.main, R"({"k": 2})");
  // A syntax error in the override is only reported on stderr, and the main file is loaded without
  // it. The whole captured text is compared, so a second line of output would fail the test too.
  write_file(s.local, "{not json");
  ::testing::internal::CaptureStderr();
  s.config.load();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            s.local + ": Expecting property name enclosed in double quotes: line 1 column 2 (char 1); the override "
            "file is ignored\n");
  EXPECT_EQ(s.config.get("k"), 2) << "an unparseable override file is ignored";
  // These parse, so they are not passed over like broken syntax: an override that is valid JSON
  // but no object makes load() throw.
  for (const char* not_an_object : {"[1]", "null", "5"}) {
    write_file(s.local, not_an_object);
    EXPECT_THROW(s.config.load(), ValueError) << not_an_object;
    EXPECT_EQ(s.config.get("k"), 2);
  }

  Config missing((s.dir / "nope.json").string());
  EXPECT_THROW(missing.load(), FileNotFoundError);
}

// A configuration or override file beyond the reader's limit is refused
// naming it, and the tree read before stays.
TEST(ConfigStore, AFileLargerThanTheLimitIsRefusedNamingIt) {
  Store s(R"({"k": 1})");
  s.config.load();
  // Two braces around JSON_FILE_LIMIT spaces make a file two bytes over the limit that is still a
  // valid empty object, so its size is the one reason left to refuse it.
  const std::string padded = "{" + std::string(JSON_FILE_LIMIT, ' ') + "}";
  for (const std::string& path : {s.main, s.local}) {
    write_file(path, padded);
    try {
      s.config.load();
      ADD_FAILURE() << path << " was read";
    } catch (const ValueError& e) {
      // rfind with start position 0 can match only at the beginning of the text, so the message
      // has to open with the path.
      EXPECT_EQ(std::string(e.what()).rfind(path + ": the file is larger than 1 MiB", 0), 0u) << e.what();
    }
    EXPECT_EQ(s.config.get("k"), 1);
    // A small file goes back in place before the next round. Otherwise the oversized main file
    // would still be there when the override is tried, and the refusal would name the wrong one.
    write_file(path, path == s.main ? R"({"k": 1})" : "{}");
  }
}

// Objects of many keys: the base's keys keep their places, new ones follow in
// the override's order, nested objects merge, other values are replaced.
TEST(ConfigStore, DeepMergeOfLargeObjects) {
  constexpr int N = 3000;
  Json base = Json::object(), local = Json::object(), expected = Json::object();
  for (int i = 0; i < N; ++i) base["k" + std::to_string(i)] = Json{{"a", i}, {"b", i}};
  expected = base;
  // The override holds every third key, from k3009 down to k0. The four from k3000 up are new to
  // the base, the others merge into an existing object: "b" changes in its place and "c" is added
  // behind it.
  for (int i = N + 9; i >= 0; i -= 3) {
    const std::string key = "k" + std::to_string(i);
    local[key] = Json{{"b", -i}, {"c", true}};
    if (i < N) {
      expected[key]["b"] = -i;
      expected[key]["c"] = true;
    }
  }
  // New keys are expected in the order the override lists them, so this loop also runs downwards:
  // k3009, k3006, k3003, k3000.
  for (int i = N + 9; i >= N; i -= 3) expected["k" + std::to_string(i)] = Json{{"b", -i}, {"c", true}};
  // 1 is not a multiple of 3, so k1 is not among the keys above. Here a plain number replaces a
  // whole object instead of merging with it.
  local["k1"] = 5;
  expected["k1"] = 5;
  Config::deep_merge(base, local);
  EXPECT_EQ(encode_config_json(base, std::nullopt), encode_config_json(expected, std::nullopt));
  // A null base is turned into an object by the merge and ends up equal to the override.
  Json none;
  Config::deep_merge(none, local);
  EXPECT_EQ(none, local);
}

TEST(ConfigTransactions, PendingValuesAndCommit) {
  Store s(R"({"camera": {"width": 640}, "b": 1})");
  s.config.load();
  s.config.transaction([](Config& c) {
    // Two values for one path in the same transaction do not conflict with each other; the later
    // one, 1024, is what gets written.
    c.set("camera/width", 800);
    c.set("camera/width", 1024);
    EXPECT_EQ(c.get("camera/width"), 1024);
    EXPECT_EQ(c.get("camera"), parse_json(R"({"width": 640})")) << "only the exact path sees the pending value";
    c.set("new/key", "v");
  });
  // The file is written with an indent of two spaces and no newline at the end. Existing keys keep
  // their places, and "new" is created with its parent object behind them.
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
  // The other writer changes just "b", from 2 to 20. All three paths were set in the block, but
  // "a" and "c" still have their loaded values in the file, so the message lists "b" alone.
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
  // One conflicting path stops the whole commit: the harmless change of "a" to 10 is not applied
  // either.
  EXPECT_EQ(s.config.get("a"), 1);
}

TEST(ConfigTransactions, NestedTransactionCommitsFirstAndOuterSeesTheConflict) {
  Store s(R"({"p": 0})");
  s.config.load();
  // The outer block sets p while the file still says 0. The inner transaction then commits 2, so
  // when the outer one ends it finds a value it did not start from and throws, and the 2 stays in
  // the file.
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
  // The file breaks after a successful load, so the tree in memory is fine and set() works. The
  // commit is what must notice, before it replaces text that somebody may still want to repair.
  write_file(s.main, "{\"a\": 1,, oops");
  EXPECT_THROW(s.config.transaction([](Config& c) { c.set("fresh", 1); }), RuntimeError);
  EXPECT_EQ(read_file(s.main), "{\"a\": 1,, oops");
}

TEST(ConfigTransactions, OverridesAndMemoryValuesNeitherConflictNorVanish) {
  // After load() memory holds [9, 9] from the override while the main file says [1, 1]. That
  // difference comes from the merge and not from another writer, so the commit below must not take
  // it for a conflict.
  Store s(R"({"view": {"window_position": [1, 1], "mode": "window"}, "camera": {"source": 0}})",
          R"({"view": {"window_position": [9, 9], "mode": "overlay"}})");
  s.config.load();
  s.config.merge_in_memory(parse_json(R"({"mode_setting": 5})"));  // a mode's "config" object
  s.config.set("camera/width", 320);                                // set outside a transaction
  // Another program changes camera/source from 0 to 2 after the load. The transaction does not set
  // that path, so there is no conflict, and the new value has to reach both the written file and
  // memory.
  write_file(s.main, R"({"view": {"window_position": [1, 1], "mode": "window"}, "camera": {"source": 2}})");

  s.config.transaction([](Config& c) { c.set("view/window_position", Json::array({5, 6})); });

  Json file = parse_json(read_file(s.main));
  EXPECT_EQ(file["view"]["window_position"], Json::array({5, 6}));
  EXPECT_EQ(file["camera"]["source"], 2) << "another writer's change survives";
  EXPECT_FALSE(file.contains("mode_setting")) << "memory-only values are not written";
  // A committed value takes effect at once, even where the override file names the same key:
  // memory shows [5, 6] and not [9, 9].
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
        // Each thread sets a key of its own, so no commit may report a conflict. Each commit
        // writes the whole file, though: one that started from an outdated copy would put another
        // thread's counter back, and a final value could then fall short of 25.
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
  // The parent returns at once with the child's pid and has to collect the status later, through
  // wait_child or waitpid.
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
      // An exception must not leave this function in the child, where it would unwind into a
      // second copy of the test runner. It becomes status 3, which the bodies do not use
      // themselves.
      rc = 3;
    }
    // _exit ends the child without atexit handlers or static destructors, and the objects copied
    // by the fork, such as the caller's Store, are not destroyed here while the parent still uses
    // them.
    _exit(rc);
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal, so a crash is not mistaken
  // for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConfigTransactions, TwoProcessesCommittingDisjointKeysLoseNothing) {
  Store s(R"({"keep": true})");
  auto writer = [&](const char* key) {
    // key is captured by value because the parameter is gone by the time fork_child runs the
    // returned body; s lives in the test and can be held by reference.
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
  // Two pipes put the processes in step. The child writes to ready once it has loaded [0, 0]; the
  // parent writes to go once its own commit is in the file. Without them either side might load
  // the other's result, and there would be no conflict.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // The child loads, then waits until the parent has committed, then commits the same key.
  pid_t child = fork_child([&] {
    Config c(s.main, s.local);
    c.load();
    char byte = 1;
    // The exit status tells what went wrong: 4 for a pipe, 5 for a different message, 6 for a
    // commit that went through, and 0 for the expected conflict.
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

// The inode of `path`: a replaced file has a new one.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ConfigFileWrites, AKilledWriterLeavesTheOldOrTheNewFileComplete) {
  // A file large enough that a kill often lands in the middle of writing it.
  Json tree = Json::object();
  tree["payload"] = Json::array();
  for (int i = 0; i < 2000; ++i) tree["payload"].push_back(Json{{"i", i}, {"text", "some words to make it long"}});
  Store s(encode_config_json(tree));
  // The fixed seed gives the same series of delays in each run.
  std::mt19937 random(31);
  std::set<Json> seen;
  for (int round = 0; round < 500; ++round) {
    // Each child commits, then saves, without end, telling us of every commit;
    // once it has made one it is killed at a random moment.
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork_child([&] {
      Config c(s.main, s.local);
      c.load();
      for (int i = 0;; ++i) {
        // The round is part of the value: round 3 writes 3000, 3001 and so on. The parent can tell
        // from the file whether this round's commits arrived.
        c.transaction([&](Config& t) { t.set("count", round * 1000 + i); });
        char byte = 1;
        // The byte is sent only after transaction() has returned, so the parent may demand that
        // commit from the file whatever happens to the child afterwards.
        if (write(done[1], &byte, 1) != 1) return 4;
        c.save();
      }
      return 0;
    });
    // Without this wait the kill could come before the first commit, and the check of "count"
    // would fail for no reason. The parent has the pipe's write end open as well, so a child that
    // dies early shows up as a timeout after 60 seconds.
    pollfd first{done[0], POLLIN, 0};
    ASSERT_EQ(poll(&first, 1, 60000), 1) << "round " << round << ": the writer made no commit";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    // SIGKILL cannot be caught, so the child cleans up nothing. The kernel drops its flock along
    // with its descriptors, which lets the next round's writer go on.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(done[0]);
    close(done[1]);
    const std::string text = read_file(s.main);
    Json file;
    ASSERT_NO_THROW(file = parse_json(text)) << "round " << round << ": " << text.size() << " bytes";
    ASSERT_EQ(file["payload"].size(), 2000u) << "round " << round;
    ASSERT_GE(file.value("count", -1), round * 1000) << "round " << round << ": a commit was lost";
    seen.insert(file["count"]);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(ConfigFileWrites, AReaderWithoutTheLockNeverSeesAnEmptyOrPartFile) {
  Store s(R"({"count": 0, "text": "a few words of settings"})");
  s.config.load();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string text = read_file(s.main);
      try {
        // An empty file fails to parse and a tree without "text" is incomplete; both count as bad.
        // The reader takes no lock, so only replacing the file in one step keeps the count at 0.
        if (!parse_json(text).contains("text")) ++bad;
      } catch (const JsonParseError&) {
        ++bad;
      }
      ++reads;
    }
  });
  for (int i = 1; i <= 1000; ++i) s.config.transaction([&](Config& c) { c.set("count", i); });
  // The flag is set after the last commit, so the reader runs alongside the writes until they end,
  // and it is joined before its counters are read.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(parse_json(read_file(s.main))["count"], 1000);
}

TEST(ConfigFileWrites, WritersExcludeEachOtherAndProgramsThatLockOnlyTheFile) {
  Store s(R"({"a": 1})");
  s.config.load();
  // A program that knows only the file's own lock, and one that writes as we do.
  auto file_lock = [&] {
    int fd = ::open(s.main.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    // The pointer is null, yet a shared_ptr built with a deleter still runs it on reset(). Closing
    // the descriptor is what releases the lock.
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
  };
  auto writer_lock = [&] { return std::shared_ptr<void>(new ConfigFileWriter(s.main), [](void* w) { delete static_cast<ConfigFileWriter*>(w); }); };
  for (auto take : {std::function<std::shared_ptr<void>()>(file_lock), std::function<std::shared_ptr<void>()>(writer_lock)}) {
    // An flock belongs to the open file description, not to the process, so a lock taken here also
    // holds up a commit made by another thread of this test.
    std::shared_ptr<void> held = take();
    std::atomic<bool> committed{false};
    std::thread other([&] {
      s.config.transaction([](Config& c) { c.set("a", c.get("a").get<int>() + 1); });
      committed = true;
    });
    // The pause gives the other thread time to reach the lock. On a slow machine the check can
    // pass too easily but cannot fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(committed.load()) << "the commit did not wait for the lock";
    // The lock must go before the join, or the test would wait for a thread that is waiting for
    // the lock.
    held.reset();
    other.join();
    EXPECT_TRUE(committed.load());
  }
  EXPECT_EQ(parse_json(read_file(s.main))["a"], 3);
}

TEST(ConfigFileWrites, ABoundedCommitGivesUpOnALockHeldPastItsWaitNamingTheLockAndWritingNothing) {
  Store s(R"({"a": 1})");
  s.config.load();
  const std::string writers = s.main + ".lock";
  // Another program holding the writers' lock, or one that knows only the file's own lock.
  for (const std::string& held_file : {writers, s.main}) {
    SCOPED_TRACE(held_file);
    // O_CREAT matters for the lock file, which need not exist yet; the main file is there already
    // and is opened unchanged.
    int fd = ::open(held_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    try {
      s.config.transaction([](Config& c) { c.set("a", 2); }, std::chrono::milliseconds(50));
      ADD_FAILURE() << "the commit did not give up";
    } catch (const LockWaitExpired& e) {
      // The error carries the resolved path, so the expected one is made canonical too; the
      // temporary directory may itself be reached through a link.
      EXPECT_EQ(std::filesystem::path(e.file), std::filesystem::canonical(held_file));
      EXPECT_NE(std::string(e.what()).find("'" + e.file + "'"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("0.05 s"), std::string::npos) << e.what();
    }
    EXPECT_EQ(parse_json(read_file(s.main))["a"], 1);
    EXPECT_EQ(s.config.get("a"), 1) << "memory took a change the file did not";
    // A lock let go within the wait: the commit goes through.
    std::thread other([fd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::close(fd);
    });
    // Thirty seconds is a limit and not a delay: the commit goes on as soon as the other thread
    // closes the descriptor, after about 50 ms.
    s.config.transaction([](Config& c) { c.set("a", c.get("a").get<int>() + 1); }, std::chrono::seconds(30));
    other.join();
    EXPECT_EQ(parse_json(read_file(s.main))["a"], 2);
    // Back to 1, the value the second held file expects to find.
    s.config.transaction([](Config& c) { c.set("a", 1); });
  }
}

TEST(ConfigFileWrites, TheReplacedFileKeepsItsModeAndItsLinkAndSameContentIsNotWritten) {
  Store s(R"({"a": 1})");
  const std::string real = (s.dir / "real.json").string();
  std::filesystem::rename(s.main, real);
  // The target is relative and so is looked up from the link's own directory.
  std::filesystem::create_symlink("real.json", s.main);
  ::chmod(real.c_str(), 0600);
  s.config.load();
  s.config.transaction([](Config& c) { c.set("a", 2); });
  EXPECT_TRUE(std::filesystem::is_symlink(s.main)) << "the link stays; the file it points to is replaced";
  EXPECT_EQ(parse_json(read_file(real))["a"], 2);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The commit puts a new file in place of the old one, so the mode 0600 has to be carried over on
  // purpose.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(real + ".tmp"));

  // An exit that changes nothing writes nothing.
  const ino_t before = inode_of(real);
  s.config.transaction([](Config& c) { c.set("a", 2); });
  s.config.transaction([](Config&) {});
  EXPECT_EQ(inode_of(real), before);
  // A real change must give a new inode. This shows that the equal inodes above really mean
  // nothing was written.
  s.config.transaction([](Config& c) { c.set("a", 3); });
  EXPECT_NE(inode_of(real), before);
}

TEST(RequiredSettings, NameTheMissingOrUnusableKey) {
  struct Case {
    const char* config;
    const char* message_part;  // empty: passes
  };
  // Text such as "640" is refused, not converted. The last row holds a conditional rule:
  // view/brightness_threshold is absent from the first row too, which passes, and is required only
  // once view/low_light is true.
  const Case cases[] = {
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 480}})", ""},
      {R"({"mode": "m", "camera": {"source": 0, "height": 480}})", "\"camera/width\" is missing"},
      {R"({"mode": "m", "camera": {"source": 0, "width": "640", "height": 480}})", "\"camera/width\" must be a positive integer"},
      {R"({"camera": {"source": 0, "width": 640, "height": 480}})", "\"mode\" is missing"},
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 0}})", "\"camera/height\" must be a positive integer"},
      // Beyond the int that stores them: refused, never wrapped (4294967936 once ran as 640).
      {R"({"mode": "m", "camera": {"source": 0, "width": 4294967936, "height": 480}})",
       "\"camera/width\" must be a positive integer of at most 4096"},
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 99999999999}})",
       "\"camera/height\" must be a positive integer of at most 4096"},
      // The largest frames the engine takes, and one pixel more (16384 x 16384 once filled 9.7 GB in 9 s).
      {R"({"mode": "m", "camera": {"source": 0, "width": 4096, "height": 4096}})", ""},
      {R"({"mode": "m", "camera": {"source": 0, "width": 4097, "height": 480}})",
       "\"camera/width\" must be a positive integer of at most 4096"},
      {R"({"mode": "m", "camera": {"source": 0, "width": 640, "height": 16384}})",
       "\"camera/height\" must be a positive integer of at most 4096"},
      // Only the cameras the digit keys reach (42 was once taken silently).
      {R"({"mode": "m", "camera": {"source": 4294967295, "width": 640, "height": 480}})",
       "\"camera/source\" must be an integer from 0 to 9, not 4294967295"},
      {R"({"mode": "m", "camera": {"source": 42, "width": 640, "height": 480}})",
       "\"camera/source\" must be an integer from 0 to 9, not 42"},
      {R"({"mode": "m", "camera": {"source": -1, "width": 640, "height": 480}})",
       "\"camera/source\" must be an integer from 0 to 9, not -1"},
      {R"({"mode": "m", "camera": {"source": 9, "width": 640, "height": 480}})", ""},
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
  // The name config.json is replaced wherever it stands in the path, here within a directory name.
  // A path without it, like the one above, gets the log name in the file's own directory.
  EXPECT_EQ(log_file_name("/srv/config.json.d/mine.json"), "/srv/logging/CX_logs.log.d/mine.json");
}

TEST(CheckedSettings, NumbersAndWholeNumbersInRangeOrRefusedNamingKeyAndFile) {
  Store s(R"({"view": {"transparency": null, "opacity": 0.25, "big": 4294967936, "half": 2.5, "whole": 640.0,
              "text": "7", "nan": NaN}})");
  s.config.load();
  EXPECT_EQ(number_setting(s.config, "view/opacity", 0.5, Range::closed(0, 1)), 0.25);
  EXPECT_EQ(number_setting(s.config, "view/absent", 0.5, Range::closed(0, 1)), 0.5);
  // 640.0 is stored as a float but has no fraction, so it counts as the whole number 640; 2.5 is
  // refused below.
  EXPECT_EQ(integer_setting(s.config, "view/whole", std::nullopt, Range::closed(1, MAX_FRAME_SIDE)), 640);
  EXPECT_EQ(integer_setting(s.config, "view/absent", 7), 7);

  struct Case {
    // The read is wrapped in a function so that the loop can run it inside its try block.
    std::function<void()> read;
    std::string message_part;
  };
  const Case refused[] = {
      // A stored null is not the key's absence: the user wrote something unusable.
      {[&] { number_setting(s.config, "view/transparency", 0.5, Range::closed(0, 1)); },
       "\"view/transparency\" must be a number from 0 to 1, not None"},
      {[&] { number_setting(s.config, "view/opacity", 0.5, Range::closed(0.5, 1)); },
       "\"view/opacity\" must be a number from 0.5 to 1, not 0.25"},
      {[&] { number_setting(s.config, "view/nan", 0.5); }, "\"view/nan\" must be a number"},
      {[&] { number_setting(s.config, "view/absent", std::nullopt); }, "\"view/absent\" is missing"},
      // Without a fallback, null and absence both read as none.
      {[&] { number_setting(s.config, "view/transparency", std::nullopt); }, "\"view/transparency\" is missing"},
      // Beyond the int that stores it: refused before any conversion, never wrapped.
      {[&] { integer_setting(s.config, "view/big", std::nullopt); }, "\"view/big\" must be a whole number from -2147483648 to 2147483647"},
      {[&] { integer_setting(s.config, "view/big", std::nullopt, Range::closed(1, MAX_FRAME_SIDE)); },
       "\"view/big\" must be a whole number from 1 to 4096, not 4294967936"},
      {[&] { integer_setting(s.config, "view/half", std::nullopt); }, "\"view/half\" must be a whole number, not 2.5"},
      {[&] { integer_setting(s.config, "view/text", 1); }, "\"view/text\" must be a whole number"},
  };
  for (const auto& c : refused) {
    try {
      c.read();
      ADD_FAILURE() << c.message_part;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(s.main), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane
