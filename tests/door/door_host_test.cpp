// The door's host inside the test process, where a board's signal can be made to arrive at one
// exact moment: a hang-up during a save ends the session once the record is whole, and nothing
// is drawn or sent for the caller who is gone.
#include "door/door_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "console/console.h"
#include "door/door_options.h"
#include "flow/intro.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = QUORL_BUILD_DIR;

// Whatever the door has sent so far, read without waiting.
std::string Drain(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// The door's host, with the board's SIGHUP arriving while the record is being saved: once it is
// whole, before the host hears of it. What the door sent until then is taken away, so that what
// is left on the caller's side afterwards came after the hang-up; a child started after the save
// leaves a mark.
class HangUpDuringSave final : public Host {
 public:
  HangUpDuringSave(std::unique_ptr<Host> door, int caller)
      : door_(std::move(door)), caller_(caller) {}
  void Present(const Grid& grid, const CursorState& cursor) override {
    door_->Present(grid, cursor);
  }
  KeyEvent ReadKey(bool wait) override { return door_->ReadKey(wait); }
  void DiscardKeys() override { door_->DiscardKeys(); }
  void Bell() override { door_->Bell(); }
  bool StdoutIsScreen() const override { return door_->StdoutIsScreen(); }
  bool StdinIsKeyboard() const override { return door_->StdinIsKeyboard(); }
  void WriteStdout(std::string_view bytes) override { door_->WriteStdout(bytes); }
  void Transcript(std::string_view bytes) override { door_->Transcript(bytes); }
  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Console& console,
                       Position& cursor_out) override {
    if (saved_) close(open("child-after-the-save", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    return door_->RunChild(program, args, env, console, cursor_out);
  }
  void FileSaved(const std::string& host_path) override {
    saved_ = true;
    Drain(caller_);
    raise(SIGHUP);
    door_->FileSaved(host_path);
  }
  void Pause(int milliseconds) override { door_->Pause(milliseconds); }
  [[noreturn]] void Exit(int status) override {
    door_->Exit(status);
    std::abort();  // the door's own Exit never comes back
  }

 private:
  std::unique_ptr<Host> door_;
  int caller_;
  bool saved_ = false;
};

TEST(DoorHostTest, AHangUpDuringASaveEndsTheSessionOnceTheRecordIsWhole) {
  test::TempDir dir;
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "part" + std::to_string(n) + ".dat";
    fs::copy_file(fs::path(kBuild) / "run" / name, dir.path() / name);
  }
  setenv("COMSPEC", (kBuild + "/quorl-command").c_str(), 1);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int caller = pair[0], door = pair[1];
  // Page one filled in, page two skipped, the save prompt answered: all typed ahead.
  const std::string keys = "6\rAda\rx\r1\rz\r\rn\ry\r";
  ASSERT_EQ(write(caller, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));

  const auto session = [&] {
    DoorHostOptions options;
    options.connection = ConnectionPlan{door, door, true};
    HangUpDuringSave host(MakeDoorHost(options), caller);
    RunIntroOn(host);
  };
  EXPECT_EXIT(session(), ::testing::ExitedWithCode(kDoorHungUpStatus), "");

  const std::string record = dir.Read("Ada.app");
  EXPECT_EQ(record.substr(0, 5), "Ada\r\n");
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 18);
  EXPECT_FALSE(fs::exists(dir.path() / "child-after-the-save")) << "a picture for nobody";
  EXPECT_EQ(Drain(caller), "") << "sent after the hang-up";
  close(caller);
  close(door);
}

}  // namespace
}  // namespace quorl
