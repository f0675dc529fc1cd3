// Tests of the registry of restore actions.
#include "platform/takeover.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Restore actions are plain function pointers without arguments, so they record their order in
// this global, which each test clears first.
std::string ran;
void restore_a() { ran += 'a'; }
void restore_b() { ran += 'b'; }
void restore_c() { ran += 'c'; }

TEST(Takeover, RestoresMostRecentFirstEachOnceAndSkipsReleased) {
  ran.clear();
  ASSERT_EQ(takeover_register(restore_a), 1);
  ASSERT_EQ(takeover_register(restore_b), 1);
  ASSERT_EQ(takeover_register(restore_b), 1) << "registering twice keeps one entry";
  ASSERT_EQ(takeover_register(restore_c), 1);
  // This leaves an empty slot 1 below restore_c in slot 2, so the count stays 3 and the restore
  // has to step over the hole.
  takeover_release(restore_b);
  takeover_restore_all();
  EXPECT_EQ(ran, "ca");
  takeover_restore_all();
  EXPECT_EQ(ran, "ca") << "a second run has nothing left to do";
}

TEST(Takeover, FullRegistryRefusesAndReleasedSlotsAreReused) {
  ran.clear();
  // Distinct functions for every slot.
  RestoreAction actions[TAKEOVER_SLOTS] = {
      [] { ran += '0'; }, [] { ran += '1'; }, [] { ran += '2'; }, [] { ran += '3'; },
      [] { ran += '4'; }, [] { ran += '5'; }, [] { ran += '6'; }, [] { ran += '7'; }};
  for (RestoreAction a : actions) ASSERT_EQ(takeover_register(a), 1);
  EXPECT_EQ(takeover_register(restore_a), 0);
  takeover_release(actions[3]);
  EXPECT_EQ(takeover_register(restore_a), 1);
  // Running everything also empties the static registry, which would otherwise carry its entries
  // into a later test in the same process.
  takeover_restore_all();
  // restore_a took the released slot 3, so it runs in that place.
  EXPECT_EQ(ran, "7654a210");
}

}  // namespace
