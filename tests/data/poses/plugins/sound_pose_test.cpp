// The sound pinch: a play request on every frame of the pinch, and its entry.

#include "data/poses/plugins/sound_pose.h"

#include <gtest/gtest.h>

#include "lib/drivers/base/sound_player.h"
#include "support/hand_pose_fixture.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Plays nothing; notes what it plays and what it reports.
class NotingSoundPlayer : public SoundPlayer {
 public:
  // The callback captures the parameter and not notes_, because the base class is built before
  // that member is bound. Both refer to the caller's vector, which has to outlive the player.
  NotingSoundPlayer(std::filesystem::path folder, FakeClock& clock, std::vector<std::string>& notes)
      : SoundPlayer(Options{std::move(folder), clock.clock(),
                            [&notes](Level, const std::string& message) { notes.push_back(message); }}),
        notes_(notes) {}

 protected:
  // Replaces the output step alone, so the base class still decides whether a request leads to a
  // play, and that decision is what the tests count.
  void play_audio_data(const AudioData&, int) override { notes_.push_back("played"); }

 private:
  std::vector<std::string>& notes_;
};

struct SoundPinch : HandPoseFixture {
  TempDir sounds;
  std::vector<std::string> notes;

  SoundPinch() {
    // Written before the player is built, so the folder holds the sound whenever the player reads
    // it.
    write_wav(sounds / "ding.wav", 1000, 500);  // 0.5 s, so 1 s with the gap
    install_driver("sound_player", std::make_shared<NotingSoundPlayer>(sounds.path(), clock, notes));
  }
};

TEST_F(SoundPinch, AHeldPinchAsksOnEveryFrameAndThePlayerRepeatsTheSoundOnceItHasRunOut) {
  auto pose = build("sound_pose", R"({"hand": "right", "sound_name": "ding"})");
  // The clock runs from 0.25 s to 2.0 s. The plays fall at 0.25 s and 1.5 s, and a third could not
  // come before 2.5 s, so eight requests give two notes.
  for (int i = 0; i < 8; ++i) {  // frames 0.25 s apart: the second play 1.25 s after the first
    clock.advance(0.25);
    run_frame(*pose, {person_with_right(right_hand().pinch("index"))});
  }
  run_frame(*pose, {person_with_right(right_hand())});
  EXPECT_EQ(notes, (std::vector<std::string>{"played", "played"}));
}

TEST_F(SoundPinch, AnUnknownSoundIsReportedOnEveryFrame) {
  auto pose = build("sound_pose", R"({"hand": "right", "sound_name": "none"})");
  // The clock stands still between the two frames, yet both report: the wait that spaces out
  // repeated plays does not hold back the error.
  for (int i = 0; i < 2; ++i) run_frame(*pose, {person_with_right(right_hand().pinch("index"))});
  EXPECT_EQ(notes, std::vector<std::string>(2, "Unknown sound name: none"));
}

TEST_F(SoundPinch, AnEntryNeedsASoundAHandAndASoundPlayer) {
  EXPECT_EQ(refusal<PoseEmptyError>("sound_pose", R"({"hand": "right"})"), "No sound name provided for sound pose.");
  EXPECT_EQ(refusal<ValueError>("sound_pose", R"({"sound_name": "ding", "hand": null})"),
            "Pose 'hand pose' needs a hand: give its entry \"hand\": \"left\" or \"right\", or set \"hand\" in the "
            "mode's \"config\"");
  // Takes away the player the fixture installed. The entry itself is complete, so the refusal
  // comes from the absent driver, and already when the pose is built, not at its first pinch.
  reset_drivers();
  EXPECT_NE(refusal<KeyError>("sound_pose", R"({"hand": "right", "sound_name": "ding"})").find("sound_player"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane
