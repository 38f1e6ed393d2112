// quorl-telnetd end to end: the real listener and the real door on loopback, called by scripted
// clients that play SyncTERM, an xterm, a raw socket that answers nothing and a hostile flood.
// Each must get the menu in its own character set, and what it was sent must build the same
// screen on an immediate-wrap terminal (SyncTERM's kind) and on a deferred-wrap one (pyte).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "door/door_options.h"
#include "door/fake_board.h"
#include "door/screen_models.h"
#include "support/fake_syslog.h"
#include "support/file_age.h"
#include "support/shell_script.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "telnet/daemon.h"
#include "telnet/listener_fixture.h"
#include "telnet/negotiator.h"
#include "telnet/telnet_caller.h"

namespace quorl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool HasUtf8Blocks(const std::string& bytes) {
  return bytes.find("\xe2\x96") != std::string::npos;  // U+2580..U+25BF: blocks and shades
}

// What a UTF-8 terminal makes of bytes that are no UTF-8 (a raw client receives our telnet
// commands as they are): one replacement mark each, here '?'.
std::string Readable(const std::string& bytes, bool utf8) {
  if (!utf8) return bytes;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    bool whole = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (whole) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

// The highlight has moved off the first option of the menu.
bool HighlightMoved(const TelnetCaller& caller) {
  return caller.Screen().At(21, 33).attr != caller.Screen().At(21, 9).attr;
}

struct Finished {
  int status;
  std::string output;
};

// Runs quorl-telnetd of the build with `args` (shell words, redirections included) to its end.
Finished Telnetd(const std::string& args) {
  FILE* pipe = popen((std::string(QUORL_BUILD_DIR) + "/quorl-telnetd " + args).c_str(), "r");
  Finished run{-1, ""};
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  run.status = WEXITSTATUS(pclose(pipe));
  return run;
}

class TelnetdTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (listener) {
      EXPECT_EQ(listener->Stop(), 0);
      listener.reset();
    }
    // Nothing of ours is left running in the door's folder.
    std::vector<pid_t> left;
    for (pid_t pid : ProcessesIn(folder()))
      if (pid != getpid()) left.push_back(pid);
    EXPECT_TRUE(left.empty()) << left.size() << " processes left in the door folder";
  }

  const fs::path& folder() const { return door.path(); }

  void StartListener(std::vector<std::string> args = {}, bool raw = false,
                     std::vector<std::string> env = {}) {
    listener = std::make_unique<RunningListener>(folder(), std::move(args), raw, std::move(env));
    ASSERT_TRUE(listener->Started());
  }

  // The menu as `caller` shows it: on both terminal models, exactly the console's own grid.
  void ExpectMenu(TelnetCaller& caller, bool utf8) {
    static const Grid menu = ConsoleGridAfter("");
    const bool shown = caller.WaitUntil([&] { return caller.Screen() == menu; });
    ASSERT_TRUE(shown) << "the immediate-wrap screen: " << FirstDifference(caller.Screen(), menu)
                       << "\n"
                       << GridPicture(caller.Screen()) << "wanted:\n"
                       << GridPicture(menu);
    ASSERT_EQ(caller.Row(23).substr(0, std::strlen(kMenuLine)), kMenuLine);
    caller.Pump(100ms);  // the rest of the frame, if any
    EXPECT_EQ(caller.Scrolls(), 0);
    EXPECT_EQ(HasUtf8Blocks(caller.Received()), utf8) << "the menu's blocks in the right set";
    if (!utf8) {
      EXPECT_NE(caller.Received().find('\xdc'), std::string::npos) << "raw code page 437";
    }
    if (!PyteAvailable()) GTEST_SKIP() << "no pyte (Debian's python3-pyte)";
    const std::optional<PyteScreen> pyte = ReadWithPyte(Readable(caller.Received(), utf8), utf8);
    ASSERT_TRUE(pyte);
    EXPECT_EQ(pyte->scrolled, 0);
    EXPECT_EQ(pyte->default_colours, 0) << "a colour left to the terminal's defaults";
    EXPECT_TRUE(pyte->grid == menu)
        << "the deferred-wrap screen: " << FirstDifference(pyte->grid, menu) << "\n"
        << GridPicture(pyte->grid);
  }

  DoorFolder door;
  std::unique_ptr<RunningListener> listener;
};

