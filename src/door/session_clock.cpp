/*
 * Turns two deadlines into events. Due hands out at most one event per call and marks each warning
 * as given; NextDue leaves given warnings out, since their past moment would keep cutting a wait
 * short. The ends leave no mark, so Due can report the same end again.
 */
#include "door/session_clock.h"

#include <algorithm>

namespace quorl {

SessionClock::SessionClock(TimePoint start, Duration idle_limit, std::optional<Duration> time_left)
    : start_(start), last_activity_(start), idle_limit_(idle_limit), time_left_(time_left) {}

SessionClock::Duration SessionClock::WarningLead(Duration limit) {
  constexpr Duration kMinute = std::chrono::minutes(1);
  // A limit of 5 minutes warns 60 seconds ahead, one of 90 seconds warns 45 seconds ahead.
  return limit >= 2 * kMinute ? kMinute : limit / 2;
}

void SessionClock::Activity(TimePoint now) {
  // A `now` older than the last key must not pull the idle end back.
  last_activity_ = std::max(last_activity_, now);
  idle_warned_ = false;
}

std::optional<SessionClock::TimePoint> SessionClock::TimeEnd() const {
  if (!time_left_) return std::nullopt;
  return start_ + *time_left_;
}

std::optional<SessionClock::TimePoint> SessionClock::TimeWarning() const {
  if (!time_left_) return std::nullopt;
  return start_ + *time_left_ - WarningLead(*time_left_);
}

SessionClock::Event SessionClock::Due(TimePoint now) {
  // Ends are tested first, so a late call that finds both an end and its warning past skips the
  // warning.
  if (const auto end = TimeEnd(); end && now >= *end) return Event::kTimeEnd;
  if (now >= IdleEnd()) return Event::kIdleEnd;
  if (const auto warning = TimeWarning(); warning && !time_warned_ && now >= *warning) {
    time_warned_ = true;
    return Event::kTimeWarning;
  }
  if (!idle_warned_ && now >= IdleWarning()) {
    idle_warned_ = true;
    return Event::kIdleWarning;
  }
  return Event::kNone;
}

SessionClock::TimePoint SessionClock::NextDue() const {
  TimePoint next = IdleEnd();
  if (!idle_warned_) next = std::min(next, IdleWarning());
  if (const auto end = TimeEnd()) next = std::min(next, *end);
  if (const auto warning = TimeWarning(); warning && !time_warned_) next = std::min(next, *warning);
  return next;
}

}  // namespace quorl
