/*
 * Writes the drop files a board would leave, then starts the built program as a child process and
 * plays the caller at the other end of its terminal, pipes or socket. The FakeCaller constructor
 * sets up the descriptors, forks and execs; from then on the child's output is read by Pump, which
 * feeds the same bytes to the raw log and to the live screen model. Waiting for a screen and
 * waiting for the exit both go through Pump. A descriptor member of -1 means that end is closed,
 * and status_ stays negative until WaitExit has reaped the child. ConsoleGridAfter runs the intro
 * inside the test process instead, which gives the grid to compare a caller's screen with.
 */
#include "door/fake_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <utility>

#include "console/console.h"
#include "flow/intro.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "terminal/pty_child.h"

namespace quorl::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The build folder, fixed at compile time: the program, its command interpreter and the pictures
// under run/ are all taken from here.
const std::string kBuild = QUORL_BUILD_DIR;

// The last line gets its CR LF too, so {"a", "b"} becomes "a\r\nb\r\n".
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// copy_file throws when a picture is missing, so an incomplete build folder stops the test at its
// setup.
void CopyPictures(const fs::path& to) {
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "part" + std::to_string(n) + ".dat";
    fs::copy_file(fs::path(kBuild) / "run" / name, to / name, fs::copy_options::overwrite_existing);
  }
}

// Blocks until everything is written, going round again after a short write or an interrupted one.
// Any other error ends it silently, so the caller of this function is not told that bytes were
// dropped.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Both ends of a TCP connection on loopback, close-on-exec: the board's, then the door's; -1s
// when it could not be made.
std::pair<int, int> LoopbackConnection() {
  // The port is left at 0, so the kernel picks a free one and getsockname puts it into `address`
  // for the connect below. One thread can do both ends because the kernel completes the connection
  // into the listener's backlog before accept4 is called.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int board = -1, door = -1;
  if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    board = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (board >= 0 && connect(board, reinterpret_cast<sockaddr*>(&address), size) == 0)
      door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (listener >= 0) close(listener);
  // Without the door's end the board's end is closed as well, so testing the first of the pair is
  // enough to know whether both exist.
  if (door < 0 && board >= 0) close(board), board = -1;
  return {board, door};
}

}  // namespace

// Eleven lines: the alias is the 7th, the minutes the 9th and the node the 11th. The 6th is a
// different name, so a reader that takes the wrong one shows up.
std::string Door32Sys(int comm_type, int handle, std::string_view alias, int minutes, int node) {
  return Lines({std::to_string(comm_type), std::to_string(handle), "38400", "Fake Board 1.0", "1",
                "Real Name", std::string(alias), "10", std::to_string(minutes), "1",
                std::to_string(node)});
}

// The list gives 21 lines and the loop pads with "0" up to 52. When 35 lines are in place the next
// one pushed is the 36th, and that one carries the alias; the 10th holds another name.
std::string DoorSys52(int node, std::string_view alias, int seconds, int minutes) {
  std::vector<std::string> lines = {"COM1:",
                                    "38400",
                                    "8",
                                    std::to_string(node),
                                    "19200",
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    "Long Name",
                                    "Town",
                                    "555",
                                    "555",
                                    "PW",
                                    "10",
                                    "1",
                                    "01/01/26",
                                    std::to_string(seconds),
                                    std::to_string(minutes),
                                    "GR",
                                    "24"};
  while (lines.size() < 52) lines.push_back(lines.size() == 35 ? std::string(alias) : "0");
  return Lines(lines);
}

// The short form: 21 lines and ten "0" lines after them. There is no alias line here, so the name
// goes in the 10th.
std::string DoorSys31(int node, std::string_view name, int minutes) {
  std::vector<std::string> lines = {"COM0:",
                                    "0",
                                    "8",
                                    std::to_string(node),
                                    "0",
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    std::string(name),
                                    "Town",
                                    "555",
                                    "555",
                                    "PW",
                                    "10",
                                    "1",
                                    "01/01/26",
                                    "0",
                                    std::to_string(minutes),
                                    "GR",
                                    "23"};
  while (lines.size() < 31) lines.push_back("0");
  return Lines(lines);
}

// Thirteen lines, with the caller's name split over the 7th and 8th and the minutes in the 12th.
std::string DorInfoDef(std::string_view first, std::string_view last, int minutes) {
  return Lines({"Fake Board", "Sam", "Sysop", "COM0", "38400 BAUD,N,8,1", "0", std::string(first),
                std::string(last), "Town", "1", "10", std::to_string(minutes), "-1"});
}

