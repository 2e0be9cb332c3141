/*
 * Walks one small set of places through each refusal and each way of freeing a place.
 */
#include "devserver/connection_slots.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using Verdict = ConnectionSlots::Verdict;

TEST(ConnectionSlots, ThoseNotSignedOnCannotTakeEveryPlace) {
  // Six places in all, four for those not signed on, two of these per address.
  ConnectionSlots places({6, 4, 2});
  EXPECT_EQ(places.Admit("a"), Verdict::Admitted);
  EXPECT_EQ(places.Admit("a"), Verdict::Admitted);
  EXPECT_EQ(places.Admit("a"), Verdict::AddressFull);  // one address, its part used
  EXPECT_EQ(places.Admit("b"), Verdict::Admitted);
  EXPECT_EQ(places.Admit("c"), Verdict::Admitted);
  EXPECT_EQ(places.Admit("d"), Verdict::NotSignedOnFull);  // the part for them used
  places.SignedOn("a");
  places.SignedOn("b");
  EXPECT_EQ(places.Admit("a"), Verdict::Admitted);  // signing on freed places
  EXPECT_EQ(places.Admit("d"), Verdict::Admitted);
  EXPECT_EQ(places.open(), 6);
  EXPECT_EQ(places.Admit("e"), Verdict::Full);
  // Open goes from 6 to 4. Only c was not signed on, so that count drops from 4 to 3: two for a,
  // one for d.
  places.Closed("a", true);
  places.Closed("c", false);
  EXPECT_EQ(places.open(), 4);
  EXPECT_EQ(places.notSignedOn(), 3);
  EXPECT_EQ(places.notSignedOn("a"), 2);
  EXPECT_EQ(places.notSignedOn("c"), 0);
  EXPECT_EQ(places.Admit("e"), Verdict::Admitted);
}

}  // namespace
}  // namespace quillet::devserver
