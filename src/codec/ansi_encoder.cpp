// ANSI encoding of host operations against a model of the caller's screen.
//
// Operations only change the wanted screen, the game's cursor and its pen; plan() works out the
// bytes that turn the shown screen into the wanted one, row by row, choosing for each gap between
// changed cells the cheaper of rewriting it and moving over it, and an erase for a blank rest of
// a row. Whatever the model cannot know in advance (an unknown sequence, a glyph in column 80,
// a scroll, raw host bytes) first settles what is pending and then goes out at once.
#include "codec/ansi_encoder.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "host/cp437.h"

namespace karvel::host {

namespace {

constexpr char esc = '\x1b';
constexpr unsigned char blank = ' ';

struct Pen {
    int fg = 7, bg = 0;
    bool bright = false, blink = false;
    static Pen of(int attr) { return Pen{attr & 7, (attr >> 4) & 7, (attr & 8) != 0, (attr & 0x80) != 0}; }
    int attr() const { return (blink ? 0x80 : 0) | (bg << 4) | (bright ? 8 : 0) | fg; }
};

void appendNumber(std::string& out, int n) {
    char buffer[12];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    out.append(buffer, end);
}

std::string csi(int n, char final, int omitted) {
    std::string s{esc, '['};
    if (n != omitted) appendNumber(s, n);
    s += final;
    return s;
}

// Parameters of a CSI sequence body ("0;1;30"); an empty parameter counts as 0, and a long one
// saturates (no screen has that many rows or columns).
std::vector<int> parameters(std::string_view body) {
    std::vector<int> values;
    int value = 0;
    for (char c : body) {
        if (c == ';') {
            values.push_back(value);
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = std::min(value * 10 + (c - '0'), 9999);
        }
    }
    values.push_back(value);
    return values;
}

// Applies SGR parameters to a pen; false for one the model does not follow.
bool applySgr(Pen& pen, const std::vector<int>& values) {
    for (int v : values) {
        if (v == 0) {
            pen = Pen{};
        } else if (v == 1) {
            pen.bright = true;
        } else if (v == 5) {
            pen.blink = true;
        } else if (v == 22) {
            pen.bright = false;
        } else if (v == 25) {
            pen.blink = false;
        } else if (v >= 30 && v <= 37) {
            pen.fg = pcToAnsiColour(v - 30);
        } else if (v == 39) {
            pen.fg = 7;
        } else if (v >= 40 && v <= 47) {
            pen.bg = pcToAnsiColour(v - 40);
        } else if (v == 49) {
            pen.bg = 0;
        } else {
            return false;
        }
    }
    return true;
}

// At most five parameters, kept on the stack: the plan asks for many transitions.
struct Parameters {
    std::array<int, 5> values{};
    std::size_t count = 0;
    void add(int v) { values[count++] = v; }
};

// A reset alone goes out as ESC [ m: SGR with its one parameter left out is SGR 0.
std::string sgr(const Parameters& p) {
    std::string s{esc, '['};
    if (p.count == 1 && p.values[0] == 0) return s + 'm';
    for (std::size_t i = 0; i < p.count; ++i) {
        if (i > 0) s += ';';
        appendNumber(s, p.values[i]);
    }
    s += 'm';
    return s;
}

constexpr std::uint32_t cellOf(int attr, unsigned char glyph) {
    return static_cast<std::uint32_t>(attr) << 8 | glyph;
}
constexpr unsigned char glyphOf(std::uint32_t cell) {
    return static_cast<unsigned char>(cell & 0xFF);
}
constexpr int attrOf(std::uint32_t cell) {
    return static_cast<int>((cell >> 8) & 0xFF);
}

}  // namespace

bool penShows(int pen, int attr) {
    if (pen < 0 || (pen & 0xFF) != attr) return false;
    const Pen shown = Pen::of(attr);
    return !(shown.bright && shown.fg == 7) || (pen & penWhiteSet) != 0;
}

namespace {

// The parameters of the shortest SGR to a pen that shows `to`, and that pen.
struct PenChoice {
    Parameters params;
    int pen = -1;
};

std::size_t sgrSize(const Parameters& p) {
    if (p.count == 0) return 0;
    if (p.count == 1 && p.values[0] == 0) return 3;
    std::size_t n = 2 + p.count;  // ESC [, the semicolons and m
    for (std::size_t i = 0; i < p.count; ++i) n += p.values[i] < 10 ? 1 : 2;
    return n;
}

PenChoice choosePen(int from, int to, bool reverse) {
    if (penShows(from, to) && (reverse || (from & penReverse) == 0)) return {Parameters{}, from};
    const Pen target = Pen::of(to);
    // Bright light grey names its colour: a terminal whose default colour is a theme of its own
    // (xterm.js, and many more) brightens bold text only in a colour set by number.
    const bool white = target.fg == 7 && target.bright;
    PenChoice best;
    best.params.add(0);
    if (target.bright) best.params.add(1);
    if (target.blink) best.params.add(5);
    if (target.fg != 7 || white) best.params.add(30 + pcToAnsiColour(target.fg));
    if (target.bg != 0) best.params.add(40 + pcToAnsiColour(target.bg));
    best.pen = to | (white ? penWhiteSet : 0);
    auto consider = [&best](const PenChoice& c) {
        if (sgrSize(c.params) < sgrSize(best.params)) best = c;
    };
    // Black on light grey as the default colours swapped. Only from the default colours: after
    // SGR 7 some terminals swap what the next colour parameters set and others do not.
    const bool reversible = reverse && (to & 0x7F) == 0x70;
    if (reversible) {
        PenChoice swapped;
        swapped.params.add(0);
        if (target.blink) swapped.params.add(5);
        swapped.params.add(7);
        swapped.pen = to | penReverse;
        consider(swapped);
    }
    if (from < 0) return best;

    const Pen current = Pen::of(from & 0xFF);
    if ((from & penReverse) != 0) {
        // Reversed, only blink is added; any other change starts from a reset.
        if (reverse && (from & 0x7F) == 0x70 && (to & 0xFF) == 0xF0) {
            PenChoice blink;
            blink.params.add(5);
            blink.pen = to | penReverse;
            consider(blink);
        }
        return best;
    }
    // Bright and blink are turned off only by a reset: SGR 22 and 25 are not known to the PC's
    // ANSI driver, and the terminals modelled on it show the colour bright on.
    if ((current.bright && !target.bright) || (current.blink && !target.blink)) return best;
    PenChoice delta;
    if (!current.bright && target.bright) delta.params.add(1);
    if (!current.blink && target.blink) delta.params.add(5);
    const bool whiteSet = current.fg == 7 && (from & penWhiteSet) != 0;
    if (current.fg != target.fg || (white && !whiteSet)) delta.params.add(30 + pcToAnsiColour(target.fg));
    if (current.bg != target.bg) delta.params.add(40 + pcToAnsiColour(target.bg));
    const bool whiteAfter = target.fg == 7 && (current.fg != 7 || whiteSet || white);
    delta.pen = to | (whiteAfter ? penWhiteSet : 0);
    consider(delta);
    if (reversible && (from & 0x7F) == 0x07 && !whiteSet && !current.bright) {
        PenChoice swapped;
        if (target.blink && !current.blink) swapped.params.add(5);
        swapped.params.add(7);
        swapped.pen = to | penReverse;
        consider(swapped);
    }
    return best;
}

}  // namespace

PenChange penChange(int from, int to, bool reverse) {
    const PenChoice choice = choosePen(from, to & 0xFF, reverse);
    return {choice.params.count == 0 ? std::string{} : sgr(choice.params), choice.pen};
}

std::string sgrTransition(int from, int to) {
    return penChange(from, to).bytes;
}

std::size_t sgrLength(int from, int to) {
    return sgrSize(choosePen(from, to & 0xFF, true).params);
}

std::string cursorMove(int fromCol, int fromRow, int col, int row) {
    if (fromCol == col && fromRow == row && col > 0) return {};
    std::string best{esc, '['};
    if (row != 1 || col != 1) {
        appendNumber(best, row);
        if (col != 1) {
            best += ';';
            appendNumber(best, col);
        }
    }
    best += 'H';
    if (fromCol < 1 || fromRow < 1) return best;
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    // A vertical move keeps the column; then the shortest way along the row from there. Bare
    // line feeds and backspaces would be shorter still for short hops, but some terminals and
    // telnet clients add a carriage return to a line feed, or erase on a backspace.
    std::string vertical;
    if (row > fromRow) vertical = csi(row - fromRow, 'B', 1);
    if (row < fromRow) vertical = csi(fromRow - row, 'A', 1);
    std::string horizontal;
    if (col != fromCol) {
        horizontal = "\r";
        if (col > 1) horizontal += csi(col - 1, 'C', 1);
        auto shorter = [&horizontal](std::string candidate) {
            if (candidate.size() < horizontal.size()) horizontal = std::move(candidate);
        };
        if (col > fromCol) shorter(csi(col - fromCol, 'C', 1));
        if (col < fromCol) shorter(csi(fromCol - col, 'D', 1));
    }
    consider(horizontal + vertical);
    if (col == 1 && row == fromRow + 1) consider("\r\n");
    return best;
}

AnsiEncoder::AnsiEncoder(Charset charset) : charset_(charset) {
    forgetScreen();
}

void AnsiEncoder::forgetScreen() {
    shown_.fill(unknownCell);
    want_.fill(unknownCell);
    dirty_.reset();
    clearAttr_ = -1;
    clearCharges();
}

void AnsiEncoder::emitGlyph(std::string& out, unsigned char byte) const {
    if (charset_ == Charset::Cp437 || (byte >= 0x20 && byte < 0x7F))
        out += static_cast<char>(byte);
    else
        appendUtf8(out, cp437ToUnicode[byte]);
}

void AnsiEncoder::emitControl(std::string_view bytes) {
    out_ += bytes;
    controlBytes_ += bytes.size();
}

// A clear still pending is sent only if clearing and drawing the rest costs less than changing
// the screen as it stands into the new one (a screen drawn again looks much like the last).
AnsiEncoder::Plan AnsiEncoder::plan() const {
    if (clearAttr_ < 0) return planFrom(shown_, dirty_, Plan{});
    Plan cleared;
    // Erases fill with the pen's colours as set, which a reversed pen would not show the same on
    // every terminal.
    const PenChange pen = penChange(terminal_.attr, clearAttr_, false);
    cleared.bytes = pen.bytes + "\x1b[2J";
    cleared.after = terminal_;
    cleared.after.attr = pen.pen;
    Screen blankScreen;
    blankScreen.fill(cellOf(clearAttr_, blank));
    std::bitset<rows> all;
    all.set();
    Plan viaClear = planFrom(blankScreen, all, std::move(cleared));
    Plan viaChanges = planFrom(shown_, all, Plan{});
    return viaChanges.bytes.size() <= viaClear.bytes.size() ? viaChanges : viaClear;
}

AnsiEncoder::Plan AnsiEncoder::planFrom(const Screen& base, const std::bitset<rows>& dirty,
                                        Plan start) const {
    Plan p = std::move(start);
    Terminal& t = p.after;
    if (p.bytes.empty()) t = terminal_;
    std::string glyphText;
    auto glyphCost = [&](unsigned char byte) {
        glyphText.clear();
        emitGlyph(glyphText, byte);
        return glyphText.size();
    };
    auto write = [&](std::uint32_t cell) {
        const PenChange pen = penChange(t.attr, attrOf(cell));
        p.bytes += pen.bytes;
        t.attr = pen.pen;
        const std::size_t before = p.bytes.size();
        emitGlyph(p.bytes, glyphOf(cell));
        p.glyphBytes += p.bytes.size() - before;
        // A glyph in the last column leaves many terminals waiting to wrap: the next move is
        // absolute.
        if (++t.col > columns) t.col = t.row = -1;
    };

    // Over a short gap of cells already right, rewriting them costs less than a move; but a run
    // of blanks the screen already shows is always moved over, never sent.
    auto moveTo = [&](int col, int row) {
        const std::string move = cursorMove(t.col, t.row, col, row);
        if (move.empty()) return;
        if (t.row == row && t.col >= 1 && t.col < col) {
            const Cell* want = &want_[(row - 1) * columns];
            std::size_t cost = 0;
            int pen = t.attr, blanks = 0;
            bool bridge = true;
            for (int g = t.col - 1; g < col - 1 && bridge; ++g) {
                blanks = glyphOf(want[g]) == blank ? blanks + 1 : 0;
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

    for (int r = 0; r < rows; ++r) {
        if (!dirty[r]) continue;
        const Cell* want = &want_[r * columns];
        const Cell* shown = &base[r * columns];
        auto differs = [&](int c) { return want[c] != unknownCell && want[c] != shown[c]; };
        for (int c = 0; c < columns; ++c) {
            if (!differs(c)) continue;
            // The rest of the row one blank: an erase may be cheaper than writing it.
            const Cell first = want[c];
            if (glyphOf(first) == blank &&
                std::all_of(want + c, want + columns, [&](Cell w) { return w == first; })) {
                int last = columns - 1;
                while (!differs(last)) --last;
                if (last - c + 1 > 3 || last == columns - 1) {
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
    if (col_ > 0 && row_ > 0) moveTo(col_, row_);
    return p;
}

void AnsiEncoder::commit(const Plan& p) {
    out_ += p.bytes;
    glyphBytes_ += p.glyphBytes;
    controlBytes_ += p.bytes.size() - p.glyphBytes;
    if (clearAttr_ >= 0) dirty_.set();  // the plan went over every row, cleared or not
    for (int r = 0; r < rows; ++r)
        if (dirty_[r]) {
            std::copy_n(want_.begin() + r * columns, columns, shown_.begin() + r * columns);
            std::fill_n(charge_.begin() + r * columns, columns, 0);
        }
    charged_ = 0;
    dirty_.reset();
    clearAttr_ = -1;
    terminal_ = p.after;
    changed();
}

void AnsiEncoder::settle() {
    commit(plan());
    // What goes out next is not planned (erases among it): no reversed pen.
    if (attr_ >= 0) {
        const PenChange pen = penChange(terminal_.attr, attr_, false);
        emitControl(pen.bytes);
        terminal_.attr = pen.pen;
    }
}

const std::string& AnsiEncoder::pending() const {
    if (!planValid_) {
        pending_ = out_ + plan().bytes;
        planValid_ = true;
    }
    return pending_;
}

// The plan writes the cells that differ from the screen it starts from, row by row from the
// left. A cell right behind another such cell costs its glyph and the pen change between the two
// (the cursor is already there, in the other's pen); any other costs at most a move (a CUP is
// always a candidate, and a gap is rewritten only where that costs no more than the move), a pen
// and its glyph. An erase of a row's blank rest costs at most a move, a pen and three bytes, which
// the first cell it covers pays but for two bytes: every row with changes adds a move and a pen
// more. A pending clear adds a pen and ED 2, the return to the game's cursor one move.
namespace {
constexpr std::size_t longestMove = 8;   // ESC [ 2 4 ; 8 0 H
constexpr std::size_t longestPen = 14;   // ESC [ 0 ; 1 ; 5 ; 3 x ; 4 x m (37 for bright light grey)
constexpr std::size_t longestGlyph = 3;  // a CP437 glyph in UTF-8
}  // namespace

// The most a change to `to` costs from any pen the plan can leave showing attribute `from`: as
// set, with light grey named (SGR 37), or reversed.
std::size_t longestChange(int from, int to) {
    std::size_t most = sgrLength(from, to);
    if ((from & 7) == 7) most = std::max(most, sgrLength(from | penWhiteSet, to));
    if ((from & 0x7F) == 0x70) most = std::max(most, sgrLength(from | penReverse, to));
    return most;
}

void AnsiEncoder::recharge(std::size_t at) {
    auto differs = [this](std::size_t i) {
        const Cell base = clearAttr_ >= 0 ? cellOf(clearAttr_, blank) : shown_[i];
        return want_[i] != unknownCell && want_[i] != base;
    };
    auto chargeOf = [&](std::size_t i) -> std::uint8_t {
        if (!differs(i)) return 0;
        const unsigned char g = glyphOf(want_[i]);
        const std::size_t glyph = charset_ == Charset::Cp437 || (g >= 0x20 && g < 0x7F) ? 1 : longestGlyph;
        if (i % columns > 0 && differs(i - 1))
            return static_cast<std::uint8_t>(glyph + longestChange(attrOf(want_[i - 1]), attrOf(want_[i])));
        return static_cast<std::uint8_t>(glyph + longestMove + longestPen);
    };
    for (std::size_t i = at; i <= at + 1 && i < want_.size() && (i == at || i % columns > 0); ++i) {
        charged_ -= charge_[i];
        charge_[i] = chargeOf(i);
        charged_ += charge_[i];
    }
}

void AnsiEncoder::setCharset(Charset charset) {
    changed();
    if (charset == charset_) return;
    charset_ = charset;
    // A glyph's cost is the charset's: every charge is worked out again.
    for (std::size_t at = 0; at < want_.size(); ++at) recharge(at);
}

void AnsiEncoder::clearCharges() {
    charge_.fill(0);
    charged_ = 0;
}

std::size_t AnsiEncoder::queuedBound() const {
    std::size_t bound = out_.size() + charged_ + dirty_.count() * (longestMove + longestPen);
    if (clearAttr_ >= 0) bound += longestPen + 4;
    if (charged_ > 0 || clearAttr_ >= 0 || col_ != terminal_.col || row_ != terminal_.row)
        bound += longestMove;
    return bound;
}

std::string AnsiEncoder::take() {
    commit(plan());
    std::string taken;
    taken.swap(out_);
    changed();
    return taken;
}

void AnsiEncoder::raw(std::string_view bytes) {
    settle();
    out_ += bytes;
}

void AnsiEncoder::forgetState() {
    settle();
    forgetScreen();
    attr_ = col_ = row_ = -1;
    terminal_ = Terminal{};
}

void AnsiEncoder::moveCursor(int col, int row) {
    changed();
    col = std::clamp(col, 1, columns);
    row = std::clamp(row, 1, rows);
    if (lost_) {
        // Lost: every move goes out as it comes, absolute, and the cursor is known again until
        // the next relative move or glyph, which are sent through without following them.
        settle();
        emitControl(cursorMove(-1, -1, col, row));
        col_ = terminal_.col = col;
        row_ = terminal_.row = row;
        return;
    }
    col_ = col;
    row_ = row;
}

void AnsiEncoder::setAttribute(int attr) {
    changed();
    attr_ = attr & 0xFF;
    if (lost_) settle();
}

void AnsiEncoder::clearToEndOfLine() {
    changed();
    erase(row_, col_, columns);
}

// Erases columns fromCol..toCol of a row in the pen in force; with the cursor or the pen unknown
// it goes out at once.
void AnsiEncoder::erase(int row, int fromCol, int toCol) {
    if (lost_ || col_ < 0 || attr_ < 0) {
        settle();
        const int mode = fromCol == 1 ? (toCol == columns ? 2 : 1) : 0;
        emitControl(mode == 0 ? "\x1b[K" : mode == 1 ? "\x1b[1K" : "\x1b[2K");
        if (lost_ || col_ < 0)
            forgetScreen();
        else
            for (int c = fromCol; c <= toCol; ++c)
                shown_[(row - 1) * columns + c - 1] = want_[(row - 1) * columns + c - 1] = unknownCell;
        return;
    }
    for (int c = fromCol; c <= toCol; ++c) {
        const auto at = static_cast<std::size_t>((row - 1) * columns + c - 1);
        want_[at] = cellOf(attr_, blank);
        recharge(at);
    }
    dirty_.set(row - 1);
}

// A form feed or ED 2: clears in the pen in force and, as a PC console does, homes the cursor.
// What was pending is wiped with the screen, so it is not sent.
void AnsiEncoder::clearScreen() {
    if (attr_ >= 0 && !lost_) {
        want_.fill(cellOf(attr_, blank));
        dirty_.set();
        clearAttr_ = attr_;
        clearCharges();  // every cell as the cleared screen has it
        col_ = row_ = 1;
        return;
    }
    dirty_.reset();
    clearAttr_ = -1;
    clearCharges();
    if (attr_ >= 0) {
        const PenChange pen = penChange(terminal_.attr, attr_, false);
        emitControl(pen.bytes);
        terminal_.attr = pen.pen;
    }
    emitControl("\x1b[2J");
    const Cell cleared = attr_ >= 0 ? cellOf(attr_, blank) : unknownCell;
    shown_.fill(cleared);
    want_.fill(cleared);
    col_ = row_ = 1;
    if (lost_) {
        emitControl("\x1b[H");
        terminal_.col = terminal_.row = 1;
        lost_ = false;
    }
}

void AnsiEncoder::forgetCursor() {
    col_ = row_ = -1;
    terminal_.col = terminal_.row = -1;
}

void AnsiEncoder::unknownSequence(std::string_view seq) {
    settle();
    emitControl(seq);
    forgetScreen();
    attr_ = col_ = row_ = -1;
    terminal_ = Terminal{};
    lost_ = true;
}

void AnsiEncoder::text(std::string_view cp437) {
    changed();
    for (char c : cp437) textByte(static_cast<unsigned char>(c));
}

void AnsiEncoder::lineEnd() {
    if (lost_ || row_ < 0) {
        settle();
        emitControl("\r\n");
        forgetScreen();  // it may have scrolled
        forgetCursor();
        return;
    }
    if (row_ < rows) {
        col_ = 1;
        ++row_;
        return;
    }
    // On the bottom row the screen scrolls: settle, scroll, and follow.
    settle();
    emitControl("\r\n");
    for (Screen* s : {&shown_, &want_}) {
        std::copy(s->begin() + columns, s->end(), s->begin());
        std::fill(s->end() - columns, s->end(), unknownCell);
    }
    col_ = 1;
    terminal_.col = 1;
    terminal_.row = rows;
}

void AnsiEncoder::textByte(unsigned char byte) {
    if (!seq_.empty()) {
        seq_ += static_cast<char>(byte);
        const bool csiSeq = seq_.size() >= 2 && seq_[1] == '[';
        const bool finished =
            seq_.size() >= 2 && (csiSeq ? (seq_.size() > 2 && byte >= 0x40 && byte <= 0x7E) : true);
        if (finished || seq_.size() > 32) {
            std::string done;
            done.swap(seq_);
            if (finished)
                sequence(done);
            else
                unknownSequence(done);
        }
        return;
    }
    const bool passThrough = lost_ || col_ < 0;
    switch (byte) {
        case 0x1B:
            seq_.assign(1, '\x1b');
            return;
        case '\n':
            lineEnd();
            return;
        case '\r':
            if (passThrough) {
                settle();
                emitControl("\r");
                forgetCursor();
            } else {
                col_ = 1;
            }
            return;
        case '\f':
            clearScreen();
            return;
        case '\b':
            if (passThrough) {
                settle();
                emitControl("\b");
                forgetCursor();
            } else {
                col_ = std::max(col_ - 1, 1);
            }
            return;
        case '\t':
            if (passThrough) {
                settle();
                emitControl("\t");
                forgetCursor();
            } else {
                col_ = std::min((col_ - 1) / 8 * 8 + 9, columns);
            }
            return;
        case 0x00:
            return;
        case 0x07:
            emitControl("\a");
            return;
        default:
            glyph(byte);
    }
}

void AnsiEncoder::glyph(unsigned char byte) {
    if (lost_ || col_ < 0) {
        // Where it lands is not known, so neither is the screen after it.
        settle();
        std::string g;
        emitGlyph(g, byte);
        out_ += g;
        glyphBytes_ += g.size();
        forgetScreen();
        forgetCursor();
        return;
    }
    const std::size_t at = static_cast<std::size_t>((row_ - 1) * columns + col_ - 1);
    if (attr_ < 0 || col_ == columns) {
        // Sent now, in place: an unknown pen, or the last column and its wrap.
        settle();
        std::string g;
        emitGlyph(g, byte);
        out_ += g;
        glyphBytes_ += g.size();
        shown_[at] = want_[at] = attr_ < 0 ? unknownCell : cellOf(attr_, byte);
        if (col_ == columns) {
            col_ = row_ = -1;
            terminal_.col = terminal_.row = -1;
        } else {
            terminal_.col = ++col_;
        }
        return;
    }
    want_[at] = cellOf(attr_, byte);
    recharge(at);
    dirty_.set(static_cast<std::size_t>(row_ - 1));
    ++col_;
}

void AnsiEncoder::sequence(std::string_view seq) {
    if (seq.size() < 3 || seq[1] != '[') {
        unknownSequence(seq);
        return;
    }
    const char final = seq.back();
    const std::string_view body = seq.substr(2, seq.size() - 3);
    if (!body.empty() && (body[0] < '0' || body[0] > ';')) {  // private or intermediate forms
        unknownSequence(seq);
        return;
    }
    const auto values = parameters(body);
    const int n = std::max(values[0], 1);
    const bool passThrough = lost_ || col_ < 0;
    switch (final) {
        case 'm': {
            Pen pen = attr_ >= 0 ? Pen::of(attr_) : Pen{};
            if (!applySgr(pen, values)) {
                // A pen the model does not follow: it goes out, and the pen is unknown.
                settle();
                emitControl(seq);
                attr_ = terminal_.attr = -1;
                return;
            }
            if (attr_ < 0 && values[0] != 0) {
                // A change to an unknown pen stays unknown; the terminal still gets it.
                settle();
                emitControl(seq);
                return;
            }
            setAttribute(pen.attr());
            return;
        }
        case 'A':
        case 'B':
        case 'C':
        case 'D':
            if (passThrough) {
                settle();
                emitControl(seq);
                forgetCursor();
                return;
            }
            if (final == 'A') row_ = std::max(row_ - n, 1);
            if (final == 'B') row_ = std::min(row_ + n, rows);
            if (final == 'C') col_ = std::min(col_ + n, columns);
            if (final == 'D') col_ = std::max(col_ - n, 1);
            return;
        case 'H':
        case 'f':
            moveCursor(values.size() > 1 && values[1] > 0 ? values[1] : 1, values[0] == 0 ? 1 : values[0]);
            return;
        case 'K':
            if (values[0] > 2) break;
            if (passThrough) {
                settle();
                emitControl(seq);
                forgetScreen();
                return;
            }
            erase(row_, values[0] == 0 ? col_ : 1, values[0] == 1 ? col_ : columns);
            return;
        case 'J':
            if (values[0] == 2) {
                clearScreen();
                return;
            }
            break;
        default:
            break;
    }
    unknownSequence(seq);
}

}  // namespace karvel::host
