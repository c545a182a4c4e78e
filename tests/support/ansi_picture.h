// A screen kept as a picture: every cell's glyph and PC attribute taken from a screen model, and
// written back as a CP437 ANSI art file that draws the same cells. The file is built from the
// cells, not from what the game sent, so that a renderer which knows only plain ANSI art (no
// erase-to-end-of-line, no lone carriage returns) draws what the caller saw.
#pragma once

#include <array>
#include <string>

#include "support/screen_model.h"

namespace karvel::test {

struct PictureCell {
    char32_t glyph = U' ';
    int attribute = 0x07;
    bool operator==(const PictureCell&) const = default;
};

struct ScreenPicture {
    std::array<std::array<PictureCell, 80>, 24> rows{};  // [row - 1][col - 1]
    static ScreenPicture of(const ScreenModel& screen);
    const PictureCell& at(int col, int row) const { return rows[row - 1][col - 1]; }
    bool operator==(const ScreenPicture&) const = default;
};

// CP437 bytes: an SGR reset, then all 80 cells of every row with an SGR wherever the attribute
// changes. No line ends: each row runs on into the next as the 80th column wraps, the one way
// of moving down that every terminal and renderer of ANSI art agrees on. Throws std::invalid_argument for a
// glyph that has no CP437 byte or whose byte a terminal would act on rather than draw.
std::string ansiArtOf(const ScreenPicture& picture);

}  // namespace karvel::test
