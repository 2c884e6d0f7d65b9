// The engine program run as a user or the settings launcher would run it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "support/subprocess.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Starts the engine program as a child process in a made-up installation and judges it from
// outside: by its exit status, by the text on its two output streams and by the files in its
// folder. A test first writes the configuration, mode or model it needs, because the child reads
// them as it starts. Starts that end by themselves go through the fixture's run(), while tests
// that send a signal or set further environment variables hold a Child of their own. A start
// refused after the command line was accepted is expected to end with status 1 and never to print
// "[CX Started]".
const std::string GOOD_CONFIG = with_person_model(
    R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}, "view": {"low_light": false}})");

// GoogleTest builds a new fixture for each test, so no test sees the files another one left. The
// passes of a loop inside one test do share the installation, and so some loops rebuild or
// overwrite its data first.
struct EngineProgram : ::testing::Test {
  EngineInstall engine;
  TempDir out;

  // Blocks until the child ends, so it suits only starts that end by themselves; an engine that
  // came up would have to be signalled through a Child. The texts are taken after the wait, when
  // the child can add nothing more. The offscreen platform lets Qt start without a display server.
  int run(const std::vector<std::string>& args, std::string* stdout_text = nullptr, std::string* stderr_text = nullptr) {
    Child child(engine.bin() / "corvane", args, engine.dir().path(), {"QT_QPA_PLATFORM=offscreen"}, out.path());
    int status = child.wait();
    if (stdout_text) *stdout_text = child.out();
    if (stderr_text) *stderr_text = child.err();
    return status;
  }

  // Turns the installation into a sorted list of "path:content" strings, so that comparing two
  // lists shows a file added, removed or changed. Sorting is needed because the iterator promises
  // no order. Folders appear by path alone, and links to folders are not followed, so changes
  // behind such a link go unseen.
  std::vector<std::string> listing() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(engine.dir().path()))
      files.push_back(e.path().string() + ":" + (e.is_regular_file() ? read_file(e.path()) : ""));
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(EngineProgram, CommandLineExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stdout_part;
    const char* stderr_part;
  };
  // Wrong arguments end with 2, which keeps them apart from the 1 of a start that fails later. In
  // the last row "-h" follows "--config": it must neither be taken as the path nor bring up the
  // help with status 0.
  const Case cases[] = {
      {{"--help"}, 0, "Corvane Application", ""},
      {{"-h"}, 0, "--config CONFIG  Path to the configuration file", ""},
      {{"--help"}, 0, "a relative path is taken from the\n                   engine's own folder", ""},
      {{"--help"}, 0, "docs/settings.md", ""},
      // The view's keys and the variables that change where frames come from.
      {{"--help"}, 0, "  0 to 9               switch to that camera\n", ""},
      {{"--help"}, 0, "  Shift+R              reload the configuration and the mode\n", ""},
      {{"--help"}, 0, "  CORVANE_CAMERA_SOURCE=PATH\n", ""},
      {{"--help"}, 0, "  CORVANE_REPLAY_PACE=camera|frames\n", ""},
      {{"--nope"}, 2, "", "corvane: error: unrecognized arguments: --nope"},
      {{"--config"}, 2, "", "corvane: error: argument --config: expected one argument"},
      {{"--config", "-h"}, 2, "", "usage: corvane [-h] [--config CONFIG]"},
  };
  for (const auto& c : cases) {
    std::string out_text, err_text;
    EXPECT_EQ(run(c.args, &out_text, &err_text), c.status) << c.args[0];
    EXPECT_NE(out_text.find(c.stdout_part), std::string::npos) << out_text;
    EXPECT_NE(err_text.find(c.stderr_part), std::string::npos) << err_text;
  }
}

