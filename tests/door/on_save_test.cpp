// The sysop's word of every saved record, through the real door: the on-save program runs once
// per save with the record's path and the caller's details in its environment, after the record
// is whole in place, holding no descriptor of the caller's; one that fails or hangs changes
// nothing for the caller and is named on standard error (in syslog where that is the caller's),
// one that cannot run is refused at the start, and a failed record is delivered by the next
// door; a caller's name never reaches a shell. Also how the door finds its command interpreter
// on a board that sets no COMSPEC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "door/fake_board.h"
#include "support/fake_syslog.h"
#include "support/shell_script.h"
#include "support/temp_dir.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Via = FakeCaller::Via;

// The keys that fill in page one with `name` first, skip page two and save.
std::string SaveKeys(const std::string& name) { return "6\r" + name + "\rx\r1\rz\r\rn\ry\r"; }
const std::string kQuitKeys = "66\r ";

// Files in `folder` whose names start with `prefix`, once there are `count` of them.
std::vector<fs::path> WaitForFiles(const fs::path& folder, const std::string& prefix,
                                   std::size_t count, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    if (found.size() >= count || std::chrono::steady_clock::now() >= until) {
      std::sort(found.begin(), found.end());
      return found;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether `pid` is a process that runs: an orphan that has ended may stay a zombie where
// nothing reaps it.
bool Running(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Reads standard error until it holds `text` or the timeout passes.
std::string StderrWith(FakeCaller& caller, const std::string& text,
                       std::chrono::milliseconds timeout = 8s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (caller.Stderr().find(text) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  return caller.Stderr();
}

class OnSaveTest : public ::testing::Test {
 protected:
  // The door on pipes, its standard error kept, with `args` after the drop file.
  std::unique_ptr<FakeCaller> Start(const std::string& alias, std::vector<std::string> args) {
    folder.Write("DOOR32.SYS", Door32Sys(2, -1, alias, 60, 3));
    args.insert(args.begin(), {"--door", "DOOR32.SYS"});
    return std::make_unique<FakeCaller>(
        FakeCaller::Options{.folder = folder.path(), .args = args, .via = Via::kPipes});
  }

  // Saves a record and sees the menu come back as it does without a hook.
  void SaveAndSeeTheMenu(FakeCaller& caller, const std::string& name) {
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    caller.Type(SaveKeys(name));
    caller.ExpectScreen(ConsoleGridAfter(SaveKeys(name)), "the menu after saving", 5000);
  }

  void QuitNormally(FakeCaller& caller) {
    caller.Type(kQuitKeys);
    EXPECT_EQ(caller.WaitExit(5000), 0);
  }

  DoorFolder folder;
  TempDir scratch;  // the scripts and what they record
};

TEST_F(OnSaveTest, TheProgramRunsOncePerSaveWithTheRecordsPathAndTheCallersDetails) {
  const fs::path out = scratch.path();
  // Named relative to the folder the board starts the door in, not to the node's folder.
  ShellScript(folder.path(), "record.sh",
              "f=" + out.string() +
                  "/run.$(date +%s%N).$$\n"
                  "{ printf '%s\\n' \"$#\" \"$1\" \"$QUORL_NODE\" "
                  "\"$QUORL_ALIAS\" \"$QUORL_BOARD\"; cat \"$1\"; } > \"$f.tmp\"\n"
                  "mv \"$f.tmp\" \"$f\"\n");
  auto caller = Start("Ada", {"--on-save", "./record.sh"});
  SaveAndSeeTheMenu(*caller, "Ada");
  const std::vector<fs::path> first = WaitForFiles(out, "run.", 1);
  ASSERT_EQ(first.size(), 1u);
  SaveAndSeeTheMenu(*caller, "Bob");
  const std::vector<fs::path> runs = WaitForFiles(out, "run.", 2);
  QuitNormally(*caller);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(WaitForFiles(out, "run.", 3, 0ms).size(), 2u) << "one run per save";

  const fs::path applications = fs::canonical(folder.path() / "applications");
  const std::string names[] = {"Ada", "Bob"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const fs::path record = applications / (names[i] + ".app");
    // The record was whole and in place when the program ran: it copied it all.
    EXPECT_EQ(ReadAll(runs[i]), "1\n" + record.string() + "\n3\nAda\nFake Board 1.0\n" +
                                    folder.Read("applications/" + names[i] + ".app"));
  }
  EXPECT_EQ(caller->Stderr(), "");
}

TEST_F(OnSaveTest, AFailingOrHangingProgramChangesNothingForTheCaller) {
  const fs::path out = scratch.path();
  struct Case {
    const char* name;
    std::string program;
    std::string logged;
  };
  const Case cases[] = {
      {"fails", ShellScript(out, "fail.sh", "exit 3\n").string(), " failed with status 3"},
      // It leaves a child that ignores SIGTERM in its process group.
      {"hangs",
       ShellScript(out, "hang.sh",
                   "(trap '' TERM; exec sleep 60) &\n"
                   "echo $! > " +
                       out.string() +
                       "/child.pid\n"
                       "echo $$ > " +
                       out.string() + "/hang.pid\nexec sleep 60\n"),
       " did not end within 1 second: stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own: the mark the one before left is not tried again at this start.
    fs::remove_all(folder.path() / "applications" / ".pending");
    auto caller = Start("Ada", {"--on-save", c.program, "--on-save-limit", "1"});
    const auto before = std::chrono::steady_clock::now();
    SaveAndSeeTheMenu(*caller, "Ada");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << "the save waited for it";
    const std::string record = fs::canonical(folder.path() / "applications") / "Ada.app";
    EXPECT_EQ(StderrWith(*caller, c.logged),
              "quorl: the on-save command " + c.program + " for " + record + c.logged + "\n");
    QuitNormally(*caller);
    EXPECT_EQ(folder.Read("applications/Ada.app").substr(0, 5), "Ada\r\n");
  }
  // The hanging one was stopped, and whatever it ran with it, though that ignored SIGTERM.
  for (const char* name : {"hang.pid", "child.pid"}) {
    SCOPED_TRACE(name);
    const std::string pid = ReadAll(out / name);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(Running(std::stoi(pid)));
  }
}

// A program that cannot be run is named at the start, not at the first save, and nothing starts:
// for the door as for the program on its own terminal.
TEST_F(OnSaveTest, AProgramThatCannotRunIsRefusedAtTheStart) {
  const fs::path out = scratch.path();
  std::ofstream(out / "plain.sh") << "#!/bin/sh\n";  // not executable
  fs::create_directory(out / "folder.sh");
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 3));
  struct Case {
    std::string program;
    std::string reason;
  };
  const Case cases[] = {
      {(out / "no-such-program").string(), "No such file or directory"},
      {(out / "plain.sh").string(), "Permission denied"},
      {(out / "folder.sh").string(), "Is a directory"},
      {"no-such-program-in-path", "none in PATH may be run"},
  };
  for (const Case& c : cases) {
    for (bool door : {true, false}) {
      SCOPED_TRACE(c.program + (door ? " (door)" : " (local)"));
      std::vector<std::string> args = {"--on-save", c.program};
      if (door) args.insert(args.begin(), {"--door", "DOOR32.SYS"});
      FakeCaller caller(
          FakeCaller::Options{.folder = folder.path(), .args = args, .via = Via::kPipes});
      EXPECT_EQ(caller.WaitExit(5000), 2);
      EXPECT_EQ(caller.Stderr(),
                "quorl: cannot run the on-save program " + c.program + ": " + c.reason + "\n");
      EXPECT_EQ(caller.Received(), "");
    }
  }
  EXPECT_FALSE(fs::exists(folder.path() / "applications"));
}

// The program has standard input /dev/null, standard output and error, and no other descriptor:
// neither the caller's connection nor, on a pseudo-terminal, the caller's terminal.
TEST_F(OnSaveTest, TheProgramHoldsNoDescriptorButNullInputAndItsOutputs) {
  const fs::path out = scratch.path();
  // It stays long enough to be looked at from outside, once it is no shell reading a script.
  const fs::path program =
      ShellScript(out, "stay.sh",
                  "echo $$ > " + out.string() + "/pid.tmp && mv " + out.string() + "/pid.tmp " +
                      out.string() + "/pid\nexec sleep 3\n");
  for (Via via : {Via::kPty, Via::kPipes, Via::kSocket}) {
    SCOPED_TRACE(static_cast<int>(via));
    fs::remove(out / "pid");
    folder.Write("DOOR32.SYS",
                 Door32Sys(2, via == Via::kSocket ? kDoorSocketFd : -1, "Ada", 60, 3));
    FakeCaller caller(
        FakeCaller::Options{.folder = folder.path(),
                            .args = {"--door", "DOOR32.SYS", "--on-save", program.string()},
                            .via = via});
    SaveAndSeeTheMenu(caller, "Ada");
    // The name is only there once the whole number is (the rename), but the wait for files
    // counts by prefix and may see pid.tmp first.
    std::string pid;
    for (int i = 0; i < 250 && pid.empty(); ++i) {
      if (fs::exists(out / "pid")) pid = ReadAll(out / "pid");
      if (pid.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(pid.empty());
    const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
    for (int i = 0; i < 100 && ReadAll(proc / "comm") != "sleep\n"; ++i)
      std::this_thread::sleep_for(20ms);
    std::map<int, std::string> fds;
    for (const auto& entry : fs::directory_iterator(proc / "fd"))
      fds[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path()).string();
    ASSERT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
    EXPECT_EQ(fds[0], "/dev/null");
    for (int fd : {1, 2}) {
      EXPECT_FALSE(fds.count(fd) == 0 || fds[fd].starts_with("socket:") ||
                   fds[fd].starts_with("/dev/pts"))
          << fd << " " << fds[fd];
      if (via == Via::kPty) {
        EXPECT_EQ(fds[fd], "/dev/null");
      }
    }
    caller.Type(kQuitKeys);
    EXPECT_EQ(caller.WaitExit(5000), 0);
  }
}

TEST_F(OnSaveTest, ACallersNameWithShellMetacharactersReachesNoShell) {
  const fs::path out = scratch.path();
  const fs::path recorder =
      ShellScript(out, "record.sh",
                  "printf '%s|%s' \"$1\" \"$QUORL_ALIAS\" > " + out.string() + "/seen.tmp && mv " +
                      out.string() + "/seen.tmp " + out.string() + "/seen\n");
  // A shell would make the file "p" in the folder the program runs in, or in ours.
  const std::string alias = "A$(touch p)`touch p`;touch p|touch p";
  auto caller = Start(alias, {"--on-save", recorder.string()});
  // The first answer is the file's name: $ ( ) ` stand in a DOS name as they are.
  SaveAndSeeTheMenu(*caller, "$(id)`x`");
  ASSERT_EQ(WaitForFiles(out, "seen", 1).size(), 1u);
  QuitNormally(*caller);
  const std::string record =
      fs::canonical(folder.path() / "applications").string() + "/$(id)`x`.app";
  EXPECT_EQ(ReadAll(out / "seen"), record + "|" + alias);
  for (const fs::path& place : {folder.path(), out})
    for (const auto& entry : fs::recursive_directory_iterator(place))
      EXPECT_NE(entry.path().filename(), "p") << entry.path();
  EXPECT_TRUE(fs::exists(record));
}

// A record whose program failed stays marked, and the next door on the folder delivers it with
// the first run's argument and caller, the try counted.
TEST_F(OnSaveTest, ARecordWhoseProgramFailedIsDeliveredAtTheNextDoorsStart) {
  const fs::path out = scratch.path();
  const fs::path program =
      ShellScript(out, "second.sh",
                  "[ \"$QUORL_ATTEMPT\" = 1 ] && exit 1\n"
                  "printf '%s|' \"$#\" \"$1\" \"$QUORL_NODE\" \"$QUORL_ALIAS\" \"$QUORL_BOARD\" "
                  "\"$QUORL_ATTEMPT\" > " +
                      out.string() + "/got.tmp && mv " + out.string() + "/got.tmp " + out.string() +
                      "/got.$$\n");
  auto first = Start("Ada", {"--on-save", program.string()});
  SaveAndSeeTheMenu(*first, "Ada");
  StderrWith(*first, "failed with status 1");
  QuitNormally(*first);
  const fs::path applications = fs::canonical(folder.path() / "applications");
  EXPECT_TRUE(fs::exists(applications / ".pending" / "Ada.app"));

  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Bob", 60, 4));
  FakeCaller next(
      FakeCaller::Options{.folder = folder.path(),
                          .args = {"--door", "DOOR32.SYS", "--on-save", program.string()},
                          .via = Via::kPipes});
  const std::vector<fs::path> got = WaitForFiles(out, "got.", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ReadAll(got[0]),
            "1|" + (applications / "Ada.app").string() + "|3|Ada|Fake Board 1.0|2|");
  next.Type(kQuitKeys);
  EXPECT_EQ(next.WaitExit(5000), 0);
  EXPECT_EQ(StderrWith(next, "try 2"), "quorl: the on-save command " + program.string() + " for " +
                                           (applications / "Ada.app").string() +
                                           " is delivered on try 2\n");
  EXPECT_FALSE(fs::exists(applications / ".pending" / "Ada.app"));
  EXPECT_FALSE(fs::exists(applications / ".pending" / "Ada.app.tries"));
  EXPECT_EQ(WaitForFiles(out, "got.", 2, 300ms).size(), 1u) << "delivered once";
}

// A caller who hangs up right after a save does not cut the program short: the session ends
// only after it, as a per-call service would otherwise stop it with the session.
TEST_F(OnSaveTest, ASessionWhoseCallerHungUpWaitsForItsProgram) {
  const fs::path out = scratch.path();
  const fs::path program =
      ShellScript(out, "slow.sh", "sleep 1\necho done > " + out.string() + "/done\n");
  auto caller = Start("Ada", {"--on-save", program.string()});
  SaveAndSeeTheMenu(*caller, "Ada");
  caller->HangUp();
  EXPECT_EQ(caller->WaitExit(8000), 10);
  EXPECT_TRUE(fs::exists(out / "done")) << "the session ended before its program";
  EXPECT_FALSE(fs::exists(folder.path() / "applications" / ".pending" / "Ada.app"));
}

// On a board that runs the door on a pseudo-terminal, standard error is the caller's screen:
// the door's lines go to syslog, and the caller sees none of them.
TEST_F(OnSaveTest, OnAPseudoTerminalTheDoorsLinesGoToSyslogAndNeverToTheCaller) {
  const fs::path out = scratch.path();
  const fs::path failing = ShellScript(out, "fail.sh", "echo noise; echo noise >&2; exit 3\n");
  const std::string record = (folder.path() / "applications" / "Ada.app").string();
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 3));
  {
    FakeSyslog log(out);
    FakeCaller caller(
        FakeCaller::Options{.folder = folder.path(),
                            .args = {"--door", "DOOR32.SYS", "--on-save", failing.string()},
                            .via = Via::kPty,
                            .env = {log.Setting()}});
    SaveAndSeeTheMenu(caller, "Ada");
    EXPECT_EQ(log.MessagesWith("status 3"), "the on-save command " + failing.string() + " for " +
                                                fs::canonical(record).string() +
                                                " failed with status 3\n");
    caller.Pump(300);
    caller.Type(kQuitKeys);
    EXPECT_EQ(caller.WaitExit(5000), 0);
    for (const char* text : {"quorl", "on-save", "noise", "fail.sh"})
      EXPECT_EQ(caller.Received().find(text), std::string::npos) << text;
  }
  {
    FakeSyslog log(out);
    FakeCaller caller(FakeCaller::Options{.folder = folder.path(),
                                          .args = {"--door", "DOOR32.SYS"},
                                          .via = Via::kPty,
                                          .env = {log.Setting(), "COMSPEC=/nonexistent/command"},
                                          .comspec = false});
    EXPECT_EQ(log.MessagesWith("cannot run"),
              "cannot run /nonexistent/command: No such file or directory\n");
    caller.Pump(300);
    for (const char* text : {"quorl:", "cannot run", "nonexistent"})
      EXPECT_EQ(caller.Received().find(text), std::string::npos) << text;
  }
}

// Boards pass their own environment, without COMSPEC: the interpreter beside the program draws
// the pictures. One that cannot be started gives the caller the PC's report and the board's log
// one line naming it.
TEST(DoorInterpreterTest, WithoutComspecTheOneBesideTheProgramRunsAndOneThatCannotIsNamed) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
  // The board's environment: nothing of ours in it but what `env` adds.
  auto board = [&](std::vector<std::string> env) {
    return std::make_unique<FakeCaller>(FakeCaller::Options{.folder = folder.path(),
                                                            .args = {"--door", "DOOR32.SYS"},
                                                            .via = Via::kPipes,
                                                            .env = std::move(env),
                                                            .comspec = false});
  };
  auto unset = board({});
  unset->ExpectScreen(ConsoleGridAfter(""), "the menu, its picture drawn");
  unset->Type(kQuitKeys);
  EXPECT_EQ(unset->WaitExit(5000), 0);
  EXPECT_EQ(unset->Stderr(), "");

  auto missing = board({"COMSPEC=/nonexistent/quorl-command"});
  ASSERT_TRUE(missing->PumpUntil(
      [&] {
        return GridPicture(missing->Screen().Screen()).find("Illegal function call") !=
               std::string::npos;
      },
      5000))
      << missing->Received();
  EXPECT_EQ(StderrWith(*missing, "\n"),
            "quorl: cannot run /nonexistent/quorl-command: No such file or directory\n");
}

}  // namespace
}  // namespace quorl::test
