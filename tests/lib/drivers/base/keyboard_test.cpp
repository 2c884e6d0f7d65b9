// The keyboard's held-key record, timed operations, chords and the scroll
// thread, against a recording platform keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/drivers/base/recording_drivers.h"
#include "support/eventually.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::RecordingKeyboard;
using Log = std::vector<std::string>;

// Makes a text key. It differs from a special key of the same name: text "page_down" and
// Key::special_key("page_down") are two separate entries in a held set.
Key text(const char* s) { return Key::text(s); }

using Scenario = testing::Scenario<RecordingKeyboard, std::set<Key>>;

// Calls an operation as a mode file does.
void call(Keyboard& kb, const char* method, Json args) { kb.bind(method)(args); }

// Each row gives a name, the steps, the expected platform log in order and the set of keys still
// held at the end. An empty set does not by itself mean every key went up; the toggle row ends
// with "a" down but unrecorded.
TEST(Keyboard, HeldSetSequences) {
  const Scenario scenarios[] = {
      {"hold twice presses once",
       [](Keyboard& kb) {
         // The second hold finds "a" in the held record and sends nothing, so the log has a single
         // key-down.
         call(kb, "hold", {"a"});
         call(kb, "hold", {"a"});
       },
       {"down a"},
       {text("a")}},
      {"release of keys not held does nothing",
       [](Keyboard& kb) {
         // Only "b" ever goes down. Releasing "a" before or after that, or releasing an empty
         // list, must add no key-up to the log.
         call(kb, "release", {"a"});
         call(kb, "hold", {"b"});
         call(kb, "release", {"a"});
         call(kb, "release", Json::array());
       },
       {"down b"},
       {text("b")}},
      {"timed hold releases all given keys",
       [](Keyboard& kb) {
         // "a" is already down, so the timed hold presses only "b". Its release still covers both
         // arguments, which ends the earlier open-ended hold of "a" too.
         call(kb, "hold", {"a"});
         kb.hold({text("a"), text("b")}, 1.0);
       },
       {"down a", "down b", "wait 1.0", "up a", "up b"},
       {}},
      {"press is a 0.1 s hold", [](Keyboard& kb) { call(kb, "press", {"a"}); }, {"down a", "wait 0.1", "up a"}, {}},
      {"press with duration 0 stays down", [](Keyboard& kb) { kb.press({text("a")}, 0); }, {"down a"}, {text("a")}},
      {"press of two keys", [](Keyboard& kb) { call(kb, "click", {"a", "b"}); },
       {"down a", "down b", "wait 0.1", "up a", "up b"}, {}},
      {"single_hold presses a held key again",
       [](Keyboard& kb) {
         // Unlike hold, single_hold does not skip a recorded key, so "down a" is logged twice
         // while the set still has one entry.
         call(kb, "hold", {"a"});
         call(kb, "single_hold", {"a"});
       },
       {"down a", "down a"},
       {text("a")}},
      {"timed single_hold", [](Keyboard& kb) { call(kb, "single_hold", {"a", 0.5}); }, {"down a", "wait 0.5", "up a"},
       {}},
      {"toggle flag is shared by all keys",
       [](Keyboard& kb) {
         // The one flag decides the direction whatever the key: on presses "a", off lifts "b"
         // although it was never down, on presses "a" again. The final release logs nothing
         // because toggle leaves its key out of the held record.
         call(kb, "toggle", {"a"});
         call(kb, "toggle", {"b"});
         call(kb, "toggle", {"a"});
         call(kb, "release", {"a"});
       },
       {"down a", "up b", "down a"},
       {}},
      {"combo three times",
       [](Keyboard& kb) { call(kb, "combo", {"a", 3}); },
       {"down a", "wait 0.1", "up a", "wait 0.3", "down a", "wait 0.1", "up a", "wait 0.3", "down a", "wait 0.1",
        "up a"},
       {}},
      {"combo zero times", [](Keyboard& kb) { call(kb, "combo_press", {"a", 0}); }, {}, {}},
      {"combo without interval", [](Keyboard& kb) { call(kb, "combo_click", {"a", 2, 0}); },
       {"down a", "wait 0.1", "up a", "down a", "wait 0.1", "up a"}, {}},
      {"press_special holds once and releases",
       [](Keyboard& kb) {
         call(kb, "press_special", {"press", "PGUP"});
         call(kb, "press_special", {"press", "PGUP"});
         // Checked between the steps because the table holds only end results: the repeated press
         // must leave one entry, not two.
         EXPECT_EQ(kb.pressed_keys().size(), 1u);
         call(kb, "press_special", {"release", "PGUP"});
         EXPECT_TRUE(kb.pressed_keys().empty());
       },
       {"down <page_up>", "up <page_up>"},
       {}},
      // The record forgets every entry on a release, so every recorded key must go up.
      {"press_special release lifts every recorded key",
       [](Keyboard& kb) {
         // The first release already lifts both keys, in the order they were pressed. The second
         // finds an empty record and sends nothing.
         call(kb, "press_special", {"press", "PGUP"});
         call(kb, "press_special", {"press", "PGDN"});
         call(kb, "press_special", {"release", "PGUP"});
         call(kb, "press_special", {"release", "PGDN"});
       },
       {"down <page_up>", "down <page_down>", "up <page_up>", "up <page_down>"},
       {}},
      {"press_special of a text key; other action words do nothing",
       [](Keyboard& kb) {
         // Action words are matched with their case, so "Press" and "Release" are ignored and "a"
         // stays down.
         call(kb, "press_special", {"press", "a"});
         call(kb, "press_special", {"Press", "b"});
         call(kb, "press_special", {"Release", "a"});
       },
       {"down a"},
       {text("a")}},
      {"release of the text page_down leaves the special key",
       [](Keyboard& kb) {
         // PGDN resolves to the special key, while release takes "page_down" as text. The two
         // compare unequal, so nothing goes up.
         call(kb, "press_special", {"press", "PGDN"});
         call(kb, "release", {"page_down"});
       },
       {"down <page_down>"},
       {Key::special_key("page_down")}},
      {"hold does not consult key_map", [](Keyboard& kb) { call(kb, "hold", {"up"}); }, {"down up"}, {text("up")}},
      {"press_two_keys press and release",
       [](Keyboard& kb) {
         call(kb, "press_two_keys", {"press", "shift", "right"});
         call(kb, "press_two_keys", {"release", "shift", "right"});
         EXPECT_TRUE(kb.pressed_keys().empty());
       },
       {"down <shift>", "down <right>", "up <shift>", "up <right>"},
       {}},
      {"press_two_keys release lifts the other recorded keys too",
       [](Keyboard& kb) {
         // The chord's own keys go up first, then whatever else was recorded, which is why page_up
         // comes last although it was pressed first.
         call(kb, "press_special", {"press", "PGUP"});
         call(kb, "press_two_keys", {"press", "shift", "right"});
         call(kb, "press_two_keys", {"release", "shift", "right"});
       },
       {"down <page_up>", "down <shift>", "down <right>", "up <shift>", "up <right>", "up <page_up>"},
       {}},
      {"press_two_keys_v2 is a quick chord", [](Keyboard& kb) { call(kb, "press_two_keys_v2", {"shift", "right"}); },
       {"down <shift>", "down <right>", "up <shift>", "up <right>"}, {}},
  };
  testing::run_scenarios(scenarios);
}

