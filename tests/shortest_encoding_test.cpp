// The wire benchmarks' yardsticks: the reference encoding and the floor of a screen change, on
// changes small enough to count by hand, and the floor against every flush of whole visits (the
// encoder's bytes are one encoding of each change, so none may come in under the floor).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_host.h"
#include "support/shortest_encoding.h"

namespace karvel::test {
namespace {

using host::Charset;
using Blanks = ShortestEncoding::Blanks;

struct ChangeCase {
    const char* what;
    const char* piece;  // sent after a clear in grey that leaves the cursor home
    std::size_t shortest, floor, changedCells;
    Blanks blanks = Blanks::ByAttribute;
};

TEST(ShortestEncoding, CountsSmallChangesAsByHand) {
    // After the clear the cursor is home and the pen not yet known: the first SGR is a reset.
    const ChangeCase cases[] = {
        // ESC[5;10H (7), ESC[m (3), the glyph; the cursor stays behind it.
        {"one glyph", "\x1b[5;10HA", 7 + 3 + 1, 1, 1},
        {"nothing that shows", "\x1b[6n", 0, 0, 0},
        // ESC[2;3H (6), ESC[0;1;37m P (10), ESC[m lay (6); floor: four glyphs and a second pen.
        {"a bright initial", "\x1b[2;3H\x1b[1mP\x1b[mlay", 6 + 10 + 6, 4 + 3, 4},
        // ESC[2;3H (6), ESC[0;7m (6) AB, ESC[0;31;47m (10) C; floor: three glyphs, a second pen.
        {"black then red on grey", "\x1b[2;3H\x1b[0;30;47mAB\x1b[31mC", 6 + 6 + 2 + 10 + 1, 3 + 3, 3},
        // ESC[3;5H (6) ESC[m x (4), ESC[20;5H (7; ESC[17B ESC[D is 8) y; floor: two glyphs and
        // a byte before the second row's run (a bare line feed could be all it takes).
        {"two rows", "\x1b[3;5Hx\x1b[20;5Hy", 6 + 4 + 7 + 1, 2 + 1, 2},
        // ESC[4;4H (6), ESC[0;1;30m (9) and the blank, ESC[H (3) back home; a blank needs no
        // glyph byte for the floor.
        {"a blank in another foreground", "\x1b[4;4H\x1b[1;30m \x1b[m\x1b[H", 6 + 9 + 1 + 3, 0, 1},
        {"the same blank by background", "\x1b[4;4H\x1b[1;30m \x1b[m\x1b[H", 0, 0, 0, Blanks::ByBackground},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ShortestEncoding counter(Charset::Utf8, c.blanks);
        counter.feed("\x1b[m\x1b[2J\x1b[H");
        const std::size_t shortestBefore = counter.shortest, floorBefore = counter.floor;
        const std::size_t cellsBefore = counter.changedCells;
        counter.feed(c.piece);
        EXPECT_EQ(counter.shortest - shortestBefore, c.shortest);
        EXPECT_EQ(counter.floor - floorBefore, c.floor);
        EXPECT_EQ(counter.changedCells - cellsBefore, c.changedCells);
    }
}

// Painting a row in one pen and going back over it for the other takes fewer runs than there are
// pieces of one pen: the floor allows for that.
TEST(ShortestEncoding, AnEncodingThatPaintsOverItsOwnGlyphsStaysAboveTheFloor) {
    ShortestEncoding counter(Charset::Utf8);
    counter.feed("\x1b[m\x1b[2J\x1b[5;10H");
    // Bright A and grey b by turns: all ten grey, then the five A bright again (36 bytes).
    const std::string overPainted = "AbAbAbAbAb\x1b[1m\x1b[10DA\x1b[CA\x1b[CA\x1b[CA\x1b[CA";
    const std::size_t floor = counter.floor;
    counter.feed(overPainted);
    EXPECT_EQ(counter.screen().attribute(12, 5), 0x0F);
    EXPECT_EQ(counter.screen().attribute(13, 5), 0x07);
    EXPECT_LE(counter.floor - floor, overPainted.size());
    EXPECT_GE(counter.floor - floor, 10u) << "a glyph byte for each changed cell at least";
}

// Follows the scripted host's flushes and checks each against the floor.
class FloorCheck : public OutputMirror {
  public:
    explicit FloorCheck(Charset charset) : counter(charset) {}
    void text(std::string_view) override {}
    void moveCursor(int, int) override {}
    void setAttribute(int) override {}
    void clearToEndOfLine() override {}
    void flushed(std::string_view sent) override {
        const std::size_t floor = counter.floor;
        counter.feed(sent);
        if (counter.floor - floor > sent.size() && below.empty())
            below = "flush " + std::to_string(counter.pieces) + ": " + std::to_string(sent.size()) +
                    " bytes under a floor of " + std::to_string(counter.floor - floor);
    }
    ShortestEncoding counter;
    std::string below;
};

TEST(ShortestEncoding, NoFlushOfAWholeVisitComesInUnderTheFloor) {
    for (const Charset charset : {Charset::Utf8, Charset::Cp437}) {
        SCOPED_TRACE(charset == Charset::Utf8 ? "UTF-8" : "CP437");
        ScriptedHost host(charset, 7);
        host.type("n\x1b[C\x1b[C\x1b[D\x1b[D\r7\r4\ry\r6\r\rn", 0);
        FloorCheck check(charset);
        host.mirror = &check;
        host.runVisit({"30", "200", "1"});
        EXPECT_EQ(check.below, "");
        EXPECT_GT(check.counter.pieces, 20u) << "the visit ran";
        EXPECT_GT(check.counter.floor, check.counter.wire / 4) << "the floor counts something";
    }
}

}  // namespace
}  // namespace karvel::test
