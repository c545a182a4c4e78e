// The plain encoder and the CP437 terminal's view of its bytes.
#include "support/plain_encoder.h"

#include <algorithm>

#include "host/cp437.h"

namespace karvel::test {

// An escape sequence is gathered in seq_ and goes out only when complete, so one split over
// several calls, even a call per character, still comes out whole. Outside a sequence, NUL is
// dropped.
void PlainEncoder::text(std::string_view cp437) {
    for (const char ch : cp437) {
        const auto b = static_cast<unsigned char>(ch);
        if (!seq_.empty()) {
            seq_ += ch;
            const bool csi = seq_.size() >= 2 && seq_[1] == '[';
            // After ESC, a byte other than '[' completes the sequence at once. A CSI sequence ends
            // at its first byte from 0x40 to 0x7E, but '[' is 0x5B and lies in that range itself,
            // hence the size test: in ESC [ 2 J the '[' makes size 2 and goes on, '2' (0x32) is
            // below the range, and 'J' (0x4A) ends it.
            if (!csi || (seq_.size() > 2 && b >= 0x40 && b <= 0x7E)) {
                out_ += seq_;
                if (seq_ == "\x1b[2J") out_ += "\x1b[H";
                seq_.clear();
            }
            continue;
        }
        if (b == 0x1B) {
            seq_ = "\x1b";
        } else if (b == '\n') {
            out_ += "\r\n";
        } else if (b == '\f') {
            out_ += "\x1b[2J\x1b[H";
        } else if (b == 0x00) {
        } else if (b == '\r' || b == '\b' || b == '\t' || b == 0x07) {
            out_ += ch;
        } else if (charset_ == host::Charset::Cp437 || (b >= 0x20 && b < 0x7F)) {
            out_ += ch;
        } else {
            appendUtf8(out_, cp437ToUnicode[b]);
        }
    }
}

void PlainEncoder::moveCursor(int col, int row) {
    // The sequence takes the row first, the reverse of the parameters. Positions off the screen
    // are pulled to its edge: column 0, row 30 gives ESC[24;1H.
    out_ +=
        "\x1b[" + std::to_string(std::clamp(row, 1, 24)) + ";" + std::to_string(std::clamp(col, 1, 80)) + "H";
}

void PlainEncoder::setAttribute(int attr) {
    out_ += host::penChange(-1, attr & 0xFF, false).bytes;  // never reversed: erases may follow
}

void PlainEncoder::clearToEndOfLine() {
    out_ += "\x1b[K";
}

std::string PlainEncoder::take() {
    // The swap leaves out_ empty for the next round; an unfinished sequence stays in seq_ and
    // comes with a later take.
    std::string taken;
    taken.swap(out_);
    return taken;
}

std::string Cp437Terminal::toUtf8(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (state_ == AfterEscape) {
            state_ = b == '[' ? InSequence : Text;
            out += ch;
        } else if (state_ == InSequence) {
            // The '[' was consumed in AfterEscape, so here the first byte in the final range does
            // end the sequence.
            if (b >= 0x40 && b <= 0x7E) state_ = Text;
            out += ch;
        } else if (b == 0x1B) {
            state_ = AfterEscape;
            out += ch;
        } else if (b == 0x07 || b == '\b' || b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) {
            out += ch;
        } else {
            appendUtf8(out, cp437ToUnicode[b]);
        }
    }
    return out;
}

}  // namespace karvel::test
