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

TEST(Encoder, EqualAttributesSendOneSgr) {
    bbs::AnsiEncoder encoder;
    encoder.setAttribute(0x74);
    const std::string first = encoder.take();
    encoder.setAttribute(0x74);
    EXPECT_EQ(encoder.take(), "");
    EXPECT_EQ(first, "\x1b[0;31;47m");
}

TEST(Encoder, TextSgrThatChangesNothingIsDropped) {
    bbs::AnsiEncoder encoder;
    encoder.setAttribute(0x07);
    encoder.take();
    encoder.text("\x1b[0mA\x1b[0;1mB\x1b[1mC");
    EXPECT_EQ(encoder.take(), "A\x1b[1mBC");
    encoder.setAttribute(0x0F);
    EXPECT_EQ(encoder.take(), "");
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
        bbs::AnsiEncoder encoder;
        encoder.moveCursor(m.fromCol, m.fromRow);
        encoder.take();
        encoder.moveCursor(m.toCol, m.toRow);
        EXPECT_EQ(encoder.take(), m.bytes)
            << m.fromCol << "," << m.fromRow << " -> " << m.toCol << "," << m.toRow;
    }
}

TEST(Encoder, UnknownCursorUsesAbsoluteMove) {
    bbs::AnsiEncoder encoder;
    encoder.moveCursor(1, 5);
    EXPECT_EQ(encoder.take(), "\x1b[5H");
}

TEST(Encoder, Cp437TerminalGetsTheBytesAsTheyAre) {
    bbs::AnsiEncoder encoder(bbs::Charset::Cp437);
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
    bbs::AnsiEncoder encoder;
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

}  // namespace
}  // namespace karvel::test
