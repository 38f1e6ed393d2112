// Drop files as boards write them: one fixture for each board's form, the loose forms every
// reader meets (line ends, missing and extra lines, letter case), the clamping of the time left,
// and finding the file in a folder.
#include "door/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// QUORL_SOURCE_DIR has to be defined by the build as a string literal, or this line does not
// compile.
const fs::path kFixtures = fs::path(QUORL_SOURCE_DIR) / "tests/door/fixtures";
// The tests pass a now measured from this value: 30 minutes before it, 90 seconds before it and 5
// seconds after it. It must stay equal to the logoff line in the fixture, or those expected times
// no longer hold.
constexpr std::time_t kLogoff = 1767225600;  // bbsdev.drp's logoff time

// Binary mode keeps the line ends as they are in the fixture, which matters because CR LF is part
// of what is parsed. A fixture that cannot be opened gives an empty string and no failure here, so
// a misspelt name shows up later, in the parse.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Unwraps the result for tests that expect success. An error is recorded as a non-fatal failure
// with its message, and a default DropFile comes back, so the caller's own checks still run and
// may add failures of their own; read the first one. The kind is given outright, and name matters
// for DORINFO, where the node comes from it.
DropFile Parse(DropFileKind kind, std::string_view text, std::string_view name = "DOOR32.SYS",
               std::time_t now = 0) {
  auto result = ParseDropFile(kind, text, name, now);
  if (auto* error = std::get_if<DropFileError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<DropFile>(result);
}

// One fixture and what must come out of it. An empty optional is an expectation too: the test
// compares whole optionals, so a reader that began to fill in rows for DOOR32.SYS would fail. A
// handle of -1 stands for no handle.
struct FixtureCase {
  const char* file;
  DropFileKind kind;
  const char* name;  // the name a board gives it
  CommType comm;
  int handle;
  const char* alias;
  std::optional<int> node;
  std::optional<std::chrono::seconds> time_left;
  std::optional<int> rows, columns;
  std::optional<bool> utf8;
};

TEST(DropFileTest, EachBoardsFormGivesTheCallerAndTheConnection) {
  const FixtureCase cases[] = {
      {"synchronet_door32.sys",
       DropFileKind::kDoor32Sys,
       "DOOR32.SYS",
       CommType::kTelnet,
       1234,
       "AdaL",
       4,
       45min,
       {},
       {},
       {}},
      // The placeholder time is cut to the most we allow; the handle says "none".
      {"enigma_door32.sys",
       DropFileKind::kDoor32Sys,
       "door32.sys",
       CommType::kTelnet,
       -1,
       "Bobby",
       2,
       kMaxTimeLeft,
       {},
       {},
       {}},
      {"mystic_door32.sys",
       DropFileKind::kDoor32Sys,
       "DOOR32.SYS",
       CommType::kTelnet,
       7,
       "Cleo",
       5,
       60min,
       {},
       {},
       {}},
      // Comm type 0 with a real socket; WWIV's minutes line is seconds.
      {"wwiv_door32.sys",
       DropFileKind::kDoor32Sys,
       "door32.sys",
       CommType::kLocal,
       6,
       "Dare",
       1,
       480s,
       {},
       {},
       {}},
      {"elebbs_door32.sys",
       DropFileKind::kDoor32Sys,
       "DOOR32.SYS",
       CommType::kTelnet,
       5,
       "Evie",
       6,
       25min,
       {},
       {},
       {}},
      // The seconds line wins over the minutes line; the alias is line 36.
      {"door_sys_52.sys",
       DropFileKind::kDoorSys,
       "DOOR.SYS",
       CommType::kSerial,
       -1,
       "Ziggy",
       2,
       5400s,
       {},
       {},
       {}},
      // No alias line: the user's name; no seconds: the minutes.
      {"door_sys_31.sys",
       DropFileKind::kDoorSys,
       "door.sys",
       CommType::kLocal,
       -1,
       "Hank Hill",
       3,
       45min,
       {},
       {},
       {}},
      {"dorinfo1.def",
       DropFileKind::kDorInfo,
       "dorinfo1.def",
       CommType::kLocal,
       -1,
       "JOSEPHINE BAKER",
       1,
       30min,
       {},
       {},
       {}},
      {"bbsdev.drp", DropFileKind::kBbsDev, "BBSDEV.DRP", CommType::kSocket, 6, "Quinn", 8, 30min,
       30, 100, true},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    // This now is 1800 seconds before the logoff time, which is where the 30min of the bbsdev.drp
    // row comes from. The other rows take their time from a count of minutes or seconds in the
    // file.
    const DropFile file = Parse(c.kind, ReadFixture(c.file), c.name, kLogoff - 30 * 60);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.comm, c.comm);
    EXPECT_EQ(file.handle, c.handle);
    EXPECT_EQ(file.alias, c.alias);
    EXPECT_EQ(file.node, c.node);
    EXPECT_EQ(file.time_left, c.time_left);
    EXPECT_EQ(file.rows, c.rows);
    EXPECT_EQ(file.columns, c.columns);
    EXPECT_EQ(file.utf8, c.utf8);
  }
  // DOOR.SYS's page length is read, but it is the board's paging, not the screen's size.
  const DropFile door_sys =
      Parse(DropFileKind::kDoorSys, ReadFixture("door_sys_52.sys"), "DOOR.SYS");
  EXPECT_EQ(door_sys.page_length, 24);
  EXPECT_FALSE(door_sys.rows.has_value());
}