// The settings launcher reads the engine's standard error through a pipe; a
// launcher that has gone must not end the engine (with its input held) at its
// next message.
TEST_F(EngineProgram, AStandardErrorNobodyReadsAnyMoreDoesNotEndTheEngine) {
  // A Child collects standard error, so this test forks by itself to give the engine a pipe
  // without a reader. The read end is closed before the fork, so neither process keeps it open and
  // a write to the pipe raises SIGPIPE or fails with EPIPE.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Built before the fork, so that the child has no memory to allocate between fork and exec.
  const std::string program = (engine.bin() / "corvane").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reaches _exit only if execl failed. _exit skips the exit handlers and stream buffers
  // copied from the test process, and 127 then fails the check for status 2 below.
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::execl(program.c_str(), program.c_str(), "--nope", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A default SIGPIPE would show here as a death by signal. WEXITSTATUS has a meaning only after a
  // normal exit, hence the ASSERT before it is read.
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(EngineProgram, BadConfigurationEndsWithStatusOneAndWritesNothing) {
  struct Case {
    const char* config;  // nullptr: no file
    const char* stderr_part;
  };
  // These rows go in as they stand, without with_person_model. The last one also names a bad mode,
  // yet the missing hand setting is what gets reported: the settings are checked before the mode.
  const Case cases[] = {
      {nullptr, "No such file or directory"},
      {"{\"mode\": ", "config.json"},
      {R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "height": 480}})", "\"camera/width\" is missing"},
      {R"({"mode": "nose_tracking_facial", "camera": {"source": 42, "width": 640, "height": 480}})",
       "\"camera/source\" must be an integer from 0 to 9, not 42"},
      {R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}})",
       "\"hands/pinch_sensitivity\" is missing"},
      {R"({"mode": "../../etc/passwd", "camera": {"source": 0, "width": 640, "height": 480}, "hands": {}})",
       "\"hands/pinch_sensitivity\" is missing"},
  };
  // Rebuilds the data folder for each case, so nothing from the case before can satisfy or spoil
  // the next. The listing is taken after the configuration is written and before the engine
  // starts, so any difference is the engine's doing.
  auto expect_refused = [&](const std::string& config, const char* stderr_part) {
    std::filesystem::remove_all(engine.data());
    engine.write_data(config);
    auto before = listing();
    std::string out_text, err_text;
    EXPECT_EQ(run({}, &out_text, &err_text), 1) << config;
    EXPECT_NE(err_text.find(stderr_part), std::string::npos) << err_text;
    EXPECT_EQ(out_text.find("[CX Started]"), std::string::npos) << out_text;
    EXPECT_EQ(listing(), before) << "nothing is written";
  };
  // A std::string cannot be made from a null pointer, so the row without a file is converted
  // before the call.
  for (const auto& c : cases) expect_refused(c.config ? c.config : "", c.stderr_part);
  // With the hand and head settings in place, the mode's own errors.
  const Case mode_cases[] = {
      {R"({"mode": "../../etc/passwd", "camera": {"source": 0, "width": 640, "height": 480}})", "bare file name"},
      {R"({"mode": "missing_mode", "camera": {"source": 0, "width": 640, "height": 480}})",
       "names the mode 'missing_mode', which does not exist: there is no file '"},
      {R"({"mode": "missing_mode", "camera": {"source": 0, "width": 640, "height": 480}})",
       "data/modes/missing_mode.json'; the modes are: nose_tracking_facial"},
  };
  // The two missing_mode rows run the same configuration, since a row checks one piece of the
  // message: first the text up to the path, then the path's end and the list of modes. The folder
  // in between differs from run to run.
  for (const auto& c : mode_cases) expect_refused(with_person_model(c.config), c.stderr_part);
}

TEST_F(EngineProgram, AStartModeThatCannotBeBuiltEndsWithItsMessage) {
  engine.write_data(GOOD_CONFIG);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"poses": [{"file": "nope.py"}]})", "No module named 'data.poses.plugins.nope'"},
      {R"({"gui": [{"file": "slider.py"}]})", "No module named 'lib.view.gui.slider'"},
      {R"({"poses": [{"name": "no file"}]})", "nose_tracking_facial.json: entry 1 of \"poses\": the entry has no \"file\""},
      {R"({"config": {"view": {"low_light": {"deep": 1}}}})", "\"view/low_light\""},
  };
  for (const auto& [mode, message] : cases) {
    // GOOD_CONFIG names this mode, so overwriting its file is enough to change what the start has
    // to build; the configuration itself stays valid.
    write_file(engine.data() / "modes" / "nose_tracking_facial.json", mode);
    std::string out_text, err_text;
    EXPECT_EQ(run({}, &out_text, &err_text), 1) << mode;
    EXPECT_NE(err_text.find(message), std::string::npos) << err_text;
    EXPECT_EQ(out_text.find("[CX Started]"), std::string::npos) << out_text;
  }
}

