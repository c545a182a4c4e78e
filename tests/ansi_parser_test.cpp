// The parser of the game's text: which operations a text comes apart into, however the game splits
// it between prints.
#include "codec/ansi_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace karvel::test {
namespace {

using host::AnsiParser;
using host::TextOp;

// An operation written out, so that a whole text's operations compare as one list.
std::string describe(const TextOp& op) {
    // Each kind gets its own leading word, so a glyph and a control with the same byte value never
    // compare equal.
    switch (op.kind) {
        case TextOp::Kind::Glyph:
            return "glyph " + std::to_string(op.byte);
        case TextOp::Kind::Control:
            return "control " + std::to_string(op.byte);
        case TextOp::Kind::Csi: {
            // Final byte, parameters, then the raw sequence without its ESC: ESC [ 0 ; 1 ; 31 m
            // becomes "csi m 0 1 31 [[0;1;31m]". The first bracket is the description's own, the
            // second belongs to the sequence.
            std::string s = std::string("csi ") + op.final;
            for (int v : *op.parameters) s += " " + std::to_string(v);
            return s + " [" + std::string(op.sequence.substr(1)) + "]";
        }
        case TextOp::Kind::Unknown:
            return "unknown [" + std::string(op.sequence.substr(1)) + "]";
    }
    return "?";
}

// Most bytes of a sequence yield nothing; the operation comes with the byte that completes it. The
// parser is the caller's, so a sequence left open here goes on in the next call.
std::vector<std::string> parse(AnsiParser& parser, std::string_view text) {
    std::vector<std::string> ops;
    for (char c : text)
        if (const auto op = parser.next(static_cast<unsigned char>(c))) ops.push_back(describe(*op));
    return ops;
}

struct ParseCase {
    const char* what;
    // A std::string rather than a C string, because one case holds a NUL byte.
    std::string text;
    std::vector<std::string> ops;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ParseCase.
// Failures then show the case's name.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.what;
}

class ParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserCases, TextComesApartIntoItsOperations) {
    const ParseCase& c = GetParam();
    AnsiParser whole;
    EXPECT_EQ(parse(whole, c.text), c.ops) << c.what;
    // The same text one byte a print: a sequence cut anywhere is still one operation.
    AnsiParser pieces;
    std::vector<std::string> ops;
    // One parser serves the whole loop, since it has to remember the unfinished sequence from byte
    // to byte.
    for (char byte : c.text)
        for (auto& op : parse(pieces, std::string(1, byte))) ops.push_back(op);
    EXPECT_EQ(ops, c.ops) << c.what << ", a byte at a time";
}

// Forty digits: ESC, the bracket and 31 of them make the 33 bytes of the cut, and the other 9 come
// out as glyph 49, the code of '1'.
const std::string longBody(40, '1');

// Two literals need care: the control bytes give their length, or the text would end at the
// leading NUL, and "7Z" stands apart from the ESC, or the 7 would be read as part of the hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParserCases,
    ::testing::Values(
        ParseCase{"glyphs, CP437 and C0 pictures alike", "A\x01\xDB", {"glyph 65", "glyph 1", "glyph 219"}},
        ParseCase{
            "the control bytes the encoder follows",
            std::string("\0\a\b\t\n\f\r", 7),
            {"control 0", "control 7", "control 8", "control 9", "control 10", "control 12", "control 13"}},
        ParseCase{"SGR with its parameters", "\x1b[0;1;31mX", {"csi m 0 1 31 [[0;1;31m]", "glyph 88"}},
        ParseCase{"an empty parameter counts as 0", "\x1b[;5H", {"csi H 0 5 [[;5H]"}},
        ParseCase{"no parameters is one 0", "\x1b[K", {"csi K 0 [[K]"}},
        ParseCase{"a long parameter saturates", "\x1b[123456A", {"csi A 9999 [[123456A]"}},
        ParseCase{"ESC and one byte",
                  "\x1b"
                  "7Z",
                  {"unknown [7]", "glyph 90"}},
        ParseCase{"a private form", "\x1b[?25h", {"unknown [[?25h]"}},
        ParseCase{"an intermediate form", "\x1b[ q", {"unknown [[ q]"}},
        ParseCase{"longer than any the game writes: cut after 33 bytes",
                  "\x1b[" + longBody,
                  {"unknown [[" + longBody.substr(0, 31) + "]", "glyph 49", "glyph 49", "glyph 49",
                   "glyph 49", "glyph 49", "glyph 49", "glyph 49", "glyph 49", "glyph 49"}},
        ParseCase{"an ESC inside a CSI is part of it, and the next final byte ends it",
                  "\x1b[1\x1b[m",
                  {"csi [ 1 [[1\x1b[]", "glyph 109"}}));

TEST(Parser, SequenceStaysOpenUntilItsFinalByte) {
    AnsiParser parser;
    // The cut falls inside a parameter: the 3 here and the 1 of the next text must join to 31.
    EXPECT_TRUE(parse(parser, "\x1b[1;3").empty());
    EXPECT_EQ(parse(parser, "1mA"), (std::vector<std::string>{"csi m 1 31 [[1;31m]", "glyph 65"}));
}

}  // namespace
}  // namespace karvel::test
