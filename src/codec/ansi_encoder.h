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
//
// This is the public face over parts that each do one job: ansi_parser.h takes the game's text
// apart, screen_state.h is the model of the two screens, ansi_planner.h works out the bytes between
// them and queued_bound.h the bound on those, terminal_pen.h and cursor_move.h write the shortest
// SGR and cursor sequences. The encoder itself decides what each operation does to the model, and
// what must go out at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/ansi_parser.h"
#include "codec/ansi_planner.h"
#include "codec/cursor_move.h"
#include "codec/queued_bound.h"
#include "codec/screen_state.h"
#include "codec/terminal_pen.h"

namespace karvel::host {

class AnsiEncoder {
  public:
    static constexpr int columns = screenColumns;
    static constexpr int rows = screenRows;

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
    void apply(const TextOp& op);
    void control(unsigned char byte);
    void glyph(unsigned char byte);
    void csiSequence(char final, const std::vector<int>& values, std::string_view seq);
    void lineEnd();
    void erase(int row, int fromCol, int toCol);
    void clearScreen();
    void unknownSequence(std::string_view seq);
    void forgetCursor();
    void changed() { planValid_ = false; }

    void commit(const Plan& p);
    // Sends what is pending, then puts the terminal's cursor and pen where the game's are.
    void settle();
    void emitControl(std::string_view bytes);
    void emitGlyph(unsigned char byte);
    void forgetScreen();

    Charset charset_;
    std::string out_;    // bytes already decided, ahead of the plan
    ScreenState state_;  // what the terminal shows and what the game has asked for
    QueuedBound bound_;  // kept up to date as cells are written
    int attr_ = -1;
    int col_ = -1;
    int row_ = -1;
    bool lost_ = false;  // an unknown sequence went out: everything goes through until a clear
    AnsiParser parser_;  // the game's text, which may end inside an escape sequence
    std::uint64_t glyphBytes_ = 0;
    std::uint64_t controlBytes_ = 0;
    mutable std::string pending_;
    mutable bool planValid_ = false;
};

}  // namespace karvel::host
