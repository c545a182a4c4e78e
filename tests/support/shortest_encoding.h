// The fewest bytes that could have turned each screen a caller saw into the next, worked out from
// the screen model alone and without the encoder's code, for the wire benchmarks. Fed the bytes a
// terminal got, one piece at a time (a flush, or everything up to the next wait for the caller),
// it compares the screen before and after each piece cell by cell and counts the cheapest bytes
// that make the one into the other, with the SGR parameters the encoder may use (0, 1, 5, 30-37,
// 40-47), the same moves (CUP with defaults left out, CR, CR LF, CUU/CUD/CUF/CUB and a vertical
// with a horizontal move), EL for a blank rest of a row, ED 2 for a new screen, and rewriting the
// cells of a gap where that is cheaper than moving over it. Its pen and cursor carry from one
// piece to the next.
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
    explicit ShortestEncoding(bbs::Charset charset);

    // One piece of what the terminal got: counted into `wire`, its shortest into `shortest`.
    void feed(std::string_view sent);

    // A run of cells on one row that the last piece changed, columns inclusive.
    struct ChangedRun {
        int row = 0, fromCol = 0, toCol = 0;
    };

    std::size_t wire = 0, shortest = 0;
    std::size_t pieces = 0;        // pieces fed that were not empty
    std::size_t changedCells = 0;  // cells whose glyph or attribute a piece changed, over all pieces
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
    std::size_t glyphCost(char32_t g) const;
    std::size_t write(State& st, const Cell& cell) const;
    std::size_t reach(State& st, const Cell* line, int c, int r) const;
    std::size_t paint(State& st, const Screen& from, const Screen& to, int col, int row) const;

    bbs::Charset charset_;
    ScreenModel model_;
    Cp437Terminal terminal_;
    Screen before_;
    State state_;
};

}  // namespace karvel::test
