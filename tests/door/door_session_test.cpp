// The real program as a door, started by a fake board: every screen a caller sees equals the
// console's own grid on both kinds of caller terminal; each drop-file form, each kind of
// connection; hang-ups, the idle limit and the time left end the session within a second and
// leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "door/door_options.h"
#include "door/fake_board.h"
#include "support/fake_host.h"
#include "support/file_age.h"
#include "terminal/renderer.h"

namespace quorl::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Via = FakeCaller::Via;

// The files a session leaves in the door's folder (besides the drop file and the door's own
// pictures): its node folder with the renamed pictures and its lock, and the saved records.
std::vector<std::string> SessionFiles(const DoorFolder& folder) {
  std::vector<std::string> files;
  for (const std::string& f : folder.Files())
    if (f.find('/') != std::string::npos) files.push_back(f);
  return files;
}

std::vector<std::string> NodeFiles(const std::string& node, const std::string& extension) {
  std::vector<std::string> files;
  for (int n = 1; n <= 4; ++n)
    files.push_back("nodes/" + node + "/part" + std::to_string(n) + extension);
  files.push_back("nodes/" + node + "/session.lock");
  return files;
}

// `grid` with a notice over row 25 as the door draws one: white on red, the line from column 1.
Grid WithNotice(Grid grid, std::string_view line) {
  grid.FillRow(kRows, Cell{' ', 0x4F});
  for (std::size_t i = 0; i < line.size(); ++i) grid.At(kRows, int(i) + 1).ch = line[i];
  return grid;
}

// The whole intro through a door on a pseudo-terminal: the menu, the nine info pages, both form
// pages with a saved record, the exit picture and the credits, each the console's own grid.
TEST(DoorSessionTest, EveryScreenEqualsTheConsolesGridOnAPseudoTerminal) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 546, 3));  // older ENiGMA on stdio
  FakeCaller caller({.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kPty});

  std::vector<std::string> keys;
  auto step = [&](std::string typed, const std::string& what) {
    caller.Type(typed);
    keys.push_back(std::move(typed));
    caller.ExpectScreen(ConsoleGridAfter(keys), what);
  };
  step("", "the menu");
  step("\r", "info page 1");
  for (int page = 2; page <= 9; ++page) step(" ", "info page " + std::to_string(page));
  step(" ", "the menu after the info pages");
  step("6\r", "application page one");
  step("Ada\rLovelace Labs\r36\rLondon\r 66 \r", "page one filled in");
  step("y\r", "application page two");
  step("ansi\rthe boards\rnone\ryes\rsoon\rbye\r", "page two and the save prompt");
  std::string record;
  keys.push_back("y\r");
  caller.Type("y\r");
  caller.ExpectScreen(ConsoleGridAfter(keys, nullptr, &record), "the menu after saving");
  EXPECT_EQ(folder.Read("applications/Ada.app"), record);
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 18);
  step("66\r", "the exit picture");
  int status = -1;
  keys.push_back(" ");
  caller.Type(" ");
  caller.ExpectScreen(ConsoleGridAfter(keys, &status), "the credits");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(caller.WaitExit(5000), 0);

  std::vector<std::string> expected = {"applications/Ada.app"};
  for (const std::string& f : NodeFiles("3", ".dat")) expected.push_back(f);  // renamed back
  EXPECT_EQ(SessionFiles(folder), expected);
  EXPECT_EQ(folder.Read("part4.dat"), folder.Read("nodes/3/part4.dat"));
}

TEST(DoorSessionTest, AnInheritedSocketCarriesTheSessionInCp437AndInUtf8) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "cp437");
    DoorFolder folder;
    // WWIV's form: comm type 0 with a real socket. The UTF-8 run asks through BBSDEV.DRP.
    folder.Write("door32.sys", Door32Sys(0, kDoorSocketFd, "Dare", 3600, 2));
    folder.Write("bbsdev.drp",
                 BbsDevDrp("socket", std::to_string(kDoorSocketFd), "Dare", 80, 25, "UTF-8", 2));
    FakeCaller caller({.folder = folder.path(),
                       .args = {"--door", utf8 ? "bbsdev.drp" : "door32.sys"},
                       .via = Via::kSocket,
                       .utf8 = utf8});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    caller.Type("\r");
    caller.ExpectScreen(ConsoleGridAfter("\r"), "info page 1");
    const std::string received = caller.Received();
    EXPECT_EQ(received.find('\xff'), std::string::npos);
    if (!utf8) {
      // Raw code page 437: the picture's shade and block bytes as they are.
      EXPECT_NE(received.find('\xdb'), std::string::npos);
    }
    caller.Type(std::string(9, ' ') + "66\r ");
    int status = -1;
    caller.ExpectScreen(ConsoleGridAfter({"\r", std::string(9, ' ') + "66\r "}, &status),
                        "the credits");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(caller.WaitExit(5000), 0);
    EXPECT_EQ(caller.Stderr(), "");
  }
}

