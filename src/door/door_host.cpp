#include "door/door_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "console/console.h"
#include "door/door_options.h"
#include "door/hang_up.h"
#include "terminal/key_decoder.h"
#include "terminal/pty_child.h"
#include "terminal/renderer.h"
#include "terminal/tty.h"

namespace quorl {

namespace {

using Clock = SessionClock::Clock;
using std::chrono::milliseconds;

// How long the notice at a limit stays before the session ends and the board takes the screen.
constexpr milliseconds kNoticeShown{1000};
// Most reads of what a caller has sent that DiscardKeys makes in one go.
constexpr int kMaxDiscardReads = 64;
// The type-ahead: at most this many bytes of keys wait to be decoded, more than a pasted answer.
// Once it is full the caller is not read until the intro has taken them, nor for kRefillPause
// after a read that filled it: what comes beyond waits in the connection, whose own flow control
// slows the sender, so that a caller who floods the door costs it next to nothing (a typist or a
// paste never fills it that often: this is some 5 kB a second).
constexpr std::size_t kTypeAhead = 256;
constexpr milliseconds kRefillPause{50};
// While the caller is not read, a hang-up still shows at once as the end of the connection (a
// pseudo-terminal, pipe or local socket closed, SIGHUP). Over TCP the caller's end waits behind
// everything a flood left queued, so a telnet caller then gets a NOP this often, which a peer that
// has closed answers with a reset.
constexpr milliseconds kProbeInterval{200};

KeyDecoder::Millis Now() {
  return std::chrono::duration_cast<KeyDecoder::Millis>(Clock::now().time_since_epoch());
}

int MillisUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// The caller's keys as its terminal sends them. A CP437 caller is a BBS terminal (SyncTERM and
// its kin): End ESC [ K, PgUp ESC [ V, PgDn ESC [ U, Ins ESC [ @, 127 for Delete; or an
// xterm-like caller behind a board that translates only the output, whose UTF-8 typing and 127
// for Backspace are read as such. A UTF-8 caller is an xterm-like terminal (a web page, a Linux
// telnet client), whose 127 is Backspace. Every caller's Enter is CR, CR LF, CR NUL or LF. This
// is the one place that chooses the decoder for a caller.
KeyDecoder CallerKeyDecoder(bool utf8) {
  return KeyDecoder(KeyDecoder::Options{.utf8 = utf8, .bbs = !utf8, .door = true});
}

RenderOptions BbsRenderOptions(bool utf8, bool xterm_like) {
  RenderOptions options;
  options.utf8 = utf8;
  options.bbs = true;
  options.bbs_cursor_shapes = xterm_like;
  options.offer_short_view = true;
  return options;
}

std::string Span(milliseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds == 60) return "a minute";
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  if (seconds <= 1) return "a second";
  return std::to_string(seconds) + " seconds";
}

class DoorHost final : public Host {
 public:
  explicit DoorHost(const DoorHostOptions& options)
      : connection_(options.connection,
                    options.telnet ? std::make_unique<TelnetFilter>() : nullptr),
        renderer_(BbsRenderOptions(options.utf8, options.xterm_like && !options.bbs_terminal)),
        decoder_(CallerKeyDecoder(options.utf8)),
        clock_(Clock::now(), options.idle_limit, options.time_left),
        idle_limit_(options.idle_limit),
        time_left_(options.time_left),
        alias_(options.alias),
        on_save_(options.on_save),
        bbs_terminal_(options.bbs_terminal) {
    if (options.install_signal_handlers) {
      // The terminal's own handlers put a pseudo-terminal back on every other way out; ours
      // take SIGHUP and SIGTERM over from them.
      tty::InstallSignalHandlers();
      hang_up::InstallHandlers();
    }
    if (isatty(connection_.InputFd()) == 1) tty::EnterRawMode(connection_.InputFd());
    if (options.rows && options.columns) {
      renderer_.SetTerminalSize(*options.rows, *options.columns);
    } else if (const std::optional<winsize> size = TerminalSize()) {
      renderer_.SetTerminalSize(size->ws_row, size->ws_col);
    }
    tty::SetRestoreOutput(connection_.OutputFd());
    UpdateRestoreBytes();
  }

