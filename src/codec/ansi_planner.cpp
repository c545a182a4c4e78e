// The ANSI encoder's planner: the bytes that turn the screen the terminal shows into the one the
// game has asked for, worked out row by row. For each gap between changed cells it takes the
// cheaper of rewriting the gap and moving over it, and an erase for a blank rest of a row.
#include "codec/ansi_planner.h"

#include <algorithm>

#include "codec/cursor_move.h"
#include "codec/terminal_pen.h"
#include "host/cp437.h"

namespace karvel::host {

void appendGlyph(std::string& out, unsigned char byte, Charset charset) {
    if (glyphAsItIs(byte, charset))
        out += static_cast<char>(byte);
    else
        appendUtf8(out, cp437ToUnicode[byte]);
}

namespace {

// What one plan is worked out from: the model, the game's cursor to end on, the glyphs' charset.
struct Planning {
    const ScreenState& state;
    int col, row;
    Charset charset;
};

// One plan as it is built: its bytes so far, and where they leave the terminal.
class PlanBuilder {
  public:
    PlanBuilder(const Planning& in, Plan start) : in_(in), p_(std::move(start)) {
        if (p_.bytes.empty()) p_.after = in.state.terminal;
    }
    void row(int r, const Cell* shown);
    void moveTo(int col, int row);
    Plan take() { return std::move(p_); }

  private:
    void write(Cell cell);
    void pen(int attr, bool reverse);
    bool rewriteCheaper(const Cell* want, int col, std::size_t moveSize);
    std::size_t glyphCost(unsigned char byte);

    const Planning& in_;
    Plan p_;
    Terminal& t_ = p_.after;
    std::string glyphText_;
};

// The cells of row r that differ from what `shown` has, from the left; a blank rest of the row
// goes as an erase where that may be cheaper than writing it.
void PlanBuilder::row(int r, const Cell* shown) {
    const Cell* want = &in_.state.want[r * screenColumns];
    auto differs = [&](int c) { return want[c] != unknownCell && want[c] != shown[c]; };
    for (int c = 0; c < screenColumns; ++c) {
        if (!differs(c)) continue;
        const Cell first = want[c];
        if (glyphOf(first) == blankGlyph &&
            std::all_of(want + c, want + screenColumns, [&](Cell w) { return w == first; })) {
            int last = screenColumns - 1;
            while (!differs(last)) --last;
            if (last - c + 1 > 3 || last == screenColumns - 1) {
                moveTo(c + 1, r + 1);
                pen(attrOf(first), false);  // an erase fills with the colours as set
                p_.bytes += "\x1b[K";
                return;
            }
        }
        moveTo(c + 1, r + 1);
        write(want[c]);
    }
}

void PlanBuilder::moveTo(int col, int row) {
    const std::string move = cursorMove(t_.col, t_.row, col, row);
    if (move.empty()) return;
    const Cell* want = &in_.state.want[(row - 1) * screenColumns];
    if (t_.row == row && t_.col >= 1 && t_.col < col && rewriteCheaper(want, col, move.size())) {
        while (t_.col < col) write(want[t_.col - 1]);
        return;
    }
    p_.bytes += move;
    t_.col = col, t_.row = row;
}

// Over a short gap of cells already right, rewriting them costs less than a move; but a run of
// blanks the screen already shows is always moved over, never sent.
bool PlanBuilder::rewriteCheaper(const Cell* want, int col, std::size_t moveSize) {
    std::size_t cost = 0;
    int pen = t_.attr, blanks = 0;
    for (int g = t_.col - 1; g < col - 1; ++g) {
        blanks = glyphOf(want[g]) == blankGlyph ? blanks + 1 : 0;
        if (want[g] == unknownCell || blanks >= 3) return false;
        const PenChange change = penChange(pen, attrOf(want[g]));
        cost += change.bytes.size() + glyphCost(glyphOf(want[g]));
        pen = change.pen;
        if (cost > moveSize) return false;
    }
    return true;
}

void PlanBuilder::write(Cell cell) {
    pen(attrOf(cell), true);
    const std::size_t before = p_.bytes.size();
    appendGlyph(p_.bytes, glyphOf(cell), in_.charset);
    p_.glyphBytes += p_.bytes.size() - before;
    // A glyph in the last column leaves many terminals waiting to wrap: the next move is absolute.
    if (++t_.col > screenColumns) t_.col = t_.row = -1;
}

void PlanBuilder::pen(int attr, bool reverse) {
    const PenChange change = penChange(t_.attr, attr, reverse);
    p_.bytes += change.bytes;
    t_.attr = change.pen;
}

std::size_t PlanBuilder::glyphCost(unsigned char byte) {
    glyphText_.clear();
    appendGlyph(glyphText_, byte, in_.charset);
    return glyphText_.size();
}

// The cells of the dirty rows that differ from `base`, from where `start` leaves the terminal, and
// then the move to the game's cursor.
Plan planFrom(const Screen& base, const std::bitset<screenRows>& dirty, Plan start, const Planning& in) {
    PlanBuilder builder(in, std::move(start));
    for (int r = 0; r < screenRows; ++r)
        if (dirty[r]) builder.row(r, &base[r * screenColumns]);
    if (in.col > 0 && in.row > 0) builder.moveTo(in.col, in.row);
    return builder.take();
}

}  // namespace

// A clear still pending is sent only if clearing and drawing the rest costs less than changing
// the screen as it stands into the new one (a screen drawn again looks much like the last).
Plan plan(const ScreenState& state, int col, int row, Charset charset) {
    const Planning in{state, col, row, charset};
    if (state.clearAttr < 0) return planFrom(state.shown, state.dirty, Plan{}, in);
    Plan cleared;
    // Erases fill with the pen's colours as set, which a reversed pen would not show the same on
    // every terminal.
    const PenChange pen = penChange(state.terminal.attr, state.clearAttr, false);
    cleared.bytes = pen.bytes + "\x1b[2J";
    cleared.after = state.terminal;
    cleared.after.attr = pen.pen;
    Screen blankScreen;
    blankScreen.fill(cellOf(state.clearAttr, blankGlyph));
    std::bitset<screenRows> all;
    all.set();
    Plan viaClear = planFrom(blankScreen, all, std::move(cleared), in);
    Plan viaChanges = planFrom(state.shown, all, Plan{}, in);
    return viaChanges.bytes.size() <= viaClear.bytes.size() ? viaChanges : viaClear;
}

}  // namespace karvel::host