TEST_F(TelnetdTest, SyncTermGetsTheMenuInCodePage437) {
  StartListener();
  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ExpectMenu(caller, false);
  EXPECT_FALSE(caller.Questioned());
  // A key moves the highlight: the door reads the caller's keys through telnet.
  caller.Type("6");
  EXPECT_TRUE(caller.WaitUntil([&] { return HighlightMoved(caller); }));
}

TEST_F(TelnetdTest, AnXtermGetsTheMenuInUtf8) {
  StartListener();
  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::Xterm());
  ExpectMenu(caller, true);
  EXPECT_FALSE(caller.Questioned());
}

TEST_F(TelnetdTest, ARawClientThatAnswersNothingIsAskedAndGetsIn) {
  StartListener();
  for (char answer : {'1', '2'}) {
    TelnetCaller caller(listener->TelnetPort(), TelnetCaller::Silent(answer));
    ASSERT_TRUE(caller.WaitUntil([&] { return caller.Questioned(); }, 2500ms))
        << "the question within the quiet time and the probe's";
    ExpectMenu(caller, answer == '2');
  }
}

TEST_F(TelnetdTest, AHostileFloodStillGetsTheMenuAndTheSessionCarriesOn) {
  StartListener();
  TelnetCaller::Script script = TelnetCaller::SyncTerm();
  script.terminal_type = "ansi";
  script.attributes.clear();
  TelnetCaller caller(listener->TelnetPort(), script);
  ASSERT_TRUE(caller.Pump(100ms));
  // A subnegotiation that does not end, then 255s by the thousand, while the session starts.
  caller.SendRaw(std::string{char(telnet::kIac), char(telnet::kSb), char(telnet::kTerminalType)});
  for (int i = 0; i < 50 && caller.Connected(); ++i) {
    caller.SendRaw(std::string(4096, 'x'));
    caller.Pump(5ms);
  }
  caller.SendRaw(std::string{char(telnet::kIac), char(telnet::kSe)});
  for (int i = 0; i < 50 && caller.Connected(); ++i) {
    caller.SendRaw(std::string(4096, '\xff'));
    caller.Pump(5ms);
  }
  ExpectMenu(caller, false);
  caller.Type("6");
  EXPECT_TRUE(caller.WaitUntil([&] { return HighlightMoved(caller); }))
      << "keys still reach the menu after the flood";
}

TEST_F(TelnetdTest, RawSessionsSpeakUtf8WithoutTelnet) {
  StartListener({}, true);
  TelnetCaller::Script script;
  script.telnet = false;
  script.utf8 = true;
  TelnetCaller caller(listener->RawPort(), script);
  ExpectMenu(caller, true);
  EXPECT_EQ(caller.Received().find('\xff'), std::string::npos) << "no telnet commands";
}

TEST_F(TelnetdTest, TheRawPortTakesLoopbackAddressesOnly) {
  for (const char* address : {"0.0.0.0:0", "[::]:0"}) {
    const Finished run =
        Telnetd(std::string("--listen 127.0.0.1:0 --raw-listen ") + address + " 2>&1");
    const std::string line = run.output.substr(0, run.output.find('\n'));
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.status, 2) << address;
    EXPECT_NE(line.find("loopback addresses only"), std::string::npos) << line;
  }
}

TEST_F(TelnetdTest, WhatCannotStartSaysSoInOneLineWithStatus2) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--bogus", "quorl-telnetd: unknown option: --bogus (see --help)"},
      {"--inetd < /dev/null", "quorl-telnetd: --inetd: standard input is not a connection"},
      {"--listen 127.0.0.1:0 --door-program /nonexistent/quorl",
       "quorl-telnetd: cannot run the door program /nonexistent/quorl: No such file or directory"},
      {"--folder /nonexistent",
       "quorl-telnetd: cannot use the folder /nonexistent: No such file or directory"},
      {"--listen 192.0.2.1:0",
       "quorl-telnetd: cannot listen on 192.0.2.1:0: Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    const Finished run = Telnetd(std::string(c.args) + " 2>&1 >/dev/null");
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_EQ(run.output, std::string(c.message) + "\n") << c.args;
  }
}