// WWIV's STDIO mode: its DOOR32.SYS names the caller's socket with comm type 0, but it runs the
// door on a pseudo-terminal and passes the caller's keys on through that, reading the socket
// itself. The keys come through the terminal.
TEST(DoorSessionTest, WwivsSocketBesideAPseudoTerminalIsLeftToTheBoard) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", "0\n" + std::to_string(kDoorSocketFd) +
                                 "\n38400\nWWIV 5.9.0\n1\nDan Dare\nDare\n10\n480\n1\n1\n");
  FakeCaller caller({.folder = folder.path(),
                     .args = {"--door", "DOOR32.SYS"},
                     .via = Via::kPty,
                     .board_socket = true});
  caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
  caller.Type("\r");
  caller.ExpectScreen(ConsoleGridAfter("\r"), "info page 1");
}

// Each form a board writes starts the session in its node's folder, on pipes or on a socket.
TEST(DoorSessionTest, EachDropFileFormStartsTheSessionInItsNodesFolder) {
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    std::vector<std::string> extra_args;
    Via via;
    const char* node;
  };
  const Case cases[] = {
      {"DOOR32.SYS on a socket (Synchronet, Mystic)",
       "DOOR32.SYS",
       Door32Sys(2, kDoorSocketFd, "Ada", 60, 4),
       {},
       Via::kSocket,
       "4"},
      {"DOOR.SYS, 52 lines", "DOOR.SYS", DoorSys52(5, "Zig", 600, 10), {}, Via::kPipes, "5"},
      {"DOOR.SYS, 31 lines", "door.sys", DoorSys31(6, "Hank Hill", 10), {}, Via::kPipes, "6"},
      {"DORINFO1.DEF, with --node for the folder",
       "DORINFO1.DEF",
       DorInfoDef("JO", "BAKER", 20),
       {"--node", "9"},
       Via::kPipes,
       "1"},
      {"DORINFO.DEF names no node: --node does",
       "DORINFO.DEF",
       DorInfoDef("JO", "BAKER", 20),
       {"--node", "9"},
       Via::kPipes,
       "9"},
      {"BBSDEV.DRP named by BBSDEV_DRP", "", "", {}, Via::kPipes, "7"},
      {"the folder holding the drop file, --socket",
       "DOOR32.SYS",
       Door32Sys(2, -1, "Ada", 60, 8),
       {"--socket", std::to_string(kDoorSocketFd)},
       Via::kSocket,
       "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFolder folder;
    std::vector<std::string> args = {"--door"};
    std::vector<std::string> env;
    if (*c.file != '\0') {
      folder.Write(c.file, c.text);
      args.push_back(std::string(c.name).find("folder holding") != std::string::npos
                         ? folder.path().string()
                         : std::string(c.file));
    } else {
      folder.Write("x.drp", BbsDevDrp("stdio", "", "Quinn", 80, 25, "IBM437", 7));
      env.push_back("BBSDEV_DRP=" + (folder.path() / "x.drp").string());
    }
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    FakeCaller caller({.folder = folder.path(), .args = args, .via = c.via, .env = env});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    EXPECT_EQ(SessionFiles(folder), NodeFiles(c.node, ".com"));
    EXPECT_EQ(caller.Stderr(), "");
  }
}

TEST(DoorSessionTest, ABadOptionOrDropFileStartsNothing) {
  const struct {
    std::vector<std::string> args;
    std::string message;
    Via via = Via::kPipes;
  } cases[] = {
      {{"--door", "DOOR32.SYS", "--idle", "soon"},
       "quorl: --idle: 'soon' is not a number of minutes above 0 and at most 1440\n"},
      {{"--door", "missing.sys"}, "quorl: cannot read missing.sys: No such file or directory\n"},
      {{"--door", "bad.sys"},
       "quorl: bad.sys is not a drop file we read (DOOR32.SYS, DOOR.SYS, "
       "DORINFOn.DEF, BBSDEV.DRP)\n"},
      {{"--door", "DOOR32.SYS", "--socket", "1"},
       "quorl: --socket 1: descriptor 1 is not a connected socket\n"},
      {{"--door", "DOOR32.SYS"},
       "quorl: no caller: standard input or output is closed, and the drop file names no "
       "connected socket\n",
       Via::kNone},
  };
  for (const auto& [args, message, via] : cases) {
    SCOPED_TRACE(message);
    DoorFolder folder;
    folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
    folder.Write("bad.sys", "hello\r\n");
    FakeCaller caller({.folder = folder.path(), .args = args, .via = via});
    EXPECT_EQ(caller.WaitExit(5000), kDoorUsageStatus);
    EXPECT_EQ(caller.Stderr(), message);
    caller.Pump(0);
    EXPECT_EQ(caller.Received(), "");
    EXPECT_EQ(SessionFiles(folder), std::vector<std::string>{});  // no folder was made
  }
}

