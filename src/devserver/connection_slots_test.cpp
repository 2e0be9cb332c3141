#include "devserver/connection_slots.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using Verdict = ConnectionSlots::Verdict;
using namespace std::chrono_literals;

TEST(ConnectionSlots, ThoseNotSignedOnCannotTakeEveryPlace) {
  // No connection is old enough to be dropped: newcomers are refused.
  ConnectionSlots places({6, 4, 2, 1h});
  EXPECT_EQ(places.Admit(1, "a").verdict, Verdict::Admitted);
  EXPECT_EQ(places.Admit(2, "a").verdict, Verdict::Admitted);
  EXPECT_EQ(places.Admit(3, "a").verdict, Verdict::AddressFull);  // one address, its part used
  EXPECT_EQ(places.Admit(4, "b").verdict, Verdict::Admitted);
  EXPECT_EQ(places.Admit(5, "c").verdict, Verdict::Admitted);
  EXPECT_EQ(places.Admit(6, "d").verdict, Verdict::NotSignedOnFull);  // the part for them used
  places.SignedOn(1);
  places.SignedOn(4);
  EXPECT_EQ(places.Admit(7, "a").verdict, Verdict::Admitted);  // signing on freed places
  EXPECT_EQ(places.Admit(8, "d").verdict, Verdict::Admitted);
  EXPECT_EQ(places.open(), 6);
  EXPECT_EQ(places.Admit(9, "e").verdict, Verdict::Full);
  places.Closed(1);
  places.Closed(5);
  EXPECT_EQ(places.open(), 4);
  EXPECT_EQ(places.notSignedOn(), 3);
  EXPECT_EQ(places.notSignedOn("a"), 2);
  EXPECT_EQ(places.notSignedOn("c"), 0);
  EXPECT_EQ(places.Admit(10, "e").verdict, Verdict::Admitted);
}

// Full places of those not signed on: the oldest that has had its grace time
// goes (of the newcomer's address when that address's share is full), the
// newcomer comes in, and a connection within its grace time is never dropped.
TEST(ConnectionSlots, TheOldestNotSignedOnIsDroppedForANewcomer) {
  const auto t0 = ConnectionSlots::Clock::now();
  ConnectionSlots places({10, 4, 2, 1s});
  const auto first = places.Admit(1, "idle", t0);
  const auto second = places.Admit(2, "idle", t0 + 100ms);
  const auto colleague = places.Admit(3, "desk", t0 + 200ms);
  // The idle program's share is full and its connections are within their
  // grace time: refused.
  EXPECT_EQ(places.Admit(4, "idle", t0 + 500ms).verdict, Verdict::AddressFull);
  // Later its oldest goes to make room in its own share.
  const auto again = places.Admit(5, "idle", t0 + 1500ms);
  EXPECT_EQ(again.verdict, Verdict::Admitted);
  EXPECT_EQ(again.droppedId, 1);
  EXPECT_TRUE(first.dropped->load());
  EXPECT_FALSE(second.dropped->load());
  EXPECT_EQ(places.Admit(6, "lab", t0 + 1600ms).droppedId, -1);
  // Every place of those not signed on taken: the oldest of all goes.
  const auto newcomer = places.Admit(7, "lab", t0 + 1700ms);
  EXPECT_EQ(newcomer.verdict, Verdict::Admitted);
  EXPECT_EQ(newcomer.droppedId, 2);
  EXPECT_FALSE(colleague.dropped->load());
  // Dropped connections hold their place in the total until they have ended.
  EXPECT_EQ(places.open(), 6);
  places.Closed(1);
  places.Closed(2);
  EXPECT_EQ(places.open(), 4);
  EXPECT_EQ(places.notSignedOn(), 4);
  EXPECT_EQ(places.notSignedOn("idle"), 1);
}

}  // namespace
}  // namespace quillet::devserver
