// Our command interpreter, the built quorl-command, run in a temporary folder: the renames the
// intro relies on, the screen pictures, native programs and the messages of a failed command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/quorl_command_run.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

using test::CommandOutcome;
using test::RunQuorlCommand;
const std::string& kTool = test::kQuorlCommand;

class QuorlCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTool)) << "build quorl-command first";
    char name[] = "/tmp/quorl-command-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  void Put(const std::string& name, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    fs::permissions(dir / name, perms);
  }
  // Every file of the folder with its contents.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  }

  fs::path dir;
};

constexpr const char* kNotFound = "Duplicate file name or file not found\r\n";

TEST_F(QuorlCommandTest, RenamesAsDosDoes) {
  using Listing = std::map<std::string, std::string>;
  struct Case {
    Listing before;
    std::string command;
    Listing after;
    std::string output;
    int status;
  } cases[] = {
      {{{"part1.dat", "1"}}, "rename part1.dat *.com", {{"part1.com", "1"}}, "", 0},
      {{{"part1.com", "1"}}, "rename part1.com *.dat", {{"part1.dat", "1"}}, "", 0},
      // The old name is found whatever its case, and the wildcard keeps that case.
      {{{"PART1.DAT", "1"}}, "rename part1.dat *.com", {{"PART1.com", "1"}}, "", 0},
      {{{"part1.dat", "1"}}, "REN PART1.DAT *.com", {{"part1.com", "1"}}, "", 0},
      {{{"part1.dat", "1"}}, "ren part1.dat x?rt*.*", {{"xart1.dat", "1"}}, "", 0},
      {{{"report.txt", "1"}}, "ren report.txt ??p*.doc", {{"report.doc", "1"}}, "", 0},
      {{{"a.dat", "1"}, {"b.dat", "2"}, {"c.txt", "3"}},
       "ren *.dat *.com",
       {{"a.com", "1"}, {"b.com", "2"}, {"c.txt", "3"}},
       "",
       0},
      // Nothing to rename, or the new name taken (in any case): nothing changes.
      {{{"a.txt", "1"}}, "rename b.txt c.txt", {{"a.txt", "1"}}, kNotFound, 1},
      {{{"part1.dat", "new"}, {"part1.com", "old"}},
       "rename part1.dat *.com",
       {{"part1.dat", "new"}, {"part1.com", "old"}},
       kNotFound,
       1},
      {{{"part1.dat", "new"}, {"PART1.COM", "old"}},
       "rename part1.dat *.com",
       {{"part1.dat", "new"}, {"PART1.COM", "old"}},
       kNotFound,
       1},
      {{{"a.dat", "1"}}, "rename a.dat a.dat", {{"a.dat", "1"}}, kNotFound, 1},
      // A name taken by an earlier file of the same rename is taken for the later ones.
      {{{"a.x", "1"}, {"A.y", "2"}}, "ren *.* *.z", {{"a.x", "1"}, {"A.z", "2"}}, kNotFound, 1},
      // Wrong numbers of parameters.
      {{{"a.dat", "1"}}, "rename", {{"a.dat", "1"}}, "Required parameter missing\r\n", 1},
      {{{"a.dat", "1"}}, "rename a.dat", {{"a.dat", "1"}}, "Required parameter missing\r\n", 1},
      {{{"a.dat", "1"}},
       "rename a.dat b c",
       {{"a.dat", "1"}},
       "Invalid number of parameters\r\n",
       1},
      // Only the current folder.
      {{{"a.dat", "1"}}, "rename a.dat sub/b.dat", {{"a.dat", "1"}}, "Invalid parameter\r\n", 1},
      {{{"a.dat", "1"}}, "rename ../a.dat b.dat", {{"a.dat", "1"}}, "Invalid parameter\r\n", 1},
      {{{"a.dat", "1"}}, "rename a.dat ..\\b.dat", {{"a.dat", "1"}}, "Invalid parameter\r\n", 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (const auto& [name, bytes] : c.before) Put(name, bytes);
    const CommandOutcome outcome = RunQuorlCommand(dir, c.command);
    EXPECT_EQ(Files(), c.after) << c.command;
    EXPECT_EQ(outcome.output, c.output) << c.command;
    EXPECT_EQ(outcome.status, c.status) << c.command;
  }
}

std::string Sauce(int comments, char fill = ' ') {
  std::string record = "SAUCE00" + std::string(128 - 7, fill);
  record[104] = static_cast<char>(comments);
  return record;
}

std::string Comments(int lines) { return "COMNT" + std::string(64 * lines, 'c'); }

TEST_F(QuorlCommandTest, PicturesShowTheirBytesUpToTheEndMarkWithoutSauce) {
  struct Case {
    const char* name;
    std::string file;
    std::string shown;
  } cases[] = {
      {"plain", "\x1b[1;31mHI\r\n", "\x1b[1;31mHI\r\n"},
      {"empty", "", ""},
      {"end-of-file mark", "ABC\x1aJUNK", "ABC"},
      {"SAUCE after the mark", "ABC\x1a" + Sauce(0), "ABC"},
      {"SAUCE without the mark", "ABC" + Sauce(0), "ABC"},
      {"comments and SAUCE without the mark", "ABC" + Comments(2) + Sauce(2), "ABC"},
      {"comments and SAUCE after the mark", "ABC\x1a" + Comments(1) + Sauce(1), "ABC"},
      {"an end mark inside the record does not show it", "ABC" + Sauce(0, '\x1a'), "ABC"},
      {"a count without its comment block", "ABC" + Sauce(3), "ABC"},
      {"SAUCE00 elsewhere is picture", "SAUCE00 is a word", "SAUCE00 is a word"},
      // Larger than one read: the mark and the record are found wherever they fall.
      {"a mark in a later chunk", std::string(70000, 'x') + "\x1aJUNK", std::string(70000, 'x')},
      {"a long picture with SAUCE", std::string(200000, 'y') + Comments(1) + Sauce(1),
       std::string(200000, 'y')},
  };
  for (const Case& c : cases) {
    Put("PICTURE.COM", c.file);
    const CommandOutcome outcome = RunQuorlCommand(dir, "picture.com");
    EXPECT_EQ(outcome.output, c.shown) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
  }
}

TEST_F(QuorlCommandTest, AHugePictureIsReadOnlyUpToItsEndMark) {
  // 1 GiB, almost all of it a hole, with the mark near the start and a SAUCE record at the end.
  constexpr off_t kSize = off_t{1} << 30;
  Put("HUGE.COM", "HEAD\x1a");
  {
    std::fstream file(dir / "HUGE.COM", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kSize - 128);
    file << Sauce(0);
  }
  ASSERT_EQ(fs::file_size(dir / "HUGE.COM"), static_cast<std::uintmax_t>(kSize));
  const CommandOutcome outcome = RunQuorlCommand(dir, "huge.com");
  EXPECT_FALSE(outcome.hung);
  EXPECT_EQ(outcome.output, "HEAD");
  EXPECT_EQ(outcome.status, 0);
  // The program's own start reads a little (its libraries' headers); the picture was not read.
  ASSERT_TRUE(outcome.bytes_read.has_value()) << "no /proc/PID/io";
  EXPECT_LT(*outcome.bytes_read, std::uint64_t{1} << 20);
}

TEST_F(QuorlCommandTest, RunsNativePrograms) {
  // A script and an ELF program, found whatever the case, with the rest of the line split.
  Put("prog.com", "#!/bin/sh\nprintf 'ran %s|%s' \"$1\" \"$2\"\n", fs::perms(0755));
  CommandOutcome outcome = RunQuorlCommand(dir, "PROG.COM  hello   world");
  EXPECT_EQ(outcome.output, "ran hello|world");
  EXPECT_EQ(outcome.status, 0);

  fs::copy_file("/bin/echo", dir / "echo.exe");
  outcome = RunQuorlCommand(dir, "echo.exe one two");
  EXPECT_EQ(outcome.output, "one two\n");

  // Without execute permission it is no program, so it is shown as a picture.
  Put("script.com", "#!/bin/sh\necho no\n", fs::perms(0644));
  outcome = RunQuorlCommand(dir, "script.com");
  EXPECT_EQ(outcome.output, "#!/bin/sh\necho no\n");
}

TEST_F(QuorlCommandTest, UnknownCommandsSayBadCommand) {
  fs::create_directory(dir / "folder.com");
  fs::create_directory(dir / "sub");
  Put("sub/inner.com", "inner");
  // Only a plain file is a command: a FIFO would hold the open until a writer came, a device
  // is no picture (opening one can act on it), and a link leads to what it names.
  ASSERT_EQ(mkfifo((dir / "part4.com").c_str(), 0644), 0);
  fs::create_symlink(dir / "part4.com", dir / "fifolink.com");
  fs::create_symlink("/dev/null", dir / "null.com");
  fs::create_symlink(dir / "folder.com", dir / "dirlink.com");
  for (const char* command :
       {"nosuch.com", "folder.com", "sub/inner.com", "..\\x.com", "c:x.com", "part4.com",
        "PART4.COM", "fifolink.com", "null.com", "dirlink.com"}) {
    const CommandOutcome outcome = RunQuorlCommand(dir, command, std::chrono::seconds(10));
    EXPECT_FALSE(outcome.hung) << command;
    EXPECT_EQ(outcome.output, "Bad command or file name\r\n") << command;
    EXPECT_EQ(outcome.status, 1) << command;
  }
  // A link to a plain picture shows it.
  Put("art.ans", "ART\x1a");
  fs::create_symlink("art.ans", dir / "link.com");
  EXPECT_EQ(RunQuorlCommand(dir, "link.com").output, "ART");
  EXPECT_EQ(RunQuorlCommand(dir, "   ").status, 0) << "an empty command does nothing";
}

}  // namespace
}  // namespace quorl