TEST(DoorSessionTest, ADoorFolderWithoutItsPicturesCannotHoldASession) {
  DoorFolder folder;
  std::filesystem::remove(folder.path() / "part3.dat");
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
  FakeCaller caller(
      {.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kPipes});
  EXPECT_EQ(caller.WaitExit(5000), kDoorSetUpStatus);
  EXPECT_EQ(caller.Stderr(),
            "quorl: the door's folder " + folder.path().string() + " has no part3.dat\n");
  caller.Pump(100);
  EXPECT_EQ(caller.Received(), kCannotStartLine);  // one line, and not a cut-off caller
}

TEST(DoorSessionTest, HelpAndVersionNeedNoDoor) {
  DoorFolder folder;
  FakeCaller help({.folder = folder.path(), .args = {"--help"}, .via = Via::kPipes});
  EXPECT_EQ(help.WaitExit(5000), 0);
  EXPECT_NE(help.Received().find("--door"), std::string::npos);
  FakeCaller version({.folder = folder.path(), .args = {"--version"}, .via = Via::kPipes});
  EXPECT_EQ(version.WaitExit(5000), 0);
  EXPECT_EQ(version.Received(), std::string(kProgramVersion) + "\n");
}

// The caller hangs up in the middle of an application: the door is gone within a second, with
// its own status, having written nothing more to the caller and left no record and no
// temporary file. A board may keep the door's input open when only the caller's side of the
// output is gone: the next thing the door writes (the echo of a key) ends it just as fast.
TEST(DoorSessionTest, AHangUpEndsTheSessionWithinASecondLeavingNothingBehind) {
  enum class HangUp {
    kClosePty,
    kCloseSocket,
    kSighup,
    kSigterm,
    kClosePipe,
    kSocketOutputShutDown,
    kOutputPipeReaderGone
  };
  const std::pair<const char*, HangUp> cases[] = {
      {"the pseudo-terminal's master closed", HangUp::kClosePty},
      {"the socket closed", HangUp::kCloseSocket},
      {"SIGHUP", HangUp::kSighup},
      {"SIGTERM", HangUp::kSigterm},
      {"the input pipe closed", HangUp::kClosePipe},
      {"the socket shut down for the door's output only", HangUp::kSocketOutputShutDown},
      {"the output pipe's reader gone, the input still open", HangUp::kOutputPipeReaderGone},
  };
  for (const auto& [name, how] : cases) {
    SCOPED_TRACE(name);
    DoorFolder folder;
    folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Ada", 60, 1));
    const Via via =
        how == HangUp::kCloseSocket || how == HangUp::kSocketOutputShutDown ? Via::kSocket
        : how == HangUp::kClosePipe || how == HangUp::kOutputPipeReaderGone ? Via::kPipes
                                                                            : Via::kPty;
    FakeCaller caller({.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = via});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    caller.Type("6\rHalf\rway\r");
    caller.ExpectScreen(ConsoleGridAfter("6\rHalf\rway\r"), "page one, half filled in");
    const auto at = Clock::now();
    switch (how) {
      case HangUp::kClosePty:
      case HangUp::kCloseSocket:
      case HangUp::kClosePipe:
        caller.HangUp();
        break;
      case HangUp::kSighup:
        caller.Signal(SIGHUP);
        break;
      case HangUp::kSigterm:
        caller.Signal(SIGTERM);
        break;
      case HangUp::kSocketOutputShutDown:
      case HangUp::kOutputPipeReaderGone:
        caller.CloseOutputSide();
        caller.Type("x");  // echoed: the door's first write after the output went
        break;
    }
    const std::size_t before = caller.Received().size();
    EXPECT_EQ(caller.WaitExit(3000), kDoorHungUpStatus);
    EXPECT_LT(caller.EndedAfter(at), 1000ms);
    caller.Pump(50);
    EXPECT_EQ(caller.Received().size(), before) << "something was sent after the hang-up";
    EXPECT_EQ(SessionFiles(folder), NodeFiles("1", ".com"));  // no record, no temporary file
    EXPECT_EQ(caller.Stderr(), "");
  }
}

