// The host's loop around poll(): the terminal's descriptors stay blocking (a non-blocking stdin
// would make writes to the same terminal fail with EAGAIN), and every wait is one poll() on
// standard input and the signal self-pipe, with the lone-Esc timeout as its timeout. Idle, it
// sleeps in poll() and uses no processor time. A resize or a return from a stop redraws the last
// grid at once, also while the program waits for a key. While the size notice stands in for the
// screen, keys are held: nobody can see what they would do. At 24 rows (of 80 columns or more)
// the notice offers a 24-row view instead: an ENTER among the held keys takes it and is not
// passed on.
#include "terminal/terminal_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "console/console.h"
#include "terminal/key_decoder.h"
#include "terminal/pty_child.h"
#include "terminal/tty.h"

namespace quorl {

namespace {

KeyDecoder::Millis Now() {
  return std::chrono::duration_cast<KeyDecoder::Millis>(
      std::chrono::steady_clock::now().time_since_epoch());
}

RenderOptions OfferingShortView(RenderOptions options) {
  options.offer_short_view = true;
  return options;
}

bool EnvironmentIs(const char* name, std::initializer_list<const char*> values) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  for (const char* v : values)
    if (std::strcmp(value, v) == 0) return true;
  return false;
}

class TerminalHost final : public Host {
 public:
  explicit TerminalHost(const TerminalHostOptions& options)
      : in_fd_(options.in_fd),
        out_fd_(options.out_fd),
        stdout_is_screen_(isatty(options.out_fd) == 1 && !options.plain_terminal),
        stdin_is_keyboard_(isatty(options.in_fd) == 1),
        transcript_as_glyphs_(isatty(options.out_fd) == 1 && options.plain_terminal),
        renderer_(OfferingShortView(options.render)),
        decoder_(options.render.utf8),
        on_save_(options.on_save) {
    if (options.install_signal_handlers) tty::InstallSignalHandlers();
    if (stdin_is_keyboard_) tty::EnterRawMode(in_fd_);
    if (stdout_is_screen_) {
      tty::SetRestoreOutput(out_fd_);
      UpdateSize();
      UpdateRestoreBytes();
      WriteScreen(Renderer::StartBytes());
    }
  }

  ~TerminalHost() override {
    FlushTranscript();
    tty::RestoreTerminal();
  }

  void Present(const Grid& grid, const CursorState& cursor) override {
    FlushTranscript();
    if (!stdout_is_screen_) return;
    HandleSignals();
    last_grid_ = grid;
    last_cursor_ = cursor;
    presented_ = true;
    const std::string frame = renderer_.Frame(grid, cursor);
    if (!frame.empty()) {
      WriteScreen(frame);
      UpdateRestoreBytes();
    }
  }

  KeyEvent ReadKey(bool wait) override {
    FlushTranscript();
    for (;;) {
      if (HandleSignals() && presented_) Present(last_grid_, last_cursor_);
      if (KeysHeld()) {
        if (!TakeShortViewOffer()) WaitWhileKeysHeld();
        continue;
      }
      if (!held_.empty()) {
        KeyEvent event = std::move(held_.front());
        held_.pop_front();
        return event;
      }
      KeyEvent event = stdin_is_keyboard_ ? decoder_.Next(Now()) : NextPipedKey();
      if (event.kind != KeyEvent::Kind::kNone) return event;
      int timeout = wait ? -1 : 0;
      if (wait) {
        if (const auto deadline = decoder_.Deadline())
          timeout = static_cast<int>(std::max<long long>(0, (*deadline - Now()).count()));
      }
      if (!WaitForInput(timeout) && !wait) {
        // Nothing more came: a partial sequence may be old enough to decide now.
        return stdin_is_keyboard_ ? decoder_.Next(Now()) : KeyEvent::None();
      }
    }
  }

  void DiscardKeys() override {
    // Piped input is not a keyboard buffer: its bytes are the keys still to come.
    if (!stdin_is_keyboard_) return;
    tcflush(in_fd_, TCIFLUSH);
    decoder_.Clear();
    held_.clear();
  }

  void Bell() override {
    if (stdout_is_screen_) WriteScreen("\a");
  }

  bool StdoutIsScreen() const override { return stdout_is_screen_; }
  bool StdinIsKeyboard() const override { return stdin_is_keyboard_; }

  void WriteStdout(std::string_view bytes) override {
    // Raw bytes never go to the screen; there everything is drawn through the grid.
    if (stdout_is_screen_) return;
    FlushTranscript();
    if (!transcript_as_glyphs_) {
      WritePlain(bytes);
      return;
    }
    // The teletype's own controls act; every other byte is a glyph.
    std::string shown;
    for (char c : bytes) {
      if (c == '\r' || c == '\n' || c == '\a' || c == '\b')
        shown += c;
      else
        shown += renderer_.Glyph(static_cast<std::uint8_t>(c));
    }
    WritePlain(shown);
  }