// Mostly the members as a plug-in calls them, unprepared: the platform refuses
// the key while the call runs. (An operation refuses an unknown name sooner.)
TEST(Keyboard, RefusedKeyLeavesNothingHeld) {
  const Scenario scenarios[] = {
      {"hold with an unknown key releases what it pressed",
       [](Keyboard& kb) { EXPECT_THROW(kb.hold({text("a"), text("bogus"), text("b")}), ValueError); },
       {"down a", "up a"},
       {}},
      {"a key already held stays held",
       [](Keyboard& kb) {
         // A failed hold undoes only its own presses. "a" was down before the call, so it must
         // survive the refusal. "PGUP" is refused because hold passes it on as plain text.
         call(kb, "hold", {"a"});
         EXPECT_THROW(kb.hold({text("a"), text("PGUP")}), ValueError);
       },
       {"down a"},
       {text("a")}},
      {"timed hold neither waits nor releases after a refusal",
       [](Keyboard& kb) { EXPECT_THROW(kb.hold({text("bogus")}, 1.0), ValueError); },
       {},
       {}},
      {"a number among the keys fails before anything is pressed",
       [](Keyboard& kb) { EXPECT_THROW(call(kb, "hold", {"w", 1}), TypeError); },
       {},
       {}},
      {"press_two_keys_v2 with an unknown second key",
       [](Keyboard& kb) { EXPECT_THROW(kb.press_two_keys_v2(text("shift"), text("bogus")), ValueError); },
       {"down <shift>", "up <shift>"},
       {}},
      {"press_two_keys press with an unknown key records nothing",
       [](Keyboard& kb) {
         // Shift is down by the time the second key is refused, so it has to be lifted again. An
         // entry left in pressed_keys would make a later release send a key-up for a key that is
         // not down.
         EXPECT_THROW(kb.press_two_keys("press", text("shift"), text("bogus")), ValueError);
         EXPECT_TRUE(kb.pressed_keys().empty());
       },
       {"down <shift>", "up <shift>"},
       {}},
      {"a refused toggle does not flip the flag",
       [](Keyboard& kb) {
         // Had the failed call flipped the flag, the next toggle would lift "a" instead of
         // pressing it, and the log would show "up a".
         EXPECT_THROW(kb.toggle(text("bogus")), ValueError);
         EXPECT_FALSE(kb.toggle_state());
         call(kb, "toggle", {"a"});
       },
       {"down a"},
       {}},
  };
  testing::run_scenarios(scenarios);
}

