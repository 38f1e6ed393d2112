// A screen of the intro as an HTML page: the console's own grid after the given keys, 80x25
// coloured cells in the PC font, for `make screenshots` to photograph with headless Chromium.
// The pictures in the README are made from the program itself, so they never drift from it.
//
//   screen_page FONT_URL [KEYS]     KEYS as a caller types them, \r standing for ENTER
#include <cstdio>
#include <string>

#include "console/cp437.h"
#include "door/fake_board.h"
#include "terminal/renderer.h"

namespace {

using namespace quorl;

std::string Color(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", VgaColor(n));
  return text;
}

std::string Glyph(std::uint8_t byte) {
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      break;
  }
  std::string out;
  AppendUtf8(out, byte == 0 ? U' ' : Cp437ToUnicode(byte));
  return out;
}

std::string Keys(std::string_view text) {
  std::string keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
      keys += '\r';
      ++i;
    } else {
      keys += text[i];
    }
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: screen_page FONT_URL [KEYS]\n", stderr);
    return 2;
  }
  const Grid grid = test::ConsoleGridAfter(Keys(argc == 3 ? argv[2] : ""));
  // One 9x16 cell per character, as the VGA text mode draws them: 720x400 in all.
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
      "@font-face { font-family: pc; src: url(\"" +
      std::string(argv[1]) +
      "\"); }\n"
      "html, body { margin: 0; padding: 0; background: #000; overflow: hidden; }\n"
      "div { font: 16px/16px pc; height: 16px; white-space: pre; }\n"
      "</style></head><body>\n";
  for (int row = 1; row <= kRows; ++row) {
    page += "<div>";
    for (int column = 1; column <= kColumns;) {
      // A run of one attribute is one span; blinking (bit 7) shows as its steady phase.
      const std::uint8_t attr = grid.At(row, column).attr;
      page += "<span style=\"color:" + Color(attr & 15) + ";background:" + Color((attr >> 4) & 7) +
              "\">";
      for (; column <= kColumns && grid.At(row, column).attr == attr; ++column)
        page += Glyph(grid.At(row, column).ch);
      page += "</span>";
    }
    page += "</div>\n";
  }
  page += "</body></html>\n";
  std::fputs(page.c_str(), stdout);
  return 0;
}