// Ada's door on a pseudo-terminal with an idle limit of a tenth of a minute: the warning after
// three seconds, the end three seconds later.
FakeCaller IdleLimitedDoor(const DoorFolder& folder) {
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
  return FakeCaller({.folder = folder.path(),
                     .args = {"--door", "DOOR32.SYS", "--idle", "0.1"},
                     .via = Via::kPty});
}

// The idle limit, a tenth of a minute here: the warning halfway, drawn over the screen and gone
// with the next key, which also starts the idle time again; then the notice and the end.
TEST(DoorSessionTest, TheIdleLimitWarnsThenEnds) {
  DoorFolder folder;
  FakeCaller caller = IdleLimitedDoor(folder);
  const Grid menu = ConsoleGridAfter("");
  caller.ExpectScreen(menu, "the menu");
  const auto started = Clock::now();

  const Grid warned =
      WithNotice(menu, " Still there, Ada? Press a key within 3 seconds, or this session ends.");
  caller.ExpectScreen(warned, "the warning", 6000);
  EXPECT_GE(Clock::now() - started, 2000ms);

  caller.Type("6");  // the key takes the warning away and reaches the menu
  caller.ExpectScreen(ConsoleGridAfter("6"), "the menu with the warning gone");
  const auto key_at = Clock::now();

  const Grid ended =
      WithNotice(ConsoleGridAfter("6"), " No key for 6 seconds: this session ends here. Goodbye!");
  caller.ExpectScreen(ended, "the notice", 10000);
  EXPECT_EQ(caller.WaitExit(4000), kDoorIdleStatus);
  EXPECT_GE(caller.EndedAfter(key_at), 6000ms);
  EXPECT_LT(caller.EndedAfter(key_at), 9000ms);
}

// Only keys keep a session alive: NUL padding, sequences that are no key and telnet commands
// arriving all the while do not hold off the idle limit, nor take its warning away.
TEST(DoorSessionTest, BytesThatAreNoKeysDoNotHoldOffTheIdleLimit) {
  using namespace std::string_literals;
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Ada", 60, 1));
  FakeCaller caller({.folder = folder.path(),
                     .args = {"--door", "DOOR32.SYS", "--idle", "0.05", "--telnet"},
                     .via = Via::kSocket});
  const Grid menu = ConsoleGridAfter("");
  caller.ExpectScreen(menu, "the menu");
  const auto started = Clock::now();
  const std::string not_keys[] = {"\0\0\0"s,
                                  "\x1b[?1;2c"s,
                                  "\x1b[999z"s,
                                  "\x1b[I"s,
                                  "\xff\xf1"s /* NOP */,
                                  "\xff\xfa\x1f\0\x50\0\x19\xff\xf0"s,
                                  "\x1b]11;rgb:0000/0000/0000\x1b\\"s /* the background colour */,
                                  "\x1bP1$r0m\x1b\\"s};
  bool warned = false;
  int status = -1;
  for (int i = 0; status < 0 && Clock::now() - started < 8s; ++i) {
    caller.Type(not_keys[i % std::size(not_keys)]);
    caller.Pump(100);
    warned = warned || RowText(caller.Screen().Screen(), kRows).starts_with(" Still there, Ada?");
    status = caller.WaitExit(0);
  }
  EXPECT_EQ(status, kDoorIdleStatus);
  EXPECT_TRUE(warned);
  EXPECT_LT(caller.EndedAfter(started), 6000ms);  // three seconds, the notice's one, and slack
}

// DOOR.SYS gives the seconds left: four here. The warning comes halfway, keys or not.
TEST(DoorSessionTest, TheTimeLeftFromTheDropFileEndsTheSession) {
  DoorFolder folder;
  folder.Write("DOOR.SYS", DoorSys52(1, "Zig", 4, 0));
  FakeCaller caller({.folder = folder.path(), .args = {"--door", "DOOR.SYS"}, .via = Via::kPty});
  const auto started = Clock::now();
  const Grid menu = ConsoleGridAfter("");
  caller.ExpectScreen(menu, "the menu");
  const Grid warned =
      WithNotice(menu, " Your time on the board is nearly up: this session ends within 2 seconds.");
  caller.ExpectScreen(warned, "the warning", 4000);
  caller.Type("4");  // a key does not buy time
  EXPECT_EQ(caller.WaitExit(6000), kDoorTimeUpStatus);
  EXPECT_GE(caller.EndedAfter(started), 4000ms);
  caller.Pump(100);
  EXPECT_EQ(RowText(caller.Screen().Screen(), kRows),
            " Your time on the board is up: this session ends here. Goodbye!");
}