// Presses one key by each of three routes, hold, press_special and toggle, since release_all has
// to find them all.
TEST(Keyboard, ReleaseAllLiftsEverythingItHolds) {
  RecordingKeyboard kb;
  call(kb, "hold", {"a"});
  call(kb, "press_special", {"press", "PGUP"});
  call(kb, "toggle", {"b"});
  kb.log.clear();
  kb.release_all();
  Log log = kb.log.entries();
  // Sorting makes the check independent of the order in which the keys are lifted. '<' sorts
  // before letters, so the special key comes first.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (Log{"up <page_up>", "up a", "up b"}));
  EXPECT_TRUE(kb.held().empty());
  EXPECT_TRUE(kb.pressed_keys().empty());
  EXPECT_FALSE(kb.toggle_state());
}

// Poses on several workers holding one key at once, while the platform takes
// its time: the key goes down once.
TEST(Keyboard, ConcurrentHoldsOfOneKeyPressItOnce) {
  // The sleep comes before the key-down is logged, which widens the gap between checking the held
  // record and finishing the press. Without one lock or claim across both, several workers would
  // get through and log "down a".
  class SlowKeyboard : public RecordingKeyboard {
   public:
    void key_down(const Key& key) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      RecordingKeyboard::key_down(key);
    }
  };
  SlowKeyboard kb;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { call(kb, "hold", {"a"}); });
  // Joining first means the log and held set are read only after every worker has finished with
  // kb.
  for (auto& w : workers) w.join();
  EXPECT_EQ(kb.log.entries(), (Log{"down a"}));
  EXPECT_EQ(kb.held(), (std::set<Key>{text("a")}));
}

// How long the scroll tests wait for the scroll thread's keys.
constexpr std::chrono::seconds SCROLL_WAIT{2};

// Compares whole entries, so "up <up>" is not found in a log that has only "up <page_up>".
bool contains(const Log& log, const std::string& entry) { return std::find(log.begin(), log.end(), entry) != log.end(); }

