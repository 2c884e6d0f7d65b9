// The sample and classifier tools as a user runs them from the README: each
// explains itself on --help, refuses what it cannot use in plain words, and
// the pose recorder writes where the engine beside it reads.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <random>
#include <sstream>

#include "lib/modules/head/facial_gesture_classifier.h"
#include "support/subprocess.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// A copy of one tool in <dir>/bin, run from <dir>/elsewhere, with the
// landmark models beside it as an engine's folder has them.
struct ToolRun {
  // Members are initialised in the order they are declared, so `install` must stay ahead of `dir`,
  // which refers to a folder it hands out, and of `program`, which is built from its bin folder.
  EngineInstall install;
  const TempDir& dir = install.dir();
  TempDir out;
  std::filesystem::path program;
  std::string stdout_text, stderr_text;

  // `filename()` drops the folders of `binary`: joining an absolute path with `/` would discard
  // the left side, and the tests would start the built tool instead of the copy in bin.
  explicit ToolRun(const char* binary)
      : install(binary), program(install.bin() / std::filesystem::path(binary).filename()) {
    // The child starts in this folder, so it has to exist before the first run; relative names in
    // the arguments are looked up here.
    std::filesystem::create_directories(dir / "elsewhere");
  }
  // Runs the tool to its end, waiting up to 120 seconds, and returns its status. Both texts are
  // replaced on each call, so a check on them must come before the next run.
  int run(const std::vector<std::string>& args) {
    Child child(program, args, dir / "elsewhere", {}, out.path());
    const int status = child.wait(std::chrono::seconds(120));
    stdout_text = child.out();
    stderr_text = child.err();
    return status;
  }
};

TEST(Tools, EachAnswersHelpAndRefusesAWrongCommandLine) {
  struct Case {
    const char* binary;
    const char* help_part;
  };
  const Case cases[] = {
      {RECORD_POSE_SAMPLES_BINARY, "--class NAME    idle or walking"},
      {MAKE_FACIAL_GESTURE_SAMPLES_BINARY, "--from-photos OUT.csv FOLDER"},
      {TRAIN_FACIAL_GESTURE_CLASSIFIER_BINARY, "at least 5 of each class"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    ToolRun tool(c.binary);
    for (const char* ask : {"--help", "-h"}) {
      EXPECT_EQ(tool.run({ask}), 0) << tool.stderr_text;
      // `rfind` with position 0 can match only at the very start, so any text printed ahead of the
      // usage line fails here.
      EXPECT_EQ(tool.stdout_text.rfind("usage: ", 0), 0u) << tool.stdout_text;
      EXPECT_NE(tool.stdout_text.find(c.help_part), std::string::npos) << tool.stdout_text;
      EXPECT_EQ(tool.stderr_text, "");
    }
    // Three words are as many as a valid `--from-photos` call has, so the sample maker gets past
    // its length check and refuses the unknown mode itself. Status 2 means a wrong command line, 1
    // an input that failed.
    EXPECT_EQ(tool.run({"--nope", "x", "y"}), 2);
    EXPECT_NE(tool.stderr_text.find("usage: "), std::string::npos) << tool.stderr_text;
  }
}

TEST(Tools, ThePoseRecorderRefusesAClassTheWalkingGestureNeverReadsAndAFolder) {
  ToolRun tool(RECORD_POSE_SAMPLES_BINARY);
  const std::filesystem::path samples = tool.dir / "bin/data/ml_models/body/no_equipment";
  EXPECT_EQ(tool.run({"--class", "walkng", "0"}), 2);
  EXPECT_NE(tool.stderr_text.find("compares only the classes idle and walking, never 'walkng'"), std::string::npos)
      << tool.stderr_text;
  // The refusal has to come before the sample folder is made, so a mistyped class leaves nothing
  // behind.
  EXPECT_FALSE(std::filesystem::exists(samples));

  std::filesystem::create_directories(tool.dir / "elsewhere/pictures");
  EXPECT_EQ(tool.run({"--class", "idle", "pictures"}), 1);
  EXPECT_NE(tool.stderr_text.find("'pictures' is a folder: name the pictures in it (such as pictures/*.png)"),
            std::string::npos)
      << tool.stderr_text;
  EXPECT_EQ(tool.stderr_text.find("OpenCV"), std::string::npos) << "no library trace: " << tool.stderr_text;

  write_file(tool.dir / "elsewhere/notes.txt", "not a video");
  EXPECT_EQ(tool.run({"--class", "idle", "notes.txt", "missing.avi"}), 1);
  // Comparing the whole text also shows that the run stops at the first unusable file:
  // `missing.avi`, named second, is not reported.
  EXPECT_EQ(tool.stderr_text, "corvane_record_pose_samples: cannot open 'notes.txt': it is not a video OpenCV can read\n");
  EXPECT_EQ(tool.run({"--class", "idle", "missing.avi"}), 1);
  EXPECT_EQ(tool.stderr_text, "corvane_record_pose_samples: there is no file 'missing.avi'\n");
}

TEST(Tools, ThePoseRecorderWritesBesideTheEngineNotIntoTheCurrentFolder) {
  ToolRun tool(RECORD_POSE_SAMPLES_BINARY);
  // An all-black picture, 160 wide and 120 high, shows nobody, so the run succeeds with 0 rows and
  // the file is still created.
  ASSERT_TRUE(cv::imwrite((tool.dir / "elsewhere/empty.png").string(), cv::Mat::zeros(120, 160, CV_8UC3)));
  // "_calibrated" samples join the class idle.
  EXPECT_EQ(tool.run({"--class", "idle_calibrated", "empty.png"}), 0) << tool.stderr_text;
  const std::filesystem::path file = tool.dir / "bin/data/ml_models/body/no_equipment/idle_calibrated.csv";
  EXPECT_NE(tool.stdout_text.find("0 row(s) added to " + file.string()), std::string::npos) << tool.stdout_text;
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(tool.dir / "elsewhere/data"));
}