TEST(DoorSessionTest, ASmallerScreenFromTheDropFileGetsTheSizeNotice) {
  DoorFolder folder;
  folder.Write("BBSDEV.DRP", BbsDevDrp("stdio", "", "Quinn", 60, 20, "CP437", 1));
  FakeCaller caller({.folder = folder.path(), .args = {"--door", "BBSDEV.DRP"}, .via = Via::kPty});
  const std::string notice = "QuOrL needs an 80x25 terminal: this one is 60x20";
  EXPECT_TRUE(
      caller.PumpUntil([&] { return caller.Received().find(notice) != std::string::npos; }, 5000));
  caller.Pump(300);
  EXPECT_EQ(caller.Received().find("AVALIABLE"), std::string::npos);  // nothing else is drawn
}

// Boards start the door on a pseudo-terminal of the caller's size, and a board that passes the
// size on the command line says it there: an 80x24 caller gets the notice with the offer at
// once, and ENTER shows the menu's first 24 rows. --size wins over the terminal's own size.
TEST(DoorSessionTest, TheCallersSizeAtTheStartIsTaken) {
  const struct {
    const char* name;
    int rows;
    std::vector<std::string> size;
    Via via;
  } cases[] = {
      {"a pseudo-terminal of 80x24", 24, {}, Via::kPty},
      {"--size 80x24 on a pseudo-terminal of 80x25", 25, {"--size", "80x24"}, Via::kPty},
      {"--size 80x24 on a socket", 25, {"--size", "80x24"}, Via::kSocket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFolder folder;
    folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Ada", 60, 1));
    std::vector<std::string> args = {"--door", "DOOR32.SYS"};
    args.insert(args.end(), c.size.begin(), c.size.end());
    FakeCaller caller({.folder = folder.path(), .args = args, .via = c.via, .rows = c.rows});
    EXPECT_TRUE(caller.PumpUntil(
        [&] { return RowText(caller.Screen().Screen(), 2) == Renderer::kShortViewOffer; }, 5000));
    EXPECT_EQ(RowText(caller.Screen().Screen(), 1),
              "QuOrL needs an 80x25 terminal: this one is 80x24");
    caller.Resize(24, 80);  // what the screen model shows from here on
    caller.Type("\r");
    const Grid menu = ConsoleGridAfter("");
    EXPECT_TRUE(caller.PumpUntil(
        [&] { return caller.Screen().Screen() == AsSeen(ShortViewOf(menu, 0)); }, 5000))
        << FirstDifference(caller.Screen().Screen(), AsSeen(ShortViewOf(menu, 0)));
    EXPECT_EQ(caller.Screen().Scrolls(), 0);
  }
  // A board that does not know the size passes 0 for it: the terminal's size stands.
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
  FakeCaller caller({.folder = folder.path(),
                     .args = {"--door", "DOOR32.SYS", "--size", "0x0"},
                     .via = Via::kPty});
  caller.ExpectScreen(ConsoleGridAfter(""), "the menu at 80x25");
}

// A board that resizes its pseudo-terminal while the door runs: every resize is followed. At
// 80x24 the caller goes on with ENTER, and the 24-row view shows the warning over row 25 while
// it stands; at 80x25 the whole screen comes back without a key.
TEST(DoorSessionTest, AResizedPseudoTerminalIsFollowed) {
  DoorFolder folder;
  FakeCaller caller = IdleLimitedDoor(folder);
  const Grid menu = ConsoleGridAfter("");
  caller.ExpectScreen(menu, "the menu");

  const auto shows = [&](const Grid& want, const std::string& what, int ms = 5000) {
    // Blanks show only their background (AsSeen), as the caller sees the warning's too.
    EXPECT_TRUE(caller.PumpUntil([&] { return caller.Screen().Screen() == AsSeen(want); }, ms))
        << what << ": " << FirstDifference(caller.Screen().Screen(), AsSeen(want)) << "\n"
        << GridPicture(caller.Screen().Screen());
  };
  caller.Resize(20, 60);
  EXPECT_TRUE(caller.PumpUntil(
      [&] {
        return RowText(caller.Screen().Screen(), 1) ==
               "QuOrL needs an 80x25 terminal: this one is 60x20";
      },
      5000));
  caller.Resize(24, 80);
  EXPECT_TRUE(caller.PumpUntil(
      [&] { return RowText(caller.Screen().Screen(), 2) == Renderer::kShortViewOffer; }, 5000));
  EXPECT_EQ(RowText(caller.Screen().Screen(), 1),
            "QuOrL needs an 80x25 terminal: this one is 80x24");
  caller.Type("\r");
  shows(ShortViewOf(menu, 0), "the menu's first 24 rows");
  const Grid warned =
      WithNotice(menu, " Still there, Ada? Press a key within 3 seconds, or this session ends.");
  shows(ShortViewOf(warned, 1), "the warning in view", 6000);
  caller.Type("6");
  shows(ShortViewOf(ConsoleGridAfter("6"), 1), "the menu's last 24 rows, the warning gone");

  caller.Resize(25, 80);
  caller.ExpectScreen(ConsoleGridAfter("6"), "the whole menu again");
  EXPECT_EQ(caller.Screen().Scrolls(), 0);
}

// A raw telnet socket: the client's negotiations and subnegotiations among the keys never act as
// keys, the door answers none of them, and Enter as CR NUL is one Enter.
TEST(DoorSessionTest, TelnetCommandsAreStrippedAndNeverAnswered) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Cleo", 60, 1));  // Mystic's form
  FakeCaller caller(
      {.folder = folder.path(), .args = {"--door", "DOOR32.SYS", "--telnet"}, .via = Via::kSocket});
  caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
  using namespace std::string_literals;
  caller.Type("\xff\xfd\x01\xff\xfb\x18\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s);
  caller.Type(
      "\xff\xf6"
      "6\xff\xfe\x03"
      "6\r\0"s);
  caller.ExpectScreen(ConsoleGridAfter("66\r"), "the exit picture");
  EXPECT_EQ(caller.Received().find('\xff'), std::string::npos);
}

// A terminal's string report that comes while the caller types is no part of the answer.
TEST(DoorSessionTest, AStringReportAmongTheKeysIsNoTyping) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Ann", 60, 1));
  FakeCaller caller(
      {.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kSocket});
  caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
  caller.Type("6\r");
  caller.ExpectScreen(ConsoleGridAfter("6\r"), "application page one");
  caller.Type("Ann\x1b]11;rgb:0000/0000/0000\x1b\\");
  caller.ExpectScreen(ConsoleGridAfter(std::vector<std::string>{"6\r", "Ann"}), "Ann alone");
}