  ~DoorHost() override { tty::RestoreTerminal(); }

  void Present(const Grid& grid, const CursorState& cursor) override {
    CheckHangUp();
    // A key that changed nothing on the screen (an ignored key at the menu) costs no frame.
    if (presented_ && cursor == last_cursor_ && grid == last_grid_) return;
    last_grid_ = grid;
    last_cursor_ = cursor;
    presented_ = true;
    Render();
  }

  KeyEvent ReadKey(bool wait) override {
    WaitForInput(0);  // what the caller has sent meanwhile, within the type-ahead
    for (;;) {
      CheckHangUp();
      KeyEvent event = NextKey();
      if (event.kind != KeyEvent::Kind::kNone) return event;
      if (HandleClock()) continue;
      int timeout = 0;
      if (wait) {
        Clock::time_point until = clock_.NextDue();
        if (const auto deadline = decoder_.Deadline()) {
          const auto decoder_until =
              Clock::time_point(std::chrono::duration_cast<Clock::duration>(*deadline));
          until = std::min(until, decoder_until);
        }
        timeout = MillisUntil(until);
      }
      if (!WaitForInput(timeout) && !wait) {
        event = NextKey();
        return event;
      }
    }
  }

  void DiscardKeys() override {
    for (int i = 0; i < kMaxDiscardReads; ++i) {
      pollfd in{connection_.InputFd(), POLLIN, 0};
      if (poll(&in, 1, 0) <= 0) break;
      std::string keys;
      if (connection_.Read(keys) == Connection::ReadResult::kGone) EndHungUp();
    }
    decoder_.Clear();
  }

  void Bell() override { Send("\a"); }

  // The caller's terminal is the screen and the keyboard, whatever the descriptors are.
  bool StdoutIsScreen() const override { return true; }
  bool StdinIsKeyboard() const override { return true; }
  void WriteStdout(std::string_view) override {}
  void Transcript(std::string_view) override {}

  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Console& console,
                       Position& cursor_out) override {
    // No picture is drawn for a caller who is gone (a hang-up during a save ends the session
    // only once the record is whole, and the menu's picture comes next).
    CheckHangUp();
    // The caller goes on being read while a picture draws, so that every key keeps the time it
    // came at; a caller who hangs up meanwhile ends the session once the picture is done.
    // Once the type-ahead is full, the rest is read after the picture.
    const InputWatch keys{connection_.InputFd(), [this] {
                            if (ReadInput()) return !Holding();
                            gone_during_child_ = true;
                            return false;
                          }};
    const SpawnResult result = RunChildOnPty(
        program, args, env, console, cursor_out, [&console] { console.Present(); }, keys);
    if (gone_during_child_) EndHungUp();
    return result;
  }

  // The record is whole in place: the sysop hears of it even when the caller has hung up
  // meanwhile, and then the session ends.
  void FileSaved(const std::string& host_path) override {
    RunSaveHook(on_save_, host_path);
    CheckHangUp();
  }

  void Pause(int milliseconds) override {
    Sleep(std::chrono::milliseconds(milliseconds));
    CheckHangUp();
  }

  [[noreturn]] void Exit(int status) override { Quit(status, /*goodbye=*/true); }

 private:
  // Only a key is the caller's activity, and takes a warning away: padding, a dropped sequence
  // or a character without a byte keeps no session alive.
  void TookKey(const KeyEvent& event) {
    // A caller whose keys show an xterm-like terminal sees insert mode in the cursor's shape.
    if (!bbs_terminal_ && decoder_.XtermLike()) renderer_.AllowCursorShapes();
    if (event.kind != KeyEvent::Kind::kKey) return;
    clock_.Activity(Clock::now());
    TakeOverlayAway();
  }

  void Render() {
    if (!presented_ && overlay_.empty()) return;
    // The grid is copied only to draw a notice over it, not on every screen update.
    // A 24-row view shows the line over row 25 while it stands.
    const std::string frame = overlay_.empty()
                                  ? renderer_.Frame(last_grid_, last_cursor_)
                                  : renderer_.Frame(WithOverlay(), last_cursor_, kRows);
    if (frame.empty()) return;
    Send(frame);
    UpdateRestoreBytes();
  }