// The private folder that a listener just started makes in $TMPDIR: the first one there that is
// not among `known`; it comes after the listener has swept the old ones.
fs::path NewPrivateFolder(const fs::path& tmp, const std::vector<fs::path>& known = {}) {
  for (int tries = 0; tries < 250; ++tries) {
    for (const auto& entry : fs::directory_iterator(tmp))
      if (entry.path().filename().string().starts_with("quorl-telnetd.") &&
          std::find(known.begin(), known.end(), entry.path()) == known.end())
        return entry.path();
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

void MakeOld(const fs::path& path) { EXPECT_TRUE(SetAge(path, 3h)) << path; }

// A listener killed by SIGKILL cannot remove its private folder of drop files; the next start
// does, once it is older than a call could be. A young one, and an old one that a running
// listener still holds, stay.
TEST_F(TelnetdTest, TheNextStartSweepsTheFolderOfAKilledListener) {
  TempDir tmp;
  const std::string tmpdir = "TMPDIR=" + tmp.path().string();
  RunningListener killed(folder(), {}, false, {tmpdir});
  ASSERT_TRUE(killed.Started());
  const fs::path left = NewPrivateFolder(tmp.path());
  ASSERT_FALSE(left.empty());
  kill(killed.Pid(), SIGKILL);
  EXPECT_EQ(killed.Stop(), 128 + SIGKILL);
  StartListener({}, false, {tmpdir});
  const fs::path live = NewPrivateFolder(tmp.path(), {left});
  ASSERT_FALSE(live.empty());
  const fs::path young = tmp.path() / "quorl-telnetd.young1";
  fs::create_directory(young);
  MakeOld(left);
  MakeOld(live);

  RunningListener next(folder(), {}, false, {tmpdir});
  ASSERT_TRUE(next.Started());
  EXPECT_FALSE(NewPrivateFolder(tmp.path(), {left, live, young}).empty());
  EXPECT_FALSE(fs::exists(left)) << "the killed listener's folder";
  EXPECT_TRUE(fs::exists(live)) << "a running listener's folder";
  EXPECT_TRUE(fs::exists(young));
  EXPECT_EQ(next.Stop(), 0);
}

// A process of ours, run to its end: its exit status, 128 + n for signal n, or -1 (and killed)
// when it has not ended within `timeout`.
int WaitForEnd(pid_t pid, std::chrono::milliseconds timeout = 8s) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts quorl-telnetd of the build in `folder` with `args`, its temporary files in `tmp` and
// `env` added to its environment; standard input, output and error are `connection` where given
// (as inetd hands them over), else nowhere.
pid_t SpawnTelnetd(const fs::path& folder, const fs::path& tmp,
                   const std::vector<std::string>& args, int connection = -1,
                   std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {std::string(QUORL_BUILD_DIR) + "/quorl-telnetd"};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("TMPDIR=" + tmp.string());
  const int io = connection >= 0 ? connection : Spawned::kDevNull;
  return Spawn({.argv = std::move(argv),
                .env = std::move(env),
                .folder = folder,
                .in = io,
                .out = io,
                .err = io});
}

// Waits until the process `pid` holds quorl-telnetd's stop signals back, as it does from the
// first moment of its main; false when it has not within a few seconds.
bool WaitUntilItHoldsStopSignals(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("SigBlk:") &&
          (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0)
        return true;
    std::this_thread::sleep_for(50us);
  }
  return false;
}

// A service manager waits for the "telnet on" line and stops the listener at once: every time,
// the stop is a clean one, status 0 with the private folder gone.
TEST_F(TelnetdTest, AStopRightAtTheAnnouncementEndsCleanly) {
  TempDir tmp;
  const std::string tmpdir = "TMPDIR=" + tmp.path().string();
  // With the web front too, where the page is built (make web-page).
  const bool page = fs::exists(fs::path(QUORL_BUILD_DIR) / "web" / "index.html");
  for (int run = 0; run < 40; ++run) {
    std::vector<std::string> args;
    if (page && run % 4 == 3) args = {"--web", "127.0.0.1:0"};
    RunningListener at_once(folder(), args, run % 2 == 1, {tmpdir});
    ASSERT_TRUE(at_once.Started()) << run;
    ASSERT_EQ(at_once.Stop(), 0) << run;
    ASSERT_TRUE(fs::is_empty(tmp.path())) << "a private folder left behind, run " << run;
  }
}

// A stop at any moment of the start, from the first moment of its main, before the announcement
// too (which comes well within a millisecond), is taken once the listener is ready, and ends it
// just as cleanly.
TEST_F(TelnetdTest, AStopAtAnyMomentOfTheStartEndsCleanly) {
  TempDir tmp;
  std::mt19937 random(20270102);
  for (int run = 0; run < 40; ++run) {
    const pid_t pid = SpawnTelnetd(folder(), tmp.path(), {"--listen", "127.0.0.1:0"});
    ASSERT_GT(pid, 0);
    const bool held = WaitUntilItHoldsStopSignals(pid);
    if (!held) WaitForEnd(pid, 0ms);  // killed
    ASSERT_TRUE(held) << run;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    kill(pid, run % 3 == 0 ? SIGINT : SIGTERM);
    ASSERT_EQ(WaitForEnd(pid), 0) << run;
    ASSERT_TRUE(fs::is_empty(tmp.path())) << "a private folder left behind, run " << run;
  }
}

TEST_F(TelnetdTest, CallersOverALimitGetTheBusyLine) {
  StartListener({"--max-sessions", "3", "--max-per-address", "2"});
  TelnetCaller first(listener->TelnetPort(), TelnetCaller::SyncTerm());
  TelnetCaller second(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(listener->WaitForChildren(2));
  // A third call from the same address is one too many for it.
  TelnetCaller third(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(third.WaitForClose());
  EXPECT_EQ(third.Received(), std::string(telnet::kBusyLine));
  // A hang-up gives the address its place back.
  first.HangUp();
  ASSERT_TRUE(listener->WaitForChildren(1)) << "the hung-up session has ended";
  TelnetCaller again(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ExpectMenu(again, false);
}

// A door folder that cannot hold a session (a full disk, a picture gone): the caller is told in
// one line, as a busy caller is, and not just cut off.
TEST_F(TelnetdTest, ADoorFolderThatCannotHoldASessionTellsTheCallerSo) {
  fs::remove(folder() / "part2.dat");
  StartListener();
  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(caller.WaitForClose());
  EXPECT_TRUE(caller.Received().ends_with(kCannotStartLine)) << caller.Received();
}

TEST_F(TelnetdTest, TheBoardIsFullAtTheSessionLimit) {
  StartListener({"--max-sessions", "2", "--max-per-address", "5"});
  TelnetCaller first(listener->TelnetPort(), TelnetCaller::SyncTerm());
  TelnetCaller second(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(listener->WaitForChildren(2));
  TelnetCaller third(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(third.WaitForClose());
  EXPECT_EQ(third.Received(), std::string(telnet::kBusyLine));
  // The nodes in use are the lowest ones.
  ASSERT_TRUE(first.WaitForText(23, kMenuLine));
  ASSERT_TRUE(second.WaitForText(23, kMenuLine));
  EXPECT_TRUE(fs::exists(folder() / "nodes" / "1"));
  EXPECT_TRUE(fs::exists(folder() / "nodes" / "2"));
  EXPECT_FALSE(fs::exists(folder() / "nodes" / "3"));
}

TEST_F(TelnetdTest, ACallerGoneDuringNegotiationEndsItsProcess) {
  StartListener();
  {
    TelnetCaller::Script silent = TelnetCaller::Silent(0);
    TelnetCaller caller(listener->TelnetPort(), silent);
    ASSERT_TRUE(listener->WaitForChildren(1));
    caller.Pump(100ms);
  }  // hung up before any answer
  EXPECT_TRUE(listener->WaitForChildren(0, 2s));
}

TEST_F(TelnetdTest, AHangUpAtTheMenuEndsTheSessionWithinASecond) {
  StartListener();
  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(caller.WaitForText(23, kMenuLine));
  ASSERT_TRUE(listener->WaitForChildren(1));
  const auto hung_up = std::chrono::steady_clock::now();
  caller.HangUp();
  ASSERT_TRUE(listener->WaitForChildren(0, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, 1500ms);
}

TEST_F(TelnetdTest, StoppingTheListenerHangsUpItsSessions) {
  StartListener();
  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(caller.WaitForText(23, kMenuLine));
  TelnetCaller waiting(listener->TelnetPort(), TelnetCaller::Silent(0));  // still negotiating
  ASSERT_TRUE(listener->WaitForChildren(2));
  EXPECT_EQ(listener->Stop(), 0);
  listener.reset();
  EXPECT_TRUE(caller.WaitForClose());
  EXPECT_TRUE(waiting.WaitForClose());
}

TEST_F(TelnetdTest, TwentyCallersAtOnceEachSaveAWholeRecord) {
  StartListener({"--max-sessions", "20", "--max-per-address", "20"});
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&, i] {
      TelnetCaller caller(listener->TelnetPort(),
                          i % 2 == 0 ? TelnetCaller::SyncTerm() : TelnetCaller::Xterm());
      char name[16];
      std::snprintf(name, sizeof name, "Caller%02d", i);
      FillInApplication(caller, name);
      if (!::testing::Test::HasFatalFailure()) ++done;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(done.load(), 20);
  // Each record is the one the console itself saves for the same keys, with its caller's name.
  std::string want;
  ConsoleGridAfter("6\rCallerXX\rTelnet Crew\r20\rLoopback\r \rn\ry\r", nullptr, &want);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 18);
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Caller%02d", i);
    std::ifstream in(folder() / "applications" / (std::string(name) + ".app"), std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(in)), {});
    std::string expected = want;
    expected.replace(expected.find("CallerXX"), 8, name);
    EXPECT_EQ(record, expected) << name;
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder() / "applications")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 20) << "twenty records and nothing else";
}

// The listener hands its --on-save program to every session's door.
TEST_F(TelnetdTest, EachSavedRecordReachesTheOnSaveProgram) {
  const fs::path seen = folder() / "seen";
  const fs::path script = ShellScript(folder(), "tell.sh",
                                      "printf '%s %s %s %s' \"$1\" \"$QUORL_NODE\" "
                                      "\"$QUORL_ALIAS\" \"$QUORL_BOARD\" > \"$0.tmp\"\n"
                                      "mv \"$0.tmp\" " +
                                          seen.string() + "\n");
  StartListener({"--on-save", script.string()});
  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::SyncTerm());
  FillInApplication(caller, "Tele");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  std::ifstream in(seen);
  const std::string line((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(line,
            (fs::canonical(folder() / "applications") / "Tele.app").string() + " 1 guest QuOrL");
}

TEST_F(TelnetdTest, TheListenerStaysFlatOverAThousandConnections) {
  // The address sanitizer keeps freed memory in quarantine, which would read as growth here.
  StartListener({"--max-sessions", "16", "--max-per-address", "16"}, false,
                {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
  // Twenty at a time: sixteen sessions, each hung up during its negotiation, and four callers
  // turned away with the busy line.
  const auto batch = [&](int count) {
    for (int i = 0; i < count; i += 20) {
      std::vector<std::unique_ptr<TelnetCaller>> callers;
      for (int k = 0; k < 20; ++k)
        callers.push_back(
            std::make_unique<TelnetCaller>(listener->TelnetPort(), TelnetCaller::SyncTerm()));
      for (auto& c : callers) c->Pump(1ms);
      callers.clear();  // all hang up during negotiation
      ASSERT_TRUE(listener->WaitForChildren(0, 5s));
    }
  };
  // A rejected caller's connection is held a second for its busy line; let any such go first.
  const auto settled = [&] { std::this_thread::sleep_for(1200ms); };
  batch(100);  // let the first allocations settle
  settled();
  const long rss = listener->ResidentKb();
  const int fds = listener->OpenDescriptors();
  batch(1000);
  settled();
  EXPECT_EQ(listener->OpenDescriptors(), fds);
  EXPECT_LE(listener->ResidentKb(), rss + 512) << "from " << rss << " kB";
  std::printf(
      "listener: %ld kB resident and %d descriptors after 100 calls, %ld kB and %d after "
      "1100\n",
      rss, fds, listener->ResidentKb(), listener->OpenDescriptors());
}

// Windows of 80x24, the default of xterm, PuTTY and most terminal programs.

constexpr const char* kSizeNotice = "QuOrL needs an 80x25 terminal: this one is 80x24";
constexpr const char* kShortViewOffer = "or press ENTER to go on with 24 rows";

TelnetCaller::Script At80x24(TelnetCaller::Script script) {
  script.height = 24;
  return script;
}

// The grid rows above the 24 that the caller's screen shows of `grid` (0 or 1); -1 when it shows
// neither 24 of them.
int ViewTop(const TelnetCaller& caller, const Grid& grid) {
  for (int top : {0, 1})
    if (caller.Screen() == ShortViewOf(grid, top)) return top;
  return -1;
}

TEST_F(TelnetdTest, ACallerWhoseWindowGrowsTo80x25GetsTheScreenWithoutAKey) {
  StartListener();
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "xterm" : "SyncTERM");
    TelnetCaller caller(listener->TelnetPort(),
                        At80x24(utf8 ? TelnetCaller::Xterm() : TelnetCaller::SyncTerm()));
    ASSERT_TRUE(caller.WaitForText(1, kSizeNotice)) << GridPicture(caller.Screen());
    ASSERT_TRUE(caller.WaitForText(2, kShortViewOffer)) << GridPicture(caller.Screen());
    caller.Resize(80, 25);
    ExpectMenu(caller, utf8);
    // Smaller again: the notice comes back, without the offer; then the menu again, whole.
    caller.Resize(80, 20);
    ASSERT_TRUE(caller.WaitForText(1, "this one is 80x20")) << GridPicture(caller.Screen());
    caller.Pump(200ms);
    EXPECT_EQ(caller.Row(2), "");
    caller.Resize(100, 30);
    ExpectMenu(caller, utf8);
  }
}

// The membership form filled in on a screen of 24 rows: the save prompt on row 23, and a refused
// answer there whose "Redo from start" and second prompt go below row 24.
TEST_F(TelnetdTest, ACallerWhoStaysAt80x24GoesOnWithEnterAndAlwaysSeesTheCursorsRow) {
  StartListener();
  TelnetCaller caller(listener->TelnetPort(), At80x24(TelnetCaller::SyncTerm()));
  ASSERT_TRUE(caller.WaitForText(2, kShortViewOffer)) << GridPicture(caller.Screen());
  std::vector<std::string> typed;
  // Each batch typed once the screen shows what the console shows after the ones before: the 24
  // rows that hold its cursor, with the caller's cursor on the console's where it is shown.
  const auto expect_view = [&](const std::string& what) {
    CursorState cursor;
    const Grid want = ConsoleGridAfter(typed, nullptr, nullptr, &cursor);
    const bool shown = caller.WaitUntil([&] {
      const int top = ViewTop(caller, want);
      return top >= 0 &&
             (cursor.shape == CursorShape::kHidden || caller.Cursor().row + top == cursor.at.row);
    });
    ASSERT_TRUE(shown) << what << ": the caller's screen\n"
                       << GridPicture(caller.Screen()) << "the console's, cursor on row "
                       << cursor.at.row << "\n"
                       << GridPicture(want);
    EXPECT_EQ(caller.Scrolls(), 0) << what;
  };
  caller.Type("\r");  // takes the offer, and is no key of the menu's: the menu stays
  expect_view("the menu");
  caller.Pump(300ms);
  expect_view("the menu, still");
  for (const char* keys :
       {"6\r", "Stayer\r", "Small Screens\r", "30\r", "Loopback\r", " \r", "n\r", "a,b\r"}) {
    caller.Type(keys);
    typed.emplace_back(keys);
    ASSERT_NO_FATAL_FAILURE(expect_view("after " + typed.back()));
  }
  EXPECT_NE(caller.Row(caller.Cursor().row).find("Save Record"), std::string::npos)
      << "asked again in view\n"
      << GridPicture(caller.Screen());
  caller.Type("y\r");
  typed.emplace_back("y\r");
  ASSERT_NO_FATAL_FAILURE(expect_view("after saving"));
  std::string want;
  ConsoleGridAfter(typed, nullptr, &want);
  EXPECT_EQ(door.Read("applications/Stayer.app"), want);
}

// The soft and hard limits of open files of the process `pid`, as /proc shows them.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Bursts of callers pass through the listener's descriptors: it takes all that the system
// allows, while its doors keep the limit it was started with.
TEST_F(TelnetdTest, TheListenerTakesAllTheDescriptorsTheSystemAllows) {
  rlimit ours{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &ours), 0);
  rlimit lowered = ours;
  lowered.rlim_cur = std::min<rlim_t>(ours.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  listener = std::make_unique<RunningListener>(folder());
  setrlimit(RLIMIT_NOFILE, &ours);
  ASSERT_TRUE(listener->Started());
  const auto [soft, hard] = OpenFileLimits(listener->Pid());
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, ours.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(ours.rlim_max));

  TelnetCaller caller(listener->TelnetPort(), TelnetCaller::SyncTerm());
  ASSERT_TRUE(caller.WaitForText(23, kMenuLine));
  const std::vector<pid_t> sessions = listener->Children();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(OpenFileLimits(sessions[0]).first, std::to_string(lowered.rlim_cur));
}

// One call as inetd or systemd (Accept=yes) serves it: a connection accepted here and handed to
// quorl-telnetd --inetd as its standard input, output and error.
struct InetdCall {
  // The node folder its door runs in.
  fs::path Node() const {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
  }

  InetdCall(const fs::path& folder, const fs::path& tmp, TelnetCaller::Script script,
            std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 1) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(server);
      return;
    }
    caller = std::make_unique<TelnetCaller>(ntohs(address.sin_port), std::move(script));
    const int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    close(server);
    if (connection < 0) return;
    args.insert(args.begin(), "--inetd");
    pid = SpawnTelnetd(folder, tmp, args, connection, std::move(env));
    close(connection);
  }
  ~InetdCall() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::unique_ptr<TelnetCaller> caller;
  pid_t pid = -1;
};

// Once the call is set up, the process that inetd started is the door itself: nothing of ours
// stays resident beside it, and it leaves nothing behind. It still holds its node for the whole
// call, and its end is the door's: 10 for a hang-up, whether the caller's or the service
// manager's.
TEST_F(TelnetdTest, UnderInetdTheProcessServingTheCallBecomesTheDoor) {
  TempDir tmp;
  InetdCall first(folder(), tmp.path(), TelnetCaller::Xterm());
  ASSERT_GT(first.pid, 0);
  ExpectMenu(*first.caller, true);
  std::error_code error;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first.pid) + "/exe", error),
            fs::canonical(std::string(QUORL_BUILD_DIR) + "/quorl"));
  const fs::path nodes = fs::canonical(folder()) / "nodes";
  EXPECT_EQ(first.Node(), nodes / "1");
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "no drop file or folder of ours on disk";

  // The node stays taken while the door runs.
  InetdCall second(folder(), tmp.path(), TelnetCaller::SyncTerm());
  ASSERT_GT(second.pid, 0);
  ASSERT_TRUE(second.caller->WaitForText(23, kMenuLine));
  EXPECT_EQ(second.Node(), nodes / "2");

  first.caller->HangUp();
  EXPECT_EQ(WaitForEnd(first.pid, 3s), 10) << "the caller hung up";
  kill(second.pid, SIGTERM);
  EXPECT_EQ(WaitForEnd(second.pid, 3s), 10) << "the service manager hung up";
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // The node is free again once its door has ended.
  InetdCall third(folder(), tmp.path(), TelnetCaller::SyncTerm());
  ASSERT_GT(third.pid, 0);
  ASSERT_TRUE(third.caller->WaitForText(23, kMenuLine));
  EXPECT_EQ(third.Node(), nodes / "1");
  third.caller->HangUp();
  EXPECT_EQ(WaitForEnd(third.pid, 3s), 10);
}

