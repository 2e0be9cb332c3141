/*
 * Checks the waits SignOnThrottle hands out for given failures. Times are passed in rather than
 * read from the clock, so minutes of history run without sleeping and the results are exact.
 */
#include "devserver/signon/signon_throttle.h"

#include <gtest/gtest.h>

namespace quillet::devserver {
namespace {

using namespace std::chrono_literals;
using Clock = SignOnThrottle::Clock;

TEST(SignOnThrottle, WrongCodesCountAcrossConnectionsByAddressAndByAccessCode) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    // Failures made first: (address, access code) pairs, one second apart.
    std::vector<std::pair<const char*, const char*>> failures;
    const char* address;
    const char* access;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      {"below the allowance nothing waits", {{"10.0.0.1", "A1"}, {"10.0.0.1", "A2"}}, "10.0.0.1", "A3", 0ms},
      {"the address reaches it, whatever the codes", {{"10.0.0.1", "A1"}, {"10.0.0.1", "A2"}, {"10.0.0.1", "A3"}},
       "10.0.0.1", "A4", 1000ms},
      {"the access code reaches it from any address", {{"10.0.0.1", "ACC"}, {"10.0.0.2", "acc"}, {"10.0.0.3", "Acc"}},
       "10.0.0.4", "ACC", 1000ms},
      {"another address with another code is not held up",
       {{"10.0.0.1", "A1"}, {"10.0.0.1", "A2"}, {"10.0.0.1", "A3"}}, "10.0.0.2", "B", 0ms},
      {"the wait doubles", {{"h", "a"}, {"h", "b"}, {"h", "c"}, {"h", "d"}, {"h", "e"}}, "h", "f", 4000ms},
      {"up to the most", std::vector<std::pair<const char*, const char*>>(40, {"h", "x"}), "h", "y", 30000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three failures are allowed, the longest wait is 30 s and the memory is 900 s, so none of the
    // failures made one second apart is forgotten.
    SignOnThrottle t({3, 30, 900});
    Clock::time_point now = t0;
    for (const auto& [address, access] : c.failures) {
      t.Failed(address, access, now);
      now += 1s;
    }
    // Five failures are two past the allowance, which gives 1 s doubled twice, or 4 s; forty would
    // go far beyond 30 s and are cut to it.
    EXPECT_EQ(t.Before(c.address, c.access, now).delay, c.delay);
  }
}

TEST(SignOnThrottle, FailuresAreForgottenAndASuccessClearsItsAccessCode) {
  SignOnThrottle t({1, 30, 60});
  const Clock::time_point t0{};
  t.Failed("h", "CODE", t0);
  t.Failed("h", "CODE", t0);
  EXPECT_EQ(t.Before("other", "CODE", t0).delay, 2000ms);
  t.Succeeded("code");
  EXPECT_EQ(t.Before("other", "CODE", t0).delay, 0ms);
  // An empty access code is not counted, so this wait comes from the address alone: two failures
  // with one allowed give 2 s.
  EXPECT_EQ(t.Before("h", "", t0).delay, 2000ms);  // the address keeps its count
  // One second past the 60 s memory, since an entry exactly that old still counts.
  EXPECT_EQ(t.Before("h", "", t0 + 61s).delay, 0ms);
}

}  // namespace
}  // namespace quillet::devserver
