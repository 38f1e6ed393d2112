#include "console/console.h"

#include <gtest/gtest.h>

#include "console/failure.h"
#include "support/fake_host.h"

namespace quorl {
namespace {

using test::FakeHost;
using test::ProgramExit;
using test::RowText;

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { InstallProgramEnd(&console, [] {}); }
  FakeHost host;
  Console console{host};
};

TEST_F(ConsoleTest, ColorPairGivesPcAttribute) {
  struct Case {
    int fg, bg;
    std::uint8_t attr;
  } cases[] = {{7, 0, 0x07}, {15, 0, 0x0F}, {9, 0, 0x09}, {15, 9, 0x1F}, {31, 15, 0xFF}, {16, 1, 0x90}};
  for (const Case& c : cases) {
    console.SetColorPair(c.fg, c.bg);
    EXPECT_EQ(console.Attribute(), c.attr) << c.fg << " on " << c.bg;
  }
}

TEST_F(ConsoleTest, OutOfRangeArgumentsEndWithIllegalFunctionCall) {
  host.stdin_is_keyboard = false;
  EXPECT_THROW(
      try { console.SetColorPair(7, 16); } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 5);
        throw;
      },
      ProgramExit);
  EXPECT_NE(host.stdout_bytes.find(""), std::string::npos);
  EXPECT_THROW(console.SetColorPair(32, 0), ProgramExit);
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}})
    EXPECT_THROW(console.Locate(row, column), ProgramExit) << row << "," << column;
  console.Locate(25, 1);
  EXPECT_EQ(console.OutputPosition(), (Position{25, 1}));
  console.ToggleFunctionKeyLine();
  EXPECT_THROW(console.Locate(25, 1), ProgramExit);
}

}  // namespace
}  // namespace quorl