TEST_F(EngineProgram, RefusesToStartWithoutAReadableClassifier) {
  struct Case {
    const char* model;  // nullptr: no file
    const char* stderr_part;
  };
  // Three stages of failure: no file, a file that does not parse as YAML, and one that parses but
  // holds a number where the classifier should be.
  const Case cases[] = {
      {nullptr, "is missing"},
      {"%YAML:1.0\n---\nformat: [", "cannot be read"},
      {"%YAML:1.0\n---\nsvm: 3\n", "is not a facial-gesture classifier"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(engine.data());
    engine.write_data(GOOD_CONFIG, "nose_tracking_facial", c.model != nullptr);
    if (c.model != nullptr) write_file(engine.data() / "ml_models/head/facial-gesture-classifier.yml", c.model);
    std::string out_text, err_text;
    EXPECT_EQ(run({}, &out_text, &err_text), 1);
    EXPECT_NE(err_text.find("The facial-gesture classifier \"data/ml_models/head/facial-gesture-classifier.yml\""),
              std::string::npos)
        << err_text;
    EXPECT_NE(err_text.find(c.stderr_part), std::string::npos) << err_text;
    EXPECT_EQ(out_text.find("[CX Started]"), std::string::npos) << out_text;
  }
}

TEST_F(EngineProgram, RelativeConfigIsFoundBesideTheProgramAndEveryStopSignalStopsCleanly) {
  engine.write_data("");
  write_file(engine.bin() / "other/cfg.json", GOOD_CONFIG);
  // Ctrl+C, a request to end (logout, shutdown) and the terminal closing.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Started in "/", where other/cfg.json would not be found, so the start succeeds only if the
    // relative path is taken from the program's folder.
    Child child(engine.bin() / "corvane", {"--config", "other/cfg.json"}, "/", {"QT_QPA_PLATFORM=offscreen"}, out.path());
    // The signal must wait for this line: one that arrives during the start ends the engine with
    // status 1 instead, as the test after next shows.
    ASSERT_TRUE(child.wait_for_output("[CX Started]\n")) << child.out() << child.err();
    child.signal(sig);
    EXPECT_EQ(child.wait(), 0) << sig << ": " << child.err();
    std::string text = child.out();
    EXPECT_NE(text.find("close: window destroyed\nInterrupt detected. Stopping...\n[CX Stopped]\n[Logger Stopped]\n"),
              std::string::npos)
        << sig << ": " << text;
  }
}