// inetd hands the connection over as standard error too: every line meant for the sysop, the
// door's and quorl-telnetd's own before it becomes the door, goes to syslog, and the caller's
// stream holds none of it.
TEST_F(TelnetdTest, UnderInetdTheSysopsLinesGoToSyslogAndNeverToTheCaller) {
  TempDir tmp;
  // The log's messages once one holds `text`, the caller answering its negotiation meanwhile.
  const auto logged = [](FakeSyslog& log, InetdCall& call, const std::string& text) {
    std::string messages;
    for (int turn = 0; turn < 400 && messages.find(text) == std::string::npos; ++turn) {
      call.caller->Pump(10ms);
      messages = log.MessagesWith(text, 10);
    }
    return messages;
  };
  const fs::path failing =
      ShellScript(tmp.path(), "fail.sh", "echo noise; echo noise >&2; exit 3\n");
  {
    FakeSyslog log(tmp.path());
    InetdCall call(folder(), tmp.path(), TelnetCaller::SyncTerm(), {"--on-save", failing.string()},
                   {log.Setting()});
    ASSERT_GT(call.pid, 0);
    FillInApplication(*call.caller, "Inet");
    const std::string record = (fs::canonical(folder() / "applications") / "Inet.app").string();
    EXPECT_EQ(log.MessagesWith("status 3"), "the on-save command " + failing.string() + " for " +
                                                record + " failed with status 3\n");
    call.caller->Pump(300ms);
    call.caller->HangUp();
    EXPECT_EQ(WaitForEnd(call.pid, 3s), 10);
    for (const char* text : {"quorl", "on-save", "noise", "fail.sh"})
      EXPECT_EQ(call.caller->Received().find(text), std::string::npos) << text;
  }
  {
    // The door's command interpreter, which draws the pictures, cannot start.
    FakeSyslog log(tmp.path());
    InetdCall call(folder(), tmp.path(), TelnetCaller::SyncTerm(), {},
                   {log.Setting(), "COMSPEC=/nonexistent/command"});
    ASSERT_GT(call.pid, 0);
    EXPECT_EQ(logged(log, call, "cannot run"),
              "cannot run /nonexistent/command: No such file or directory\n");
    call.caller->Pump(300ms);
    call.caller->HangUp();
    WaitForEnd(call.pid, 3s);
    for (const char* text : {"quorl:", "cannot run", "nonexistent"})
      EXPECT_EQ(call.caller->Received().find(text), std::string::npos) << text;
  }
  // What quorl-telnetd refuses before there is a door, and what the door refuses of its command
  // line (here through a door program that adds a bad option).
  const fs::path adding =
      ShellScript(tmp.path(), "adding.sh",
                  "exec " + std::string(QUORL_BUILD_DIR) + "/quorl \"$@\" --idle never\n");
  const struct {
    std::vector<std::string> args;
    const char* line;
    int status;
  } refused[] = {
      {{"--door-program", "/nonexistent/quorl"},
       "quorl-telnetd: cannot run the door program /nonexistent/quorl: No such file or directory",
       2},
      {{"--on-save", "/nonexistent/hook"},
       "quorl-telnetd: cannot run the on-save program /nonexistent/hook: No such file or directory",
       2},
      {{"--bogus"}, "quorl-telnetd: unknown option: --bogus (see --help)", 2},
      {{"--door-program", adding.string()}, "--idle: 'never'", 2},
  };
  for (const auto& c : refused) {
    FakeSyslog log(tmp.path());
    InetdCall call(folder(), tmp.path(), TelnetCaller::SyncTerm(), c.args, {log.Setting()});
    ASSERT_GT(call.pid, 0);
    EXPECT_NE(logged(log, call, c.line).find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(WaitForEnd(call.pid, 5s), c.status) << c.line;
    call.caller->WaitForClose();
    for (const char* text : {"quorl", "nonexistent", "bogus", "idle"})
      EXPECT_EQ(call.caller->Received().find(text), std::string::npos) << c.line << ": " << text;
  }
}

}  // namespace
}  // namespace quorl::test
