// What the renderer sends to the terminal, and how long it takes to work it out, for the frames
// the intro makes most: a poll that rewrites unchanged cells (the menu redraws its row on every
// poll; goal 0 bytes), the menu's highlight moving to the next label (goal at most 120 bytes), a
// typed character echoed with the cursor shown, and a full repaint of a screen of art.
// The byte figures are the counters; the time per pass is the benchmark's own.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "console/grid.h"
#include "terminal/renderer.h"

namespace quorl {
namespace {

constexpr int kMenuRow = 21;
struct Label {
  int column;
  std::string_view text;
};
constexpr Label kLabels[] = {
    {7, "  INFO ABOUT QUORL  "}, {31, "  FILL OUT APPLICATION  "}, {57, "  QUIT TO DOS  "}};
constexpr std::uint8_t kHighlight = 0x1F;
constexpr std::uint8_t kPlain = 0x0F;

// A screen of art as the scene draws it: shades and blocks in short runs of colour.
Grid ArtGrid() {
  std::mt19937 random(1994);
  const std::uint8_t glyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, ' ', ' ', 0xC4, 0xCD};
  Grid grid;
  std::uint8_t attr = 0x07;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      if (random() % 5 == 0) attr = static_cast<std::uint8_t>(random() % 128);
      grid.At(r, c) = Cell{glyphs[random() % std::size(glyphs)], attr};
    }
  }
  return grid;
}

void DrawMenuRow(Grid& grid, int highlight) {
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t attr = i == highlight ? kHighlight : kPlain;
    for (std::size_t k = 0; k < kLabels[i].text.size(); ++k)
      grid.At(kMenuRow, kLabels[i].column + static_cast<int>(k)) =
          Cell{static_cast<std::uint8_t>(kLabels[i].text[k]), attr};
  }
}

void SetBytes(benchmark::State& state, double bytes) {
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}

void BM_UnchangedPass(benchmark::State& state) {
  Renderer renderer;
  Grid grid = ArtGrid();
  DrawMenuRow(grid, 0);
  renderer.Frame(grid, {});
  double bytes = 0;
  for (auto _ : state) {
    DrawMenuRow(grid, 0);  // the menu writes its labels again, unchanged
    bytes += static_cast<double>(renderer.Frame(grid, {}).size());
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_UnchangedPass);

void BM_MoveHighlightToNextLabel(benchmark::State& state) {
  Renderer renderer;
  Grid grid = ArtGrid();
  int highlight = 0;
  DrawMenuRow(grid, highlight);
  renderer.Frame(grid, {});
  double bytes = 0, worst = 0;
  for (auto _ : state) {
    highlight = (highlight + 1) % 3;
    DrawMenuRow(grid, highlight);
    const double sent = static_cast<double>(renderer.Frame(grid, {}).size());
    bytes += sent;
    worst = std::max(worst, sent);
  }
  SetBytes(state, bytes);
  state.counters["worst_bytes"] = worst;
}
BENCHMARK(BM_MoveHighlightToNextLabel);

void BM_EchoOneTypedCharacter(benchmark::State& state) {
  Renderer renderer;
  Grid grid = ArtGrid();
  int column = 20;
  renderer.Frame(grid, {CursorShape::kUnderline, {10, column}});
  double bytes = 0;
  for (auto _ : state) {
    grid.At(10, column) = Cell{static_cast<std::uint8_t>('a' + column % 26), 0x07};
    column = column < 70 ? column + 1 : 20;
    bytes +=
        static_cast<double>(renderer.Frame(grid, {CursorShape::kUnderline, {10, column}}).size());
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_EchoOneTypedCharacter);

// Arguments: UTF-8 glyphs (1) or bytes as they are (0); 24-bit colour (1) or 16 colours (0).
void BM_FullRepaint(benchmark::State& state) {
  Renderer renderer({.utf8 = state.range(0) != 0, .truecolor = state.range(1) != 0});
  const Grid grid = ArtGrid();
  double bytes = 0;
  for (auto _ : state) {
    renderer.RepaintAll(/*scroll_away=*/false);
    bytes += static_cast<double>(renderer.Frame(grid, {}).size());
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_FullRepaint)
    ->ArgNames({"utf8", "truecolor"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0});

}  // namespace
}  // namespace quorl
