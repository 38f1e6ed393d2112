// The screen the console demo draws, shared by the demo and the tests that read it back from a
// real terminal: every byte 0 to 255 as a glyph, the four colour pairs the intro uses, the check
// mark and the infinity sign, and the main menu's three labels on row 21.
#pragma once

#include <string>

#include "console/console.h"

namespace quorl::demo {

inline constexpr int kMenuRow = 21;
struct Label {
  int column;
  const char* text;
};
inline constexpr Label kLabels[] = {
    {7, "  INFO ABOUT QUORL  "}, {31, "  FILL OUT APPLICATION  "}, {57, "  QUIT TO DOS  "}};

// The menu row with label `highlight` (0 to 2) in 15 on 9 and the others in 15 on 0.
inline void DrawLabels(Console& console, int highlight) {
  for (int i = 0; i < 3; ++i) {
    console.SetColorPair(15, i == highlight ? 9 : 0);
    console.Locate(kMenuRow, kLabels[i].column);
    console.WriteText(kLabels[i].text, false);
  }
}

inline void DrawDemoScreen(Console& console) {
  console.SetColorPair(7, 0);
  console.ClearScreen();
  console.SetColorPair(15, 0);
  console.Locate(1, 1);
  console.WriteText("QuOrL console demo", false);
  // Bytes 0 to 255, 64 to a row, each stored as a glyph (no byte acts as a control here).
  console.SetColorPair(7, 0);
  for (int b = 0; b < 256; ++b) {
    console.SetOutputPosition({3 + b / 64, 1 + b % 64});
    console.StoreGlyph(static_cast<std::uint8_t>(b));
  }
  const struct {
    int fg, bg;
    const char* text;
  } pairs[] = {{7, 0, "7 on 0"}, {15, 0, "15 on 0"}, {9, 0, "9 on 0"}, {15, 9, "15 on 9"}};
  for (int i = 0; i < 4; ++i) {
    console.SetColorPair(pairs[i].fg, pairs[i].bg);
    console.Locate(9 + i, 1 + 20 * i);
    console.WriteText(pairs[i].text, false);
  }
  console.SetColorPair(15, 9);
  console.Locate(14, 1);
  console.WriteText(std::string("Checked ") + char(251) + "  endless " + char(236), false);
  DrawLabels(console, 0);
  console.SetColorPair(7, 0);
  console.Locate(25, 1);
  console.WriteText("Press a key", false);
}

}  // namespace quorl::demo
