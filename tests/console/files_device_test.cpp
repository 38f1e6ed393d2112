// The console device, the other device names, and the output channel of a line output.
#include <vector>

#include "files_test_support.h"

namespace quorl {
namespace {

using test::FilesTest;
using test::ProgramExit;
using test::ReadHostFile;
using test::RowText;

TEST_F(FilesTest, ConsoleDeviceSendsEachByteAloneWithoutByte255) {
  struct CountingHost : test::FakeHost {
    std::vector<std::string> writes;
    void WriteStdout(std::string_view bytes) override {
      writes.emplace_back(bytes);
      FakeHost::WriteStdout(bytes);
    }
  } counting;
  counting.stdout_is_screen = false;
  Console console_on_counting(counting);
  FileService service(console_on_counting);
  service.OpenForOutput("CONS:", 4);
  service.WriteLine(4, "PRESS\xff ANY \x82 KEY\xff");
  EXPECT_EQ(counting.stdout_bytes, "PRESS ANY \x82 KEY\r\n");
  EXPECT_EQ(counting.writes.size(), counting.stdout_bytes.size());
  for (const std::string& w : counting.writes) EXPECT_EQ(w.size(), 1u);
}

TEST_F(FilesTest, ConsoleDeviceOnTheScreenLandsAtTheHardwareCursor) {
  host.stdout_is_screen = true;
  console.SetColorPair(15, 9);
  console.ClearScreen();  // every cell white on blue
  console.SetColorPair(7, 0);
  console.Locate(5, 78);
  files.OpenForOutput("CONS:", 4);
  files.WriteLine(4,
                  "ABC\xff"
                  "D");
  // The teletype wraps at the row's end; the cells keep their own attribute.
  EXPECT_EQ(RowText(console.Screen(), 5), std::string(77, ' ') + "ABC");
  EXPECT_EQ(RowText(console.Screen(), 6), "D");
  EXPECT_EQ(console.Screen().At(5, 79).attr, 0x1F);
  EXPECT_EQ(console.Screen().At(6, 1).attr, 0x1F);
  // CR LF took the hardware cursor to the start of the row below; the output position stayed.
  EXPECT_EQ(console.HardwareCursor(), (Position{7, 1}));
  EXPECT_EQ(console.OutputPosition(), (Position{5, 78}));
  EXPECT_EQ(host.stdout_bytes, "");
}

TEST_F(FilesTest, ConsoleDeviceMayBeOpenUnderSeveralNumbers) {
  files.OpenForOutput("CONS:", 4);
  files.OpenForOutput("cons:", 5);
  files.OpenForOutput("SCRN:", 6);  // the screen is the console here
  files.OpenForOutput("Cons:ignored.txt", 7);
  files.WriteLine(4, "four");
  files.WriteLine(5, "five");
  files.WriteLine(6, "six");
  files.WriteLine(7, "seven");
  EXPECT_EQ(host.stdout_bytes, "four\r\nfive\r\nsix\r\nseven\r\n");
  files.CloseFile(4);
  files.WriteLine(5, "still open");
  EXPECT_EQ(FailureOf([&] { files.WriteLine(4, "gone"); }), 52);
}

TEST_F(FilesTest, DevicesThisMachineLacksAreUnavailable) {
  for (std::string_view name : {"KYBD:", "COM1:", "com2:", "LPT1:", "LPT2:", "lpt3:", "PIPE:"}) {
    EXPECT_EQ(FailureOf([&] { files.OpenForOutput(name, 3); }), 68) << name;
    // The number is checked before the device is opened.
    EXPECT_EQ(FailureOf([&] { files.OpenForOutput(name, 0); }), 52) << name;
  }
}

TEST_F(FilesTest, ExitScreenPromptGoesToTheDeviceAndTheChannelReturns) {
  files.CloseFile(4);
  files.OpenForOutput("CONS:", 4);
  console.Locate(10, 1);
  bool ended = false;
  try {
    files.WriteLine(4, [&]() -> std::string {
      console.WriteText("PRESS ANY KEY...", true);
      console.WriteText("on screen", false);
      throw ProgramExit{0};  // the exit screen ends the program and never returns
    });
  } catch (const ProgramExit&) {
    ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(host.stdout_bytes, "PRESS ANY KEY...\r\n");
  EXPECT_EQ(console.Channel(), nullptr);
  EXPECT_EQ(RowText(console.Screen(), 10), "on screen");
}

TEST_F(FilesTest, AProducedTextFollowsTheFirstWriteText) {
  files.OpenForOutput("CONS:", 4);
  files.WriteLine(4, [&]() -> std::string {
    console.WriteText("first", true);
    console.WriteText("second", true);
    return "result";
  });
  EXPECT_EQ(host.stdout_bytes, "first\r\nresult\r\n");
  EXPECT_EQ(RowText(console.Screen(), 1), "second");
  EXPECT_EQ(console.Channel(), nullptr);

  // A procedure that writes nothing leaves only its result, and the screen as the channel.
  host.stdout_bytes.clear();
  files.WriteLine(4, [] { return std::string("only"); });
  EXPECT_EQ(host.stdout_bytes, "only\r\n");
  EXPECT_EQ(console.Channel(), nullptr);
}

TEST_F(FilesTest, ALineEndOfTheConsoleItselfDetachesTheFile) {
  files.OpenForOutput("CONS:", 4);
  files.WriteLine(4, [&]() -> std::string {
    console.ResumeAfterCommand({25, 1});  // a picture left its cursor on row 25
    console.WriteText("after picture", true);
    return "";
  });
  EXPECT_EQ(host.stdout_bytes, "\r\n");
  // Written on row 24, its own line end scrolled it up a row.
  EXPECT_EQ(RowText(console.Screen(), 23), "after picture");
}

TEST_F(FilesTest, AProducedTextGoesToADiskFileToo) {
  files.OpenForOutput("prompt.txt", 200);
  files.WriteLine(200, [&]() -> std::string {
    console.WriteText("into the file", false);
    return "tail";
  });
  files.CloseFile(200);
  EXPECT_EQ(ReadHostFile(drive.Path("prompt.txt")), "into the filetail\r\n");
}

TEST_F(FilesTest, AProducedLineToANumberNotOpenFailsBeforeTheProcedureRuns) {
  bool ran = false;
  EXPECT_EQ(FailureOf([&] {
              files.WriteLine(4, [&] {
                ran = true;
                return std::string();
              });
            }),
            52);
  EXPECT_FALSE(ran);
  EXPECT_EQ(console.Channel(), nullptr);
}

}  // namespace
}  // namespace quorl
