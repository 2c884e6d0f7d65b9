// The sound player: loading the sound folder and the hold-off between sounds,
// with a fake clock and a recording audio sink (no sound device).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/common/errors.h"
#include "lib/drivers/base/sound_player.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using corvane::testing::write_wav;

// Gives a test a temporary folder with five files: three readable sounds, one .wav that holds
// plain text and one .txt. The times noted below are pure playing time; the length_seconds the
// player reports is half a second longer.
class SoundFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    write_wav(folder / "beep.wav", 8000, 8000);     // 1.0 s
    write_wav(folder / "LOUD.WAV", 8000, 4000, 2);  // 0.5 s, stereo
    write_wav(folder / "silence.wav", 8000, 0);     // no frames
    corvane::testing::write_file(folder / "broken.wav", "not a sound");
    corvane::testing::write_file(folder / "notes.txt", "not a sound either");
  }
  corvane::testing::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this reference is taken
  // from dir.
  const fs::path& folder = dir.path();
};

struct Logged {
  SoundPlayer::Level level;
  std::string message;
};

// Overrides just the output step, so loading, lookup and hold-off are the base class's own. The
// clock and the log are pointers into the test: a test moves time by assigning to its own
// variable, and both variables must outlive the player.
class FakeSoundPlayer : public SoundPlayer {
 public:
  FakeSoundPlayer(const fs::path& folder, double* now, std::vector<Logged>* logged)
      : SoundPlayer(Options{folder, [now] { return *now; },
                            [logged](Level l, const std::string& m) { logged->push_back({l, m}); }}) {}

  std::vector<std::pair<size_t, int>> played;  // frames, rate
  std::function<void()> on_play;

 protected:
  void play_audio_data(const AudioData& data, int samplerate) override {
    // Runs before the play is noted, so a hook that throws leaves played without an entry.
    if (on_play) on_play();
    played.emplace_back(data.frames, samplerate);
  }
};

TEST_F(SoundFolder, LoadsEveryWavFileUnderItsName) {
  double now = 100;
  std::vector<Logged> logged;
  FakeSoundPlayer player(folder, &now, &logged);
  const auto& sounds = player.sounds();
  // The .txt file is passed over, while the unreadable .wav keeps an entry with null data.
  ASSERT_EQ(sounds.size(), 4u);
  // 8000 frames at 8000 per second are 1.0 s, plus 0.5 s gives 1.5.
  EXPECT_DOUBLE_EQ(sounds.at("beep").length_seconds, 1.5);
  EXPECT_EQ(sounds.at("beep").samplerate, 8000);
  EXPECT_EQ(sounds.at("beep").data->type, AudioData::SampleType::Int16);
  EXPECT_EQ(sounds.at("LOUD").data->channels, 2);
  // 4000 frames times 2 channels times 2 bytes per Int16 sample, 16000 bytes.
  EXPECT_EQ(sounds.at("LOUD").data->bytes.size(), 4000u * 2 * 2);
  EXPECT_DOUBLE_EQ(sounds.at("LOUD").length_seconds, 1.0);
  EXPECT_DOUBLE_EQ(sounds.at("silence").length_seconds, 0.5);
  EXPECT_EQ(sounds.at("broken").data, nullptr);
  EXPECT_EQ(sounds.at("broken").samplerate, 0);
  EXPECT_EQ(sounds.at("broken").length_seconds, 0.0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, SoundPlayer::Level::Error);
  // rfind from position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(logged[0].message.rfind("Failed to read audio file '" + (folder / "broken.wav").string() + "': ", 0), 0u);
}