// Nineteen lines: the alias is the 4th, width and height the 6th and 7th, the character set the
// 12th and the node the 18th.
std::string BbsDevDrp(std::string_view comm_type, std::string_view parameter,
                      std::string_view alias, int width, int height, std::string_view charset,
                      int node) {
  return Lines({"1", std::string(comm_type), std::string(parameter), std::string(alias), "key",
                std::to_string(width), std::to_string(height), "Y", "N", "1.320", "0",
                std::string(charset), "en", "Fake Board 1.0", "Fake Board", "Sam", "10",
                std::to_string(node), "N"});
}

DoorFolder::DoorFolder() {
  // mkdtemp replaces the X's in place, so it needs a writable string and not a constant.
  std::string pattern = (fs::temp_directory_path() / "quorl-door-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
  CopyPictures(path_);
}

DoorFolder::~DoorFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Replaces what the file held. A subfolder in `name` must exist already, since opening a stream
// creates no folders.
void DoorFolder::Write(const std::string& name, std::string_view text) const {
  std::ofstream(path_ / name, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string DoorFolder::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Folders themselves are left out, so an empty one does not show. Sorting is needed because
// directory iteration has no set order.
std::vector<std::string> DoorFolder::Files() const {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(path_))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), path_).string());
  std::sort(files.begin(), files.end());
  return files;
}

// `options` has been moved from by the time screen_ is built, so screen_ reads options_, which is
// declared before it and therefore initialised first.
FakeCaller::FakeCaller(Options options) : options_(std::move(options)), screen_(options_.utf8) {
  std::vector<std::string> args = {kBuild + "/quorl"};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  // This is the child's whole environment: execve gets only this list, so nothing set in the test
  // process leaks into the door.
  std::vector<std::string> env = {"TERM=pc3", "PATH=/usr/bin:/bin"};
  if (options_.comspec) env.insert(env.begin(), "COMSPEC=" + kBuild + "/quorl-command");
  env.insert(env.end(), options_.env.begin(), options_.env.end());
  // The pointers refer into `args` and `env`, so neither vector may change after this. All of it
  // is prepared before the fork, leaving the child little to do but exec.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder = options_.folder.string();

  // In the child: the board's own descriptors closed, a fresh program's signal dispositions.
  auto exec = [&](int keep) {
    // Closes everything above standard error except `keep`. With keep 5 this call closes 3 to 4
    // and the next one 6 and up; with keep 2 the range 3 to 2 is invalid, so this call does
    // nothing and the next closes from 3.
    close_range(3, keep > 3 ? keep - 1 : 2, 0);
    close_range(std::max(keep, 2) + 1, ~0U, 0);
    // An ignored signal stays ignored across execve, so a test process that ignores SIGPIPE would
    // otherwise pass that on.
    signal(SIGPIPE, SIG_DFL);
    // WaitExit reports these as ordinary statuses: 126 when the folder cannot be entered, 127 when
    // the program cannot be started.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  };

  if (options_.via == Via::kPty) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options_.rows);
    size.ws_col = static_cast<unsigned short>(options_.columns);
    // The terminal gets the full window size, while the model is capped at kRows.
    screen_.SetRows(std::min(options_.rows, kRows));
    int master = -1;
    int go[2];  // the door starts only once the early keys are in the terminal's queue
    if (pipe2(go, O_CLOEXEC) != 0) return;
    int board[2] = {-1, -1};
    if (options_.board_socket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, board) != 0)
      return;
    pid_ = forkpty(&master, nullptr, nullptr, &size);
    if (pid_ == 0) {
      char byte;
      // The read below ends only at end of file, which needs every copy of the write end closed,
      // this one included.
      close(go[1]);
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (board[1] >= 0) dup2(board[1], kDoorSocketFd);  // without close-on-exec
      exec(board[1] >= 0 ? kDoorSocketFd : 2);
    }
    close(go[0]);
    if (board[1] >= 0) close(board[1]);
    board_socket_fd_ = board[0];
    keys_fd_ = screen_fd_ = master;
    if (!options_.typed_before_start.empty()) {
      WriteAll(master, options_.typed_before_start);
      Pump(100);  // the cooked terminal's echo; the door's first screen draws over it
    }
    // Closing the last write end is what lets the child go on to exec.
    close(go[1]);
    return;
  }

  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return;
  int door_in = -1, door_out = -1;
  if (options_.via == Via::kNone) {
    // Nothing to type into and nothing to read.
  } else if (options_.via == Via::kSocket) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    keys_fd_ = screen_fd_ = pair[0];
    door_in = door_out = pair[1];
  } else if (options_.via == Via::kTcp) {
    const auto [board, door] = LoopbackConnection();
    if (board < 0) return;
    keys_fd_ = screen_fd_ = board;
    door_in = door_out = door;
  } else {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    keys_fd_ = in[1];
    screen_fd_ = out[0];
    door_in = in[0];
    door_out = out[1];
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Opened before standard input and output are closed, so that it cannot land on one of their
    // numbers.
    const int null = open("/dev/null", O_RDWR);
    if (options_.via == Via::kNone) {
      close(STDIN_FILENO);
      close(STDOUT_FILENO);
    } else if (options_.via == Via::kSocket || options_.via == Via::kTcp) {
      dup2(door_in, kDoorSocketFd);  // dup2 leaves the copy without close-on-exec
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    } else {
      dup2(door_in, STDIN_FILENO);
      dup2(door_out, STDOUT_FILENO);
    }
    dup2(err[1], STDERR_FILENO);
    exec(options_.via == Via::kSocket || options_.via == Via::kTcp ? kDoorSocketFd : 2);
  }
  // With the parent's copies of the door's ends closed, the board sees end of file once the door
  // is gone.
  close(err[1]);
  stderr_fd_ = err[0];
  if (door_in >= 0) close(door_in);
  // The two are equal for the socket forms and both -1 for kNone; only pipes have a second
  // descriptor to close.
  if (door_out != door_in) close(door_out);
}