  Grid WithOverlay() const {
    Grid shown = last_grid_;
    const Cell blank{' ', kDoorNoticeAttribute};
    shown.FillRow(kRows, blank);
    for (std::size_t i = 0; i < overlay_.size() && i < static_cast<std::size_t>(kColumns); ++i)
      shown.At(kRows, static_cast<int>(i) + 1).ch = static_cast<std::uint8_t>(overlay_[i]);
    return shown;
  }

  // The decoder's next key. While the size notice stands, a key would act on what the caller
  // cannot see: it is dropped, but for the ENTER that takes the offer of a 24-row view.
  KeyEvent NextKey() {
    for (;;) {
      const KeyEvent event = decoder_.Next(Now());
      TookKey(event);  // under the notice too: the caller is there after all
      if (event.kind == KeyEvent::Kind::kNone || !presented_ || !renderer_.TooSmall()) return event;
      if (event.kind == KeyEvent::Kind::kKey && event.key == "\r" && renderer_.OffersShortView()) {
        renderer_.AcceptShortView();
        Render();
      }
    }
  }

  // The caller's screen has a new size: drawn again at once, whole, or the notice instead.
  void Resize(int rows, int columns) {
    if (rows <= 0 || columns <= 0) return;  // a client that does not know: nothing to follow
    renderer_.SetTerminalSize(rows, columns);
    Render();
  }

