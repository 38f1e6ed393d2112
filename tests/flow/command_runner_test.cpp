// Running a command line: the length limit, which interpreter COMSPEC names, what it is handed,
// the console around it, and the failures when it cannot start. The host is the recording fake;
// one case at the end goes through a real pseudo-terminal with the real interpreter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "console/drive.h"
#include "console/failure.h"
#include "flow/command.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "terminal/pty_child.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;
using test::RowText;

// The fake host, also keeping the environment each child was given.
class RecordingHost : public FakeHost {
 public:
  // Grows in step with `children`: entry i is the environment handed to child i.
  std::vector<std::vector<std::string>> envs;
  // Notes the environment first, then leaves the rest to the fake, so a test can still script the
  // outcome through `host.child`.
  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Console& console,
                       Position& cursor_out) override {
    envs.push_back(env);
    return FakeHost::RunChild(program, args, env, console, cursor_out);
  }
};

// The status the program ends with when `command` is run.
int ExitStatusOf(DosCommandRunner& runner, std::string_view command) {
  // For runs expected to end the program; a test that expects the command to return calls
  // `runner.Run` directly.
  return test::ExitStatusOf([&] { runner.Run(command); });
}

// Puts a made-up environment in place for one test, and the real one back afterwards.
class ScopedEnvironment {
 public:
  // The pointers go into the strings owned by `entries_`, so they are taken only after the move
  // and the vector must not change afterwards. Only the entries given exist inside the scope: even
  // PATH is gone unless listed.
  explicit ScopedEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& e : entries_) pointers_.push_back(e.data());
    // `environ` is an array closed by a null pointer; without it a reader would run past the end,
    // and an empty list would have no end at all.
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  // The body runs before the members are destroyed, so `environ` never points at freed strings.
  // Nested scopes unwind correctly, as each puts back the pointer it found.
  ~ScopedEnvironment() { environ = saved_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** saved_;
};

class CommandRunnerTest : public ::testing::Test {
 protected:
  CommandRunnerTest() {
    host.stdout_is_screen = false;  // the failure report is then recorded and awaits no key
    host.stdin_is_keyboard = false;
    InstallProgramEnd(&console, [] {});
  }
  // Runs after the test body's own TempDir has gone, so that a root opened for one test does not
  // carry over to the next.
  ~CommandRunnerTest() override { OpenDriveRoot("."); }

  RecordingHost host;
  // Built after `host` and before `runner`, each of which it is tied to by reference; the order of
  // these members matters.
  Console console{host};
  DosCommandRunner runner{console};
};

TEST_F(CommandRunnerTest, LongestCommandIs124Characters) {
  ScopedEnvironment env({"COMSPEC=/bin/interpreter"});
  // The limit counts the command text alone: the "/C" before it travels as a separate argument,
  // which is why the text is `args[1]`.
  runner.Run(std::string(124, 'x'));
  ASSERT_EQ(host.children.size(), 1u);
  EXPECT_EQ(host.children[0].args[1].size(), 124u);

  EXPECT_EQ(ExitStatusOf(runner, std::string(125, 'x')), 5);
  EXPECT_EQ(host.children.size(), 1u) << "nothing runs";
  EXPECT_NE(host.stdout_bytes.find("Illegal function call"), std::string::npos);
}

