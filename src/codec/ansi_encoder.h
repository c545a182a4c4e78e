// The ANSI encoder shared by every host: turns host operations and the game's CP437 texts into
// the bytes sent to the caller's terminal. It keeps the caller's 80 × 24 screen as the terminal
// shows it (glyph and attribute of every cell, the cursor, the pen) beside the screen the game has
// asked for, and take() sends only what turns the one into the other: no glyph a cell already
// shows, no attribute before anything uses it, one shortest move to where the next change goes.
// Cursor and colour sequences in the game's texts are taken as the moves and colours they mean.
// Only SGR 0, 1, 5, 7, 30–37 and 40–47 go out, which every ANSI-BBS terminal knows; a bright glyph
// in light grey names its colour (1 with 37), since a terminal with a themed default colour does
// not brighten bold text in it, and black on light grey may go out as the default colours
// reversed (SGR 7), which every such terminal shows alike. Anything the
// model cannot follow is sent through as it is and the model is lost until the next clear. For a
// UTF-8 terminal CP437 glyph bytes become Unicode.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace karvel::host {

enum class Charset { Cp437, Utf8 };

class AnsiEncoder {
  public:
    static constexpr int columns = 80;
    static constexpr int rows = 24;

    explicit AnsiEncoder(Charset charset = Charset::Utf8);

    // Game text (CP437 with ANSI sequences): "\n" becomes CR LF, a form feed clears and homes.
    void text(std::string_view cp437);
    void moveCursor(int col, int row);
    void setAttribute(int attr);
    void clearToEndOfLine();
    // Bytes the host itself sends (negotiation, queries), in order after everything before them;
    // they are taken to leave the screen as it is.
    void raw(std::string_view bytes);
    // Forget what the terminal shows and where its cursor and pen are, e.g. after something
    // else wrote to it.
    void forgetState();

    void setCharset(Charset charset);
    Charset charset() const { return charset_; }

    // The bytes the next take() returns. Works out the whole plan: tens of microseconds after a
    // change.
    const std::string& pending() const;
    // At least pending().size(), in constant time, for checks against a high-water mark: the
    // bytes already decided, the most a clear can cost if one is pending, for every cell that
    // differs from what the plan starts from the most it can cost (its glyph and, behind another
    // such cell, the pen change between them, or else a move and a pen), a little more for every
    // row with changes (an erase there), and one last move. Exactly pending().size() when no cell
    // was written or erased, no clear is pending and the game's cursor is where the terminal's is
    // (after take(), raw(), or anything sent through at once).
    std::size_t queuedBound() const;
    std::string take();
    // Bytes taken so far that were glyphs, and that were anything else (moves, attributes,
    // erases, line ends); raw bytes are in neither.
    std::uint64_t glyphBytes() const { return glyphBytes_; }
    std::uint64_t controlBytes() const { return controlBytes_; }

    // Where the game's output has put the cursor and pen; -1 when not known.
    int attribute() const { return attr_; }
    int cursorCol() const { return col_; }
    int cursorRow() const { return row_; }

  private:
    // A cell: attribute << 8 | CP437 glyph, a blank keeping only its background (the only part of
    // it a caller can see); unknownCell where the terminal's content is not known.
    using Cell = std::uint32_t;
    static constexpr Cell unknownCell = 0xFFFFFFFF;
    using Screen = std::array<Cell, columns * rows>;

    struct Terminal {
        int col = -1, row = -1, attr = -1;
    };
    // What take() would send now, and where it leaves the terminal.
    struct Plan {
        std::string bytes;
        std::uint64_t glyphBytes = 0;
        Terminal after;
    };

    void textByte(unsigned char byte);
    void glyph(unsigned char byte);
    void sequence(std::string_view seq);  // a complete escape sequence from the game's text
    void lineEnd();
    void erase(int row, int fromCol, int toCol);
    void clearScreen();
    void unknownSequence(std::string_view seq);
    void forgetCursor();
    void changed() { planValid_ = false; }
    void recharge(std::size_t at);
    void clearCharges();

    Plan plan() const;
    Plan planFrom(const Screen& base, const std::bitset<rows>& dirty, Plan start) const;
    void commit(const Plan& p);
    // Sends what is pending, then puts the terminal's cursor and pen where the game's are.
    void settle();
    void emitControl(std::string_view bytes);
    void emitGlyph(std::string& out, unsigned char byte) const;
    void forgetScreen();

    Charset charset_;
    std::string out_;  // bytes already decided, ahead of the plan
    Screen shown_{};   // what the terminal shows
    Screen want_{};    // what the game has asked for
    std::bitset<rows> dirty_;
    Terminal terminal_;
    int attr_ = -1;
    int col_ = -1;
    int row_ = -1;
    int clearAttr_ = -1;  // a clear in this pen is pending: the plan may send it or not
    // What each cell can add to the plan at most, kept up to date as cells are written (only
    // cells of dirty rows carry any), and their sum.
    std::array<std::uint8_t, columns * rows> charge_{};
    std::size_t charged_ = 0;
    bool lost_ = false;  // an unknown sequence went out: everything goes through until a clear
    std::string seq_;    // an escape sequence of the game's text, still being read
    std::uint64_t glyphBytes_ = 0;
    std::uint64_t controlBytes_ = 0;
    mutable std::string pending_;
    mutable bool planValid_ = false;
};

// The terminal's pen as the encoder follows it: the PC attribute it shows (bits 0..7), and how it
// came to show it. penWhiteSet: light grey was named by SGR 37, not left to the terminal's default
// colour; penReverse: black on light grey (0x70, or 0xF0 blinking) shown as the default colours
// reversed by SGR 7.
inline constexpr int penWhiteSet = 0x100;
inline constexpr int penReverse = 0x200;

// Whether a glyph written in terminal pen `pen` (-1: unknown) shows as attribute `attr` on every
// terminal: the same colours, and light grey named wherever it is bright.
bool penShows(int pen, int attr);

// The shortest SGR sequence from terminal pen `from` (-1: unknown) to one that shows attribute
// `to`, and that pen; empty when `from` shows it already. Only parameters 0, 1, 5, 7, 30–37 and
// 40–47 (a reset alone as ESC [ m); reverse video only when `reverse` allows it (an erase fills
// with the colours as set, which a reversed pen shows differently from one terminal to another).
struct PenChange {
    std::string bytes;
    int pen = -1;
};
PenChange penChange(int from, int to, bool reverse = true);
// Its bytes, and their number worked out without building them.
std::string sgrTransition(int from, int to);
std::size_t sgrLength(int from, int to);

// The shortest cursor move from (fromCol, fromRow) (either -1: unknown) to (col, row) on the
// 80 × 24 screen: CUP with its defaults left out, CR, CR LF, CUU/CUD/CUF/CUB, or a vertical and a
// horizontal move together.
std::string cursorMove(int fromCol, int fromRow, int col, int row);

// PC colour number (0..7) to ANSI colour number and back; the mapping is its own inverse.
inline int pcToAnsiColour(int pc) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

}  // namespace karvel::host