TEST(KeyboardScroll, RepeatsUntilStoppedAndEndsWithTheKeyUp) {
  RecordingKeyboard kb;
  kb.real_waits = true;
  kb.set_scroll_speed(0.002);
  call(kb, "start_scroll", {"PGDN"});
  EXPECT_TRUE(kb.scrolling());
  ASSERT_TRUE(eventually([&] {
    // Both iterators come from this one local copy, as the scroll thread keeps adding entries.
    // Counting key-ups means three completed presses.
    Log log = kb.log.entries();
    return std::count(log.begin(), log.end(), "up <page_down>") >= 3;
  }, SCROLL_WAIT));
  call(kb, "stop_scroll", Json::array());
  EXPECT_FALSE(kb.scrolling());
  Log stopped = kb.log.entries();
  // Stopping must not cut a press in half: the last entry has to be a key-up, or the key would
  // stay down.
  EXPECT_EQ(stopped.back(), "up <page_down>");
  EXPECT_TRUE(kb.held().empty());
  // Gives a thread that outlived stop_scroll time to log something more, which the comparison
  // would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(kb.log.entries(), stopped);  // joined: nothing runs after stop_scroll
  call(kb, "stop_scroll", Json::array());  // a second stop returns at once
}

TEST(KeyboardScroll, StartWhileScrollingOnlyChangesDirection) {
  RecordingKeyboard kb;
  kb.real_waits = true;
  kb.set_scroll_speed(0.002);
  call(kb, "start_scroll", {"PGDN"});
  // Waits for a finished page_down before switching, so the second start really meets a running
  // scroll.
  ASSERT_TRUE(eventually([&] { return contains(kb.log.entries(), "up <page_down>"); }, SCROLL_WAIT));
  call(kb, "start_scroll", {"PGUP"});
  ASSERT_TRUE(eventually([&] { return contains(kb.log.entries(), "up <page_up>"); }, SCROLL_WAIT));
  call(kb, "stop_scroll", Json::array());
  // Still one thread after two starts: the second call only handed the running one a new
  // direction.
  EXPECT_EQ(kb.special_key_threads().size(), 1u);
  Log log = kb.log.entries();
  // One thread: every key-down is followed by its own key-up before the next.
  ASSERT_EQ(log.back(), "up <page_up>");
  // Written as i + 2 < size because size() - 2 would wrap round to a huge value for a log shorter
  // than two entries.
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    if (log[i].rfind("down ", 0) == 0) {
      ASSERT_EQ(log[i + 1].rfind("wait", 0), 0u) << i;
      // substr(5) drops "down ", so "down <page_down>" must be followed two entries later by "up
      // <page_down>". A direction change in mid-press must not lift the other key.
      ASSERT_EQ(log[i + 2], "up " + log[i].substr(5)) << i;
    }
  }
  Log stopped = kb.log.entries();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(kb.log.entries(), stopped);
}

TEST(KeyboardScroll, UnknownDirectionChangesNothing) {
  RecordingKeyboard kb;
  try {
    // PGDN, PGUP and "up" are accepted directions, "pagedown" is not. If nothing is thrown, FAIL
    // ends the test here.
    call(kb, "start_scroll", {"pagedown"});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.key(), "pagedown");
    EXPECT_NE(std::string(e.what()).find("unknown direction 'pagedown'"), std::string::npos);
  }
  // The name is refused before any scroll state changes, so the keyboard does not count as
  // scrolling.
  EXPECT_FALSE(kb.scrolling());
  // A later valid start still starts a scroll.
  kb.real_waits = true;
  kb.set_scroll_speed(0.002);
  call(kb, "start_scroll", {"up"});
  EXPECT_TRUE(eventually([&] { return contains(kb.log.entries(), "up <up>"); }, SCROLL_WAIT));
  // Reached even when the key never appeared, since the EXPECT above does not end the test as an
  // ASSERT would; the scroll is stopped before kb goes out of scope.
  kb.stop_scroll();
}

}  // namespace
}  // namespace corvane
