// A plain encoder for comparisons: it sends every operation as it comes, with absolute moves and
// whole attributes, and keeps no model of the screen; and the text a CP437 ANSI terminal shows
// for the bytes it gets, as UTF-8 for the screen model.
#pragma once

#include <string>
#include <string_view>

#include "codec/ansi_encoder.h"

namespace karvel::test {

class PlainEncoder {
  public:
    explicit PlainEncoder(host::Charset charset) : charset_(charset) {}

    // The game's text: "\n" as CR LF, a form feed and ED 2 as a clear that homes the cursor (as
    // a PC console does); every other sequence as it is.
    void text(std::string_view cp437);
    void moveCursor(int col, int row);
    void setAttribute(int attr);
    void clearToEndOfLine();
    std::string take();

  private:
    host::Charset charset_;
    std::string out_;
    std::string seq_;
};

// Turns what a CP437 terminal receives into the UTF-8 of what it shows: every byte outside an
// escape sequence other than BEL, BS, TAB, LF, CR and ESC is a PC glyph. Keeps the escape state
// between calls.
class Cp437Terminal {
  public:
    std::string toUtf8(std::string_view bytes);

  private:
    enum { Text, AfterEscape, InSequence } state_ = Text;
};

}  // namespace karvel::test
