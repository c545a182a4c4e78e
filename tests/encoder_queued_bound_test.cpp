// The encoder's constant-time queued size: never below what take() would send, and equal to it
// where the encoder says it is (nothing queued but bytes already decided).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/ansi_encoder.h"

namespace karvel::test {
namespace {

using host::AnsiEncoder;
using host::Charset;

// An encoder whose screen is known: grey on black, cleared, cursor home, nothing pending.
AnsiEncoder knownScreen(Charset charset) {
    AnsiEncoder encoder(charset);
    encoder.setAttribute(0x07);
    encoder.text("\f");
    encoder.take();
    return encoder;
}

struct BoundCase {
    const char* what;
    std::function<void(AnsiEncoder&)> operations;
    bool exact;
};

const std::vector<BoundCase>& boundCases() {
    static const std::vector<BoundCase> cases{
        {"nothing since take", [](AnsiEncoder&) {}, true},
        {"raw bytes only", [](AnsiEncoder& e) { e.raw("\x1b[6n"); }, true},
        {"a move back to where the cursor is", [](AnsiEncoder& e) { e.moveCursor(1, 1); }, true},
        {"a pen change alone", [](AnsiEncoder& e) { e.setAttribute(0x1E); }, true},
        {"a sequence the model does not follow", [](AnsiEncoder& e) { e.text("ab\x1b[?25l"); }, true},
        {"a glyph in column 80", [](AnsiEncoder& e) { e.moveCursor(80, 3), e.text("x"); }, true},
        {"a line end on the bottom row", [](AnsiEncoder& e) { e.moveCursor(5, 24), e.text("low\n"); }, true},
        {"text", [](AnsiEncoder& e) { e.text("hello, caller"); }, false},
        {"text in many pens",
         [](AnsiEncoder& e) { e.text("\x1b[1;31ma\x1b[0;5;44mb\x1b[0;1;5;33;42mc\x1b[0md"); }, false},
        {"PC glyphs", [](AnsiEncoder& e) { e.text("\xDA\xC4\xBF\xB0\xB1\xB2\x03\x04\x05\x06"); }, false},
        {"a move", [](AnsiEncoder& e) { e.moveCursor(40, 12); }, false},
        {"moves in the text", [](AnsiEncoder& e) { e.text("\x1b[5;5Ha\x1b[3Cb\x1b[2Ac\r\n\td"); }, false},
        {"text, then a move away and back", [](AnsiEncoder& e) { e.text("abc"), e.moveCursor(9, 9); }, false},
        {"an erase to the end of a written row",
         [](AnsiEncoder& e) {
             e.moveCursor(1, 2), e.text("written"), e.moveCursor(3, 2), e.clearToEndOfLine();
         },
         false},
        {"erases in another pen",
         [](AnsiEncoder& e) {
             e.setAttribute(0x40), e.text("\x1b[4;1H\x1b[K\x1b[5;9H\x1b[1K\x1b[6;1H\x1b[2K");
         },
         false},
        {"a clear in another pen", [](AnsiEncoder& e) { e.setAttribute(0x17), e.text("\f"); }, false},
        {"a clear, then text over it",
         [](AnsiEncoder& e) { e.text("before"), e.setAttribute(0x1F), e.text("\fafter\x1b[10;10Hmore"); },
         false},
        {"text over the same glyphs", [](AnsiEncoder& e) { e.text("    "); }, false},
        {"a full screen after a clear",
         [](AnsiEncoder& e) {
             e.text("\f");
             for (int row = 1; row <= 24; ++row) {
                 e.setAttribute(row * 9 & 0xFF);
                 e.moveCursor(1, row);
                 e.text(std::string(79, static_cast<char>('A' + row)));
             }
         },
         false},
    };
    return cases;
}

TEST(QueuedBound, BoundsThePendingSizeAndIsExactWhereItSays) {
    for (const Charset charset : {Charset::Utf8, Charset::Cp437}) {
        for (const BoundCase& c : boundCases()) {
            SCOPED_TRACE(std::string(c.what) + (charset == Charset::Utf8 ? " (UTF-8)" : " (CP437)"));
            AnsiEncoder encoder = knownScreen(charset);
            c.operations(encoder);
            const std::size_t pending = encoder.pending().size();
            if (c.exact)
                EXPECT_EQ(encoder.queuedBound(), pending);
            else
                EXPECT_GE(encoder.queuedBound(), pending);
            encoder.take();
            EXPECT_EQ(encoder.queuedBound(), 0u) << "after take()";
        }
    }
}

// Something is queued in every case but the exact ones: the bound says so.
TEST(QueuedBound, IsAboveZeroWhileACellOrAClearIsQueued) {
    for (const BoundCase& c : boundCases()) {
        if (c.exact) continue;
        SCOPED_TRACE(c.what);
        AnsiEncoder encoder = knownScreen(Charset::Utf8);
        c.operations(encoder);
        EXPECT_GT(encoder.queuedBound(), 0u);
    }
}

// The bound is meant for a high-water mark of 16 KiB: for a whole screen drawn afresh, the
// largest thing the game sends between two waits, it stays close to the bytes themselves, so
// that the mark is passed by the bound only when it is nearly passed by the bytes.
TEST(QueuedBound, StaysCloseToTheBytesOfAWholeScreen) {
    for (const Charset charset : {Charset::Utf8, Charset::Cp437})
        for (const int run : {1, 8, 79}) {  // cells in one pen
            SCOPED_TRACE(std::to_string(run) + " cells a pen");
            AnsiEncoder encoder = knownScreen(charset);
            encoder.text("\f");
            for (int row = 1; row <= 24; ++row) {
                encoder.moveCursor(1, row);
                for (int col = 1; col <= 79; ++col) {
                    encoder.setAttribute(((row * 16 + (col - 1) / run) * 7) & 0x7F);
                    encoder.text(col % 2 == 0 ? "\xB1" : "x");
                }
            }
            const std::size_t pending = encoder.pending().size();
            EXPECT_GE(encoder.queuedBound(), pending);
            EXPECT_LT(encoder.queuedBound(), pending * 5 / 4 + 1024) << "pending " << pending;
        }
}

// The length worked out without building the sequence is the sequence's, from every pen the
// terminal can be in: any attribute, light grey named by 37, black on grey reversed.
TEST(QueuedBound, SgrLengthIsTheLengthOfEveryTransition) {
    std::vector<int> pens{-1, 0x70 | host::penReverse, 0xF0 | host::penReverse};
    for (int attr = 0; attr < 256; ++attr) {
        pens.push_back(attr);
        if ((attr & 7) == 7) pens.push_back(attr | host::penWhiteSet);
    }
    for (const int from : pens)
        for (int to = 0; to < 256; ++to) {
            const host::PenChange change = host::penChange(from, to);
            ASSERT_EQ(host::sgrLength(from, to), change.bytes.size()) << from << "->" << to;
            ASSERT_TRUE(host::penShows(change.pen, to)) << from << "->" << to;
        }
}

// Long random runs of what the game and the host do, the bound checked after every step.
TEST(QueuedBound, NeverBelowThePendingSizeOverRandomOperations) {
    static const std::vector<std::string> pieces{
        "a",
        "Hello",
        "\xDB\xDB\xB2",
        "\x03\x04",
        "  ",
        "\n",
        "\r",
        "\b",
        "\t",
        "\f",
        "\x1b[0m",
        "\x1b[1;37;44m",
        "\x1b[5;31m",
        "\x1b[0;30;47m",
        "\x1b[22m",
        "\x1b[7C",
        "\x1b[2D",
        "\x1b[3A",
        "\x1b[B",
        "\x1b[12;40H",
        "\x1b[H",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2K",
        "\x1b[2J",
        "\x1b[24;80H!",
        "\x1b[?7h",
        "\x1b[38;5;1m",
        std::string(80, '='),
    };
    std::mt19937 rng(20261222);
    for (int run = 0; run < 60; ++run) {
        AnsiEncoder encoder(run % 2 == 0 ? Charset::Utf8 : Charset::Cp437);
        for (int step = 0; step < 150; ++step) {
            const unsigned choice = rng() % 20;
            if (choice < 12) {
                encoder.text(pieces[rng() % pieces.size()]);
            } else if (choice < 14) {
                encoder.moveCursor(static_cast<int>(rng() % 80) + 1, static_cast<int>(rng() % 24) + 1);
            } else if (choice < 16) {
                encoder.setAttribute(static_cast<int>(rng() % 256));
            } else if (choice < 17) {
                encoder.clearToEndOfLine();
            } else if (choice < 18) {
                encoder.raw("\x1b[6n");
            } else if (choice < 19) {
                encoder.take();
            } else {
                encoder.setCharset(rng() % 2 == 0 ? Charset::Utf8 : Charset::Cp437);
            }
            ASSERT_GE(encoder.queuedBound(), encoder.pending().size()) << "run " << run << ", step " << step;
        }
    }
}

}  // namespace
}  // namespace karvel::test
