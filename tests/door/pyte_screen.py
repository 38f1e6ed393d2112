#!/usr/bin/python3
"""A deferred-wrap VT screen for the door's tests: the bytes the door sent, read by pyte.

    pyte_screen.py cp437|utf8 FILE

Prints how many lines scrolled off the top and how many cells show one of the terminal's own
default colours (a glyph in the default foreground, or any cell on the default background), then
the 25 rows of 80 cells, each cell as the hex code point of its character and the PC attribute
byte it shows (foreground, bright as bold, background, blink), "2591:1f" for example. A default
colour is read as the PC's light grey on black, which it need not be.
"""
import sys

import pyte

COLOURS = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


class Screen(pyte.HistoryScreen):
    """pyte keeps no blink: it is carried in the strike-through flag, which the door never sets."""

    def select_graphic_rendition(self, *attrs, **kwargs):
        swapped = [9 if a == 5 else 29 if a == 25 else a for a in attrs]
        super().select_graphic_rendition(*swapped, **kwargs)

    def erase_in_display(self, how=0, *args, **kwargs):
        """pyte erases only the cells written before; a terminal erases every cell of the rows,
        in the current background, as it does for the other erases."""
        rows = {0: range(self.cursor.y + 1, self.lines), 1: range(self.cursor.y)}
        for y in rows.get(how, range(self.lines)):
            self.dirty.add(y)
            for x in range(self.columns):
                self.buffer[y][x] = self.cursor.attrs
        if how in (0, 1):
            self.erase_in_line(how)


def colour(name, default):
    if name == "default":
        return default
    return COLOURS.index(name)


def main():
    encoding, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    screen = Screen(80, 25, history=1000)
    stream = pyte.Stream(screen)
    stream.feed(data.decode("cp437" if encoding == "cp437" else "utf-8"))
    defaults = 0
    for y in range(25):
        for x in range(80):
            cell = screen.buffer[y][x]
            blank = not cell.data or cell.data == " "
            if cell.bg == "default" or (cell.fg == "default" and not blank):
                defaults += 1
    print("scrolled", len(screen.history.top), "defaults", defaults)
    for y in range(25):
        row = screen.buffer[y]
        cells = []
        for x in range(80):
            cell = row[x]
            fg = colour(cell.fg, 7) | (8 if cell.bold else 0)
            bg = colour(cell.bg, 0)
            attr = fg | (bg << 4) | (0x80 if cell.strikethrough else 0)
            char = cell.data if cell.data else " "
            cells.append("%x:%02x" % (ord(char[0]), attr))
        print(" ".join(cells))


if __name__ == "__main__":
    main()
