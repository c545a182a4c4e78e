// Card faces as the caller sees them: every cell of the 8 × 6 inside of a frame, glyph and colour,
// for a red card, a black card and the Ten, and a face painted over another.
#include <gtest/gtest.h>

#include <string>

#include "cards/card_face.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

constexpr int insideGrey = 0x70;

// The figures as the caller reads them, rows 8..10, index rank - 1.
const char* const figures[13][3] = {
    {"  ─╖  ", "   ║  ", "  ─╨─ "}, {" ───┐ ", " ╓──┘ ", " ╙─── "}, {" ╓──┐ ", "  ──┤ ", " ╙──┘ "},
    {" ╥  ┬ ", " ╙──┤ ", "    ┴ "}, {" ╓─── ", " ╙──┐ ", " ───┘ "}, {" ╓──┐ ", " ╟──┐ ", " ╙──┘ "},
    {" ╓──┐ ", "    │ ", "    ┴ "}, {" ╓──┐ ", " ╟──┤ ", " ╙──┘ "}, {" ╓──┐ ", " ╙──┤ ", " ╙──┘ "},
    {"─╖ ╓─┐", " ║ ║ │", "─╨─╙─┘"}, {"  ─┬─ ", "   │  ", " ╙─┘  "}, {" ╓──┐ ", " ║  │ ", " ╙─┼┘ "},
    {" ╥ ┌  ", " ╟─┴┐ ", " ╨  ┴ "},
};
const char32_t suitSymbols[5] = {0, U'♥', U'♦', U'♣', U'♠'};

// The blank light grey inside of the five frames, as the table screen leaves it.
void paintEmptyInsides() {
    setAttribute(insideGrey);
    for (int slot = 1; slot <= 5; ++slot)
        for (int row = 7; row <= 12; ++row) {
            moveCursor(12 * slot - 8, row);
            print("        ");
        }
}

// Checks all 48 inside cells of the slot against the face of the card.
void expectFace(const ScreenModel& screen, int slot, const Card& card) {
    const int c = 12 * (slot - 1) + 5;
    const int suitColour = card.suit <= 2 ? 0x74 : 0x70;
    for (int row = 7; row <= 12; ++row)
        for (int col = c - 1; col <= c + 6; ++col) {
            char32_t glyph = U' ';
            int attr = insideGrey;
            if (row == 7 && col == c) glyph = suitSymbols[card.suit], attr = suitColour;
            if (row == 12 && col == c + 5) glyph = suitSymbols[card.suit], attr = suitColour;
            if (row == 11 && col >= c + 1 && col <= c + 4) glyph = U'─', attr = 0x7F;
            if (row >= 8 && row <= 10 && col >= c && col <= c + 5) attr = suitColour;
            if (row >= 8 && row <= 10) {
                if (col < c || col > c + 5) {
                    EXPECT_EQ(screen.glyph(col, row), U' ') << "col " << col << " row " << row;
                    EXPECT_EQ(screen.attribute(col, row), insideGrey) << "col " << col << " row " << row;
                }
                continue;
            }
            EXPECT_EQ(screen.glyph(col, row), glyph) << "col " << col << " row " << row;
            EXPECT_EQ(screen.attribute(col, row), attr) << "col " << col << " row " << row;
        }
    for (int line = 0; line < 3; ++line) {
        EXPECT_EQ(screen.text(c, 8 + line, 6), figures[card.rank - 1][line]) << "row " << 8 + line;
        for (int col = c; col <= c + 5; ++col)
            EXPECT_EQ(screen.attribute(col, 8 + line), suitColour) << "col " << col << " row " << 8 + line;
    }
}

struct FaceCase {
    int slot;
    Card card;
};

class PaintedFace : public ::testing::TestWithParam<FaceCase> {};

TEST_P(PaintedFace, WritesExactlyTheFaceCells) {
    ScriptedHost host;
    const auto& c = GetParam();
    host.run([&] {
        paintEmptyInsides();
        paintCardFace(c.slot, c.card);
    });
    expectFace(host.screen, c.slot, c.card);
    // The other frames stay blank.
    for (int slot = 1; slot <= 5; ++slot) {
        if (slot == c.slot) continue;
        EXPECT_EQ(host.screen.text(12 * slot - 8, 9, 8), std::string(8, ' ')) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, PaintedFace,
                         ::testing::Values(FaceCase{1, {1, 1, 12}},  // Queen of hearts, red
                                           FaceCase{2, {2, 2, 1}},   // Ace of diamonds, red
                                           FaceCase{3, {1, 4, 3}},   // Three of spades, black
                                           FaceCase{4, {2, 3, 13}},  // King of clubs, black
                                           FaceCase{5, {1, 1, 10}},  // the Ten fills all six columns
                                           FaceCase{3, {2, 4, 10}}));

TEST(PaintCardFace, AllThirteenFiguresAreSixCellsOfTheirRows) {
    for (std::int16_t rank = 1; rank <= 13; ++rank) {
        ScriptedHost host;
        host.run([&] {
            paintEmptyInsides();
            paintCardFace(2, {1, 3, rank});
        });
        for (int line = 0; line < 3; ++line)
            EXPECT_EQ(host.screen.text(17, 8 + line, 6), figures[rank - 1][line]) << "rank " << rank;
    }
}

TEST(PaintCardFace, NewFaceLeavesNothingOfTheOld) {
    ScriptedHost host;
    const Card ten{1, 2, 10}, jack{1, 3, 11};
    host.run([&] {
        paintEmptyInsides();
        paintCardFace(4, ten);
        moveCursor(42, 11);
        setAttribute(0x7F);
        print("HOLD");  // the caller had held it
        paintCardFace(4, jack);
    });
    expectFace(host.screen, 4, jack);
}

TEST(PaintCardFace, TwinsFromBothCopiesLookAlikeAndTheAttributeEndsBrightOnGrey) {
    ScriptedHost first, second;
    first.run([] {
        paintEmptyInsides();
        paintCardFace(1, {1, 2, 7});
    });
    second.run([] {
        paintEmptyInsides();
        paintCardFace(1, {2, 2, 7});
    });
    EXPECT_EQ(first.screen.dump(), second.screen.dump());
    for (int row = 7; row <= 12; ++row)
        for (int col = 4; col <= 11; ++col)
            EXPECT_EQ(first.screen.attribute(col, row), second.screen.attribute(col, row));
    EXPECT_EQ(first.encoder.attribute(), 0x7F);
}

}  // namespace
}  // namespace karvel::test