// A samples file with `per_class` rows of every class but `short_class`,
// which gets `short_count`; the classes lie apart in the first metric.
std::string samples(int per_class, const std::string& short_class = "", int short_count = 0) {
  std::ostringstream out;
  out << "label,m1,m2,m3,m4,m5,m6,m7,m8\n";
  // The fixed seed gives the same rows for the same arguments.
  std::mt19937 rng(7);
  // In m1 class k is centred on k, so neighbouring classes lie 1 apart, 20 times the spread of
  // 0.05. The other seven metrics are noise around 0 and do not tell the classes apart.
  std::normal_distribution<double> noise(0.0, 0.05);
  for (int k = 0; k < GESTURE_CLASS_COUNT; ++k) {
    const int rows = GESTURE_CLASSES[k] == short_class ? short_count : per_class;
    for (int r = 0; r < rows; ++r) {
      out << GESTURE_CLASSES[k];
      for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) out << ',' << (i == 0 ? k : 0) + noise(rng);
      out << '\n';
    }
  }
  return out.str();
}

TEST(Tools, TheTrainerSaysHowManySamplesItNeedsAndHeadsItsConfusionMatrix) {
  ToolRun tool(TRAIN_FACIAL_GESTURE_CLASSIFIER_BINARY);
  // The other classes get 8 rows, above the minimum of 5, so open_mouth with 3 is the one shortage
  // to report.
  write_file(tool.dir / "elsewhere/few.csv", samples(8, "open_mouth", 3));
  EXPECT_EQ(tool.run({"few.csv", "model.yml"}), 1);
  EXPECT_EQ(tool.stderr_text, "too few samples of open_mouth in few.csv: 3 found, at least 5 needed\n");
  EXPECT_FALSE(std::filesystem::exists(tool.dir / "elsewhere/model.yml"));

  write_file(tool.dir / "elsewhere/good.csv", samples(8));
  EXPECT_EQ(tool.run({"good.csv", "model.yml"}), 0) << tool.stderr_text;
  const std::string& text = tool.stderr_text;
  // With 8 well-separated rows per class, each is expected back as its own class: 8 on the
  // diagonal, 0 elsewhere. The column spacing is part of the match.
  EXPECT_NE(text.find("rows: true class, columns: answered class\n"
                      "                  resting  open_mouth  raise_eyebrows  smiling  fish_face\n"
                      "  resting               8           0               0        0          0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  fish_face             0           0               0        0          8\n"), std::string::npos)
      << text;
  EXPECT_TRUE(std::filesystem::exists(tool.dir / "elsewhere/model.yml"));
}

}  // namespace
}  // namespace corvane
