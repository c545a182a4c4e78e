// The ANSI encoder's model of the caller's 80 × 24 screen: what the terminal shows, what the game
// has asked for, which rows differ, a clear the plan may still send, and where the terminal's
// cursor and pen are. The parser's operations change it through the encoder; the planner reads it
// to work out the bytes between the two screens.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace karvel::host {

enum class Charset { Cp437, Utf8 };

inline constexpr int screenColumns = 80;
inline constexpr int screenRows = 24;

// A cell: attribute << 8 | CP437 glyph, a blank keeping only its background (the only part of it
// a caller can see); unknownCell where the terminal's content is not known.
using Cell = std::uint32_t;
inline constexpr Cell unknownCell = 0xFFFFFFFF;
inline constexpr unsigned char blankGlyph = ' ';
using Screen = std::array<Cell, screenColumns * screenRows>;

constexpr Cell cellOf(int attr, unsigned char glyph) {
    return static_cast<Cell>(attr) << 8 | glyph;
}
constexpr unsigned char glyphOf(Cell cell) {
    return static_cast<unsigned char>(cell & 0xFF);
}
constexpr int attrOf(Cell cell) {
    return static_cast<int>((cell >> 8) & 0xFF);
}

// Where the terminal's cursor is and which pen it writes with (terminal_pen.h); -1: not known.
struct Terminal {
    int col = -1, row = -1, attr = -1;
};

struct ScreenState {
    Screen shown;                   // what the terminal shows
    Screen want;                    // what the game has asked for
    std::bitset<screenRows> dirty;  // rows where the two may differ
    int clearAttr = -1;             // a clear in this pen is pending: the plan may send it or not
    Terminal terminal;

    ScreenState() { forget(); }
    // Nothing of either screen known, nothing pending (the terminal's cursor and pen stay).
    void forget();
    // The plan went out and left the terminal at `after`: its rows show what the game asked for.
    void sent(const Terminal& after);
    // The screen after a line feed on the bottom row: both screens one row up, the new row unknown.
    void scroll();
    // The cell the plan starts from: the blank of a pending clear, else what the terminal shows.
    Cell base(std::size_t at) const { return clearAttr >= 0 ? cellOf(clearAttr, blankGlyph) : shown[at]; }
    // Whether the plan writes this cell.
    bool differs(std::size_t at) const { return want[at] != unknownCell && want[at] != base(at); }
};

}  // namespace karvel::host