TEST(DropFileTest, LooseFormsReadTheSame) {
  const std::string lines[] = {"2",     "5",  "38400", "Some BBS", "1", "Real Name",
                               "alias", "10", "33",    "1",        "7"};
  // Puts end between the lines, and after the last one too when last_end is true. With it false
  // the text stops right after the node's 7, which must still count as a line.
  auto joined = [&](std::string_view end, bool last_end) {
    std::string text;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      text += lines[i];
      if (i + 1 < std::size(lines) || last_end) text += end;
    }
    return text;
  };
  const std::pair<const char*, std::string> forms[] = {
      {"CR LF", joined("\r\n", true)},
      {"LF", joined("\n", true)},
      {"CR", joined("\r", true)},
      {"no line end at the end", joined("\r\n", false)},
      {"an extra empty line", joined("\r\n", true) + "\r\n"},
      {"an end-of-file mark", joined("\r\n", true) + "\x1a"},
      {"blanks around the values",
       "2 \r\n 5\r\n38400\r\nSome BBS\r\n1\r\nReal Name\r\n  alias  "
       "\r\n10\r\n 33 \r\n1\r\n7\t\r\n"},
  };
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    const DropFile file = Parse(DropFileKind::kDoor32Sys, text);
    EXPECT_EQ(file.comm, CommType::kTelnet);
    EXPECT_EQ(file.handle, 5);
    EXPECT_EQ(file.alias, "alias");
    EXPECT_EQ(file.time_left, 33min);
    EXPECT_EQ(file.node, 7);
  }
  // A missing last line: no node, everything else as it was.
  const DropFile short_file =
      Parse(DropFileKind::kDoor32Sys, "2\r\n5\r\n0\r\nX\r\n1\r\nR\r\nA\r\n1\r\n9");
  EXPECT_EQ(short_file.alias, "A");
  EXPECT_EQ(short_file.time_left, 9min);
  EXPECT_FALSE(short_file.node.has_value());
}

