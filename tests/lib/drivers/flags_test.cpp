/*
 * Exercises Flags, a store of named JSON values, through direct calls, through bind and from
 * several threads. A value is kept as given, and toggle replaces it with the boolean opposite of
 * its truth value. An unset flag reads as false or as the caller's default.
 */
#include "lib/drivers/flags.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/common/errors.h"

namespace corvane {
namespace {

TEST(FlagsTest, GetSetAndToggleFollowTheTruthRules) {
  Flags flags;
  EXPECT_EQ(flags.get("nose"), false);
  EXPECT_EQ(flags.get("nose", true), true);
  EXPECT_FALSE(flags.contains("nose"));  // a default is not stored

  flags.set("nose");
  EXPECT_EQ(flags.get("nose"), true);
  EXPECT_EQ(flags.get("Nose"), false);  // names are case-sensitive

  flags.toggle("fresh");
  EXPECT_EQ(flags.get("fresh"), true);
  // The first toggle of an unset flag stores the given start value itself, without flipping it;
  // without a start value it stores true.
  flags.toggle("fresh_off", false);
  EXPECT_EQ(flags.get("fresh_off"), false);

  struct Case {
    Json stored;
    bool after_toggle;
  };
  for (const Case& c : {Case{"yes", false}, Case{0, true}, Case{true, false}, Case{"", true}, Case{nullptr, true}}) {
    flags.set("f", c.stored);
    EXPECT_EQ(flags.get("f"), c.stored);  // stored unchanged
    flags.toggle("f");
    EXPECT_EQ(flags.get("f"), c.after_toggle) << c.stored.dump();
    flags.toggle("f");
    // The first toggle left a boolean, so the second gives its opposite whatever was stored at the
    // start.
    EXPECT_EQ(flags.get("f"), !c.after_toggle);
  }
}

TEST(FlagsTest, ModeFileOperationsByName) {
  Flags flags;
  auto call = [&](const char* op, Json args) { return flags.bind(op)(args); };
  call("set", {"zoom"});
  EXPECT_EQ(call("get", {"zoom"}), true);
  call("set", {"zoom", false});
  call("toggle", {"zoom"});
  EXPECT_EQ(call("get", {"zoom"}), true);
  call("toggle", {"other", false});
  // The toggle above stored false, and a stored false wins over the default.
  EXPECT_EQ(call("get", {"other", "unused"}), false);
  EXPECT_EQ(call("get", {"missing", "dflt"}), "dflt");
  EXPECT_THROW(call("set", Json::array()), TypeError);
  EXPECT_THROW(call("toggle", {1}), TypeError);
  EXPECT_THROW(call("get", {"a", false, 3}), TypeError);
  for (const char* op : {"get", "set", "toggle"}) EXPECT_FALSE(flags.bind(op).once_per_activation()) << op;
  EXPECT_THROW(flags.bind("hold"), MissingMemberError);
}

TEST(FlagsTest, ConcurrentTogglesAllCount) {
  Flags flags;
  flags.set("f", false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1001; ++i) flags.toggle("f");
    });
  for (auto& t : threads) t.join();
  // Four threads times 1001 is an even number, so the start value comes back; one lost flip would
  // leave true.
  EXPECT_EQ(flags.get("f"), false);  // 4004 flips
}

}  // namespace
}  // namespace corvane
