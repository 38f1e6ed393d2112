// The four companion pictures, as the intro shows them: each one shown by quorl-command and read
// by the child-output interpreter into a blank screen must fill the screen without scrolling,
// leave its cursor above row 25, and keep free the cells the intro writes over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/quorl_command_run.h"
#include "support/temp_dir.h"
#include "terminal/ansi_interpreter.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

const std::string& kTool = test::kQuorlCommand;

// A run of columns on one row that the intro writes its own text into.
struct FreeCells {
  int row;
  int first_column;
  int last_column;
};

std::vector<FreeCells> Rows(int first_row, int last_row, int first_column) {
  std::vector<FreeCells> cells;
  for (int r = first_row; r <= last_row; ++r) cells.push_back({r, first_column, 80});
  return cells;
}

struct Picture {
  int number;
  std::vector<FreeCells> free;
};

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  // Page one: the answers on rows 15 to 18, the department marks on row 20, the help line.
  Picture one{1, Rows(15, 18, 11)};
  for (int column : {3, 12, 22, 33, 41, 54, 69}) one.free.push_back({20, column, column});
  one.free.push_back({23, 1, 80});
  pictures.push_back(one);
  // Page two: the answers on rows 15 to 20, the help line.
  Picture two{2, Rows(15, 20, 21)};
  two.free.push_back({23, 1, 80});
  pictures.push_back(two);
  // The exit picture: its continue prompt.
  pictures.push_back({3, {{23, 1, 80}}});
  // The menu: the three option labels on row 21 and the option line on row 23.
  pictures.push_back({4, {{21, 7, 26}, {21, 31, 54}, {21, 57, 71}, {23, 1, 51}}});
  return pictures;
}

TEST(PicturesTest, EachPictureFillsTheScreenAndLeavesTheIntroItsCells) {
  ASSERT_TRUE(fs::exists(kTool)) << "build quorl-command first";
  test::TempDir temp;
  const fs::path& dir = temp.path();
  int checked = 0;

  for (const Picture& picture : Pictures()) {
    const std::string part = "part" + std::to_string(picture.number);
    const fs::path source = fs::path(QUORL_BUILD_DIR) / "run" / (part + ".dat");
    ASSERT_TRUE(fs::exists(source)) << source;
    if (fs::file_size(source) == 0) continue;  // not drawn yet
    fs::copy_file(source, dir / (part + ".com"), fs::copy_options::overwrite_existing);
    SCOPED_TRACE(part);

    Grid grid;
    ChildScreen screen(grid, {1, 1});
    AnsiParser parser(screen);
    parser.Feed(test::RunQuorlCommand(dir, part + ".com").output);
    ++checked;

    EXPECT_EQ(screen.Scrolls(), 0) << "the picture scrolled: its top row is lost";
    EXPECT_LT(screen.Cursor().row, 25) << "the intro would scroll the text window";
    EXPECT_EQ(grid.At(25, 80).ch, ' ') << "the bottom-right cell is written";
    for (const FreeCells& run : picture.free) {
      for (int c = run.first_column; c <= run.last_column; ++c) {
        const Cell cell = grid.At(run.row, c);
        EXPECT_EQ(cell.ch, ' ') << "row " << run.row << ", column " << c;
        EXPECT_EQ(cell.attr & 0xF0, 0) << "row " << run.row << ", column " << c;
      }
    }
    // The picture reaches the top row: something of it stands there.
    bool top_drawn = false;
    for (int c = 1; c <= 80; ++c) top_drawn |= grid.At(1, c).ch != ' ' || grid.At(1, c).attr != 7;
    EXPECT_TRUE(top_drawn) << "the picture does not reach the top row";
  }
  if (checked == 0) GTEST_SKIP() << "no picture drawn yet";
}

}  // namespace
}  // namespace quorl