// A telnet window size with a side of 0 (80x0, 0x25) is a client that does not know its size:
// the door keeps the size it had, here the 80x24 that the client reported before.
TEST(DoorSessionTest, AWindowSizeWithASideOfZeroChangesNothing) {
  using namespace std::string_literals;
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Cleo", 60, 1));
  FakeCaller caller(
      {.folder = folder.path(), .args = {"--door", "DOOR32.SYS", "--telnet"}, .via = Via::kSocket});
  const Grid menu = ConsoleGridAfter("");
  caller.ExpectScreen(menu, "the menu");
  const auto offered = [&] {
    return RowText(caller.Screen().Screen(), 2) == Renderer::kShortViewOffer;
  };
  caller.Type("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s);  // 80x24
  ASSERT_TRUE(caller.PumpUntil(offered, 5000)) << "the offer of a 24-row view";
  for (const std::string& size : {"\xff\xfa\x1f\x00\x50\x00\x00\xff\xf0"s,     // 80x0
                                  "\xff\xfa\x1f\x00\x00\x00\x19\xff\xf0"s}) {  // 0x25
    caller.Type(size);  // one at a time: of sizes read together, only the last counts
    caller.Pump(300);
    EXPECT_TRUE(offered()) << GridPicture(caller.Screen().Screen());
  }
  caller.Type("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s);  // 80x25
  caller.ExpectScreen(menu, "the whole menu again");
}

// A CP437 caller is a BBS terminal: SyncTERM's editing keys act as the PC's (Home ESC [ H, End
// ESC [ K, Delete 127, Backspace 8), Enter as CR LF or CR NUL is one Enter, and a UTF-8 caller's
// 127 is still Backspace.
TEST(DoorSessionTest, ABbsTerminalsEditingKeysAndEntersActAsThePcs) {
  using namespace std::string_literals;
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "cp437");
    DoorFolder folder;
    folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
    std::vector<std::string> args = {"--door", "DOOR32.SYS"};
    if (utf8) args.push_back("--utf8");
    FakeCaller caller({.folder = folder.path(), .args = args, .via = Via::kPty, .utf8 = utf8});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    caller.Type(utf8 ? "6\r"s : "6\r\n"s);
    caller.ExpectScreen(ConsoleGridAfter("6\r"), "application page one");
    // "Ada", Home, Delete, End, "mx", Backspace: "dam", as "damx" and the PC's Backspace leave it.
    // A UTF-8 caller's Delete is ESC [ 3 ~, its End ESC [ F, and its 127 takes back a character.
    caller.Type(utf8 ? "Ada\x1b[H\x1b[3~\x1b[Fmx\x7f\r"s : "Ada\x1b[H\x7f\x1b[Kmx\x08\r\0"s);
    caller.ExpectScreen(ConsoleGridAfter(std::vector<std::string>{"6\r", "damx\b\r"}),
                        "the first answer edited");
    caller.Type("x\r1\rz\r\rn\ry\r"s);
    EXPECT_TRUE(
        caller.PumpUntil([&] { return !folder.Read("applications/dam.app").empty(); }, 10000));
    EXPECT_EQ(folder.Read("applications/dam.app").substr(0, 5), "dam\r\n");
  }
}

