// The colour-code writer as the caller sees it: @X codes, @CLS@, the pause byte, and the malformed
// and cut-short codes that are swallowed.
#include <gtest/gtest.h>

#include <string>

#include "support/scripted_host.h"
#include "term/colour_writer.h"

namespace karvel::test {
namespace {

// Runs coloured texts through the writer on a scripted host, then compares the screen's cells,
// attributes and cursor with what a caller should see. The table cases share one body, which
// places the cursor and sets a known attribute before the text, so a code that sends nothing shows
// by that attribute staying. The clear and pause tests stand apart, because they need old text on
// the screen or Enters queued with type before run.
constexpr int startAttribute = 0x1F;  // what the terminal is in before the text

// Columns count from 1. In attribute the high hex digit is the background and the low one the
// foreground.
struct Cell {
    int col;
    char32_t glyph;
    int attribute;
};

struct ColourCase {
    const char* name;
    const char* text;
    std::string row1;  // the text of row 1 afterwards, from column 1
    std::vector<Cell> cells;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class Written : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Written, ShowsTheTextInItsColours) {
    const auto& c = GetParam();
    ScriptedHost host;
    host.run([&] {
        moveCursor(1, 1);
        // Set on the terminal and not by a colour code, so the writer has no previous digits to
        // fall back on; NoPreviousDigitSendsNothing counts on that.
        setAttribute(startAttribute);
        writeColoured(c.text);
    });
    int cells = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped, so the three bytes of "─" make one cell.
    for (unsigned char b : c.row1) cells += (b & 0xC0) != 0x80;
    EXPECT_EQ(host.screen.text(1, 1, cells), c.row1) << host.screen.dump();
    EXPECT_EQ(host.screen.glyph(cells + 1, 1), U' ') << "nothing more written";
    for (const auto& cell : c.cells) {
        EXPECT_EQ(host.screen.glyph(cell.col, 1), cell.glyph) << "col " << cell.col;
        EXPECT_EQ(host.screen.attribute(cell.col, 1), cell.attribute) << "col " << cell.col;
    }
}

// A character that is no digit keeps its half of the colour: after 07, @X1f gives 0x17, and after
// 4E, @X-2 gives 0x42. With nothing to keep, as in @Xz7, no colour is sent and 0x1F stays. In
// MalformedCodeRestoresTheColour the escape resets the terminal's colour in the middle of the
// text, and the swallowed @Q has 2E sent again before b.
INSTANTIATE_TEST_SUITE_P(
    Codes, Written,
    ::testing::Values(
        ColourCase{"HighlightedMenuLabel",
                   "@X7F T@X70ime ",
                   " Time ",
                   {{1, U' ', 0x7F}, {2, U'T', 0x7F}, {3, U'i', 0x70}, {6, U' ', 0x70}}},
        ColourCase{"NormalMenuLabel",
                   "@X0F Q@X07uick @X0FT@X07utor ",
                   " Quick Tutor ",
                   {{2, U'Q', 0x0F}, {3, U'u', 0x07}, {8, U'T', 0x0F}, {9, U'u', 0x07}}},
        ColourCase{"OnlyTheSecondOfTwoCodesShows", "@X07@X08\xC4", "─", {{1, U'─', 0x08}}},
        ColourCase{"BrightRedCodeWritesTheTextInFull",
                   "@X0Cred alert",
                   "red alert",
                   {{1, U'r', 0x0C}, {9, U't', 0x0C}}},
        ColourCase{"LowerCaseDigitKeepsThePreviousForeground",
                   "@X07a@X1fb",
                   "ab",
                   {{1, U'a', 0x07}, {2, U'b', 0x17}}},
        ColourCase{"NonDigitBackgroundKeepsThePreviousBackground", "@X4Ea@X-2b", "ab", {{2, U'b', 0x42}}},
        ColourCase{"LoneAtSwallowsTheNextCharacter", "@X07a@bc", "ac", {{2, U'c', 0x07}}},
        ColourCase{"MalformedCodeRestoresTheColour", "@X2Ea\x1b[0m@Qb", "ab", {{2, U'b', 0x2E}}},
        ColourCase{"PartClearCodeIsSwallowedWithTheFirstMismatch", "@X07a@CLXb", "ab", {{2, U'b', 0x07}}},
        ColourCase{"ClearCodeWithoutItsFinalAtClearsNothing", "@X07a@CLSxb", "ab", {{2, U'b', 0x07}}},
        ColourCase{"AtAtSwallowsBoth", "@X07a@@b", "ab", {}},
        ColourCase{"PlainTextKeepsTheColour",
                   "plain text",
                   "plain text",
                   {{1, U'p', startAttribute}, {10, U't', startAttribute}}},
        ColourCase{"NoPreviousDigitSendsNothing",
                   "@Xz7a@Qb",
                   "ab",
                   {{1, U'a', startAttribute}, {2, U'b', startAttribute}}},
        ColourCase{"FinalAtWritesNothingMore", "ab@", "ab", {}},
        ColourCase{"FinalColourCodeWithoutDigitsWritesNothingMore", "ab@X", "ab", {}},
        ColourCase{
            "FinalColourCodeWithOneDigitWritesNothingMore", "ab@X0", "ab", {{2, U'b', startAttribute}}},
        ColourCase{"FinalStartOfClearCodeWritesNothingMore", "ab@CLS", "ab", {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WriteColoured, ClearCodeClearsAndKeepsTheColourInForce) {
    ScriptedHost host;
    host.run([] {
        moveCursor(10, 5);
        print("old text");
        writeColoured("@X1Eabc@CLS@def");
    });
    EXPECT_EQ(host.screen.text(1, 1, 4), "def ");
    EXPECT_EQ(host.screen.attribute(1, 1), 0x1E);
    // Row 5 held both the old text and abc, so the clear must also take what the same call had
    // just written.
    EXPECT_EQ(host.screen.rowText(5), std::string(80, ' '));
    EXPECT_EQ(host.screen.text(1, 2, 80), std::string(80, ' '));
    // The clear moves the cursor from row 5 to the top left, so def fills columns 1 to 3 and
    // leaves it at 4.
    EXPECT_EQ(host.screen.cursorCol(), 4);
    EXPECT_EQ(host.screen.cursorRow(), 1);
}

// The colour is named again after the clear, so it holds even when the text itself changed the
// terminal's colour behind the writer's back.
TEST(WriteColoured, ClearCodeNamesTheColourAgain) {
    ScriptedHost host;
    host.run([] { writeColoured("@X1Eab\x1b[0m@CLS@def"); });
    EXPECT_EQ(host.screen.text(1, 1, 4), "def ");
    for (int col = 1; col <= 3; ++col) EXPECT_EQ(host.screen.attribute(col, 1), 0x1E) << col;
}

TEST(WriteColoured, EveryPauseByteWaitsForEnter) {
    ScriptedHost once;
    once.type("\r");
    // run gives false when the typed keys are used up while the text still waits.
    EXPECT_FALSE(once.run([] {
        moveCursor(5, 3);
        writeColoured("a\x01\x01Z");
    })) << "the second pause must wait for a second Enter";
    EXPECT_NE(once.screen.glyph(1, 3), U'Z');

    ScriptedHost twice;
    twice.type("xy\r\r");
    // Three pauses meet two Enters: Z is written after the second, and the run ends waiting at the
    // third, so its result is not checked.
    twice.run([] {
        moveCursor(5, 3);
        writeColoured("a\x01\x01Z\x01");
    });
    // The Enter is echoed as a carriage return: Z starts the row again; other keys are ignored.
    EXPECT_EQ(twice.screen.glyph(1, 3), U'Z');
    EXPECT_EQ(twice.screen.glyph(5, 3), U'a');
    EXPECT_EQ(twice.raw.find('\x01'), std::string::npos) << "the pause byte never reaches the terminal";
}

TEST(WriteColoured, FinalPauseByteWaitsAndWritesNothingMore) {
    ScriptedHost host;
    host.type("\r");
    EXPECT_FALSE(host.run([] { writeColoured("ok\x01\x01"); }));
    ScriptedHost enough;
    enough.type("\r\r");
    enough.run([] {
        moveCursor(1, 2);
        writeColoured("ok\x01\x01");
    });
    EXPECT_EQ(enough.screen.text(1, 2, 3), "ok ");
    // The echoed Enter is a carriage return alone: the cursor goes back to column 1 but stays on
    // row 2.
    EXPECT_EQ(enough.screen.cursorCol(), 1);
}

}  // namespace
}  // namespace karvel::test
