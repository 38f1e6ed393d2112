// Saving an application in the real program where the folder holds a trap: a link named like the
// record, or a file size limit that the save runs into; and the word of a save that --on-save
// passes on, without a byte of it on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "e2e/intro_fixture.h"
#include "support/file_age.h"

namespace quorl::test {
namespace {

const std::string kOldRecord = "an earlier application of Zed\r\nwhich a failed save must keep\r\n";

class SavingE2eTest : public IntroTest {
 protected:
  void Answer(int row, const std::string& text) {
    tmux->SendText(text);
    EXPECT_TRUE(tmux->WaitUntil([&](const std::string&) {
      return Cells(row, 11, text.size()) == text;
    })) << "row "
        << row << ": " << Row(row);
    tmux->SendKeys({"Enter"});
  }
  // An application from Zed that skips page two, saved with "y".
  void SaveZed() {
    tmux->SendKeys({"6", "Enter"});
    ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
    Answer(15, "Zed");
    for (int row = 16; row <= 18; ++row) Answer(row, "");
    tmux->SendKeys({"Enter"});  // no department marked
    tmux->SendText("n");
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitForText("Save Record [Y]es/[N]o:")) << tmux->Capture();
    tmux->SendText("y");
    tmux->SendKeys({"Enter"});
  }
  std::string Outside(const std::string& name) const { return dir.path().string() + "-" + name; }
  void TearDown() override {
    for (const char* name : {"target", "notify", "seen"}) std::filesystem::remove(Outside(name));
  }
};

TEST_F(SavingE2eTest, ALinkNamedLikeTheRecordIsReplacedAndWhatItPointsToIsUntouched) {
  std::ofstream(Outside("target"), std::ios::binary) << "not the program's\n";
  ASSERT_EQ(symlink(Outside("target").c_str(), (dir.path() / "zed.APP").c_str()), 0);
  StartAtMenu();
  SaveZed();
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  // The record stands in the folder as a plain file, under the name the link had.
  struct stat st {};
  ASSERT_EQ(lstat((dir.path() / "zed.APP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::string record = "Zed\r\n\r\n0\r\n\r\n";
  for (int mark = 0; mark < 7; ++mark) record += "\r\n";
  record += "n\r\n";
  for (int answer = 0; answer < 6; ++answer) record += "\r\n";
  EXPECT_EQ(dir.Read("zed.APP"), record);
  std::ifstream outside(Outside("target"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "not the program's\n");
}

TEST_F(SavingE2eTest, TheOnSaveProgramHearsOfTheRecordAndItsOutputStaysOffTheScreen) {
  std::ofstream(Outside("notify"))
      << "#!/bin/sh\necho NOISE-OUT; echo NOISE-ERR >&2\n"
      << "printf '%s [%s]' \"$1\" \"$QUORL_NODE\" > " << Outside("seen") << "\n";
  std::filesystem::permissions(Outside("notify"), std::filesystem::perms::owner_all);
  Start("%s --on-save " + Outside("notify"));
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  SaveZed();
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  ASSERT_TRUE(tmux->WaitUntil(
      [&](const std::string&) { return std::filesystem::exists(Outside("seen")); }));
  std::ifstream seen(Outside("seen"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}),
            (std::filesystem::canonical(dir.path()) / "Zed.app").string() + " []");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(tmux->Capture().find("NOISE"), std::string::npos) << tmux->Capture();
}

// A save killed between its last two steps leaves a whole record under a temporary name; the
// program's next start in that folder removes it once it is old, with --on-save as without.
TEST_F(SavingE2eTest, TheStartSweepsTheOldLeftoverOfAKilledSaveWithOrWithoutOnSave) {
  for (const std::string options : {"", " --on-save /bin/true"}) {
    SCOPED_TRACE("quorl" + options);
    dir.Write(".quorl-save-0123456789ab", "an old record\r\n");
    dir.Write(".quorl-save-ba9876543210", "a save in progress\r\n");
    const std::filesystem::path old = dir.path() / ".quorl-save-0123456789ab";
    ASSERT_TRUE(SetAge(old, std::chrono::hours(48)));
    Start("%s" + options);
    ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".quorl-save-ba9876543210"));
    tmux.reset();
  }
}

TEST_F(SavingE2eTest, ASaveBeyondTheFileSizeLimitIsDiskFullAndKeepsTheOldRecord) {
  dir.Write("Zed.app", kOldRecord);
  // With SIGXFSZ ignored, a write beyond the limit fails (EFBIG) instead of killing the program.
  Start(
      "stty -g > before.txt; (trap '' XFSZ; ulimit -f 0; exec %s); echo \"status $?\"; "
      "stty -g > after.txt");
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();
  SaveZed();
  ASSERT_TRUE(tmux->WaitForText("Disk full in module PROJECT  at address")) << tmux->Capture();
  ASSERT_NO_FATAL_FAILURE(DismissTheFailureReport());
  ASSERT_TRUE(tmux->WaitForText("status 61")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitForExit().has_value());
  EXPECT_EQ(dir.Read("Zed.app"), kOldRecord);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Zed.app" || name.starts_with("part") || name.ends_with(".txt")) << name;
  }
  EXPECT_EQ(dir.Read("before.txt"), dir.Read("after.txt")) << "the terminal's settings are back";
}

}  // namespace
}  // namespace quorl::test