  void Transcript(std::string_view bytes) override {
    if (stdout_is_screen_) return;
    if (transcript_as_glyphs_ && bytes != "\r\n") {
      // A terminal gets glyphs in its character set, never a byte it would act on. The line end
      // comes as its own "\r\n", a glyph byte always alone.
      for (char c : bytes) transcript_ += renderer_.Glyph(static_cast<std::uint8_t>(c));
    } else {
      transcript_ += bytes;
    }
    if (transcript_.size() >= kTranscriptChunk) FlushTranscript();
  }

  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Console& console,
                       Position& cursor_out) override {
    FlushTranscript();
    // The keyboard goes on being read while the child runs (the child itself reads nothing), so
    // that every key keeps the time it was typed at and an Esc stays apart from the key after it.
    InputWatch keys;
    if (stdin_is_keyboard_) keys = {in_fd_, [this] { return ReadInput(); }};
    return RunChildOnPty(
        program, args, env, console, cursor_out, [&console] { console.Present(); }, keys);
  }

  void FileSaved(const std::string& host_path) override { RunSaveHook(on_save_, host_path); }

  void Pause(int milliseconds) override {
    FlushTranscript();
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  [[noreturn]] void Exit(int status) override {
    FlushTranscript();
    // The program's own end: the terminal's cursor where the PC's stands, not below the screen.
    if (stdout_is_screen_) tty::SetRestoreBytes(renderer_.EndBytes());
    tty::RestoreTerminal();
    std::exit(status);
  }

 private:
  static constexpr std::size_t kTranscriptChunk = 4096;
  static constexpr int kHeldSizeCheckMs = 250;

  // Writes all of `bytes` to the terminal in as few write() calls as it takes. A terminal that
  // refuses them is gone.
  void WriteScreen(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(out_fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        // Someone made the shared descriptor non-blocking: wait until it takes more.
        pollfd out{out_fd_, POLLOUT, 0};
        poll(&out, 1, 100);
      } else {
        TerminalGone();
      }
    }
  }

