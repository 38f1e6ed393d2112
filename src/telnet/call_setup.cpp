/*
 * Run drives a call through stages in a fixed order: negotiation, probe, the one-key question if
 * the charset is still unknown, then a last wait for a telnet command boundary. Each stage reads
 * through ReadUntil, which feeds raw bytes to one Negotiator, sends its replies back and hands the
 * remaining data bytes to that stage's callback. The Negotiator and the ProbeReader live as long
 * as the Call, so later stages build on what earlier ones learned. A failed send or read ends Run
 * with nullopt.
 */
#include "telnet/call_setup.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "telnet/negotiator.h"

namespace quorl::telnet {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// One read from the caller.
enum class Got { kBytes, kTimeout, kGone };

// The outcome of poll does not tell a hang-up from data, so recv decides: 0 is an orderly close
// and counts as gone. EAGAIN after a ready poll only means polling again, with the time left
// recomputed from the same deadline.
Got Receive(int fd, Clock::time_point deadline, std::string& bytes) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Got::kGone;
    if (ready == 0) return Got::kTimeout;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Got::kGone;
    bytes.assign(buffer, static_cast<std::size_t>(n));
    return Got::kBytes;
  }
}

class Call {
 public:
  Call(int fd, const SetupTimes& times) : fd_(fd), times_(times) {}

  bool Send(std::string_view bytes) { return SendToCaller(fd_, bytes, times_.send); }

  // Reads until `deadline` or until `done()` holds; each data byte goes to `on_data`. False when
  // the caller is gone.
  template <typename Done, typename OnData>
  bool ReadUntil(Clock::time_point deadline, Done done, OnData on_data) {
    std::string bytes;
    // True covers both `done()` and a timeout, so callers that care must check which it was.
    // `done()` is looked at between reads only: the data bytes of one read all reach `on_data`,
    // even after the condition has come to hold.
    while (!done()) {
      const Got got = Receive(fd_, deadline, bytes);
      if (got == Got::kGone) return false;
      if (got == Got::kTimeout) return true;
      if (!first_reply_) first_reply_ = Clock::now();
      negotiator_.Take(bytes);
      if (!Send(negotiator_.TakeReplies())) return false;
      for (char c : negotiator_.TakeData()) on_data(static_cast<std::uint8_t>(c));
    }
    return true;
  }

  std::optional<TerminalInfo> Run() {
    const Clock::time_point start = Clock::now();
    if (!Send(negotiator_.Opening())) return std::nullopt;
    // Negotiation: keys typed this early are dropped.
    const auto negotiated = [&] {
      if (negotiator_.Settled()) return true;
      // No telnet client: stop waiting once it has been quiet long enough.
      return !negotiator_.Report().spoke_telnet && Clock::now() >= start + times_.quiet;
    };
    const auto limit = [&] {
      return negotiator_.Report().spoke_telnet ? start + times_.negotiation : start + times_.quiet;
    };
    // The limit can move while we wait. With the default times, a first telnet command at 500 ms
    // finds ReadUntil still bound to 800 ms; it returns then, limit() now gives 1500 ms, and the
    // loop reads on.
    while (!negotiated() && Clock::now() < limit()) {
      if (!ReadUntil(limit(), negotiated, [](std::uint8_t) {})) return std::nullopt;
    }

    const ProbePlan plan = PlanProbe(negotiator_.Report());
    if (!Send(ProbeBytes(plan))) return std::nullopt;
    std::chrono::milliseconds wait = times_.probe;
    if (!plan.Needed()) {
      const auto round_trip = std::chrono::duration_cast<std::chrono::milliseconds>(
          first_reply_.value_or(start) - start);
      // With the default times, a first reply after 30 ms gives 60, raised to 100; after 200 ms it
      // gives 400; after 700 ms 1400, cut to 1000. No reply counts as 0. std::clamp needs
      // `settled_probe` to be no larger than `probe`.
      wait = std::clamp(2 * round_trip, times_.settled_probe, times_.probe);
    }
    if (!ReadUntil(
            Clock::now() + wait, [&] { return ProbeAnswered(plan, answers_); },
            [&](std::uint8_t byte) { answers_.Feed(byte); }))
      return std::nullopt;
    TerminalInfo info = Decide(negotiator_.Report(), plan, answers_);
    if ((plan.charset || plan.size) && !Send(ProbeCleanup())) return std::nullopt;

    if (info.charset == Charset::kUnknown) {
      if (!Send(CharsetQuestion())) return std::nullopt;
      const auto answered = [&] { return info.charset != Charset::kUnknown; };
      if (!ReadUntil(Clock::now() + times_.question, answered, [&](std::uint8_t byte) {
            // The first key that yields a charset wins; without the second test a later byte of
            // the same read could overwrite it.
            if (answers_.Feed(byte) && info.charset == Charset::kUnknown)
              info.charset = CharsetForAnswer(byte);
          }))
        return std::nullopt;
      if (info.charset == Charset::kUnknown) {
        Send("\r\nNo answer: goodbye.\r\n");
        return std::nullopt;
      }
      const char key = info.charset == Charset::kCp437 ? '1' : '2';
      if (!Send(std::string(1, key) + "\r\n") || !Send(ProbeCleanup())) return std::nullopt;
    }

    // The door reads the connection from here on with its own telnet filter, which starts between
    // commands: let a command still arriving end first.
    if (!negotiator_.AtBoundary() &&
        !ReadUntil(
            Clock::now() + std::chrono::milliseconds(200), [&] { return negotiator_.AtBoundary(); },
            [](std::uint8_t) {}))
      return std::nullopt;
    // A window resized meanwhile (during the question, say) was told again: the door starts
    // with the size the caller has now.
    const TerminalInfo now = Decide(negotiator_.Report(), plan, answers_);
    // Only the size is copied: a charset chosen by key is stored in `info` alone.
    info.width = now.width;
    info.height = now.height;
    return info;
  }

 private:
  int fd_;
  // Held by reference, so the caller's SetupTimes must outlive this object.
  const SetupTimes& times_;
  Negotiator negotiator_;
  ProbeReader answers_;
  std::optional<Clock::time_point> first_reply_;  // the caller's first bytes after our opening
};

}  // namespace

// One deadline covers the whole of `bytes`, however many partial sends it takes. Empty input
// returns true without touching the socket, which ReadUntil relies on when there are no replies.
bool SendToCaller(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    // MSG_DONTWAIT keeps a full send buffer from blocking here even on a blocking socket; the
    // waiting is left to poll, which knows the deadline.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

std::optional<TerminalInfo> KnowTheTerminal(int fd, const SetupTimes& times) {
  return Call(fd, times).Run();
}

}  // namespace quorl::telnet