  // The size of the board's pseudo-terminal, when the caller is on one and it has a size.
  std::optional<winsize> TerminalSize() const {
    if (connection_.IsSocket()) return std::nullopt;
    for (const int fd : {connection_.InputFd(), connection_.OutputFd()}) {
      winsize size{};
      if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) return size;
    }
    return std::nullopt;
  }

  // A board's pseudo-terminal that was resized (SIGWINCH): its new size is the caller's.
  void FollowTerminalSize() {
    if (!tty::TakeSignalEvents().resized) return;
    if (const std::optional<winsize> size = TerminalSize()) Resize(size->ws_row, size->ws_col);
  }

  void TakeOverlayAway() {
    if (overlay_.empty()) return;
    overlay_.clear();
    Render();
  }

  // A warning draws its line; a limit ends the session. True when something was due.
  bool HandleClock() {
    const SessionClock::Event event = clock_.Due(Clock::now());
    switch (event) {
      case SessionClock::Event::kNone:
        return false;
      case SessionClock::Event::kIdleWarning:
        overlay_ = DoorNotice(event, alias_, SessionClock::WarningLead(idle_limit_));
        Render();
        return true;
      case SessionClock::Event::kTimeWarning:
        overlay_ = DoorNotice(event, alias_, SessionClock::WarningLead(*time_left_));
        Render();
        return true;
      case SessionClock::Event::kIdleEnd:
        EndWithNotice(kDoorIdleStatus, DoorNotice(event, alias_, idle_limit_));
      case SessionClock::Event::kTimeEnd:
        EndWithNotice(kDoorTimeUpStatus, DoorNotice(event, alias_, milliseconds(0)));
    }
    return false;
  }

  [[noreturn]] void EndWithNotice(int status, std::string notice) {
    ending_ = true;
    overlay_ = std::move(notice);
    Render();
    Sleep(kNoticeShown);
    Quit(status, /*goodbye=*/true);
  }

  [[noreturn]] void EndHungUp() { Quit(kDoorHungUpStatus, /*goodbye=*/false); }

  // The end of the session. `goodbye`: the caller is still there, so the colours are reset and
  // the cursor shown for the board; otherwise nothing more is sent.
  [[noreturn]] void Quit(int status, bool goodbye) {
    ending_ = true;
    if (goodbye && !hang_up::Signalled()) Send(renderer_.BbsEndBytes(last_cursor_.at));
    tty::SetRestoreBytes("");
    tty::RunEmergencyCleanup();
    tty::RestoreTerminal();
    // A caller gone ends the session, and a per-call service's stop with it: not the on-save
    // programs of this session's saves, which are waited for up to their limit.
    if (status == kDoorHungUpStatus) WaitForSaveHooks();
    std::exit(status);
  }

  void CheckHangUp() {
    if (hang_up::Signalled() && !ending_) EndHungUp();
  }

  void UpdateRestoreBytes() {
    std::string bytes = renderer_.BbsEndBytes(last_cursor_.at);
    if (bytes == restore_bytes_) return;
    restore_bytes_ = std::move(bytes);
    tty::SetRestoreBytes(restore_bytes_);
  }

  // Sleeps, waking early only for a hang-up.
  void Sleep(milliseconds span) {
    const auto until = Clock::now() + span;
    while (!hang_up::Signalled()) {
      const int left = MillisUntil(until);
      if (left <= 0) return;
      pollfd wake{hang_up::WakeFd(), POLLIN, 0};
      if (wake.fd < 0) {
        timespec t{left / 1000, (left % 1000) * 1000000L};
        nanosleep(&t, nullptr);
      } else {
        poll(&wake, 1, left);
      }
    }
  }

  // Writes all of `bytes` to the caller. A caller who is gone ends the session (unless it is
  // ending anyway); one who takes nothing for so long that a limit passes ends it as well.
  void Send(std::string_view bytes) {
    const std::string data = connection_.Encode(bytes);
    std::string_view rest = data;
    while (!rest.empty()) {
      if (hang_up::Signalled()) {
        if (ending_) return;
        EndHungUp();
      }
      std::size_t written = 0;
      switch (connection_.WriteSome(rest, written)) {
        case Connection::WriteResult::kWrote:
          rest.remove_prefix(written);
          break;
        case Connection::WriteResult::kInterrupted:
          break;
        case Connection::WriteResult::kGone:
          if (ending_) return;
          EndHungUp();
        case Connection::WriteResult::kWouldBlock:
          if (!WaitWritable()) return;
          break;
      }
    }
  }

  // Waits until the connection takes more; false when a limit passed meanwhile and the session
  // is ending.
  bool WaitWritable() {
    pollfd fds[2] = {{connection_.OutputFd(), POLLOUT, 0}, {hang_up::WakeFd(), POLLIN, 0}};
    const int count = fds[1].fd >= 0 ? 2 : 1;
    const int ready = poll(fds, count, MillisUntil(clock_.NextDue()));
    if (ready != 0) return true;
    switch (clock_.Due(Clock::now())) {
      case SessionClock::Event::kIdleEnd:
        if (ending_) return false;
        Quit(kDoorIdleStatus, /*goodbye=*/false);
      case SessionClock::Event::kTimeEnd:
        if (ending_) return false;
        Quit(kDoorTimeUpStatus, /*goodbye=*/false);
      default:
        return true;  // a warning came due: it is drawn once the caller reads again
    }
  }

  // One poll() on the connection, the hang-up pipe and the terminal's signal pipe (a resize);
  // reads what the connection has, unless the type-ahead holds it back, when only the end of the
  // connection is watched. False when the timeout passed with nothing at all.
  bool WaitForInput(int timeout_ms) {
    const bool holding = Holding();
    if (holding) {
      Probe();
      if (decoder_.Waiting() < kTypeAhead)
        timeout_ms = std::min(timeout_ms, MillisUntil(hold_until_));
    }
    pollfd fds[3] = {{connection_.InputFd(), static_cast<short>(holding ? POLLRDHUP : POLLIN), 0},
                     {hang_up::WakeFd(), POLLIN, 0},
                     {tty::WakeFd(), POLLIN, 0}};
    const int ready = poll(fds, 3, timeout_ms);  // poll() passes over a negative descriptor
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    if (fds[2].revents != 0) {
      tty::EmptyWakeFd();
      FollowTerminalSize();
    }
    if (holding) {
      // The caller has closed its end; what waits behind the type-ahead is no longer wanted.
      if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) EndHungUp();
      return true;
    }
    if (fds[0].revents != 0 && !ReadInput()) EndHungUp();
    return true;
  }

  // Whether the type-ahead holds the caller's bytes back in the connection for now.
  bool Holding() const { return decoder_.Waiting() >= kTypeAhead || Clock::now() < hold_until_; }

  // A telnet NOP while a flood is held back, so that a TCP caller who has gone answers with a
  // reset instead of a FIN that waits behind the flood. It never waits for a caller who reads
  // nothing: one whose connection takes no more is no caller that has closed.
  void Probe() {
    if (!connection_.IsSocket() || !connection_.IsTelnet()) return;
    const auto now = Clock::now();
    if (now < next_probe_) return;
    next_probe_ = now + kProbeInterval;
    constexpr char kNop[] = {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kNop)};
    const std::string_view nop(kNop, sizeof kNop);
    std::size_t written = 0;
    if (connection_.WriteSome(nop, written) == Connection::WriteResult::kGone) EndHungUp();
    if (written == 1) SendRaw(nop.substr(1));  // never half a command
  }

  // Reads what the connection has, within the type-ahead, into the key decoder; false when the
  // caller is gone.
  bool ReadInput() {
    const std::size_t waiting = decoder_.Waiting();
    if (waiting >= kTypeAhead) return true;
    const std::size_t room = kTypeAhead - waiting;
    std::string keys;
    std::size_t taken = 0;
    const Connection::ReadResult result = connection_.Read(keys, room, taken);
    if (result == Connection::ReadResult::kGone) return false;
    if (taken == room) hold_until_ = Clock::now() + kRefillPause;  // more may wait: a flood
    if (const std::string replies = connection_.TakeReplies(); !replies.empty()) SendRaw(replies);
    if (const auto size = connection_.TakeWindowSize()) Resize(size->rows, size->columns);
    if (result == Connection::ReadResult::kData) decoder_.Feed(keys, Now());
    return true;
  }

  // Telnet answers go out as they are, without the doubling of data.
  void SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t written = 0;
      const Connection::WriteResult result = connection_.WriteSome(bytes, written);
      if (result == Connection::WriteResult::kGone) EndHungUp();
      if (result == Connection::WriteResult::kWouldBlock && !WaitWritable()) return;
      bytes.remove_prefix(written);
    }
  }

  Connection connection_;
  Renderer renderer_;
  KeyDecoder decoder_;
  SessionClock clock_;
  const milliseconds idle_limit_;
  const std::optional<milliseconds> time_left_;
  const std::string alias_;
  const SaveHook on_save_;
  const bool bbs_terminal_;
  std::string overlay_;  // the warning or notice drawn over row 25, if any
  std::string restore_bytes_;
  Grid last_grid_;
  CursorState last_cursor_;
  bool presented_ = false;
  bool ending_ = false;
  bool gone_during_child_ = false;
  Clock::time_point hold_until_{};  // the type-ahead filled: the caller is read again from then
  Clock::time_point next_probe_{};
};

}  // namespace

