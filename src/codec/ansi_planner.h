// The ANSI encoder's planner: from the screen model, the shortest bytes the encoder knows that turn
// what the terminal shows into what the game has asked for, and where they leave the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "codec/screen_state.h"

namespace karvel::host {

// What the encoder would send now, and where it leaves the terminal.
struct Plan {
    std::string bytes;
    std::uint64_t glyphBytes = 0;
    Terminal after;
};

// The plan for `state`, ending with the cursor at the game's (col, row) when that is known. A
// pending clear is sent only if clearing and drawing the rest costs less than changing the screen
// as it stands into the new one.
Plan plan(const ScreenState& state, int col, int row, Charset charset);

// Whether a CP437 glyph goes out as its own byte (always on a CP437 terminal, printable ASCII on
// a UTF-8 one); any other is its Unicode in UTF-8, up to three bytes.
inline bool glyphAsItIs(unsigned char byte, Charset charset) {
    return charset == Charset::Cp437 || (byte >= 0x20 && byte < 0x7F);
}
// A CP437 glyph as the terminal's charset has it.
void appendGlyph(std::string& out, unsigned char byte, Charset charset);

}  // namespace karvel::host