// Works only on a pseudo-terminal, whose master is keys_fd_. The kernel signals the door about the
// new size.
void FakeCaller::Resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(keys_fd_, TIOCSWINSZ, &size);
  screen_.SetRows(std::min(rows, kRows));
}

FakeCaller::~FakeCaller() {
  // Once WaitExit has reaped the child its number may belong to another process, so it is killed
  // only while status_ is still negative. The wait afterwards leaves no zombie.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Outside the pipe form both members hold one descriptor, which must be closed once only.
  for (int fd : {keys_fd_, screen_fd_ == keys_fd_ ? -1 : screen_fd_, stderr_fd_, board_socket_fd_})
    if (fd >= 0) close(fd);
}

// Returns early when poll fails or the door's end closes; otherwise it keeps reading to the
// deadline, even if the output pauses.
void FakeCaller::Pump(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (screen_fd_ < 0 || left < 0) return;
    pollfd p{screen_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
    char buffer[16384];
    const ssize_t n = read(screen_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // A shared descriptor takes the keys' side with it, so a later Type does nothing. On pipes
      // only the output is closed and keys can still be sent.
      if (screen_fd_ != keys_fd_)
        close(screen_fd_);
      else
        close(keys_fd_), keys_fd_ = -1;
      screen_fd_ = -1;  // the door's end: EOF or EIO
      return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    received_.append(bytes);
    screen_.Feed(bytes);
  }
}

// `done` is tested before the clock, so a condition that already holds succeeds even with ms 0.
// Once the output has closed nothing can change the screen, and it fails without waiting out the
// time.
bool FakeCaller::PumpUntil(const std::function<bool()>& done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= until) return false;
    Pump(20);
    if (screen_fd_ < 0 && !done()) return false;
  }
  return true;
}

void FakeCaller::Type(std::string_view keys) {
  if (keys_fd_ >= 0) WriteAll(keys_fd_, keys);
}

std::size_t FakeCaller::Offer(std::string_view keys) {
  if (keys_fd_ < 0) return 0;
  const int flags = fcntl(keys_fd_, F_GETFL);
  // The flag is put back right after, because Type relies on blocking writes. A full connection
  // makes the write fail, which counts as 0 bytes taken.
  fcntl(keys_fd_, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = write(keys_fd_, keys.data(), keys.size());
  fcntl(keys_fd_, F_SETFL, flags);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void FakeCaller::HangUp() {
  if (keys_fd_ >= 0) close(keys_fd_);
  // Compared before keys_fd_ is reset, while the two numbers can still match. On pipes only the
  // door's input ends, and its output can still be read.
  if (screen_fd_ == keys_fd_) screen_fd_ = -1;
  keys_fd_ = -1;
}

void FakeCaller::CloseOutputSide() {
  if (screen_fd_ < 0) return;
  if (screen_fd_ == keys_fd_)
    shutdown(screen_fd_, SHUT_RD);
  else
    close(screen_fd_);
  // From here Pump returns at once, and WaitExit sleeps between its checks instead of reading.
  screen_fd_ = -1;
}

void FakeCaller::Signal(int sig) {
  if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

// The status is kept because a child can be reaped only once; later calls return the stored value.
// A door killed by SIGKILL, signal 9, gives 128 + 9 = 137. It returns as soon as the child is
// reaped, so output still in the connection needs another Pump.
int FakeCaller::WaitExit(int ms) {
  if (status_ >= 0) return status_;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The moment the end was noticed, which can trail the real one by the few milliseconds
      // between checks.
      ended_at_ = Clock::now();
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= until) return -1;
    // Keep reading, so that a door writing to a full pipe is not held up by us.
    if (screen_fd_ >= 0)
      Pump(5);
    else
      usleep(2000);
  }
}

std::chrono::milliseconds FakeCaller::EndedAfter(Clock::time_point since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ended_at_ - since);
}