std::string DoorNotice(SessionClock::Event event, std::string_view alias, milliseconds span) {
  std::string line;
  switch (event) {
    case SessionClock::Event::kNone:
      return line;
    case SessionClock::Event::kIdleWarning: {
      const std::string tail = "? Press a key within " + Span(span) + ", or this session ends.";
      line = " Still there";
      const int room = kColumns - 1 - static_cast<int>(line.size() + tail.size());
      if (!alias.empty() && room > 2)
        line += ", " + std::string(alias.substr(0, static_cast<std::size_t>(room - 2)));
      line += tail;
      break;
    }
    case SessionClock::Event::kTimeWarning:
      line = " Your time on the board is nearly up: this session ends within " + Span(span) + ".";
      break;
    case SessionClock::Event::kIdleEnd:
      line = " No key for " + Span(span) + ": this session ends here. Goodbye!";
      break;
    case SessionClock::Event::kTimeEnd:
      line = " Your time on the board is up: this session ends here. Goodbye!";
      break;
  }
  if (line.size() > static_cast<std::size_t>(kColumns)) line.resize(kColumns);
  return line;
}

std::unique_ptr<Host> MakeDoorHost(const DoorHostOptions& options) {
  return std::make_unique<DoorHost>(options);
}

}  // namespace quorl