// Insert mode shows in the cursor's shape where the caller's terminal knows it: a UTF-8 caller,
// or one behind a board whose typing shows an xterm-like terminal. A BBS terminal (SyncTERM's
// Ins, or a CTerm named in BBSDEV.DRP) never gets the sequence.
TEST(DoorSessionTest, InsertModeShowsInTheCursorsShapeOnlyWhereTheTerminalKnowsIt) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string drop_name, drop;
    bool utf8;
    // In the first answer: Ins, then "Q" (at the end of the answer, as overwriting would).
    std::string typed, pc_keys;
    bool shape;
  } cases[] = {
      {"a UTF-8 caller", "DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1), true, "\x1b[2~Q", "Q", true},
      {"SyncTERM behind a board", "DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1), false, "\x1b[@Q",
       "Q", false},
      {"an xterm behind a board, its UTF-8 typing seen", "DOOR32.SYS",
       Door32Sys(2, -1, "Ada", 60, 1), false, "Zo\xc3\xab\x1b[2~Q", "Zo\x89Q", true},
      {"a UTF-8 CTerm in BBSDEV.DRP", "BBSDEV.DRP",
       BbsDevDrp("stdio", "", "Ada", 80, 25, "UTF-8", 1), true, "\x1b[2~Q", "Q", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFolder folder;
    folder.Write(c.drop_name, c.drop);
    std::vector<std::string> args = {"--door", c.drop_name};
    if (c.utf8 && c.drop_name != "BBSDEV.DRP") args.push_back("--utf8");
    FakeCaller caller({.folder = folder.path(), .args = args, .via = Via::kPty, .utf8 = c.utf8});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    caller.Type("6\r");
    caller.ExpectScreen(ConsoleGridAfter("6\r"), "application page one");
    caller.Type(c.typed);
    caller.ExpectScreen(ConsoleGridAfter(std::vector<std::string>{"6\r", c.pc_keys}), "Q inserted");
    EXPECT_EQ(caller.Received().find(" q") != std::string::npos, c.shape);
    EXPECT_EQ(caller.Received().find("\x1b[1 q") != std::string::npos, c.shape);
  }
}

// A caller who floods the door with a key it ignores: the menu sends nothing for keys that
// change nothing, the door takes no more than its type-ahead and leaves the rest waiting in the
// connection, and a hang-up behind the flood ends the session within a second or so, not after
// the door has worked through everything the flood left waiting. Over TCP a flood fills both
// ends' buffers and the caller's FIN waits behind it all; a telnet caller is asked (with NOPs)
// whether it is still there.
TEST(DoorSessionTest, AFloodOfIgnoredKeysSendsNothingAndAHangUpBehindItIsSeenAtOnce) {
  const struct {
    const char* name;
    Via via;
    std::vector<std::string> args;
    std::chrono::milliseconds bound;
  } cases[] = {
      {"a pseudo-terminal", Via::kPty, {"--door", "DOOR32.SYS"}, 1000ms},
      {"pipes", Via::kPipes, {"--door", "DOOR32.SYS"}, 1000ms},
      {"a local socket", Via::kSocket, {"--door", "DOOR32.SYS"}, 1000ms},
      // The bench shows the figure (well under a second); this bound stays clear of noise.
      {"telnet over TCP", Via::kTcp, {"--door", "DOOR32.SYS", "--telnet"}, 3000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFolder folder;
    folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Ada", 60, 1));
    FakeCaller caller({.folder = folder.path(), .args = c.args, .via = c.via});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    const std::size_t before = caller.Received().size();
    const std::string flood(64 * 1024, 'x');
    std::size_t sent = 0;
    const auto started = Clock::now();
    while (Clock::now() - started < 2s) {
      sent += caller.Offer(flood);
      caller.Pump(5);
    }
    caller.Pump(100);  // all read: the hang-up is a plain close, not a reset for unread bytes
    std::string received = caller.Received().substr(before);
    for (std::size_t at; (at = received.find("\xff\xf1")) != std::string::npos;)
      received.erase(at, 2);  // the telnet NOPs
    EXPECT_EQ(received, "") << "an ignored key was drawn";
    // The door reads some 5 kB a second; the connection took in more than twice that.
    EXPECT_GT(sent, 24u * 1024) << "the flood never filled the connection";
    const auto at = Clock::now();
    caller.HangUp();
    EXPECT_EQ(caller.WaitExit(10000), kDoorHungUpStatus);
    EXPECT_LT(caller.EndedAfter(at), c.bound);
  }
}

// Keys typed ahead are taken in the order they came: a flood behind "6" and ENTER waits its turn
// and never pushes them out, so the form opens and the flood is typed into its first answer.
TEST(DoorSessionTest, TheTypeAheadKeepsTheFirstKeysOfAFlood) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, kDoorSocketFd, "Ada", 60, 1));
  FakeCaller caller(
      {.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kSocket});
  caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
  const std::string flood(2000, 'x');
  caller.Type("6\r" + flood);
  caller.ExpectScreen(ConsoleGridAfter(std::vector<std::string>{"6\r", flood}),
                      "the form, its first answer full of x");
}

// Boards translate a code page 437 door's output for their UTF-8 callers but pass the caller's
// typing through: "Zoë" arrives as UTF-8 and is read as three characters; such a caller's 127
// is Backspace, and a caller not yet known as one erases with it at the end of an answer too.
TEST(DoorSessionTest, ABoardsUtf8CallerTypesCharactersAndErasesWithBackspace) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string typed, pc_keys;
    std::string record_name, first_line;
  } cases[] = {
      {"UTF-8 typing, then 127 as Backspace", "Zo\xc3\xabx\x7f\r", "Zo\x89x\b\r", "Zoë.app",
       "Zo\x89"},
      {"plain typing, then 127 at the end", "Adax\x7f\r", "Adax\b\r", "Ada.app", "Ada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFolder folder;
    folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
    FakeCaller caller(
        {.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kPty});
    caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
    caller.Type("6\r");
    caller.ExpectScreen(ConsoleGridAfter("6\r"), "application page one");
    caller.Type(c.typed);
    caller.ExpectScreen(ConsoleGridAfter(std::vector<std::string>{"6\r", c.pc_keys}),
                        "the first answer");
    caller.Type("x\r1\rz\r\rn\ry\r"s);
    const std::string record = "applications/" + c.record_name;
    EXPECT_TRUE(caller.PumpUntil([&] { return !folder.Read(record).empty(); }, 10000));
    EXPECT_EQ(folder.Read(record).substr(0, c.first_line.size() + 2), c.first_line + "\r\n");
  }
}