// Takes what is there now without waiting and adds it to what earlier calls got. On a
// pseudo-terminal it stays empty, since standard error then goes to the screen.
std::string FakeCaller::Stderr() {
  if (stderr_fd_ >= 0) {
    char buffer[4096];
    pollfd p{stderr_fd_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(stderr_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      stderr_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return stderr_;
}

// Terminals differ on a character written in the last column: some move to the next line at once,
// others only when another character follows. Output has to look right on both kinds, so the live
// model is checked first and then the whole log is replayed through pyte.
void FakeCaller::ExpectScreen(const Grid& wanted, const std::string& what, int ms) {
  SCOPED_TRACE(what);
  const Grid want = AsSeen(wanted);
  const bool shown = PumpUntil([&] { return screen_.Screen() == want; }, ms);
  EXPECT_TRUE(shown) << "the immediate-wrap screen: " << FirstDifference(screen_.Screen(), want)
                     << "\n"
                     << GridPicture(screen_.Screen()) << "wanted:\n"
                     << GridPicture(want);
  EXPECT_EQ(screen_.Scrolls(), 0);
  // Without the expected screen the replay would only repeat the same failure.
  if (!shown) return;
  // Whatever came after is part of the same screen: let it all arrive first.
  Pump(50);
  if (!PyteAvailable()) {
    ADD_FAILURE() << "python3-pyte is missing (scripts/ensure-deps.sh installs it)";
    return;
  }
  const auto deferred = ReadWithPyte(received_, options_.utf8);
  ASSERT_TRUE(deferred.has_value());
  EXPECT_EQ(deferred->scrolled, 0);
  EXPECT_EQ(deferred->default_colours, 0) << "a colour left to the terminal's defaults";
  EXPECT_TRUE(deferred->grid == want)
      << "the deferred-wrap screen: " << FirstDifference(deferred->grid, want) << "\n"
      << GridPicture(deferred->grid);
}

namespace {

// The recording host, with keys that come in batches: the next batch arrives when the program
// waits for a key and none is waiting.
class BatchedKeysHost : public FakeHost {
 public:
  std::deque<std::string> batches;
  KeyEvent ReadKey(bool wait) override {
    // A loop, because an empty batch queues no key: with "" and then "6\r" waiting, one call drops
    // the first and types the second. A poll with `wait` false never releases a batch.
    while (wait && keys.empty() && !batches.empty()) {
      TypeKeys(batches.front());
      batches.pop_front();
    }
    return FakeHost::ReadKey(wait);
  }
};

}  // namespace

Grid ConsoleGridAfter(const std::vector<std::string>& batches, int* status,
                      std::string* saved_record, CursorState* cursor) {
  TempDir dir;  // the current directory and the drive's root for the run
  CopyPictures(dir.path());
  // Changes this process's own environment, and stays set afterwards; the child callback below
  // copies `environ` when it runs, so it has to be set before the intro starts.
  setenv("COMSPEC", (kBuild + "/quorl-command").c_str(), 1);
  BatchedKeysHost host;
  host.batches.assign(batches.begin(), batches.end());
  host.child = [](const std::string& program, const std::vector<std::string>& args,
                  Console& console, Position& cursor) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return RunChildOnPty(program, args, env, console, cursor, {});
  };
  // Stays -1 when RunIntroOn returns normally; a program that ends itself arrives here as a
  // ProgramExit exception.
  int ended = -1;
  try {
    RunIntroOn(host);
  } catch (const ProgramExit& exit) {
    ended = exit.status;
  }
  if (status) *status = ended;
  if (saved_record) {
    // Cleared first, so an empty string means no record was found. Only the top of the folder is
    // searched, and it must happen while `dir` still exists.
    saved_record->clear();
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().extension() == ".app") *saved_record = dir.Read(entry.path().filename());
  }
  if (cursor) *cursor = host.last_cursor;
  // Put through AsSeen so that it compares directly with the screen a FakeCaller's model shows.
  return AsSeen(host.last_presented);
}

}  // namespace quorl::test
