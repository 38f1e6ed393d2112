// The idle limit and the time left, on a clock the test moves: each warning once and at its
// time, the ends at theirs, and a key starting the idle time again.
#include "door/session_clock.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

using namespace std::chrono_literals;
using Event = SessionClock::Event;

const SessionClock::TimePoint t0{};

TEST(SessionClockTest, TheIdleLimitWarnsAMinuteBeforeAndEnds) {
  SessionClock clock(t0, 5min, std::nullopt);
  EXPECT_EQ(clock.NextDue(), t0 + 4min);
  EXPECT_EQ(clock.Due(t0 + 4min - 1ms), Event::kNone);
  EXPECT_EQ(clock.Due(t0 + 4min), Event::kIdleWarning);
  EXPECT_EQ(clock.Due(t0 + 4min + 1s), Event::kNone);  // once
  EXPECT_EQ(clock.NextDue(), t0 + 5min);
  EXPECT_EQ(clock.Due(t0 + 5min), Event::kIdleEnd);
}

TEST(SessionClockTest, AKeyStartsTheIdleTimeAgainAndTheWarningWithIt) {
  SessionClock clock(t0, 5min, std::nullopt);
  EXPECT_EQ(clock.Due(t0 + 4min + 30s), Event::kIdleWarning);
  clock.Activity(t0 + 4min + 40s);
  EXPECT_EQ(clock.Due(t0 + 5min + 10s), Event::kNone);
  EXPECT_EQ(clock.NextDue(), t0 + 8min + 40s);
  EXPECT_EQ(clock.Due(t0 + 8min + 40s), Event::kIdleWarning);
  EXPECT_EQ(clock.Due(t0 + 9min + 40s), Event::kIdleEnd);
}

TEST(SessionClockTest, ShortLimitsWarnHalfway) {
  EXPECT_EQ(SessionClock::WarningLead(5min), 1min);
  EXPECT_EQ(SessionClock::WarningLead(2min), 1min);
  EXPECT_EQ(SessionClock::WarningLead(90s), 45s);
  EXPECT_EQ(SessionClock::WarningLead(6s), 3s);
  SessionClock clock(t0, 6s, std::nullopt);
  EXPECT_EQ(clock.Due(t0 + 3s), Event::kIdleWarning);
  EXPECT_EQ(clock.Due(t0 + 6s), Event::kIdleEnd);
}

TEST(SessionClockTest, TheTimeLeftRunsOutWhateverTheKeys) {
  SessionClock clock(t0, 5min, 3min);
  for (auto t = 0s; t < 2min; t += 10s) {
    clock.Activity(t0 + t);
    EXPECT_EQ(clock.Due(t0 + t), Event::kNone);
  }
  EXPECT_EQ(clock.NextDue(), t0 + 2min);
  EXPECT_EQ(clock.Due(t0 + 2min), Event::kTimeWarning);
  clock.Activity(t0 + 2min + 1s);
  EXPECT_EQ(clock.Due(t0 + 2min + 30s), Event::kNone);  // the time warning comes once
  EXPECT_EQ(clock.Due(t0 + 3min), Event::kTimeEnd);
}

TEST(SessionClockTest, WhenBothAreDueTheTimeLeftComesFirstAndAnEndBeforeAWarning) {
  SessionClock both(t0, 2min, 2min);
  EXPECT_EQ(both.Due(t0 + 1min), Event::kTimeWarning);
  EXPECT_EQ(both.Due(t0 + 1min), Event::kIdleWarning);
  SessionClock late(t0, 5min, 10min);
  EXPECT_EQ(late.Due(t0 + 20min), Event::kTimeEnd);  // a late look: the end, no warning first
  SessionClock idle(t0, 5min, 10min);
  EXPECT_EQ(idle.Due(t0 + 6min), Event::kIdleEnd);
}

}  // namespace
}  // namespace quorl
