// ANSI encoding of host operations, with attribute and cursor tracking.
#include "codec/ansi_encoder.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "host/cp437.h"

namespace karvel::bbs {

namespace {

constexpr char esc = '\x1b';
constexpr int columns = 80;
constexpr int rows = 24;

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

// The largest parameter value kept; a longer run of digits stays at it. Held there it is still no
// SGR code and still moves the cursor to the edge of the screen, and the cursor arithmetic on it
// cannot overflow.
constexpr int parameterCeiling = 65535;

// Parameters of a CSI sequence body ("0;1;30"); an empty parameter counts as 0.
std::vector<int> parameters(std::string_view body) {
    std::vector<int> values;
    int value = 0;
    for (char c : body) {
        if (c == ';') {
            values.push_back(value);
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = std::min(value * 10 + (c - '0'), parameterCeiling);
        }
    }
    values.push_back(value);
    return values;
}

// Applies SGR parameters to a pen; false for one the encoder does not track.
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

std::string sgr(const std::vector<int>& values) {
    std::string s{esc, '['};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) s += ';';
        appendNumber(s, values[i]);
    }
    s += 'm';
    return s;
}

}  // namespace

std::string sgrTransition(int from, int to) {
    if (from == to) return {};
    const Pen target = Pen::of(to);
    std::vector<int> reset{0};
    if (target.bright) reset.push_back(1);
    if (target.blink) reset.push_back(5);
    if (target.fg != 7) reset.push_back(30 + pcToAnsiColour(target.fg));
    if (target.bg != 0) reset.push_back(40 + pcToAnsiColour(target.bg));
    std::string viaReset = sgr(reset);
    if (from < 0) return viaReset;

    const Pen current = Pen::of(from);
    std::vector<int> delta;
    // Terminals that show bold as bright by switching to the bright colour (libvterm, and the
    // terminals built on it) keep that colour through SGR 22; naming the colour again after it
    // brings the normal one back everywhere.
    const bool dimming = current.bright && !target.bright;
    if (dimming) delta.push_back(22);
    if (current.blink && !target.blink) delta.push_back(25);
    if (!current.bright && target.bright) delta.push_back(1);
    if (!current.blink && target.blink) delta.push_back(5);
    if (current.fg != target.fg || dimming) delta.push_back(30 + pcToAnsiColour(target.fg));
    if (current.bg != target.bg) delta.push_back(40 + pcToAnsiColour(target.bg));
    std::string viaDelta = sgr(delta);
    return viaDelta.size() < viaReset.size() ? viaDelta : viaReset;
}

std::string AnsiEncoder::take() {
    std::string taken;
    taken.swap(out_);
    return taken;
}

void AnsiEncoder::emitAdded(std::string_view bytes) {
    out_ += bytes;
    addedBytes_ += bytes.size();
}

void AnsiEncoder::emitText(std::string_view bytes) {
    out_ += bytes;
    textBytes_ += bytes.size();
}

void AnsiEncoder::raw(std::string_view bytes) {
    out_ += bytes;
}

void AnsiEncoder::forgetState() {
    attr_ = -1;
    col_ = -1;
    row_ = -1;
}

void AnsiEncoder::advance(int cells) {
    if (col_ < 0) return;
    col_ += cells;
    if (col_ > columns) col_ = -1;  // the terminal's wrap rules differ at the last column
}

void AnsiEncoder::moveCursor(int col, int row) {
    col = std::clamp(col, 1, columns);
    row = std::clamp(row, 1, rows);
    if (col == col_ && row == row_) return;

    std::string best{esc, '['};
    if (row != 1 || col != 1) {
        appendNumber(best, row);
        if (col != 1) {
            best += ';';
            appendNumber(best, col);
        }
    }
    best += 'H';
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    if (col_ > 0 && row_ > 0) {
        // A vertical move keeps the column; then the shortest way along the row from there. Bare
        // line feeds and backspaces would be shorter still for short hops, but some terminals
        // and telnet clients add a carriage return to a line feed, or erase on a backspace.
        std::string vertical;
        if (row > row_) vertical = csi(row - row_, 'B', 1);
        if (row < row_) vertical = csi(row_ - row, 'A', 1);
        std::string horizontal;
        if (col != col_) {
            horizontal = "\r";
            if (col > 1) horizontal += csi(col - 1, 'C', 1);
            auto shorter = [&horizontal](std::string candidate) {
                if (candidate.size() < horizontal.size()) horizontal = std::move(candidate);
            };
            if (col > col_) shorter(csi(col - col_, 'C', 1));
            if (col < col_) shorter(csi(col_ - col, 'D', 1));
        }
        consider(horizontal + vertical);
        if (col == 1 && row == row_ + 1) consider("\r\n");
    }
    emitAdded(best);
    col_ = col;
    row_ = row;
}