TEST(DropFileTest, TheTimeLeftIsClampedToASaneRange) {
  // Up to 1440 the line counts minutes, and above that seconds: 1440 is a whole day and is cut to
  // kMaxTimeLeft, while 1441 becomes 24 minutes and 1 second, and 3600 an hour. Zero, negative and
  // non-numeric input gives no time at all, not a time of zero. The rows for 240 and 546 need
  // kMaxTimeLeft to lie between those two counts of minutes.
  const std::pair<const char*, std::optional<std::chrono::seconds>> cases[] = {
      {"60", 60min},          {"1", 1min},
      {"240", 240min},        {"546", kMaxTimeLeft},  // the placeholder
      {"1440", kMaxTimeLeft}, {"1441", 1441s},        // over a day of minutes: seconds
      {"3600", 60min},        {"100000", kMaxTimeLeft},
      {"0", std::nullopt},    {"-5", std::nullopt},
      {"lots", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [minutes, expected] : cases) {
    SCOPED_TRACE(minutes);
    const std::string text =
        std::string("0\r\n0\r\n0\r\nB\r\n1\r\nR\r\nA\r\n1\r\n") + minutes + "\r\n1\r\n1\r\n";
    EXPECT_EQ(Parse(DropFileKind::kDoor32Sys, text).time_left, expected);
  }
  // WWIV's line is seconds whatever its count: 60 * (minutes - 1), 0 for a caller's last minute.
  const std::pair<const char*, std::optional<std::chrono::seconds>> wwiv[] = {
      {"480", 480s}, {"60", 60s}, {"1440", 1440s}, {"86400", kMaxTimeLeft}, {"0", std::nullopt}};
  for (const auto& [seconds, expected] : wwiv) {
    SCOPED_TRACE(std::string("WWIV ") + seconds);
    // The board is recognised with or without a version after its name, and in either letter case.
    for (const char* board : {"WWIV 5.9.0", "wwiv"}) {
      const std::string text =
          std::string("0\n6\n38400\n") + board + "\n1\nR\nA\n10\n" + seconds + "\n1\n1\n";
      EXPECT_EQ(Parse(DropFileKind::kDoor32Sys, text).time_left, expected) << board;
    }
  }
  // BBSDEV.DRP's logoff time: what is left of it from now.
  const std::string bbsdev = ReadFixture("bbsdev.drp");
  // A logoff time ahead gives the difference, here 90 seconds. One already past gives an empty
  // optional, never a negative time.
  EXPECT_EQ(Parse(DropFileKind::kBbsDev, bbsdev, "BBSDEV.DRP", kLogoff - 90).time_left, 90s);
  EXPECT_FALSE(Parse(DropFileKind::kBbsDev, bbsdev, "BBSDEV.DRP", kLogoff + 5).time_left);
}

TEST(DropFileTest, UntrustedTextIsCleanedOrIgnored) {
  // Control bytes and escape sequences never reach the alias; it is cut to kMaxAlias bytes.
  const std::string long_alias(100, 'z');
  // The literal is split after \x07 because B, a and d are hex digits and would otherwise be taken
  // into the escape. The ESC, BEL and DEL bytes are dropped one by one, so the printable rest of
  // the sequence, [2J, stays in the alias.
  const DropFile escaped = Parse(DropFileKind::kDoor32Sys,
                                 "2\n5\n0\nB\n1\nR\n\x1b[2J\x07"
                                 "Bad\x7f"
                                 " Guy\n1\n10\n1\n../../etc\n");
  EXPECT_EQ(escaped.alias, "[2JBad Guy");
  EXPECT_FALSE(escaped.node.has_value());  // a node is a number or nothing
  // The name is 100 bytes long, so this check needs kMaxAlias to be no more than 100. The file
  // also ends at the alias, which is enough for it to be read.
  EXPECT_EQ(Parse(DropFileKind::kDoor32Sys, "2\n5\n0\nB\n1\nR\n" + long_alias + "\n").alias.size(),
            kMaxAlias);
  // Nodes out of range, screen sides that make no sense.
  EXPECT_FALSE(Parse(DropFileKind::kDoor32Sys, "2\n5\n0\nB\n1\nR\nA\n1\n1\n1\n99999\n").node);
  // The sides -80 and 0 come back as empty optionals. They are neither clamped nor a reason to
  // refuse the file, whose comm type is still read.
  const DropFile odd = Parse(DropFileKind::kBbsDev, "1\nstdio\n\nA\nk\n-80\n0\n", "BBSDEV.DRP");
  EXPECT_EQ(odd.comm, CommType::kStdio);
  EXPECT_FALSE(odd.rows);
  EXPECT_FALSE(odd.columns);
  EXPECT_FALSE(odd.utf8);
}

TEST(DropFileTest, AFileThatIsNotOfItsKindIsRefusedWithItsLine) {
  const std::tuple<DropFileKind, const char*, const char*> cases[] = {
      {DropFileKind::kDoor32Sys, "telnet\r\n5\r\n", "DOOR32.SYS: line 1 should be the comm type"},
      {DropFileKind::kDoorSys, "2\r\n", "DOOR.SYS: line 1 should be the comm port"},
      {DropFileKind::kDorInfo, "A\r\nB\r\nC\r\n", "DORINFO1.DEF: line 4 should be the comm port"},
      {DropFileKind::kBbsDev, "1\r\n\r\n", "BBSDEV.DRP: line 2 should be the comm type"},
      {DropFileKind::kDoor32Sys, "", "DOOR32.SYS is empty"},
  };
  // Indexed by the numeric value of DropFileKind, so the order here must follow the order of its
  // enumerators. Reordering either one pairs a kind with the wrong name, and the expected messages
  // no longer match.
  const char* names[] = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "BBSDEV.DRP"};
  for (const auto& [kind, text, message] : cases) {
    SCOPED_TRACE(message);
    const auto result = ParseDropFile(kind, text, names[static_cast<int>(kind)], 0);
    // ASSERT and not EXPECT, because std::get below would throw if the parse had succeeded. It
    // also leaves the test, so later cases do not run after a failure here.
    ASSERT_TRUE(std::holds_alternative<DropFileError>(result));
    // rfind with position 0 finds the message only at the very start, so this is a test for a
    // prefix; the parser may add more after it.
    EXPECT_EQ(std::get<DropFileError>(result).message.rfind(message, 0), 0u)
        << std::get<DropFileError>(result).message;
  }
}

