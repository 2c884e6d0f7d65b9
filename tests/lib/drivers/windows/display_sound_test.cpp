// The display drivers' screen size, and the sound player with a fake output,
// with no output device and with the real audio library.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/common/errors.h"
#include "lib/drivers/mac/display.h"
#include "lib/drivers/windows/display.h"
#include "lib/drivers/windows/sound_player.h"
#include "lib/logger.h"
#include "lib/platform/input_recorder.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::write_wav;
using platform::AudioClip;
using platform::SampleFormat;

TEST(Displays, SizeIsReadOnceFromTheScreen) {
  auto rec = std::make_shared<platform::InputRecorder>();
  rec->set_screen(2560, 1440);
  WindowsDisplay display(rec);
  rec->set_screen(800, 600);  // a later change is not seen
  EXPECT_EQ(display.size(), (std::pair<int, int>{2560, 1440}));

  rec->set_screen(1439.7, 899.5);  // a frame in fractional points
  MacDisplay mac(rec);
  EXPECT_EQ(mac.width(), 1439);
  EXPECT_EQ(mac.height(), 899);
  EXPECT_EQ(mac.class_name(), "MacDisplay");
}

// An output that records what it was asked to play.
class FakeOutput : public platform::AudioOutput {
 public:
  struct Played {
    std::size_t frames;
    int channels;
    SampleFormat format;
    int samplerate;
  };
  explicit FakeOutput(std::vector<Played>* played, bool fail = false) : played_(played), fail_(fail) {}
  void play(const AudioClip& clip) override {
    if (fail_) throw OSError("Invalid sample rate");
    played_->push_back({clip.frames, clip.channels, clip.format, clip.samplerate});
  }

 private:
  std::vector<Played>* played_;
  bool fail_;
};

class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_wav(dir / "mono.wav", 8000, 800);
    write_wav(dir / "stereo.wav", 22050, 441, 2, SF_FORMAT_DOUBLE);
  }
  SoundPlayer::Options options() {
    return SoundPlayer::Options{dir.path(), [this] { return now; },
                                [this](SoundPlayer::Level level, const std::string& m) {
                                  logged.push_back({level, m});
                                }};
  }
  corvane::testing::TempDir dir;
  double now = 100.0;
  std::vector<std::pair<SoundPlayer::Level, std::string>> logged;
};

TEST_F(SoundFiles, PlaysEachFileAsDecodedOnTheOutput) {
  std::vector<FakeOutput::Played> played;
  WindowsSoundPlayer player(options(), [&](std::string&) { return std::make_unique<FakeOutput>(&played); });
  EXPECT_TRUE(player.has_output());
  player.bind("play_sound")(Json{"mono"});
  now += 1.0;  // past the 0.1 s sound and its 0.5 s hold-off
  player.bind("play_sound")(Json{"stereo"});
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].frames, 800u);
  EXPECT_EQ(played[0].channels, 1);
  EXPECT_EQ(played[0].format, SampleFormat::Int16);
  EXPECT_EQ(played[0].samplerate, 8000);
  EXPECT_EQ(played[1].channels, 2);
  EXPECT_EQ(played[1].format, SampleFormat::Float64);
  EXPECT_EQ(played[1].samplerate, 22050);
  EXPECT_TRUE(logged.empty());
}

TEST_F(SoundFiles, ConcurrentRequestsPlayOnce) {
  std::vector<FakeOutput::Played> played;
  WindowsSoundPlayer player(options(), [&](std::string&) { return std::make_unique<FakeOutput>(&played); });
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 5; ++i) {
    workers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      player.play_sound("mono");
    });
  }
  go.store(true);
  for (auto& w : workers) w.join();
  EXPECT_EQ(played.size(), 1u);  // one check-and-play at a time: the others met the hold-off
}

TEST_F(SoundFiles, WithoutAnOutputDeviceWarnsOnceAndStaysSilent) {
  WindowsSoundPlayer player(options(), [](std::string& reason) -> std::unique_ptr<platform::AudioOutput> {
    reason = "no audio output device";
    return nullptr;
  });
  EXPECT_FALSE(player.has_output());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, SoundPlayer::Level::Warning);
  EXPECT_EQ(logged[0].second, "Sound is off: no audio output device. Sounds will not be played.");
  for (int i = 0; i < 3; ++i) {
    player.bind("play_sound")(Json{"mono"});
    now += 10;
  }
  EXPECT_EQ(logged.size(), 1u);
}

TEST_F(SoundFiles, AFailedStartIsLoggedAndNotRaised) {
  std::vector<FakeOutput::Played> played;
  WindowsSoundPlayer player(options(),
                            [&](std::string&) { return std::make_unique<FakeOutput>(&played, true); });
  player.play_sound("mono");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, SoundPlayer::Level::Error);
  EXPECT_EQ(logged[0].second, "Failed to play audio data: Invalid sample rate");
  player.play_sound("mono");  // the hold-off applies as if it had played
  EXPECT_EQ(logged.size(), 1u);
}

// Without a log of the caller's, every message of the player, from loading the
// sounds to the missing device, goes through the unit's logger, so a log file
// set up for the engine gets them all.
TEST(SoundLog, WithoutALogEveryMessageGoesThroughTheUnitLogger) {
  class Recorder : public LogHandler {
   public:
    void emit(LogLevel, const std::string& logger, const std::string& message) override {
      lines.push_back(logger + ": " + message);
    }
    std::vector<std::string> lines;
  };
  auto recorder = std::make_shared<Recorder>();
  engine_logger().add_handler(recorder);
  corvane::testing::TempDir dir;
  SoundPlayer::Options options;
  options.folder = dir / "missing";
  WindowsSoundPlayer player(options, [](std::string& reason) -> std::unique_ptr<platform::AudioOutput> {
    reason = "no audio output device";
    return nullptr;
  });
  player.play_sound("beep");
  logger_config();  // back to no handlers
  const std::string unit = "corvane.lib.drivers.windows.sound_player: ";
  EXPECT_EQ(recorder->lines, (std::vector<std::string>{
                                 unit + "Sound is off: no audio output device. Sounds will not be played.",
                                 unit + "Sound directory not found: " + (dir / "missing").string() +
                                     " (the sound 'beep' cannot play)",
                             }));
}

TEST(AudioOutput, TheRealLibraryStartsQuietlyWithOrWithoutADevice) {
  ::testing::internal::CaptureStderr();
  std::string reason;
  std::unique_ptr<platform::AudioOutput> output = platform::open_default_audio_output(reason);
  std::string chatter = ::testing::internal::GetCapturedStderr();
  if (!output) {
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(chatter, "");  // the probing libraries' messages are kept off the console
    return;
  }
  // A device exists here: a few milliseconds of silence must start and stop.
  std::vector<short> silence(80, 0);
  output->play(AudioClip{silence.data(), silence.size(), 1, SampleFormat::Int16, 8000});
  output->play(AudioClip{silence.data(), silence.size(), 1, SampleFormat::Int16, 8000});
}

}  // namespace
}  // namespace corvane
