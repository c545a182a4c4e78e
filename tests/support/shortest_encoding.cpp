// The reference encoding's cost model and its painter, and the floor.
#include "support/shortest_encoding.h"

#include <algorithm>
#include <string>

#include "host/cp437.h"

namespace karvel::test {

namespace {

std::size_t digits(int n) {
    return std::to_string(n).size();
}

// The ANSI colour number of a PC colour.
int ansiOf(int pc) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

// A terminal pen: the PC attribute it shows, and two ways of showing it that cost differently
// later: light grey named by SGR 37 (bright light grey must be, for a terminal whose default
// colour is its own theme), and black on light grey as the default colours reversed by SGR 7.
constexpr int whiteNamed = 0x100, reversed = 0x200;

// Whether glyphs written in pen `pen` show as `attr` on every terminal.
bool shows(int pen, int attr) {
    if (pen < 0 || (pen & 0xFF) != attr) return false;
    return (attr & 0x0F) != 0x0F || (pen & whiteNamed) != 0;
}

struct PenStep {
    std::size_t bytes = 0;
    int pen = -1;
};

// The cheapest SGR from pen `from` (-1: unknown) to one showing `to`; a reversed pen only where
// `reverse` allows (not before an erase, which fills with the colours as set).
PenStep penStep(int from, int to, bool reverse = true) {
    if (shows(from, to) && (reverse || (from & reversed) == 0)) return {0, from};
    auto cost = [](const std::vector<int>& p) {
        if (p.size() == 1 && p[0] == 0) return std::size_t{3};  // ESC [ m
        std::size_t n = 3 + (p.empty() ? 0 : p.size() - 1);     // ESC [ ... m and the semicolons
        for (int v : p) n += digits(v);
        return n;
    };
    const bool bright = (to & 8) != 0, blink = (to & 0x80) != 0;
    const int fg = to & 7, bg = (to >> 4) & 7;
    const bool white = fg == 7 && bright;
    std::vector<int> reset{0};
    if (bright) reset.push_back(1);
    if (blink) reset.push_back(5);
    if (fg != 7 || white) reset.push_back(30 + ansiOf(fg));
    if (bg != 0) reset.push_back(40 + ansiOf(bg));
    PenStep best{cost(reset), to | (white ? whiteNamed : 0)};
    auto consider = [&best](std::size_t bytes, int pen) {
        if (bytes < best.bytes) best = {bytes, pen};
    };
    const bool swap = reverse && (to & 0x7F) == 0x70;
    if (swap) consider(blink ? 7 : 6, to | reversed);  // ESC [ 0 ; 7 m, ESC [ 0 ; 5 ; 7 m
    if (from < 0) return best;
    if ((from & reversed) != 0) {
        // After SGR 7 terminals differ in what colour parameters do: only blink is added.
        if (swap && blink && (from & 0x80) == 0) consider(4, to | reversed);
        return best;
    }
    const bool wasBright = (from & 8) != 0, wasBlink = (from & 0x80) != 0;
    if ((wasBright && !bright) || (wasBlink && !blink)) return best;  // only 0 turns them off
    const int wasFg = from & 7, wasBg = (from >> 4) & 7;
    const bool wasNamed = wasFg == 7 && (from & whiteNamed) != 0;
    std::vector<int> delta;
    if (bright && !wasBright) delta.push_back(1);
    if (blink && !wasBlink) delta.push_back(5);
    if (fg != wasFg || (white && !wasNamed)) delta.push_back(30 + ansiOf(fg));
    if (bg != wasBg) delta.push_back(40 + ansiOf(bg));
    const bool namedAfter = fg == 7 && (wasFg != 7 || wasNamed || white);
    consider(cost(delta), to | (namedAfter ? whiteNamed : 0));
    // From the default colours (grey on black), SGR 7 alone swaps them.
    if (swap && (from & 0x7F) == 0x07 && !wasNamed) consider(blink && !wasBlink ? 6 : 4, to | reversed);
    return best;
}

// Bytes of the cheapest cursor move; (-1, -1) is an unknown cursor.
std::size_t moveCost(int c0, int r0, int c, int r) {
    if (c0 == c && r0 == r) return 0;
    const std::size_t cup = 3 + (c == 1 && r == 1 ? 0 : digits(r) + (c == 1 ? 0 : 1 + digits(c)));
    if (c0 < 1) return cup;
    auto rel = [](int n) -> std::size_t { return n == 1 ? 3 : 3 + digits(n); };
    std::size_t horizontal = 0;
    if (c != c0) {
        horizontal = 1 + (c > 1 ? rel(c - 1) : 0);  // CR, then forward
        horizontal = std::min(horizontal, c > c0 ? rel(c - c0) : rel(c0 - c));
    }
    const std::size_t vertical = r == r0 ? 0 : rel(r > r0 ? r - r0 : r0 - r);
    std::size_t best = std::min(cup, vertical + horizontal);
    if (c == 1 && r == r0 + 1) best = std::min<std::size_t>(best, 2);
    return best;
}

}  // namespace

ShortestEncoding::ShortestEncoding(host::Charset charset, Blanks blanks)
    : charset_(charset), blanks_(blanks) {
    before_ = snapshot();
}

ShortestEncoding::Screen ShortestEncoding::snapshot() const {
    Screen s;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            s[(r - 1) * columns + c - 1] = {model_.glyph(c, r), model_.attribute(c, r)};
    return s;
}

std::size_t ShortestEncoding::glyphCost(char32_t g) const {
    if (charset_ == host::Charset::Cp437) return 1;
    std::string utf8;
    karvel::appendUtf8(utf8, g);
    return utf8.size();
}

void ShortestEncoding::feed(std::string_view sent) {
    if (sent.empty()) return;
    ++pieces;
    wire += sent.size();
    model_.feed(charset_ == host::Charset::Utf8 ? std::string(sent) : terminal_.toUtf8(sent));
    const Screen after = snapshot();
    const int col = model_.cursorCol(), row = model_.cursorRow();

    lastChanges.clear();
    std::array<bool, 256> pens{};
    std::size_t penCount = 0, strokeBytes = 0, firstStroke = 0;
    for (int r = 1; r <= rows; ++r) {
        bool fromColumnOne = false;
        int segments = 0, lastPen = -1;
        for (int c = 1; c <= columns; ++c) {
            const std::size_t at = static_cast<std::size_t>((r - 1) * columns + c - 1);
            if (same(after[at], before_[at])) continue;
            ++changedCells;
            if (!lastChanges.empty() && lastChanges.back().row == r && lastChanges.back().toCol == c - 1)
                lastChanges.back().toCol = c;
            else
                lastChanges.push_back({r, c, c});
            if (after[at].glyph == U' ') continue;
            floor += glyphCost(after[at].glyph);
            const int pen = after[at].attr & 0xFF;
            if (!pens[static_cast<std::size_t>(pen)]) ++penCount;
            pens[static_cast<std::size_t>(pen)] = true;
            if (pen != lastPen) ++segments;
            lastPen = pen;
            fromColumnOne = fromColumnOne || c == 1;
        }
        // A run of glyph bytes has one pen and covers one stretch of a row; each later run over
        // the row splits what the earlier ones left into at most two more pieces, so k pieces of
        // one pen each take (k + 1) / 2 runs or more. Before every run but the first of all goes
        // one byte or more (a bare backspace, line feed or tab moves in one), or none for a run
        // that starts in column 1 (the last one may have wrapped there).
        const std::size_t runs = static_cast<std::size_t>(segments + 1) / 2;
        const std::size_t before = fromColumnOne ? 0 : 1;
        strokeBytes += runs * before;
        if (runs > 0) firstStroke = std::max(firstStroke, before);
    }
    // The sequences counted two ways, each a floor on its own: before the runs, and an SGR (three
    // bytes or more, whatever its parameters) for every pen but perhaps the one in force.
    floor += std::max(strokeBytes - firstStroke, penCount > 1 ? 3 * (penCount - 1) : 0);

    // From the screen as it was, or from a cleared one.
    State fromBefore = state_, fromClear = state_;
    const std::size_t diff = paint(fromBefore, before_, after, col, row);
    std::array<int, 256> blanks{};
    for (const Cell& c : after)
        if (c.glyph == U' ') ++blanks[c.attr & 0xFF];
    const int clearPen = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
    Screen blank;
    blank.fill({U' ', clearPen});
    const PenStep clearPenStep = penStep(state_.pen, clearPen, false);
    const std::size_t clearCost = clearPenStep.bytes + 4;
    fromClear.pen = clearPenStep.pen;
    const std::size_t viaClear = clearCost + paint(fromClear, blank, after, col, row);
    if (viaClear < diff) {
        shortest += viaClear;
        state_ = fromClear;
    } else {
        shortest += diff;
        state_ = fromBefore;
    }
    before_ = after;
}

bool ShortestEncoding::same(const Cell& a, const Cell& b) const {
    if (blanks_ == Blanks::ByBackground && a.glyph == U' ' && b.glyph == U' ')
        return (a.attr & 0xF0) == (b.attr & 0xF0);
    return a == b;
}

bool ShortestEncoding::blankFits(int pen, const Cell& cell) const {
    return blanks_ == Blanks::ByBackground && cell.glyph == U' ' && pen >= 0 &&
           (pen & 0xF0) == (cell.attr & 0xF0);
}

// Writes a cell at the cursor.
std::size_t ShortestEncoding::write(State& st, const Cell& cell) const {
    if (blankFits(st.pen, cell)) {
        if (++st.col > columns) st.col = st.row = -1;
        return glyphCost(cell.glyph);
    }
    const PenStep step = penStep(st.pen, cell.attr);
    const std::size_t n = step.bytes + glyphCost(cell.glyph);
    st.pen = step.pen;
    if (++st.col > columns) st.col = st.row = -1;  // waiting to wrap: the next move is absolute
    return n;
}

// Gets to (c, r), rewriting a gap on the same row where that is cheaper than moving.
std::size_t ShortestEncoding::reach(State& st, const Cell* line, int c, int r) const {
    const std::size_t move = moveCost(st.col, st.row, c, r);
    if (move == 0) return 0;
    if (st.row == r && st.col >= 1 && st.col < c) {
        State trial = st;
        std::size_t bridge = 0;
        for (int g = st.col; g < c && bridge <= move; ++g) bridge += write(trial, line[g - 1]);
        if (bridge <= move) {
            st = trial;
            return bridge;
        }
    }
    st.col = c, st.row = r;
    return move;
}

std::size_t ShortestEncoding::paint(State& st, const Screen& from, const Screen& to, int col, int row) const {
    std::size_t n = 0;
    for (int r = 1; r <= rows; ++r) {
        const Cell* want = &to[(r - 1) * columns];
        const Cell* was = &from[(r - 1) * columns];
        for (int c = 1; c <= columns; ++c) {
            if (same(want[c - 1], was[c - 1])) continue;
            // An erase for a blank rest of the row, if that is cheaper than writing it.
            const Cell first = want[c - 1];
            if (first.glyph == U' ' &&
                std::all_of(want + c - 1, want + columns, [&](const Cell& w) { return same(w, first); })) {
                State writing = st;
                std::size_t written = 0;
                for (int k = c; k <= columns; ++k)
                    if (!same(want[k - 1], was[k - 1])) {
                        written += reach(writing, want, k, r);
                        written += write(writing, want[k - 1]);
                    }
                State erasing = st;
                std::size_t erased = reach(erasing, want, c, r) + 3;
                if (!blankFits(erasing.pen, first) || (erasing.pen & reversed) != 0) {
                    const PenStep step = penStep(erasing.pen, first.attr, false);
                    erased += step.bytes;
                    erasing.pen = step.pen;
                }
                if (erased <= written) {
                    st = erasing;
                    n += erased;
                } else {
                    st = writing;
                    n += written;
                }
                break;
            }
            n += reach(st, want, c, r);
            n += write(st, want[c - 1]);
        }
    }
    n += moveCost(st.col, st.row, col, row);
    st.col = col, st.row = row;
    return n;
}

}  // namespace karvel::test