// The hold-off after a play is the larger of length_seconds and the requested wait. At 102.61 a
// wait of 3 blocks until 105.61, so 105.6 is refused and 105.62 plays. Its wait of 0.2 is below
// beep's 1.5, so the block lasts until 107.12 and 107.0 is refused. The end itself still blocks:
// 101.5 is refused after the play at 100.0.
TEST_F(SoundFolder, HoldOffBetweenSounds) {
  struct Step {
    double time;
    const char* name;
    double wait;
    bool plays;
  };
  // beep lasts 1.0 s: 1.5 s hold-off from the return of the play call.
  const Step steps[] = {
      {100.0, "beep", 0, true},       {101.0, "LOUD", 0, false},  {101.5, "beep", 0, false},
      {101.6, "LOUD", 0, true},       {102.5, "beep", 0, false},  {102.61, "beep", 3, true},
      {105.6, "beep", 0, false},      {105.62, "beep", 0.2, true}, {107.0, "beep", 0, false},
      {107.2, "silence", 0, true},    {107.71, "beep", 0, true},
  };
  double now = 0;
  std::vector<Logged> logged;
  FakeSoundPlayer player(folder, &now, &logged);
  size_t plays = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.time) + " " + s.name);
    now = s.time;
    player.bind("play_sound")(Json{s.name, s.wait});
    if (s.plays) ++plays;
    EXPECT_EQ(player.played.size(), plays);
  }
  EXPECT_EQ(player.played.front(), (std::pair<size_t, int>{8000, 8000}));
  EXPECT_EQ(logged.size(), 1u);  // only the unreadable file, at load time
}

TEST_F(SoundFolder, UnknownOrUnreadableSoundsAreLoggedAndLeaveTheHoldOff) {
  double now = 50;
  std::vector<Logged> logged;
  FakeSoundPlayer player(folder, &now, &logged);
  // Drops the load error for broken.wav, so the counts below start from zero.
  logged.clear();
  player.play_sound("beep");
  double hold_off_end = player.last_trigger_time();
  now = 50.5;  // inside the hold-off: still logged
  // Names are case-sensitive: the folder holds LOUD, so loud is unknown.
  player.play_sound("loud");
  // A known name with null data is an Error, unlike the Warning for an unknown name.
  player.play_sound("broken");
  EXPECT_EQ(player.last_trigger_time(), hold_off_end);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, SoundPlayer::Level::Warning);
  EXPECT_EQ(logged[0].message, "Unknown sound name: loud");
  EXPECT_EQ(logged[1].level, SoundPlayer::Level::Error);
  EXPECT_EQ(logged[1].message, "Sound data for 'broken' is not available.");
}

TEST_F(SoundFolder, FailingPlaybackLeavesTheHoldOff) {
  double now = 10;
  std::vector<Logged> logged;
  FakeSoundPlayer player(folder, &now, &logged);
  player.on_play = [] { throw RuntimeError("no output device"); };
  EXPECT_THROW(player.play_sound("beep"), RuntimeError);
  EXPECT_EQ(player.last_trigger_time(), 0.0);
  player.on_play = nullptr;
  // The clock still reads 10, so this can play only because the failed attempt started no
  // hold-off.
  player.play_sound("beep");
  EXPECT_EQ(player.played.size(), 1u);
}

// Either thread may get in first. The clock stands still at 10, so the winner's hold-off still
// covers the other caller when its turn comes.
TEST_F(SoundFolder, TwoCallersPassingTheCheckTogetherPlayOnce) {
  double now = 10;
  std::vector<Logged> logged;
  FakeSoundPlayer player(folder, &now, &logged);
  std::atomic<bool> second_calling{false};
  player.on_play = [&] {
    // Keep the first play open until the second caller is inside play_sound.
    while (!second_calling.load()) std::this_thread::yield();
    // The flag is set just before the second call, so this pause gives that thread time to reach
    // the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  std::thread first([&] { player.play_sound("beep"); });
  std::thread second([&] {
    second_calling.store(true);
    player.play_sound("LOUD");
  });
  // With both threads joined, played can be read without a lock.
  first.join();
  second.join();
  EXPECT_EQ(player.played.size(), 1u);
}

TEST(SoundPlayer, AMissingFolderIsSaidOnlyWhenASoundIsAskedFor) {
  double now = 1;
  std::vector<Logged> logged;
  FakeSoundPlayer player("/nonexistent/corvane/sounds", &now, &logged);
  EXPECT_TRUE(player.sounds().empty());
  // No shipped mode plays a sound: starting without the folder says nothing.
  EXPECT_TRUE(logged.empty());
  player.play_sound("beep");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, SoundPlayer::Level::Warning);
  EXPECT_EQ(logged[0].message, "Sound directory not found: /nonexistent/corvane/sounds (the sound 'beep' cannot play)");
  EXPECT_TRUE(player.played.empty());
}

}  // namespace
}  // namespace corvane
