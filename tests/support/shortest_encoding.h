// A reference encoding of each screen change a caller saw, and a floor under every encoding, worked
// out from the screen model alone and without the encoder's code, for the wire benchmarks. Fed the
// bytes a terminal got, one piece at a time (a flush, or everything up to the next wait for the
// caller), it compares the screen before and after each piece cell by cell. The reference is what
// a greedy painter of the changed cells sends, not a bound: row by row, the cheapest pen for each
// cell with the SGR parameters the encoder may use (0, 1, 5, 7, 30-37, 40-47; a reset alone as
// ESC [ m; bright light grey with 37 named; SGR 7 only as black on light grey from the default
// colours), the same moves (CUP with defaults left out, CR, CR LF, CUU/CUD/CUF/CUB and a vertical
// with a horizontal move), EL for a blank rest of a row, ED 2 for a new screen, and rewriting the
// cells of a gap where that is cheaper than moving over it; its pen and cursor carry from one
// piece to the next. The floor is a true lower bound whatever the sequences (see `floor`).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "codec/ansi_encoder.h"
#include "support/plain_encoder.h"
#include "support/screen_model.h"

namespace karvel::test {

class ShortestEncoding {
  public:
    // Whether two blank cells are the same only in the same attribute, or in the same background
    // and blink (all that a caller sees of a blank, but for the colour of a cursor standing on it).
    enum class Blanks { ByAttribute, ByBackground };
    explicit ShortestEncoding(host::Charset charset, Blanks blanks = Blanks::ByAttribute);

    // One piece of what the terminal got: counted into `wire`, the reference's bytes into
    // `shortest`, and the floor into `floor`.
    void feed(std::string_view sent);

    // A run of cells on one row that the last piece changed, columns inclusive.
    struct ChangedRun {
        int row = 0, fromCol = 0, toCol = 0;
    };

    std::size_t wire = 0, shortest = 0;
    std::size_t pieces = 0;        // pieces fed that were not empty
    std::size_t changedCells = 0;  // cells whose glyph or attribute a piece changed, over all pieces
    // A floor no encoding can go below, however it paints and whatever moves and SGR parameters it
    // uses (bare line feeds, backspaces and tabs, wrapping at the end of a row, reverse video):
    // the glyph bytes of every changed cell that is not blank, and the fewest bytes of sequences
    // between the runs of glyphs that must paint them (see feed()).
    std::size_t floor = 0;
    std::vector<ChangedRun> lastChanges;
    const ScreenModel& screen() const { return model_; }

  private:
    static constexpr int columns = 80, rows = 24;
    struct Cell {
        char32_t glyph = U' ';
        int attr = 7;
        bool operator==(const Cell&) const = default;
    };
    using Screen = std::array<Cell, columns * rows>;
    struct State {
        int col = -1, row = -1, pen = -1;
    };

    Screen snapshot() const;
    bool same(const Cell& a, const Cell& b) const;
    // A blank this pen can write as it stands.
    bool blankFits(int pen, const Cell& cell) const;
    std::size_t glyphCost(char32_t g) const;
    std::size_t write(State& st, const Cell& cell) const;
    std::size_t reach(State& st, const Cell* line, int c, int r) const;
    std::size_t paint(State& st, const Screen& from, const Screen& to, int col, int row) const;

    host::Charset charset_;
    Blanks blanks_;
    ScreenModel model_;
    Cp437Terminal terminal_;
    Screen before_;
    State state_;
};

}  // namespace karvel::test
