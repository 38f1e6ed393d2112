// Keys as a user types them in a real terminal: while a slow picture is still being drawn, and
// characters whose code page 437 byte is a control code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/intro_fixture.h"
#include "terminal/key_decoder.h"

namespace quorl::test {
namespace {

using namespace std::chrono_literals;

class KeysE2eTest : public IntroTest {
 protected:
  // The menu picture becomes a native program that shows a word and then takes its time, as a
  // picture on a slow machine or a slow link would.
  void SlowMenuPicture() {
    dir.Write("part4.dat", "#!/bin/sh\nprintf 'SLOW PICTURE'\nsleep 2\n");
    ASSERT_EQ(chmod((dir.path() / "part4.dat").c_str(), 0755), 0);
  }

  // Waits until the picture is being drawn, so that what is typed next comes while it runs.
  void StartInSlowPicture() {
    SlowMenuPicture();
    Start();
    ASSERT_TRUE(tmux->WaitForText("SLOW PICTURE")) << tmux->Capture();
    ASSERT_EQ(tmux->Capture().find("to activate option"), std::string::npos)
        << "the picture had already ended";
  }

  // A pause between two keys that a typist makes and a slow link keeps: longer than the
  // lone-Esc timeout.
  static void Pause() { std::this_thread::sleep_for(KeyDecoder::kEscTimeout + 150ms); }

  void ExpectField(int row, int column, const std::string& text) {
    EXPECT_TRUE(tmux->WaitUntil([&](const std::string&) {
      return Cells(row, column, text.size()) == text;
    })) << "row "
        << row << ": " << Row(row);
  }
};

TEST_F(KeysE2eTest, EscThenEnterTypedDuringTheMenuPictureOpensTheInfoPages) {
  StartInSlowPicture();
  tmux->SendKeys({"Escape"});
  Pause();
  tmux->SendKeys({"Enter"});
  // Esc is ignored at the menu; Enter activates option 1.
  ASSERT_TRUE(tmux->WaitUntil([&](const std::string&) { return Row(10) == " Q: What is QuOrL?"; }))
      << tmux->Capture();
}

TEST_F(KeysE2eTest, SixSixEscFourTypedDuringTheMenuPictureEndsOnTheSecondOption) {
  StartInSlowPicture();
  tmux->SendKeys({"6", "6", "Escape"});
  Pause();
  tmux->SendKeys({"4"});
  Pause();
  tmux->SendKeys({"Enter"});
  // 1, 2, 3, Esc ignored, back to 2: the application's first page.
  ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
}

TEST_F(KeysE2eTest, AHeartTypedInAnAnswerIsDroppedAndTheAnswerIsSaved) {
  StartAtMenu();
  tmux->SendKeys({"6", "Enter"});
  ASSERT_TRUE(tmux->WaitForText("[ENTER] when finished")) << tmux->Capture();
  // ♥ is code page 437 byte 3, Ctrl-C's: typed, it is a character the PC cannot take, not a break.
  tmux->SendText("I \u2665 art");
  ExpectField(15, 11, "I  art");
  // Three empty answers, no department marked, and no page two.
  tmux->SendKeys({"Enter", "Enter", "Enter", "Enter", "Enter"});
  tmux->SendText("n");
  ExpectField(15, 70, "n");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("Save Record [Y]es/[N]o:")) << tmux->Capture();
  tmux->SendText("y");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitForText("to activate option")) << tmux->Capture();

  std::vector<std::string> records;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".app") records.push_back(entry.path().filename().string());
  ASSERT_EQ(records.size(), 1u);
  const std::string record = dir.Read(records[0]);
  EXPECT_EQ(record.substr(0, record.find("\r\n")), "I  art") << record;
}

}  // namespace
}  // namespace quorl::test