  // Standard output that is a file or a pipe: its failures are not ours to report.
  void WritePlain(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(out_fd_, bytes.data(), bytes.size());
      if (n > 0)
        bytes.remove_prefix(static_cast<std::size_t>(n));
      else if (!(n < 0 && errno == EINTR))
        return;
    }
  }

  void FlushTranscript() {
    if (transcript_.empty()) return;
    WritePlain(transcript_);
    transcript_.clear();
  }

  // End of file or an error on the terminal: nobody is left to type or to see. Put back what can
  // be put back and end, rather than spin on a dead descriptor.
  [[noreturn]] void TerminalGone() {
    tty::RunEmergencyCleanup();
    tty::RestoreTerminal();
    std::exit(1);
  }

  void UpdateSize() {
    winsize size{};
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0) renderer_.SetTerminalSize(size.ws_row, size.ws_col);
  }

  // What a signal's handler writes; the program's own end writes its own (Exit).
  void UpdateRestoreBytes() {
    std::string bytes = renderer_.SignalEndBytes();
    if (bytes == restore_bytes_) return;
    restore_bytes_ = std::move(bytes);
    tty::SetRestoreBytes(restore_bytes_);
  }

  // Acts on the signals flagged since the last look; true when the screen is to be redrawn.
  bool HandleSignals() {
    const tty::SignalEvents events = tty::TakeSignalEvents();
    if (!events.resized && !events.resumed) return false;
    if (events.resumed) {
      // Back from a stop: the shell had the terminal, with its own modes and its own output.
      if (stdin_is_keyboard_) tty::ReapplyRawMode();
      if (stdout_is_screen_) {
        WriteScreen(Renderer::StartBytes());
        renderer_.RepaintAll(/*scroll_away=*/true);
      }
    }
    if (stdout_is_screen_) {
      UpdateSize();
      UpdateRestoreBytes();
    }
    return stdout_is_screen_;
  }

  // The size notice stands in for the screen: a key typed now would act on what nobody sees.
  // Piped input is no one at the screen and goes on being read, so its end still ends.
  bool KeysHeld() const {
    return stdout_is_screen_ && stdin_is_keyboard_ && presented_ && renderer_.TooSmall();
  }

  // Sleeps until something may have changed while keys are held: a resize or another signal wakes
  // it through the self-pipe. Typed bytes go on being read into the key queue, in order and with
  // their times, and a terminal that goes away still ends the program. Without the self-pipe the
  // size is looked at again now and then.
  void WaitWhileKeysHeld() {
    const bool woken_by_signals = tty::WakeFd() >= 0;
    WaitForInput(woken_by_signals ? -1 : kHeldSizeCheckMs);
    if (!woken_by_signals) {
      UpdateSize();
      Present(last_grid_, last_cursor_);
    }
  }

  // Where the notice offers the 24-row view, the keys typed meanwhile are looked through for the
  // ENTER that takes it; those before it stay held, in order, and those after it wait as they
  // came. True when the offer was taken.
  bool TakeShortViewOffer() {
    if (!renderer_.OffersShortView()) return false;
    for (KeyEvent event = decoder_.Next(Now()); event.kind != KeyEvent::Kind::kNone;
         event = decoder_.Next(Now())) {
      if (event.kind == KeyEvent::Kind::kKey && event.key == "\r") {
        renderer_.AcceptShortView();
        Present(last_grid_, last_cursor_);
        return true;
      }
      held_.push_back(std::move(event));
    }
    return false;
  }

  KeyEvent NextPipedKey() {
    if (piped_next_ >= piped_.size())
      return input_ended_ ? KeyEvent::EndOfInput() : KeyEvent::None();
    const char byte = piped_[piped_next_++];
    if (piped_next_ == piped_.size()) {
      piped_.clear();
      piped_next_ = 0;
    }
    if (byte == 0) return KeyEvent::Dropped();
    return KeyEvent::Key(std::string(1, byte));
  }

  // One poll() on standard input and the self-pipe; reads what standard input has. False when
  // the timeout passed with nothing at all.
  bool WaitForInput(int timeout_ms) {
    if (terminal_ended_) TerminalGone();
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {tty::WakeFd(), POLLIN, 0}};
    const int count = fds[1].fd >= 0 ? 2 : 1;
    const int ready = poll(fds, count, timeout_ms);
    if (ready < 0) return errno == EINTR;  // a signal: the loop looks at its flags
    if (ready == 0) return false;
    if (count == 2 && fds[1].revents != 0) tty::EmptyWakeFd();  // the loop looks at the flags
    if (fds[0].revents != 0 && !ReadInput() && terminal_ended_) TerminalGone();
    return true;
  }

  // Reads what standard input has, with the time it came. False when it has come to its end; a
  // terminal that has ended is only noted here, because a child may be running: the next wait
  // for a key ends the program.
  bool ReadInput() {
    char buffer[512];
    ssize_t n;
    do n = read(in_fd_, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      (stdin_is_keyboard_ ? terminal_ended_ : input_ended_) = true;
      return false;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (stdin_is_keyboard_)
      decoder_.Feed(bytes, Now());
    else
      piped_.append(bytes);
    return true;
  }

  const int in_fd_;
  const int out_fd_;
  const bool stdout_is_screen_;
  const bool stdin_is_keyboard_;
  const bool transcript_as_glyphs_;  // the plain transcript goes to a terminal (TERM=dumb)
  Renderer renderer_;
  KeyDecoder decoder_;
  std::deque<KeyEvent> held_;  // keys taken from the decoder while the notice stood
  const SaveHook on_save_;
  std::string restore_bytes_;
  std::string transcript_;
  std::string piped_;
  std::size_t piped_next_ = 0;
  bool input_ended_ = false;  // piped input has come to its end
  // The terminal has ended: end of file or a read error on it.
  bool terminal_ended_ = false;
  Grid last_grid_;
  CursorState last_cursor_;
  bool presented_ = false;
};

}  // namespace

RenderOptions RenderOptionsFromEnvironment() {
  RenderOptions options;
  options.utf8 = !EnvironmentIs("QUORL_CHARSET", {"cp437", "CP437"});
  options.truecolor = EnvironmentIs("COLORTERM", {"truecolor", "24bit"});
  const char* term = std::getenv("TERM");
  options.linux_console = term != nullptr && std::strncmp(term, "linux", 5) == 0;
  return options;
}

std::unique_ptr<Host> MakeTerminalHost(const TerminalHostOptions& options) {
  return std::make_unique<TerminalHost>(options);
}

bool TerminalIsPlainFromEnvironment() { return EnvironmentIs("TERM", {"dumb"}); }

std::unique_ptr<Host> MakeTerminalHost(const SaveHook& on_save) {
  TerminalHostOptions options;
  options.on_save = on_save;
  options.render = RenderOptionsFromEnvironment();
  options.plain_terminal = TerminalIsPlainFromEnvironment();
  return MakeTerminalHost(options);
}

}  // namespace quorl
