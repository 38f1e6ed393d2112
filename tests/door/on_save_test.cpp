// The sysop's word of every saved record, through the real door: the on-save program runs once
// per save with the record's path and the caller's details in its environment, after the record
// is whole in place; one that fails, hangs or is missing changes nothing for the caller and is
// named on standard error; a caller's name never reaches a shell. Also how the door finds its
// command interpreter on a board that sets no COMSPEC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "door/fake_board.h"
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

TEST_F(OnSaveTest, AFailingHangingOrMissingProgramChangesNothingForTheCaller) {
  const fs::path out = scratch.path();
  struct Case {
    const char* name;
    std::string program;
    std::string logged;
  };
  const Case cases[] = {
      {"fails", ShellScript(out, "fail.sh", "exit 3\n").string(), " failed with status 3"},
      {"hangs",
       ShellScript(out, "hang.sh", "echo $$ > " + out.string() + "/hang.pid\nexec sleep 60\n"),
       " did not end within 1 second: stopped"},
      {"is missing", (out / "no-such-program").string(),
       " could not be run: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
  // The hanging one was stopped, and whatever it ran with it.
  const std::string pid = ReadAll(out / "hang.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(kill(std::stoi(pid), 0), 0);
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
