// The ANSI encoder's operations: what each host operation and each piece of the game's text does
// to the screen model.
//
// Operations only change the wanted screen, the game's cursor and its pen; the planner works out
// the bytes that turn the shown screen into the wanted one when they are asked for. Whatever the
// model cannot know in advance (an unknown sequence, a glyph in column 80, a scroll, raw host
// bytes) first settles what is pending and then goes out at once.
#include "codec/ansi_encoder.h"

#include <algorithm>

namespace karvel::host {

AnsiEncoder::AnsiEncoder(Charset charset) : charset_(charset) {
    forgetScreen();
}

void AnsiEncoder::forgetScreen() {
    state_.forget();
    bound_.clear();
}

void AnsiEncoder::emitControl(std::string_view bytes) {
    out_ += bytes;
    controlBytes_ += bytes.size();
}

void AnsiEncoder::emitGlyph(unsigned char byte) {
    const std::size_t before = out_.size();
    appendGlyph(out_, byte, charset_);
    glyphBytes_ += out_.size() - before;
}

void AnsiEncoder::commit(const Plan& p) {
    out_ += p.bytes;
    glyphBytes_ += p.glyphBytes;
    controlBytes_ += p.bytes.size() - p.glyphBytes;
    if (state_.clearAttr >= 0) state_.dirty.set();  // the plan went over every row, cleared or not
    bound_.settled(state_.dirty);
    state_.sent(p.after);
    changed();
}

void AnsiEncoder::settle() {
    commit(plan(state_, col_, row_, charset_));
    // What goes out next is not planned (erases among it): no reversed pen.
    if (attr_ >= 0) {
        const PenChange pen = penChange(state_.terminal.attr, attr_, false);
        emitControl(pen.bytes);
        state_.terminal.attr = pen.pen;
    }
}

const std::string& AnsiEncoder::pending() const {
    if (!planValid_) {
        pending_ = out_ + plan(state_, col_, row_, charset_).bytes;
        planValid_ = true;
    }
    return pending_;
}

void AnsiEncoder::setCharset(Charset charset) {
    changed();
    if (charset == charset_) return;
    charset_ = charset;
    // A glyph's cost is the charset's: every charge is worked out again.
    bound_.rechargeAll(state_, charset_);
}

std::size_t AnsiEncoder::queuedBound() const {
    return bound_.bound(out_.size(), state_, col_, row_);
}

std::string AnsiEncoder::take() {
    commit(plan(state_, col_, row_, charset_));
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
    state_.terminal = Terminal{};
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
        col_ = state_.terminal.col = col;
        row_ = state_.terminal.row = row;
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
                state_.shown[(row - 1) * columns + c - 1] = state_.want[(row - 1) * columns + c - 1] =
                    unknownCell;
        return;
    }
    for (int c = fromCol; c <= toCol; ++c) {
        const auto at = static_cast<std::size_t>((row - 1) * columns + c - 1);
        state_.want[at] = cellOf(attr_, blankGlyph);
        bound_.recharge(state_, charset_, at);
    }
    state_.dirty.set(row - 1);
}

// A form feed or ED 2: clears in the pen in force and, as a PC console does, homes the cursor.
// What was pending is wiped with the screen, so it is not sent.
void AnsiEncoder::clearScreen() {
    if (attr_ >= 0 && !lost_) {
        state_.want.fill(cellOf(attr_, blankGlyph));
        state_.dirty.set();
        state_.clearAttr = attr_;
        bound_.clear();  // every cell as the cleared screen has it
        col_ = row_ = 1;
        return;
    }
    state_.dirty.reset();
    state_.clearAttr = -1;
    bound_.clear();
    if (attr_ >= 0) {
        const PenChange pen = penChange(state_.terminal.attr, attr_, false);
        emitControl(pen.bytes);
        state_.terminal.attr = pen.pen;
    }
    emitControl("\x1b[2J");
    const Cell cleared = attr_ >= 0 ? cellOf(attr_, blankGlyph) : unknownCell;
    state_.shown.fill(cleared);
    state_.want.fill(cleared);
    col_ = row_ = 1;
    if (lost_) {
        emitControl("\x1b[H");
        state_.terminal.col = state_.terminal.row = 1;
        lost_ = false;
    }
}

void AnsiEncoder::forgetCursor() {
    col_ = row_ = -1;
    state_.terminal.col = state_.terminal.row = -1;
}

void AnsiEncoder::unknownSequence(std::string_view seq) {
    settle();
    emitControl(seq);
    forgetScreen();
    attr_ = col_ = row_ = -1;
    state_.terminal = Terminal{};
    lost_ = true;
}

void AnsiEncoder::text(std::string_view cp437) {
    changed();
    for (char c : cp437)
        if (const auto op = parser_.next(static_cast<unsigned char>(c))) apply(*op);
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
    state_.scroll();
    col_ = 1;
    state_.terminal.col = 1;
    state_.terminal.row = rows;
}

void AnsiEncoder::apply(const TextOp& op) {
    switch (op.kind) {
        case TextOp::Kind::Glyph:
            glyph(op.byte);
            return;
        case TextOp::Kind::Control:
            control(op.byte);
            return;
        case TextOp::Kind::Csi:
            csiSequence(op.final, *op.parameters, op.sequence);
            return;
        case TextOp::Kind::Unknown:
            unknownSequence(op.sequence);
            return;
    }
}

void AnsiEncoder::control(unsigned char byte) {
    const bool passThrough = lost_ || col_ < 0;
    switch (byte) {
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
    }
}

void AnsiEncoder::glyph(unsigned char byte) {
    if (lost_ || col_ < 0) {
        // Where it lands is not known, so neither is the screen after it.
        settle();
        emitGlyph(byte);
        forgetScreen();
        forgetCursor();
        return;
    }
    const std::size_t at = static_cast<std::size_t>((row_ - 1) * columns + col_ - 1);
    if (attr_ < 0 || col_ == columns) {
        // Sent now, in place: an unknown pen, or the last column and its wrap.
        settle();
        emitGlyph(byte);
        state_.shown[at] = state_.want[at] = attr_ < 0 ? unknownCell : cellOf(attr_, byte);
        if (col_ == columns) {
            col_ = row_ = -1;
            state_.terminal.col = state_.terminal.row = -1;
        } else {
            state_.terminal.col = ++col_;
        }
        return;
    }
    state_.want[at] = cellOf(attr_, byte);
    bound_.recharge(state_, charset_, at);
    state_.dirty.set(static_cast<std::size_t>(row_ - 1));
    ++col_;
}

void AnsiEncoder::csiSequence(char final, const std::vector<int>& values, std::string_view seq) {
    const int n = std::max(values[0], 1);
    const bool passThrough = lost_ || col_ < 0;
    switch (final) {
        case 'm': {
            Pen pen = attr_ >= 0 ? Pen::of(attr_) : Pen{};
            if (!applySgr(pen, values)) {
                // A pen the model does not follow: it goes out, and the pen is unknown.
                settle();
                emitControl(seq);
                attr_ = state_.terminal.attr = -1;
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
