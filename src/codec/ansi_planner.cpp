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
    if (charset == Charset::Cp437 || (byte >= 0x20 && byte < 0x7F))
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

// The cells of the dirty rows that differ from `base`, from where `start` leaves the terminal.
Plan planFrom(const Screen& base, const std::bitset<screenRows>& dirty, Plan start, const Planning& in) {
    Plan p = std::move(start);
    Terminal& t = p.after;
    if (p.bytes.empty()) t = in.state.terminal;
    std::string glyphText;
    auto glyphCost = [&](unsigned char byte) {
        glyphText.clear();
        appendGlyph(glyphText, byte, in.charset);
        return glyphText.size();
    };
    auto write = [&](std::uint32_t cell) {
        const PenChange pen = penChange(t.attr, attrOf(cell));
        p.bytes += pen.bytes;
        t.attr = pen.pen;
        const std::size_t before = p.bytes.size();
        appendGlyph(p.bytes, glyphOf(cell), in.charset);
        p.glyphBytes += p.bytes.size() - before;
        // A glyph in the last column leaves many terminals waiting to wrap: the next move is
        // absolute.
        if (++t.col > screenColumns) t.col = t.row = -1;
    };

    // Over a short gap of cells already right, rewriting them costs less than a move; but a run
    // of blanks the screen already shows is always moved over, never sent.
    auto moveTo = [&](int col, int row) {
        const std::string move = cursorMove(t.col, t.row, col, row);
        if (move.empty()) return;
        if (t.row == row && t.col >= 1 && t.col < col) {
            const Cell* want = &in.state.want[(row - 1) * screenColumns];
            std::size_t cost = 0;
            int pen = t.attr, blanks = 0;
            bool bridge = true;
            for (int g = t.col - 1; g < col - 1 && bridge; ++g) {
                blanks = glyphOf(want[g]) == blankGlyph ? blanks + 1 : 0;
                bridge = want[g] != unknownCell && blanks < 3;
                if (!bridge) break;
                const PenChange change = penChange(pen, attrOf(want[g]));
                cost += change.bytes.size() + glyphCost(glyphOf(want[g]));
                pen = change.pen;
                bridge = cost <= move.size();
            }
            if (bridge) {
                while (t.col < col) write(want[t.col - 1]);
                return;
            }
        }
        p.bytes += move;
        t.col = col, t.row = row;
    };

    for (int r = 0; r < screenRows; ++r) {
        if (!dirty[r]) continue;
        const Cell* want = &in.state.want[r * screenColumns];
        const Cell* shown = &base[r * screenColumns];
        auto differs = [&](int c) { return want[c] != unknownCell && want[c] != shown[c]; };
        for (int c = 0; c < screenColumns; ++c) {
            if (!differs(c)) continue;
            // The rest of the row one blank: an erase may be cheaper than writing it.
            const Cell first = want[c];
            if (glyphOf(first) == blankGlyph &&
                std::all_of(want + c, want + screenColumns, [&](Cell w) { return w == first; })) {
                int last = screenColumns - 1;
                while (!differs(last)) --last;
                if (last - c + 1 > 3 || last == screenColumns - 1) {
                    moveTo(c + 1, r + 1);
                    const PenChange pen = penChange(t.attr, attrOf(first), false);
                    p.bytes += pen.bytes;
                    t.attr = pen.pen;
                    p.bytes += "\x1b[K";
                    break;
                }
            }
            moveTo(c + 1, r + 1);
            write(want[c]);
        }
    }
    if (in.col > 0 && in.row > 0) moveTo(in.col, in.row);
    return p;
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
