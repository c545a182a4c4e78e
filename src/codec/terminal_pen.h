// The terminal's pen as the ANSI encoder follows it: what the game's SGR parameters do to a PC
// attribute, and the shortest SGR that changes the terminal's pen to one showing an attribute. The
// bytes of that SGR and their number both come from sgrText(), so the planner and the size bound
// can never disagree about what a pen change costs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace karvel::host {

// A PC attribute taken apart: foreground and background colour (PC numbers 0..7), bright, blink.
struct Pen {
    int fg = 7, bg = 0;
    bool bright = false, blink = false;
    static Pen of(int attr) { return Pen{attr & 7, (attr >> 4) & 7, (attr & 8) != 0, (attr & 0x80) != 0}; }
    int attr() const { return (blink ? 0x80 : 0) | (bg << 4) | (bright ? 8 : 0) | fg; }
};

// Applies the game's SGR parameters to a pen; false for one the model does not follow.
bool applySgr(Pen& pen, const std::vector<int>& values);

// The terminal's pen as the encoder follows it: the PC attribute it shows (bits 0..7), and how it
// came to show it. penWhiteSet: light grey was named by SGR 37, not left to the terminal's default
// colour; penReverse: black on light grey (0x70, or 0xF0 blinking) shown as the default colours
// reversed by SGR 7.
inline constexpr int penWhiteSet = 0x100;
inline constexpr int penReverse = 0x200;

// Whether a glyph written in terminal pen `pen` (-1: unknown) shows as attribute `attr` on every
// terminal: the same colours, and light grey named wherever it is bright.
bool penShows(int pen, int attr);

// The parameters of one SGR the encoder sends: at most five (reset, bright, blink, a foreground
// and a background), each below 100, kept on the stack since the plan asks for many.
struct SgrParameters {
    std::array<int, 5> values{};
    std::size_t count = 0;
    constexpr void add(int v) { values[count++] = v; }
};

// An SGR as it goes out, on the stack: its bytes (none for no parameters) and their number.
struct SgrText {
    std::array<char, 16> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};

// The one routine that writes an SGR. A reset alone goes out as ESC [ m: SGR with its one
// parameter left out is SGR 0.
constexpr SgrText sgrText(const SgrParameters& p) {
    SgrText s;
    if (p.count == 0) return s;
    auto put = [&s](char c) { s.bytes[s.size++] = c; };
    put('\x1b');
    put('[');
    if (!(p.count == 1 && p.values[0] == 0))
        for (std::size_t i = 0; i < p.count; ++i) {
            if (i > 0) put(';');
            if (p.values[i] >= 10) put(static_cast<char>('0' + p.values[i] / 10));
            put(static_cast<char>('0' + p.values[i] % 10));
        }
    put('m');
    return s;
}

// The longest SGR the encoder ever sends: ESC [ 0 ; 1 ; 5 ; 3x ; 4x m (37 for bright light grey).
inline constexpr std::size_t longestSgr = [] {
    SgrParameters p;
    for (int v : {0, 1, 5, 37, 47}) p.add(v);
    return sgrText(p).size;
}();

// The shortest SGR sequence from terminal pen `from` (-1: unknown) to one that shows attribute
// `to`, and that pen; empty when `from` shows it already. Only parameters 0, 1, 5, 7, 30–37 and
// 40–47 (a reset alone as ESC [ m); reverse video only when `reverse` allows it (an erase fills
// with the colours as set, which a reversed pen shows differently from one terminal to another).
struct PenChange {
    std::string bytes;
    int pen = -1;
};
PenChange penChange(int from, int to, bool reverse = true);
// Its bytes, and their number (from the same sgrText(), without a string built).
std::string sgrTransition(int from, int to);
std::size_t sgrLength(int from, int to);

// PC colour number (0..7) to ANSI colour number and back; the mapping is its own inverse.
inline int pcToAnsiColour(int pc) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

}  // namespace karvel::host
