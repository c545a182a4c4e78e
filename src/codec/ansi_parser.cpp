// The game's text taken apart into glyphs, control bytes and escape sequences.
#include "codec/ansi_parser.h"

#include <algorithm>

namespace karvel::host {

namespace {

// A sequence longer than this is no cursor or colour sequence the game writes.
constexpr std::size_t longestSequence = 32;

bool isControl(unsigned char byte) {
    switch (byte) {
        case 0x00:
        case '\a':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

// Parameters of a CSI sequence body ("0;1;30"); an empty parameter counts as 0, and a long one
// saturates (no screen has that many rows or columns).
void parseParameters(std::string_view body, std::vector<int>& values) {
    values.clear();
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
}

}  // namespace

std::optional<TextOp> AnsiParser::next(unsigned char byte) {
    if (seq_.empty()) {
        if (byte == 0x1B) {
            seq_.assign(1, '\x1b');
            return std::nullopt;
        }
        TextOp op;
        op.kind = isControl(byte) ? TextOp::Kind::Control : TextOp::Kind::Glyph;
        op.byte = byte;
        return op;
    }
    seq_ += static_cast<char>(byte);
    // ESC and one byte is a whole sequence, unless that byte opens a CSI, which a byte in
    // 0x40..0x7E ends.
    const bool csi = seq_[1] == '[';
    const bool finished = !csi || (seq_.size() > 2 && byte >= 0x40 && byte <= 0x7E);
    if (!finished && seq_.size() <= longestSequence) return std::nullopt;
    done_.swap(seq_);
    seq_.clear();
    if (!finished) return TextOp{TextOp::Kind::Unknown, 0, 0, nullptr, done_};
    return finish();
}

// A finished sequence: a CSI in the plain form the game writes, or one the encoder cannot follow
// (ESC and one byte, or a private or intermediate form such as ESC [ ? 25 h).
TextOp AnsiParser::finish() {
    const std::string_view seq = done_;
    const std::string_view body = seq.size() >= 3 ? seq.substr(2, seq.size() - 3) : std::string_view{};
    if (seq.size() < 3 || seq[1] != '[' || (!body.empty() && (body[0] < '0' || body[0] > ';')))
        return TextOp{TextOp::Kind::Unknown, 0, 0, nullptr, seq};
    parseParameters(body, parameters_);
    return TextOp{TextOp::Kind::Csi, 0, seq.back(), &parameters_, seq};
}

}  // namespace karvel::host