// The name must match in full and in case, and the first match wins. The value is taken verbatim,
// leading blank included, and an empty value still counts as set: only a missing entry brings the
// default.
TEST_F(CommandRunnerTest, InterpreterIsTheFirstExactComspecEntry) {
  struct Case {
    std::vector<std::string> env;
    std::string interpreter;
  } cases[] = {
      {{"A=1", "COMSPEC=/x/first", "COMSPEC=/x/second"}, "/x/first"},
      {{"comspec=/lower", "COMSPECX=/y", "XCOMSPEC=/w", "COMSPEC=/z"}, "/z"},
      {{"COMSPEC= /with blank"}, " /with blank"},
      {{"COMSPEC="}, ""},
      {{"PATH=/bin"}, "\\COMMAND.COM"},
      {{}, "\\COMMAND.COM"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env(c.env);
    EXPECT_EQ(CommandInterpreterName(environ), c.interpreter);
  }
  EXPECT_EQ(CommandInterpreterName(nullptr), "\\COMMAND.COM");
}

// Names with backslashes are looked up under the root without regard to case and come out as the
// file is really spelled: `c:\tools\shell.exe` becomes `Tools/Shell.Exe`. Names with forward
// slashes pass through unchanged, relative ones too.
TEST_F(CommandRunnerTest, DosNamesLiveOnDriveC) {
  test::TempDir dir;  // the root of C:
  const fs::path& root = dir.path();
  fs::create_directory(root / "Tools");
  std::ofstream(root / "command.com") << "";
  std::ofstream(root / "Tools" / "Shell.Exe") << "";

  struct Case {
    std::string comspec;
    std::string program;
  } cases[] = {
      {"\\COMMAND.COM", root.string() + "/command.com"},
      {"C:\\COMMAND.COM", root.string() + "/command.com"},
      {"c:\\tools\\shell.exe", root.string() + "/Tools/Shell.Exe"},
      {"/usr/bin/interp", "/usr/bin/interp"},
      {"bin/interp", "bin/interp"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env({"COMSPEC=" + c.comspec});
    runner.Run("part4.com");
    EXPECT_EQ(host.children.back().program, c.program) << c.comspec;
  }
  {
    // Without COMSPEC the interpreter is \COMMAND.COM of the current drive.
    ScopedEnvironment env({});
    runner.Run("part4.com");
    EXPECT_EQ(host.children.back().program, root.string() + "/command.com");
  }
  // Six children have been recorded by now, five from the table and one from the default; the
  // refused drive must not add a seventh.
  const std::size_t runs = host.children.size();
  ScopedEnvironment env({"COMSPEC=D:\\COMMAND.COM"});
  EXPECT_EQ(ExitStatusOf(runner, "part4.com"), 5) << "there is no drive D:";
  EXPECT_EQ(host.children.size(), runs);
}

// The two blanks before `*.com` show that the text is neither split nor tidied on its way to the
// interpreter.
TEST_F(CommandRunnerTest, InterpreterGetsSlashCAndTheTextUnsplitWithTheEnvironment) {
  ScopedEnvironment env({"COMSPEC=/bin/interpreter", "OTHER=value"});
  runner.Run("rename part1.dat  *.com");
  ASSERT_EQ(host.children.size(), 1u);
  EXPECT_EQ(host.children[0].program, "/bin/interpreter");
  EXPECT_EQ(host.children[0].args, (std::vector<std::string>{"/C", "rename part1.dat  *.com"}));
  EXPECT_EQ(host.envs[0], (std::vector<std::string>{"COMSPEC=/bin/interpreter", "OTHER=value"}));
}

TEST_F(CommandRunnerTest, ConsoleShowsTheCursorForTheChildAndTakesBackWhereItLeftIt) {
  ScopedEnvironment env({"COMSPEC=/bin/interpreter"});
  console.Locate(5, 7);
  // Background 9 keeps only its low three bits, 1, so the attribute is 1 * 16 + 15 = 0x1F, without
  // the blink bit.
  console.SetColorPair(15, 9);
  CursorState during;
  Position left_at{12, 40};
  host.child = [&](const std::string&, const std::vector<std::string>&, Console& c,
                   Position& cursor_out) {
    during = c.Cursor();
    cursor_out = left_at;
    return SpawnResult::kRan;
  };
  runner.Run("part4.com");
  EXPECT_EQ(during, (CursorState{CursorShape::kUnderline, {5, 7}}));
  EXPECT_EQ(console.Cursor().shape, CursorShape::kHidden);
  EXPECT_EQ(console.OutputPosition(), (Position{12, 40}));
  EXPECT_EQ(console.Attribute(), 0x1F) << "the colour pair is not changed";

  // Left on row 25: the text window scrolls and output goes on at row 24.
  console.MutableScreen().At(2, 1).ch = 'T';
  // The lambda holds `left_at` by reference, so the second run ends here without a new child being
  // set. One scroll brings the T from row 2 to row 1.
  left_at = {25, 1};
  runner.Run("part4.com");
  EXPECT_EQ(console.OutputPosition(), (Position{24, 1}));
  EXPECT_EQ(console.Screen().At(1, 1).ch, 'T');
}

TEST_F(CommandRunnerTest, InterpreterThatCannotStartEndsTheProgram) {
  ScopedEnvironment env({"COMSPEC=/bin/interpreter"});
  struct Case {
    SpawnResult result;
    int status;
    const char* message;
  } cases[] = {{SpawnResult::kCannotStart, 5, "Illegal function call"},
               {SpawnResult::kOutOfMemory, 7, "Out of memory"}};
  for (const Case& c : cases) {
    // The output accumulates over runs; clearing it ties the message found below to this case.
    host.stdout_bytes.clear();
    host.child = [&](const std::string&, const std::vector<std::string>&, Console&, Position&) {
      return c.result;
    };
    EXPECT_EQ(ExitStatusOf(runner, "part4.com"), c.status);
    EXPECT_NE(host.stdout_bytes.find(c.message), std::string::npos) << host.stdout_bytes;
    // The cursor was shown for the child, so a failed start has to hide it again too.
    EXPECT_EQ(console.Cursor().shape, CursorShape::kHidden);
  }
}

// A host whose children really run, on a pseudo-terminal.
class PtyHost : public FakeHost {
 public:
  // Still records the program and its arguments, but `host.child` is not consulted here: the
  // result comes from a real process.
  SpawnResult RunChild(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, Console& console,
                       Position& cursor_out) override {
    children.push_back({program, args});
    return RunChildOnPty(program, args, env, console, cursor_out, [] {});
  }
};

TEST(CommandRunnerOnPtyTest, RealInterpreterDrawsAndAMissingOneFails) {
  PtyHost host;
  host.stdout_is_screen = false;
  host.stdin_is_keyboard = false;
  Console console(host);
  InstallProgramEnd(&console, [] {});
  DosCommandRunner runner(console);

  test::TempDir temp;  // the current folder, where the interpreter runs
  const fs::path& dir = temp.path();
  // Clears the screen, writes MENU in bold yellow and moves to row 10, column 1. ANSI yellow 33 is
  // PC colour 6, and bold adds 8: attribute 0x0E.
  temp.Write("part4.dat", "\x1b[2J\x1b[1;33mMENU\x1b[10;1H");

  {
    ScopedEnvironment env({"COMSPEC=" QUORL_BUILD_DIR "/quorl-command"});
    runner.Run("rename part4.dat *.com");
    // The renamed file is lower case, so this also needs the interpreter to find it regardless of
    // case; its bytes are then drawn through the pseudo-terminal.
    runner.Run("PART4.COM");
    EXPECT_TRUE(fs::exists(dir / "part4.com"));
    EXPECT_EQ(RowText(console.Screen(), 1), "MENU");
    EXPECT_EQ(console.Screen().At(1, 1).attr, 0x0E);
    EXPECT_EQ(console.OutputPosition(), (Position{10, 1}));
  }
  {
    ScopedEnvironment env({"COMSPEC=" + (dir / "no-such-interpreter").string()});
    // A real failed start gives the same status and message as the fake's `kCannotStart`.
    EXPECT_EQ(ExitStatusOf(runner, "part4.com"), 5);
    EXPECT_NE(host.stdout_bytes.find("Illegal function call"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorl
