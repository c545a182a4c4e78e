// ScreenPicture::of and ansiArtOf.
#include "support/ansi_picture.h"

#include <cstdio>
#include <stdexcept>

#include "codec/ansi_encoder.h"
#include "host/cp437.h"

namespace karvel::test {

namespace {

// The CP437 byte a PC draws as this glyph; the bytes a terminal acts on are refused.
unsigned char byteFor(char32_t glyph) {
    // Printable ASCII has the same bytes in CP437. 0x7F is left to the table, which the loop
    // searches below 0x20 and from 0x7F up.
    if (glyph >= 0x20 && glyph < 0x7F) return static_cast<unsigned char>(glyph);
    for (int b = 1; b < 256; ++b) {
        const bool acted = b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D ||
                           b == 0x1A || b == 0x1B;
        if (cp437ToUnicode[b] == glyph && !acted && (b < 0x20 || b >= 0x7F))
            return static_cast<unsigned char>(b);
    }
    // Room for "U+", the eight hex digits a 32-bit value can need, and the closing zero.
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(glyph));
    throw std::invalid_argument(std::string("glyph ") + name + " has no CP437 byte that a terminal draws");
}

// ESC [ 0 ; … m for a PC attribute: bright and blink, then the ANSI colours.
std::string sgrFor(int attribute) {
    // Starting from 0 clears the previous attribute, which is why foreground 7 and background 0
    // need no code: 0x8F gives ESC [0;1;5m.
    std::string sgr = "\x1b[0";
    if ((attribute & 0x08) != 0) sgr += ";1";
    if ((attribute & 0x80) != 0) sgr += ";5";
    const int fg = attribute & 0x07;
    const int bg = (attribute >> 4) & 0x07;
    if (fg != 7) sgr += ";3" + std::to_string(host::pcToAnsiColour(fg));
    if (bg != 0) sgr += ";4" + std::to_string(host::pcToAnsiColour(bg));
    return sgr + "m";
}

}  // namespace

ScreenPicture ScreenPicture::of(const ScreenModel& screen) {
    ScreenPicture picture;
    // The model counts from 1 and the array from 0: column 80 of row 24 goes to rows[23][79].
    for (int row = 1; row <= 24; ++row)
        for (int col = 1; col <= 80; ++col)
            picture.rows[row - 1][col - 1] = {screen.glyph(col, row), screen.attribute(col, row)};
    return picture;
}

std::string ansiArtOf(const ScreenPicture& picture) {
    std::string out = "\x1b[0m";
    // Matches the reset just written, and carries over from row to row, so an SGR is spent only on
    // a change.
    int pen = 0x07;
    for (const auto& row : picture.rows)
        for (const PictureCell& cell : row) {
            if (cell.attribute != pen) {
                out += sgrFor(cell.attribute);
                pen = cell.attribute;
            }
            out += static_cast<char>(byteFor(cell.glyph));
        }
    return out + "\x1b[0m";
}

}  // namespace karvel::test
