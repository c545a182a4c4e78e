// The encoder, seen through the scripted host's screen and, where bytes matter, on the wire.
#include <gtest/gtest.h>

#include "codec/ansi_encoder.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

TEST(Encoder, BrightInitialThenGrey) {
    ScriptedHost host;
    host.run([] {
        moveCursor(20, 21);
        print("\x1b[1mY\x1b[0mou");
    });
    EXPECT_EQ(host.screen.text(20, 21, 3), "You");
    EXPECT_EQ(host.screen.attribute(20, 21), 0x0F);
    EXPECT_EQ(host.screen.attribute(21, 21), 0x07);
    EXPECT_EQ(host.screen.attribute(22, 21), 0x07);
    EXPECT_EQ(host.screen.cursorCol(), 23);
    EXPECT_EQ(host.screen.cursorRow(), 21);
}

TEST(Encoder, FormFeedClearsAndHomes) {
    ScriptedHost host;
    host.run([] {
        moveCursor(10, 10);
        print("something");
        print("\f");
    });
    EXPECT_EQ(host.screen.rowText(10), std::string(80, ' '));
    EXPECT_EQ(host.screen.cursorCol(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 1);
}

TEST(Encoder, NewlineGoesToColumnOneOfTheNextRow) {
    ScriptedHost host;
    host.run([] {
        moveCursor(30, 5);
        print("a\nb");
    });
    EXPECT_EQ(host.screen.glyph(30, 5), U'a');
    EXPECT_EQ(host.screen.glyph(1, 6), U'b');
    EXPECT_NE(host.raw.find("a\r\nb"), std::string::npos);
}

TEST(Encoder, Cp437GlyphsShowAsUnicode) {
    ScriptedHost host;
    host.run([] {
        moveCursor(1, 3);
        print("┌─┐▓░·"_cp);
        for (char suit = 3; suit <= 6; ++suit) putChar(suit);
    });
    EXPECT_EQ(host.screen.text(1, 3, 10), "┌─┐▓░·♥♦♣♠");
}

TEST(Encoder, AttributeRedOnLightGrey) {
    ScriptedHost host;
    host.run([] {
        moveCursor(5, 5);
        setAttribute(0x74);
        print("R");
        setAttribute(0x5E);
        print("Y");
        setAttribute(0x08);
        print("g");
    });
    EXPECT_EQ(host.screen.attribute(5, 5), 0x74);
    EXPECT_EQ(host.screen.attribute(6, 5), 0x5E);
    EXPECT_EQ(host.screen.attribute(7, 5), 0x08);
}

// An attribute goes out only before the glyph that uses it, once, and a text SGR that changes
// nothing is dropped.
TEST(Encoder, AttributeGoesOutOnlyBeforeTheGlyphThatUsesIt) {
    host::AnsiEncoder encoder;
    encoder.text("\f");
    encoder.take();
    encoder.setAttribute(0x74);
    EXPECT_EQ(encoder.take(), "") << "no glyph used it yet";
    encoder.setAttribute(0x0E);  // overridden before any glyph
    encoder.setAttribute(0x74);
    encoder.text("A");
    EXPECT_EQ(encoder.take(), "\x1b[0;31;47mA");
    encoder.text("\x1b[0;31;47mB\x1b[0mC\x1b[0;1mD\x1b[1mE");
    EXPECT_EQ(encoder.take(), "B\x1b[mC\x1b[1;37mDE");
}

// Bright and blink are turned off with a reset and what stays on, never with 22 or 25; a
// game text's 22, 39 and 49 are taken as what they mean. Bright light grey names its colour
// unless 37 already did; black on light grey is the default colours reversed where that is
// shorter, and a reversed pen changes only by adding blink or through a reset.
TEST(Encoder, OnlyThePcDriversSgrParametersGoOut) {
    using host::penReverse, host::penWhiteSet;
    struct Case {
        int from, to;
        const char* bytes;
    };
    const Case cases[] = {
        {0x0F, 0x07, "\x1b[m"},
        {0x0C, 0x04, "\x1b[0;31m"},
        {0x8E, 0x0E, "\x1b[0;1;33m"},
        {0x07, 0x0F, "\x1b[1;37m"},
        {0x07 | penWhiteSet, 0x0F, "\x1b[1m"},
        {0x0F | penWhiteSet, 0x0F, ""},
        {0x0F, 0x0F, "\x1b[37m"},
        {0x07, 0x87, "\x1b[5m"},
        {0x1F, 0x4F, "\x1b[37;41m"},
        {0x1F | penWhiteSet, 0x4F, "\x1b[41m"},
        {0x70, 0x74, "\x1b[31m"},
        {0x74, 0x7F, "\x1b[1;37m"},
        {-1, 0x07, "\x1b[m"},
        {-1, 0x0F, "\x1b[0;1;37m"},
        {-1, 0x7F, "\x1b[0;1;37;47m"},
        {-1, 0xCE, "\x1b[0;1;5;33;41m"},
        {-1, 0x70, "\x1b[0;7m"},
        {-1, 0xF0, "\x1b[0;5;7m"},
        {0x07, 0x70, "\x1b[7m"},
        {0x87, 0xF0, "\x1b[7m"},
        {0x07, 0xF0, "\x1b[5;7m"},
        {0x7F, 0x70, "\x1b[0;7m"},
        {0x70 | penReverse, 0x70, ""},
        {0x70 | penReverse, 0xF0, "\x1b[5m"},
        {0x70 | penReverse, 0x74, "\x1b[0;31;47m"},
        {0x70 | penReverse, 0x7F, "\x1b[0;1;37;47m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::sgrTransition(c.from, c.to), c.bytes) << c.from << "->" << c.to;
    // Where an erase follows, no reversed pen.
    EXPECT_EQ(host::penChange(-1, 0x70, false).bytes, "\x1b[0;30;47m");
    EXPECT_EQ(host::penChange(0x70 | penReverse, 0x70, false).bytes, "\x1b[0;30;47m");

    ScriptedHost host;
    host.run([] {
        print("\f");
        moveCursor(1, 2);
        print("\x1b[0;1;31ma\x1b[22mb\x1b[39mc\x1b[44md\x1b[49me");
    });
    EXPECT_EQ(host.raw.find("[22"), std::string::npos);
    EXPECT_EQ(host.raw.find("39"), std::string::npos);
    EXPECT_EQ(host.raw.find("49"), std::string::npos);
    const int attrs[] = {0x0C, 0x04, 0x07, 0x17, 0x07};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(host.screen.attribute(1 + i, 2), attrs[i]) << i;
}

// Every bright glyph in light grey reaches the caller with its colour named, so that a terminal
// with a themed default colour (xterm.js on the web page) shows it bright too: the screen read as
// such a terminal shows it, whatever pen the glyph follows and whether the game named 37 itself.
TEST(Encoder, BrightLightGreyShowsBrightOnAThemedTerminal) {
    struct Case {
        const char* what;
        const char* text;  // at column 5 of row 2 after a clear in grey
        int col, attr;
    };
    const Case cases[] = {
        {"an initial on the grey bar", "\x1b[0;47m \x1b[1mF\x1b[0;30;47mive", 6, 0x7F},
        {"a bright initial on black", "\x1b[1mY\x1b[0mou", 5, 0x0F},
        {"after black on grey", "\x1b[0;30;47mx\x1b[1;37mV", 6, 0x7F},
        {"after red bright", "\x1b[0;1;31mr\x1b[37mW", 6, 0x0F},
        {"named by the game", "\x1b[0;1;37;44mA\x1b[1mB", 6, 0x1F},
        {"blinking", "\x1b[0;5;1mZ", 5, 0x8F},
        {"the grey after it", "\x1b[1mY\x1b[0mou", 6, 0x07},
    };
    for (const Case& c : cases) {
        ScriptedHost host;
        host.run([&c] {
            setAttribute(0x07);
            print("\f");
            moveCursor(5, 2);
            print(c.text);
        });
        EXPECT_EQ(host.screen.themedAttribute(c.col, 2), c.attr) << c.what;
        EXPECT_EQ(host.screen.attribute(c.col, 2), c.attr) << c.what;
    }
}

// Black on light grey as the default colours reversed: the card faces and bars cost fewer bytes,
// and a blank rest of a row erased in that pen is erased in the colours as set, never reversed.
TEST(Encoder, BlackOnGreyGoesOutReversedButIsErasedAsSet) {
    host::AnsiEncoder encoder;
    encoder.setAttribute(0x07);
    encoder.text("\f");
    encoder.take();
    encoder.moveCursor(3, 4);
    encoder.text("\x1b[0;30;47mAB\x1b[0;31;47mC");
    EXPECT_EQ(encoder.take(), "\x1b[4;3H\x1b[7mAB\x1b[0;31;47mC");
    ScriptedHost host;
    host.run([] {
        setAttribute(0x07);
        print("\f");
        moveCursor(1, 3);
        print("\x1b[0;30;47mQ");
        clearToEndOfLine();
    });
    EXPECT_EQ(host.screen.attribute(1, 3), 0x70);
    for (int col : {2, 40, 80}) EXPECT_EQ(host.screen.attribute(col, 3) & 0xF0, 0x70) << col;
    // The pen in force at the erase: the last SGR before it, which must not reverse.
    const std::size_t erase = host.raw.find("\x1b[K");
    ASSERT_NE(erase, std::string::npos);
    const std::size_t pen = host.raw.rfind("\x1b[", host.raw.rfind('m', erase));
    const std::string sgr = host.raw.substr(pen, host.raw.find('m', pen) - pen + 1);
    EXPECT_TRUE(sgr == "\x1b[0;30;47m" || sgr == "\x1b[30;47m") << sgr;
}

// After a sequence the model does not follow, the screen is lost, but an absolute move puts the
// cursor where it says until the next relative move or glyph, which go out unfollowed.
TEST(Encoder, AMoveWhileLostIsKnownUntilTheNextRelativeOne) {
    host::AnsiEncoder encoder;
    encoder.text("\x1b[?7hA\x1b[");  // lost, then a sequence not yet finished
    encoder.moveCursor(62, 7);
    EXPECT_EQ(encoder.cursorCol(), 62);
    EXPECT_EQ(encoder.cursorRow(), 7);
    EXPECT_EQ(encoder.take(), "\x1b[?7hA\x1b[7;62H");
    encoder.text("2K");  // the game's sequence goes on after the host's move
    EXPECT_EQ(encoder.cursorCol(), 62);
    EXPECT_EQ(encoder.take(), "\x1b[2K");
    struct Step {
        const char* text;
        const char* sent;
    };
    const Step steps[] = {{"x", "x"},   {"\r", "\r"},   {"\b", "\b"},
                          {"\t", "\t"}, {"\n", "\r\n"}, {"\x1b[2C", "\x1b[2C"}};
    for (const Step& s : steps) {
        encoder.moveCursor(10, 3);
        encoder.text(s.text);
        EXPECT_EQ(encoder.cursorCol(), -1) << s.sent;
        EXPECT_EQ(encoder.take(), std::string("\x1b[3;10H") + s.sent);
    }
}

TEST(Encoder, ShortestCursorMoves) {
    struct Move {
        int fromCol, fromRow, toCol, toRow;
        const char* bytes;
    };
    const Move moves[] = {
        {10, 5, 10, 5, ""},         {10, 5, 1, 1, "\x1b[H"},           {10, 5, 1, 5, "\r"},
        {10, 5, 11, 5, "\x1b[C"},   {10, 5, 30, 5, "\x1b[20C"},        {10, 5, 8, 5, "\x1b[2D"},
        {10, 5, 1, 6, "\r\n"},      {10, 5, 10, 7, "\x1b[2B"},         {10, 5, 40, 21, "\x1b[21;40H"},
        {10, 5, 1, 21, "\x1b[21H"}, {10, 20, 12, 21, "\x1b[2C\x1b[B"}, {70, 20, 3, 20, "\r\x1b[2C"},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(host::cursorMove(m.fromCol, m.fromRow, m.toCol, m.toRow), m.bytes)
            << m.fromCol << "," << m.fromRow << " -> " << m.toCol << "," << m.toRow;
        // And the encoder sends that move, once, when it flushes.
        host::AnsiEncoder encoder;
        encoder.moveCursor(m.fromCol, m.fromRow);
        encoder.take();
        encoder.moveCursor(40, 12);
        encoder.moveCursor(m.toCol, m.toRow);
        EXPECT_EQ(encoder.take(), m.bytes);
    }
}

TEST(Encoder, UnknownCursorUsesAbsoluteMove) {
    host::AnsiEncoder encoder;
    encoder.moveCursor(1, 5);
    EXPECT_EQ(encoder.take(), "\x1b[5H");
}

TEST(Encoder, Cp437TerminalGetsTheBytesAsTheyAre) {
    host::AnsiEncoder encoder(host::Charset::Cp437);
    encoder.text("\xDA\xC4\xBF\x03");
    EXPECT_EQ(encoder.take(), "\xDA\xC4\xBF\x03");
}

TEST(Encoder, EveryGlyphByteMapsToItsCodePoint) {
    // The table itself: spot checks of each region, and no two bytes share a glyph.
    EXPECT_EQ(cp437ToUnicode[0x03], U'♥');
    EXPECT_EQ(cp437ToUnicode[0x06], U'♠');
    EXPECT_EQ(cp437ToUnicode[0x7F], U'⌂');
    EXPECT_EQ(cp437ToUnicode[0xB0], U'░');
    EXPECT_EQ(cp437ToUnicode[0xDB], U'█');
    EXPECT_EQ(cp437ToUnicode[0xFA], U'·');
    EXPECT_EQ(cp437ToUnicode[0xFF], U'\u00A0');
    for (int a = 1; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b) ASSERT_NE(cp437ToUnicode[a], cp437ToUnicode[b]) << a << " " << b;
}

TEST(Encoder, ControlsStayControls) {
    host::AnsiEncoder encoder;
    encoder.text("a\rb\x1b[2Kc");
    const std::string bytes = encoder.take();
    EXPECT_EQ(bytes.find("\xE2"), std::string::npos);  // nothing became a glyph
    EXPECT_NE(bytes.find("a\rb\x1b[2Kc"), std::string::npos);
}

TEST(Encoder, ClearScreenSequenceAlsoHomes) {
    ScriptedHost host;
    host.run([] {
        moveCursor(40, 12);
        print("\x1b[40m\x1b[2JX");
    });
    EXPECT_EQ(host.screen.glyph(1, 1), U'X');
}

// A parameter too long for any field (the game never sends one, a fuzzer did) is what a terminal
// makes of it: no SGR colour, so the colour stays; a cursor move to the edge of the screen. The
// encoder must neither overflow reading it nor lose track of where the cursor is.
TEST(Encoder, HugeParameterChangesNothingAndMovesToTheEdge) {
    ScriptedHost host;
    host.run([] {
        moveCursor(5, 3);
        setAttribute(0x1E);
        print("A\x1b[99999999999mB\x1b[99999999999CC");
        moveCursor(10, 3);
        print("E\x1b[4;99999999999HF");
        moveCursor(2, 5);
        print("\x1b[0mG");
    });
    EXPECT_EQ(host.screen.text(5, 3, 2), "AB");
    EXPECT_EQ(host.screen.attribute(5, 3), 0x1E);
    EXPECT_EQ(host.screen.attribute(6, 3), 0x1E) << "the huge SGR left the colour alone";
    EXPECT_EQ(host.screen.glyph(80, 3), U'C');
    EXPECT_EQ(host.screen.glyph(10, 3), U'E');
    EXPECT_EQ(host.screen.glyph(80, 4), U'F');
    EXPECT_EQ(host.screen.glyph(2, 5), U'G');
    EXPECT_EQ(host.screen.attribute(2, 5), 0x07);
    EXPECT_EQ(host.screen.cursorCol(), 3);
    EXPECT_EQ(host.screen.cursorRow(), 5);
}

// The screen model the encoder keeps: what the cells already show is not sent again.
TEST(Encoder, GlyphsTheScreenAlreadyShowsAreNotSentAgain) {
    for (const host::Charset charset : {host::Charset::Utf8, host::Charset::Cp437}) {
        host::AnsiEncoder encoder(charset);
        encoder.text("\f");
        encoder.moveCursor(10, 5);
        encoder.setAttribute(0x0E);
        encoder.text("\xDA\xC4\xBFok");
        encoder.take();
        encoder.moveCursor(10, 5);
        encoder.setAttribute(0x0E);
        encoder.text("\xDA\xC4\xBFok!");
        EXPECT_EQ(encoder.take(), "!") << "the cursor already stands after \"ok\"";
        encoder.moveCursor(10, 5);
        encoder.setAttribute(0x0C);  // same glyphs, another colour: sent again
        encoder.text("\xDA");
        EXPECT_EQ(encoder.take(),
                  charset == host::Charset::Utf8 ? "\x1b[6D\x1b[31m\xE2\x94\x8C" : "\x1b[6D\x1b[31m\xDA");
    }
}

// Moves in a row collapse into the one shortest move to where the next glyph goes, also when
// they come from the game's text.
TEST(Encoder, ConsecutiveMovesCollapseIntoOne) {
    host::AnsiEncoder encoder;
    encoder.text("\f");
    encoder.moveCursor(60, 10);
    encoder.text("x");
    encoder.take();
    encoder.text("\n\x1b[3C\x1b[A\x1b[28C");  // lands on column 32 of row 10
    encoder.moveCursor(20, 3);
    encoder.moveCursor(11, 10);
    encoder.text("y");
    EXPECT_EQ(encoder.take(), "\x1b[50Dy");
    encoder.text("\x1b[1Cz");
    EXPECT_EQ(encoder.take(), "\x1b[Cz");
}

// An erase paints in the background in force at the erase, whatever comes after it.
TEST(Encoder, AnEraseUsesTheAttributeInForceWhenItIsMade) {
    ScriptedHost host;
    host.run([] {
        setAttribute(0x07);
        print("\f");
        moveCursor(5, 3);
        print("abcdefgh");
        moveCursor(5, 3);
        setAttribute(0x40);
        clearToEndOfLine();
        setAttribute(0x1E);
        moveCursor(1, 10);
    });
    for (int col = 5; col <= 80; ++col) {
        EXPECT_EQ(host.screen.glyph(col, 3), U' ') << col;
        EXPECT_EQ(host.screen.attribute(col, 3) & 0x70, 0x40) << col;
    }
    EXPECT_EQ(host.screen.attribute(4, 3), 0x07);
    EXPECT_EQ(host.screen.cursorCol(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 10);
}

// A glyph in column 80 goes out in place and the next move is absolute; a glyph after it without
// a move wraps as the terminal wraps it.
TEST(Encoder, ColumnEightyLeavesTheCursorUnknown) {
    ScriptedHost host;
    host.run([] {
        print("\f");
        moveCursor(80, 5);
        print("xy");
        moveCursor(3, 5);
        print("z");
    });
    EXPECT_EQ(host.screen.glyph(80, 5), U'x');
    EXPECT_EQ(host.screen.glyph(1, 6), U'y');
    EXPECT_EQ(host.screen.glyph(3, 5), U'z');
    EXPECT_NE(host.raw.find("\x1b[5;3Hz"), std::string::npos) << "an absolute move after the wrap";
}

// A sequence the model does not follow goes out as it is; until the next clear everything is sent
// as it comes, and the clear makes the screen known again.
TEST(Encoder, AnUnknownSequenceLosesTheModelUntilAClear) {
    host::AnsiEncoder encoder;
    encoder.setAttribute(0x07);
    encoder.text("\f");
    encoder.moveCursor(1, 2);
    encoder.text("same");
    encoder.take();
    encoder.text("\x1b[?7l");
    encoder.moveCursor(1, 2);
    encoder.text("same");
    EXPECT_EQ(encoder.take(), "\x1b[?7l\x1b[2Hsame");
    EXPECT_EQ(encoder.cursorCol(), -1);
    EXPECT_EQ(encoder.attribute(), -1);
    encoder.setAttribute(0x07);
    encoder.text("\f");
    encoder.moveCursor(1, 2);
    encoder.text("same");
    encoder.take();
    encoder.moveCursor(1, 2);
    encoder.text("same");
    EXPECT_EQ(encoder.take(), "");
}

// The bottom row's line end scrolls the screen, and the model scrolls with it.
TEST(Encoder, ALineEndOnTheBottomRowScrolls) {
    ScriptedHost host;
    host.run([] {
        setAttribute(0x07);
        print("\f");
        moveCursor(1, 23);
        print("upper\nlower\nnext");
        moveCursor(1, 23);
        print("lower");  // already there after the scroll
        moveCursor(1, 22);
        print("upper");
    });
    EXPECT_EQ(host.screen.text(1, 22, 5), "upper");
    EXPECT_EQ(host.screen.text(1, 23, 5), "lower");
    EXPECT_EQ(host.screen.text(1, 24, 4), "next");
    const auto scrolled = host.raw.rfind("next");
    ASSERT_NE(scrolled, std::string::npos);
    EXPECT_EQ(host.raw.find("lower", scrolled), std::string::npos);
}

// What pending() shows is what take() returns; raw bytes keep their place among the rest.
TEST(Encoder, PendingIsWhatTakeReturnsAndRawKeepsItsPlace) {
    host::AnsiEncoder encoder;
    encoder.text("\f");
    encoder.moveCursor(4, 4);
    encoder.text("ab");
    encoder.raw("\x1b[6n");
    encoder.text("c");
    const std::string pending = encoder.pending();
    EXPECT_EQ(encoder.take(), pending);
    EXPECT_EQ(pending, "\x1b[2J\x1b[4;4Hab\x1b[6nc");
    EXPECT_EQ(encoder.pending(), "");
}

// Parameters too long for any screen saturate rather than overflow.
TEST(Encoder, HugeParametersSaturate) {
    ScriptedHost host;
    host.run([] {
        print("\f\x1b[99999999999m");
        moveCursor(1, 4);
        print("\x1b[99999999999Cq\x1b[99999999999;99999999999Hw");
    });
    EXPECT_EQ(host.screen.glyph(80, 4), U'q');
    EXPECT_EQ(host.screen.glyph(80, 24), U'w');
}

}  // namespace
}  // namespace karvel::test
