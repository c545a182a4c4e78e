// The ANSI encoder shared by every host: turns host operations and the game's CP437 texts into
// the bytes sent to the caller's terminal. It tracks the terminal's attribute and cursor, so it
// sends no SGR that would change nothing and moves the cursor with the shortest sequence; for a
// UTF-8 terminal it maps CP437 glyph bytes to Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace karvel::bbs {

enum class Charset { Cp437, Utf8 };

class AnsiEncoder {
public:
    explicit AnsiEncoder(Charset charset = Charset::Utf8) : charset_(charset) {}

    // Game text (CP437 with ANSI sequences): "\n" becomes CR LF, a form feed clears and homes.
    void text(std::string_view cp437);
    void moveCursor(int col, int row);
    void setAttribute(int attr);
    void clearToEndOfLine();
    // Bytes the host itself sends (negotiation, queries); nothing is tracked through them.
    void raw(std::string_view bytes);
    // Forget what the terminal is in, e.g. after something else wrote to it.
    void forgetState();

    void setCharset(Charset charset) { charset_ = charset; }
    Charset charset() const { return charset_; }

    // The encoded bytes not yet taken.
    const std::string& pending() const { return out_; }
    std::string take();
    // Bytes of all output so far that were game text, and that the encoder added.
    std::uint64_t textBytes() const { return textBytes_; }
    std::uint64_t addedBytes() const { return addedBytes_; }

    // The tracked state; -1 when not known.
    int attribute() const { return attr_; }
    int cursorCol() const { return col_; }
    int cursorRow() const { return row_; }

private:
    void textByte(unsigned char byte);
    void glyph(unsigned char byte);
    void sequence(std::string_view seq);  // a complete escape sequence from the game's text
    void emitAdded(std::string_view bytes);
    void emitText(std::string_view bytes);
    void advance(int cells);

    Charset charset_;
    std::string out_;
    int attr_ = -1;
    int col_ = -1;
    int row_ = -1;
    std::string seq_;  // an escape sequence of the game's text, still being read
    std::uint64_t textBytes_ = 0;
    std::uint64_t addedBytes_ = 0;
};

// The SGR sequence that takes the terminal from attribute `from` (-1: unknown) to `to`; empty
// when nothing changes.
std::string sgrTransition(int from, int to);

// PC colour number (0..7) to ANSI colour number and back; the mapping is its own inverse.
inline int pcToAnsiColour(int pc) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

}  // namespace karvel::bbs