TEST(DropFileTest, TheNodeOfDorInfoIsInItsName) {
  const std::string text = ReadFixture("dorinfo1.def");
  // Digits 1 to 9 are the node itself, 0 is node 10, and letters go on from A as 11, so c is 10 +
  // 3 = 13. The text is the same for each case, so a difference in node can come only from the
  // name. Without a character there the kind is still recognised, but the node is empty.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"DORINFO1.DEF", 1},  {"dorinfo9.def", 9},  {"DORINFO0.DEF", 10},
      {"DORINFOA.DEF", 11}, {"dorinfoc.def", 13}, {"DORINFO.DEF", std::nullopt},
  };
  for (const auto& [name, node] : cases) {
    EXPECT_EQ(DropFileKindOfName(name), DropFileKind::kDorInfo) << name;
    EXPECT_EQ(Parse(DropFileKind::kDorInfo, text, name).node, node) << name;
  }
  // The name has room for one node character, so two digits make it no drop file name at all.
  EXPECT_FALSE(DropFileKindOfName("DORINFO12.DEF"));
  EXPECT_FALSE(DropFileKindOfName("DOOR32.TXT"));
}

// Runs ReadDropFile against real files. GoogleTest builds a new fixture object for each test, so
// each starts with its own TempDir and sees only the files it has put there.
class ReadDropFileTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& text) { dir.Write(name, text); }
  // Like Parse, it turns an error into a recorded failure and a default DropFile. The node is the
  // one the caller of ReadDropFile asks for, used to choose among several DORINFO files.
  DropFile Read(const std::optional<std::string>& path, const char* env = nullptr,
                std::optional<int> node = {}) {
    auto result = ReadDropFile(path, env, node, 0);
    if (auto* error = std::get_if<DropFileError>(&result)) {
      ADD_FAILURE() << error->message;
      return {};
    }
    return std::get<DropFile>(result);
  }
  // An unexpected success is returned as a sentence of its own, so the comparison in the test
  // fails and prints something readable.
  std::string Error(const std::optional<std::string>& path, const char* env = nullptr) {
    auto result = ReadDropFile(path, env, std::nullopt, 0);
    if (!std::holds_alternative<DropFileError>(result)) return "(read without an error)";
    return std::get<DropFileError>(result).message;
  }
  // With no name it gives the folder itself, the form used to make ReadDropFile search.
  std::string Path(const std::string& name = "") const {
    return name.empty() ? dir.path().string() : (dir.path() / name).string();
  }
  test::TempDir dir;
};