// A board starts the door on a pseudo-terminal that is still cooked: keys typed in that moment
// arrive with their CR turned into LF, and that LF is the caller's ENTER.
TEST(DoorSessionTest, AnEnterTypedWhileTheBoardsTerminalIsCookedIsAnEnter) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
  FakeCaller caller({.folder = folder.path(),
                     .args = {"--door", "DOOR32.SYS"},
                     .via = Via::kPty,
                     .typed_before_start = "6\r"});
  caller.ExpectScreen(ConsoleGridAfter("6\r"), "application page one");
}

// A save killed between its last two steps leaves a whole record under a temporary name in the
// applications folder; the next session's start removes it once it is older than any save or
// session could be, and leaves a young one (another node's save in progress) alone.
TEST(DoorSessionTest, TheStartSweepsTheLeftoverOfAKilledSave) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 1));
  std::filesystem::create_directory(folder.path() / "applications");
  folder.Write("applications/.quorl-save-0123456789ab", "an old record\r\n");
  folder.Write("applications/.quorl-save-ba9876543210", "a save in progress\r\n");
  const std::filesystem::path old = folder.path() / "applications/.quorl-save-0123456789ab";
  ASSERT_TRUE(SetAge(old, 48h));
  FakeCaller caller({.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kPty});
  caller.ExpectScreen(ConsoleGridAfter(""), "the menu");
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(folder.Read("applications/.quorl-save-ba9876543210"), "a save in progress\r\n");
}

TEST(DoorSessionTest, TwoSessionsOnOneNodeGetTwoFolders) {
  DoorFolder folder;
  folder.Write("DOOR32.SYS", Door32Sys(2, -1, "Ada", 60, 2));
  FakeCaller first({.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kPty});
  first.ExpectScreen(ConsoleGridAfter(""), "the first caller's menu");
  FakeCaller second({.folder = folder.path(), .args = {"--door", "DOOR32.SYS"}, .via = Via::kPty});
  second.ExpectScreen(ConsoleGridAfter(""), "the second caller's menu");
  std::vector<std::string> expected = NodeFiles("2", ".com");
  for (const std::string& f : NodeFiles("2-2", ".com")) expected.push_back(f);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SessionFiles(folder), expected);
  EXPECT_EQ(folder.Read("part1.dat"), folder.Read("nodes/2/part1.com"));
}

}  // namespace
}  // namespace quorl::test