// Whether process `pid` waits for a file lock (a line "N: -> FLOCK ..." of /proc/locks).
bool waits_for_a_lock(pid_t pid) {
  std::istringstream locks(read_file("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    // A waiting line such as "1: -> FLOCK ADVISORY WRITE 4242 ..." puts "->" in the second field
    // and the process in the sixth. A holder's line has no arrow, so its second field is "FLOCK"
    // and it does not match. The kind of lock is not compared.
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, access, who;
    fields >> number >> arrow >> kind >> advisory >> access >> who;
    if (arrow == "->" && who == std::to_string(pid)) return true;
  }
  return false;
}

TEST_F(EngineProgram, AStopSignalBeforeTheEngineRunsEndsTheStartWithStatusOne) {
  engine.write_data(GOOD_CONFIG);
  const auto config = engine.data() / "config.json";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Another program holds the configuration, so the start waits in its first step.
    int other = ::open(config.c_str(), O_RDONLY);
    // The lock is kept until the child has ended, so the engine cannot get past this wait and the
    // signal is sure to meet it there.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    Child child(engine.bin() / "corvane", {}, engine.dir().path(), {"QT_QPA_PLATFORM=offscreen"}, out.path());
    bool waiting = false;
    // Polls up to 3000 times with 10 ms between, about 30 s, and sends the signal only once the
    // kernel lists the child as waiting.
    for (int i = 0; i < 3000 && !waiting; ++i) {
      waiting = waits_for_a_lock(child.pid());
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an ASSERT, so that the child is still signalled and waited for and the lock is let go.
    EXPECT_TRUE(waiting) << "the engine never reached the configuration";
    child.signal(sig);
    EXPECT_EQ(child.wait(), 1) << sig;
    ::close(other);
    EXPECT_EQ(child.err(), "Interrupted while starting; the engine did not start\n") << sig;
    EXPECT_EQ(child.out(), "") << sig;
  }
}

TEST_F(EngineProgram, ACameraReplaySourceItCannotReadEndsWithStatusOneAndWritesNothing) {
  engine.write_data(GOOD_CONFIG);
  TempDir start;
  std::filesystem::create_directories(start / "empty");
  write_file(start / "notes.txt", "not a video");
  const std::pair<const char*, const char*> cases[] = {
      {"missing.mkv", "does not exist"},
      {"empty", "is a folder without pictures"},
      {"notes.txt", "is not a video that can be read"},
  };
  for (const auto& [name, message] : cases) {
    const auto before = listing();
    // Named relative to the folder the program is started in.
    Child child(engine.bin() / "corvane", {}, start.path(),
                {"QT_QPA_PLATFORM=offscreen", std::string("CORVANE_CAMERA_SOURCE=") + name}, out.path());
    EXPECT_EQ(child.wait(), 1) << name;
    const std::string err = child.err();
    // The variable holds only a name, while the message must show it joined to the folder the
    // program was started in.
    EXPECT_NE(err.find("Error: The camera replay source '" + (start / name).string() + "' (CORVANE_CAMERA_SOURCE) " +
                       message),
              std::string::npos)
        << err;
    EXPECT_EQ(child.out().find("[CX Started]"), std::string::npos) << child.out();
    EXPECT_EQ(listing(), before) << "nothing is written";
  }
  // A pace it does not know, with a source it can replay.
  std::filesystem::create_directories(start / "frames");
  // A readable picture makes the source valid, which leaves the pace as the only thing to refuse.
  ASSERT_TRUE(cv::imwrite((start / "frames" / "0001.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(90))));
  const auto before = listing();
  Child child(engine.bin() / "corvane", {}, start.path(),
              {"QT_QPA_PLATFORM=offscreen", "CORVANE_CAMERA_SOURCE=frames", "CORVANE_REPLAY_PACE=fast"}, out.path());
  EXPECT_EQ(child.wait(), 1);
  EXPECT_NE(child.err().find("Error: CORVANE_REPLAY_PACE must be \"camera\" or \"frames\", not 'fast'"),
            std::string::npos)
      << child.err();
  EXPECT_EQ(child.out().find("[CX Started]"), std::string::npos) << child.out();
  EXPECT_EQ(listing(), before) << "nothing is written";
}

TEST_F(EngineProgram, ACameraReplayFolderReplacesTheCamera) {
  engine.write_data(GOOD_CONFIG);
  TempDir start;
  std::filesystem::create_directories(start / "frames");
  ASSERT_TRUE(cv::imwrite((start / "frames" / "0001.png").string(), cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90))));
  // Paced like a camera, and paced by the engine's frames.
  for (const char* pace : {"", "frames"}) {
    SCOPED_TRACE(pace);
    Child child(engine.bin() / "corvane", {}, start.path(),
                {"QT_QPA_PLATFORM=offscreen", "CORVANE_CAMERA_SOURCE=frames", std::string("CORVANE_REPLAY_PACE=") + pace},
                out.path());
    ASSERT_TRUE(child.wait_for_output("[CX Started]\n")) << child.out() << child.err();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();
    const std::string text = child.out();
    EXPECT_NE(text.find("Replaying '" + (start / "frames").string() +
                        "' instead of the camera: 1 picture(s) at 30 frames per second" +
                        (*pace ? ", every frame in turn\n" : "\n")),
              std::string::npos)
        << text;
    // The camera number still comes from the configuration's "source": 0, although the frames come
    // from the folder.
    EXPECT_NE(text.find("Successfully read camera 0 at startup\n"), std::string::npos) << text;
  }
}

TEST_F(EngineProgram, MissingLandmarkModelStopsTheStartWithTheFileAndTheSetupCommand) {
  engine.write_data(GOOD_CONFIG);
  TempDir no_models;
  Child child(engine.bin() / "corvane", {}, engine.dir().path(),
              {"QT_QPA_PLATFORM=offscreen", "CORVANE_MODEL_DIR=" + no_models.path().string()}, out.path());
  EXPECT_EQ(child.wait(), 1);
  const std::string err = child.err();
  EXPECT_NE(err.find(".tflite is missing"), std::string::npos) << err;
  EXPECT_NE(err.find("bash scripts/setup.sh"), std::string::npos) << err;
  EXPECT_EQ(child.out().find("[CX Started]"), std::string::npos) << child.out();
}

// Without CORVANE_MODEL_DIR the engine reads the landmark models of its own
// folder, never those of the tree it was built from.
TEST_F(EngineProgram, LandmarkModelsAreReadFromTheEnginesOwnFolder) {
  engine.write_data(GOOD_CONFIG);
  // Removes a single entry: if it is a link, the link goes and its target stays. The empty folder
  // made next leaves the engine no model of its own to find.
  std::filesystem::remove(engine.data() / "ml_models" / "landmarks");
  std::filesystem::create_directories(engine.data() / "ml_models" / "landmarks");
  Child child(engine.bin() / "corvane", {}, out.path(), {"QT_QPA_PLATFORM=offscreen", "CORVANE_MODEL_DIR="},
              out.path());
  EXPECT_EQ(child.wait(), 1);
  const std::string err = child.err();
  // Canonical, because the expected message carries the path with its links resolved, and a
  // temporary folder may lie behind one. Naming this folder shows that the engine looked here and
  // did not fall back on another place.
  EXPECT_NE(err.find("landmark model file " + std::filesystem::canonical(engine.data() / "ml_models" / "landmarks").string() + "/"),
            std::string::npos)
      << err;
  EXPECT_EQ(child.out().find("[CX Started]"), std::string::npos) << child.out();
}

}  // namespace
}  // namespace corvane