// The files are added from the poorest kind to the richest, and each new one must win over those
// already there. The order of the steps is the test: adding BBSDEV.DRP earlier would hide the
// others.
TEST_F(ReadDropFileTest, AFolderGivesItsRichestDropFileWhateverTheCase) {
  Put("dorinfo1.def", ReadFixture("dorinfo1.def"));
  EXPECT_EQ(Read(Path()).kind, DropFileKind::kDorInfo);
  Put("DORINFO2.DEF", ReadFixture("dorinfo1.def"));
  // Both DORINFO files hold the same text, so the node tells which name was chosen. Asked for node
  // 2 the second file is taken; with no node asked for, the next check expects the first.
  EXPECT_EQ(Read(Path(), nullptr, 2).node, 2);  // the one for our node
  EXPECT_EQ(Read(Path()).node, 1);
  Put("Door.Sys", ReadFixture("door_sys_31.sys"));
  EXPECT_EQ(Read(Path()).kind, DropFileKind::kDoorSys);
  Put("door32.sys", ReadFixture("mystic_door32.sys"));
  EXPECT_EQ(Read(Path()).kind, DropFileKind::kDoor32Sys);
  Put("BBSDEV.DRP", ReadFixture("bbsdev.drp"));
  // The trailing slash must not show up doubled in the resulting path, which also keeps the file's
  // own letter case.
  const DropFile file = Read(Path() + "/");
  EXPECT_EQ(file.kind, DropFileKind::kBbsDev);
  EXPECT_EQ(file.path, Path("BBSDEV.DRP"));
}

TEST_F(ReadDropFileTest, TheFileItselfAndTheEnvironmentEntry) {
  Put("door32.sys", ReadFixture("wwiv_door32.sys"));
  Put("elsewhere.drp", ReadFixture("bbsdev.drp"));
  EXPECT_EQ(Read(Path("door32.sys")).alias, "Dare");
  const std::string env = Path("elsewhere.drp");
  // With no path given, the environment entry alone decides, although door32.sys lies in the same
  // folder.
  EXPECT_EQ(Read(std::nullopt, env.c_str()).alias, "Quinn");
  // A folder without a drop file falls back to BBSDEV_DRP.
  fs::create_directory(dir.path() / "empty");
  // The path is tried first, and the entry is used because the folder holds nothing to read.
  EXPECT_EQ(Read(Path("empty"), env.c_str()).kind, DropFileKind::kBbsDev);
  // A file of another name is read by what it looks like.
  Put("drop.txt", ReadFixture("door_sys_52.sys"));
  EXPECT_EQ(Read(Path("drop.txt")).kind, DropFileKind::kDoorSys);
  Put("info.txt", ReadFixture("enigma_door32.sys"));
  EXPECT_EQ(Read(Path("info.txt")).kind, DropFileKind::kDoor32Sys);
}

TEST_F(ReadDropFileTest, WhatCannotBeReadIsNamed) {
  fs::create_directory(dir.path() / "empty");
  Put("notes.txt", "hello\nthere\n");
  // One byte over the limit under a valid name, so the size is the only ground for refusal.
  Put("DOOR32.SYS", std::string(kMaxDropFileSize + 1, '1'));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  // ReadDropFile has to notice the file type without such an open, or the test hangs.
  mkfifo(Path("fifo").c_str(), 0600);
  // The Error calls run while this array is being built, so the files above must exist before it.
  // An empty environment entry must give the same message as an unset one.
  const std::pair<std::string, std::string> cases[] = {
      {Error(std::nullopt), "--door needs a drop file, or BBSDEV_DRP naming one"},
      {Error(std::nullopt, ""), "--door needs a drop file, or BBSDEV_DRP naming one"},
      {Error(Path("missing.sys")), "cannot read " + Path("missing.sys") + ": No such file"},
      {Error(Path("empty")), Path("empty") + " holds no drop file"},
      {Error(Path("notes.txt")), Path("notes.txt") + " is not a drop file we read"},
      {Error(Path("DOOR32.SYS")), Path("DOOR32.SYS") + " is too large to be a drop file"},
      {Error(Path("fifo")), Path("fifo") + " is not a plain file"},
  };
  // Only the start is compared, since the system's own error text may go on after "No such file".
  for (const auto& [got, want] : cases) EXPECT_EQ(got.substr(0, want.size()), want) << got;
}

}  // namespace
}  // namespace quorl