void AnsiEncoder::setAttribute(int attr) {
    attr &= 0xFF;
    emitAdded(sgrTransition(attr_, attr));
    attr_ = attr;
}

void AnsiEncoder::clearToEndOfLine() {
    emitAdded("\x1b[K");
}

void AnsiEncoder::text(std::string_view cp437) {
    for (char c : cp437) textByte(static_cast<unsigned char>(c));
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
            sequence(done);
        }
        return;
    }
    switch (byte) {
        case 0x1B:
            seq_.assign(1, '\x1b');
            return;
        case '\n':
            emitAdded("\r");
            emitText("\n");
            if (row_ > 0) row_ = std::min(row_ + 1, rows);
            col_ = row_ > 0 ? 1 : -1;
            return;
        case '\r':
            emitText("\r");
            if (row_ > 0) col_ = 1;
            return;
        case '\f':
            // Clear the screen and home the cursor, as a PC console does for a form feed.
            emitAdded("\x1b[2J\x1b[H");
            col_ = 1;
            row_ = 1;
            return;
        case '\b':
            emitText("\b");
            if (col_ > 1) --col_;
            return;
        case 0x00:
            return;
        case 0x07:
            emitText("\a");
            return;
        case '\t':
            emitText("\t");
            col_ = -1;
            return;
        default:
            glyph(byte);
    }
}

void AnsiEncoder::glyph(unsigned char byte) {
    if (charset_ == Charset::Cp437 || (byte >= 0x20 && byte < 0x7F)) {
        out_ += static_cast<char>(byte);
        ++textBytes_;
    } else {
        std::string utf8;
        appendUtf8(utf8, cp437ToUnicode[byte]);
        emitText(utf8);
    }
    advance(1);
}

void AnsiEncoder::sequence(std::string_view seq) {
    if (seq.size() < 3 || seq[1] != '[') {
        emitText(seq);
        forgetState();
        return;
    }
    const char final = seq.back();
    const std::string_view body = seq.substr(2, seq.size() - 3);
    const auto values = parameters(body);
    const int n = std::max(values[0], 1);
    switch (final) {
        case 'm': {
            if (attr_ < 0) {
                // Unknown state: only a sequence that starts with a reset makes it known.
                Pen pen;
                const bool known = values[0] == 0 && applySgr(pen, values);
                emitText(seq);
                attr_ = known ? pen.attr() : -1;
                return;
            }
            Pen pen = Pen::of(attr_);
            if (!applySgr(pen, values)) {
                emitText(seq);
                attr_ = -1;
                return;
            }
            const int next = pen.attr();
            if (next == attr_) return;  // dropped: it would change nothing on the screen
            // The shortest sequence with the same effect; the game's own length counts as text.
            const std::string shortest = sgrTransition(attr_, next);
            const std::size_t own = std::min(shortest.size(), seq.size());
            out_ += shortest;
            textBytes_ += own;
            addedBytes_ += shortest.size() - own;
            attr_ = next;
            return;
        }
        case 'C':
            emitText(seq);
            if (col_ > 0) col_ = std::min(col_ + n, columns);
            return;
        case 'D':
            emitText(seq);
            if (col_ > 0) col_ = std::max(col_ - n, 1);
            return;
        case 'A':
            emitText(seq);
            if (row_ > 0) row_ = std::max(row_ - n, 1);
            return;
        case 'B':
            emitText(seq);
            if (row_ > 0) row_ = std::min(row_ + n, rows);
            return;
        case 'H':
        case 'f':
            emitText(seq);
            row_ = std::clamp(values[0] == 0 ? 1 : values[0], 1, rows);
            col_ = std::clamp(values.size() > 1 && values[1] > 0 ? values[1] : 1, 1, columns);
            return;
        case 'K':
            emitText(seq);
            return;
        case 'J':
            emitText(seq);
            if (values[0] == 2) {
                // A PC console homes the cursor on a full clear; ANSI terminals leave it.
                if (col_ != 1 || row_ != 1) emitAdded("\x1b[H");
                col_ = 1;
                row_ = 1;
            }
            return;
        default:
            emitText(seq);
            forgetState();
    }
}

}  // namespace karvel::bbs
