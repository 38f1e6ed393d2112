// A fake bulletin board for the door's end-to-end tests: it writes drop files of each form, starts
// the real `quorl --door` the way boards do (on a pseudo-terminal, on pipes, or with an inherited
// connected socket), types the caller's keys, reads what the door sends, and hangs up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/grid.h"
#include "door/screen_models.h"

namespace quorl::test {

// Drop files as boards write them, CR LF ended.
std::string Door32Sys(int comm_type, int handle, std::string_view alias, int minutes, int node);
std::string DoorSys52(int node, std::string_view alias, int seconds, int minutes);
std::string DoorSys31(int node, std::string_view name, int minutes);
std::string DorInfoDef(std::string_view first, std::string_view last, int minutes);
std::string BbsDevDrp(std::string_view comm_type, std::string_view parameter,
                      std::string_view alias, int width, int height, std::string_view charset,
                      int node);

// A door's folder: a fresh temporary folder holding the four pictures, removed at the end. It
// is not made the test's current directory.
class DoorFolder {
 public:
  DoorFolder();
  ~DoorFolder();
  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, std::string_view text) const;
  std::string Read(const std::string& name) const;
  // Every file below the folder, relative to it, sorted.
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path path_;
};

// The socket number the door inherits in the socket form.
inline constexpr int kDoorSocketFd = 5;

class FakeCaller {
 public:
  enum class Via {
    kPty,     // standard input, output and error on a pseudo-terminal of the caller's size
    kPipes,   // standard input and output on pipes, standard error kept
    kSocket,  // a connected socket as descriptor kDoorSocketFd; standard error kept
    kTcp,     // the same, but a TCP connection on loopback, whose buffers hold a flood
    kNone,    // standard input and output closed, no socket; standard error kept
  };
  struct Options {
    std::filesystem::path folder;
    std::vector<std::string> args;  // after "quorl"
    Via via = Via::kPty;
    std::vector<std::string> env = {};  // added to the board's environment
    bool utf8 = false;                  // what the screen models read
    // On a pseudo-terminal: keys the caller types before the door has started, while the
    // terminal is still cooked as the board made it (so its CR arrives as LF).
    std::string typed_before_start = {};
    bool comspec = true;  // COMSPEC names the build's interpreter, as a sysop sets it
    // The caller's window, which boards give the pseudo-terminal they start the door on.
    int rows = 25;
    int columns = 80;
    // On a pseudo-terminal: the board also hands down its own connected socket as descriptor
    // kDoorSocketFd, as WWIV does when it feeds the terminal from that socket itself. Nothing
    // of the caller's comes through it.
    bool board_socket = false;
  };

  explicit FakeCaller(Options options);
  ~FakeCaller();
  FakeCaller(const FakeCaller&) = delete;
  FakeCaller& operator=(const FakeCaller&) = delete;

  pid_t Pid() const { return pid_; }
  // Reads whatever the door sends for up to `ms` milliseconds.
  void Pump(int ms);
  // Reads until `done` holds or `ms` pass; whether it held.
  bool PumpUntil(const std::function<bool()>& done, int ms);
  void Type(std::string_view keys);
  // Sends as much of `keys` as the connection takes now, without waiting; how much.
  std::size_t Offer(std::string_view keys);
  // Closes the board's end of the connection: the pseudo-terminal's master, or the socket.
  void HangUp();
  // Lets only the door's output go: the socket shut down for reading at the board's end, or the
  // output pipe's reader gone; the caller's keys still go in. Nothing more is read.
  void CloseOutputSide();
  void Signal(int sig);
  // The board resizes the pseudo-terminal (the door gets SIGWINCH); the screen models keep what
  // they show.
  void Resize(int rows, int columns);
  // The door's exit status (128 + n for a signal) once it has ended within `ms`; -1 otherwise.
  int WaitExit(int ms);
  // How long it took the door to end after `since` (for hang-ups), once WaitExit saw it end.
  std::chrono::milliseconds EndedAfter(std::chrono::steady_clock::time_point since) const;

  const std::string& Received() const { return received_; }
  std::string Stderr();
  const BbsScreenModel& Screen() const { return screen_; }

  // Waits until the immediate-wrap screen shows `want`, then checks the deferred-wrap screen of
  // everything received so far as well; failures name the first differing cell.
  void ExpectScreen(const Grid& want, const std::string& what, int ms = 15000);

 private:
  Options options_;
  pid_t pid_ = -1;
  int keys_fd_ = -1;          // the board's end: where the caller's keys go in
  int screen_fd_ = -1;        // and where the door's output comes out (the same but for pipes)
  int stderr_fd_ = -1;        // the door's standard error, when it is not the terminal
  int board_socket_fd_ = -1;  // the board's end of a socket that carries nothing
  std::string received_;
  std::string stderr_;
  BbsScreenModel screen_;
  int status_ = -1;
  std::chrono::steady_clock::time_point ended_at_{};
};

// The console's own grid as a caller sees it (AsSeen) after the intro has read the caller's keys,
// from a run of the real views inside this process (pictures drawn by our command interpreter, in a
// fresh folder). Each batch is typed as a caller types it after looking at the screen: it arrives
// once the program waits for a key with none waiting (which matters: the menu hands over
// differently when ENTER was already waiting at its first poll). `status` gets the program's exit
// status when the keys led to its end, -1 when it waits for more; `saved_record` the record file it
// saved, if any; `cursor` the cursor shown with the grid.
Grid ConsoleGridAfter(const std::vector<std::string>& batches, int* status = nullptr,
                      std::string* saved_record = nullptr, CursorState* cursor = nullptr);
inline Grid ConsoleGridAfter(std::string keys, int* status = nullptr,
                             std::string* saved_record = nullptr) {
  return ConsoleGridAfter(std::vector<std::string>{std::move(keys)}, status, saved_record);
}

}  // namespace quorl::test
