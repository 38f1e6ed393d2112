// The session's two limits: the idle limit (no key for so long) and the caller's time left on
// the board. A pure model on a clock given from outside, so tests drive it through every edge.
//
// Each limit warns once before it ends the session: a minute before, or halfway when the limit
// itself is shorter than two minutes. The idle warning comes again after the next key has
// restarted the idle time; the time-left warning comes once in a session.
#pragma once

#include <chrono>
#include <optional>

namespace quorl {

class SessionClock {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = std::chrono::milliseconds;

  enum class Event { kNone, kIdleWarning, kTimeWarning, kIdleEnd, kTimeEnd };

  SessionClock(TimePoint start, Duration idle_limit, std::optional<Duration> time_left);

  // How long before a limit its warning comes.
  static Duration WarningLead(Duration limit);

  // A key arrived: the idle time starts again.
  void Activity(TimePoint now);

  // The event due by `now`, if any; each warning is reported once. An end comes before a
  // warning, and the time left before the idle limit when both are due.
  Event Due(TimePoint now);

  // When the next event falls due (for a poll timeout).
  TimePoint NextDue() const;

 private:
  TimePoint IdleEnd() const { return last_activity_ + idle_limit_; }
  TimePoint IdleWarning() const { return IdleEnd() - WarningLead(idle_limit_); }
  std::optional<TimePoint> TimeEnd() const;
  std::optional<TimePoint> TimeWarning() const;

  TimePoint start_;
  TimePoint last_activity_;
  Duration idle_limit_;
  std::optional<Duration> time_left_;
  bool idle_warned_ = false;
  bool time_warned_ = false;
};

}  // namespace quorl
