// The game's text taken apart for the ANSI encoder: CP437 bytes in, one operation at a time out (a
// glyph, a control byte, a complete CSI sequence with its parameters, or a sequence the encoder
// cannot follow). It knows only the syntax; what each operation does to the screen is the
// encoder's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvel::host {

struct TextOp {
    enum class Kind {
        Glyph,    // a byte the terminal shows as a CP437 glyph
        Control,  // one of NUL, BEL, BS, TAB, LF, FF, CR
        Csi,      // ESC [ parameters final, with its parameters worked out
        Unknown,  // any other escape sequence, and one too long to be a CSI the game writes
    };
    Kind kind = Kind::Glyph;
    unsigned char byte = 0;                        // Glyph, Control: the byte
    char final = 0;                                // Csi: the final byte
    const std::vector<int>* parameters = nullptr;  // Csi: at least one, an empty parameter as 0
    std::string_view sequence;                     // Csi, Unknown: the bytes as the game wrote them
};

// Keeps an escape sequence that is still being read across calls, as the game may print one in
// pieces. An operation's views stay valid until the next call of next().
class AnsiParser {
  public:
    std::optional<TextOp> next(unsigned char byte);

  private:
    TextOp finish();

    std::string seq_;   // the sequence being read, from its ESC
    std::string done_;  // the last sequence finished, which an operation points into
    std::vector<int> parameters_;
};

}  // namespace karvel::host
