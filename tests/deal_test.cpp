// Deal, hold and draw: the cards dealt one by one, the hold cursor and its wrap, holds and
// releases, the draw, and the shoe table behind Ctrl-D.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cards/shoe.h"
#include "game/deal.h"
#include "game/screens.h"
#include "game/status_panel.h"
#include "lifecycle/idle.h"
#include "support/scripted_host.h"
#include "term/key_reader.h"

namespace karvel::test {
namespace {

// Remembers, at every pause, the ranks in the slots and the five faces as painted.
class DealWatchingHost : public ScriptedHost {
  public:
    void delayMs(std::int32_t ms) override {
        ScriptedHost::delayMs(ms);
        ranks.push_back(hand.rank);
        std::array<std::string, 5> now;
        for (int slot = 1; slot <= 5; ++slot)
            for (int row = 7; row <= 12; ++row) now[slot - 1] += screen.text(12 * slot - 8, row, 8);
        faces.push_back(now);
    }
    // Rows 1..5, glyphs and attributes, when the game waited for Enter.
    char waitForKeys(std::string_view keys) override {
        flush();
        Snapshot snap;
        for (int row = 1; row <= 5; ++row)
            for (int col = 1; col <= 80; ++col) {
                snap.glyphs[row - 1][col - 1] = screen.glyph(col, row);
                snap.attributes[row - 1][col - 1] = screen.attribute(col, row);
            }
        atWait.push_back(snap);
        return ScriptedHost::waitForKeys(keys);
    }
    struct Snapshot {
        std::array<std::array<char32_t, 80>, 5> glyphs;
        std::array<std::array<int, 80>, 5> attributes;
    };
    std::vector<Snapshot> atWait;
    std::vector<std::array<std::int16_t, 5>> ranks;
    std::vector<std::array<std::string, 5>> faces;
};

class Deal : public testing::Test {
  protected:
    void SetUp() override {
        resetDeal();
        resetKeyReader();
        selectIdleRoutine(5);
        hand = Hand{};
        host.run([] {
            installKeyHook(keyHookHandler);
            drawTableScreen();
            drawStatusPanel();
            refillShoe();
        });
    }
    bool play(const char* keys) {
        host.type(keys);
        return host.run([] { dealHoldAndDraw(); });
    }
    // The position whose label is highlighted in yellow on magenta; 0 for none, -1 for several.
    int highlighted() const {
        int found = 0;
        for (int p = 1; p <= 6; ++p) {
            const int col = p == 6 ? 71 : 12 * (p - 1) + 6;
            bool lit = true;
            for (int c = col; c < col + 4; ++c) lit = lit && host.screen.attribute(c, 15) == 0x5E;
            if (lit) found = found == 0 ? p : -1;
        }
        return found;
    }
    std::string marker(int slot) const { return host.screen.text(12 * slot - 6, 11, 4); }
    int dealtFlags() const {
        int zeros = 0;
        for (int copy = 1; copy <= 2; ++copy)
            for (int suit = 1; suit <= 4; ++suit)
                for (int rank = 1; rank <= 13; ++rank) zeros += deckTable.at(copy, suit, rank) == 0;
        return zeros;
    }
    DealWatchingHost host;
};

TEST_F(Deal, FiveCardsOneByOneThenTheHoldPrompt) {
    host.account.timeCounter = 22;
    EXPECT_FALSE(play(""));  // waits in the selection
    EXPECT_EQ(host.delays, std::vector<std::int32_t>(5, 500));
    // Each pause follows one more card, left to right.
    ASSERT_EQ(host.faces.size(), 5u);
    for (int pause = 0; pause < 5; ++pause)
        for (int slot = 1; slot <= 5; ++slot)
            EXPECT_EQ(host.faces[pause][slot - 1] == std::string(48, ' '), slot > pause + 1)
                << "pause " << pause << " slot " << slot;
    EXPECT_EQ(dealtFlags(), 5);
    for (int slot = 1; slot <= 5; ++slot) {
        EXPECT_GE(hand.rank[slot - 1], 1);
        EXPECT_LE(hand.rank[slot - 1], 13);
        EXPECT_EQ(marker(slot), "────");
    }
    // The panel was drawn anew with the account as it stands now.
    EXPECT_NE(host.screen.rowText(4).find("(38 Min)"), std::string::npos);
    EXPECT_EQ(host.screen.text(1, 18, 80),
              std::string(18, ' ') + "Please select the cards you wish to hold." + std::string(21, ' '));
    EXPECT_EQ(host.screen.attribute(19, 18), 0x0F);
    EXPECT_EQ(host.screen.attribute(20, 18), 0x07);
    EXPECT_EQ(highlighted(), 1);
    EXPECT_EQ(host.screen.text(6, 15, 4), "HOLD");
    // The key is awaited right of the highlighted label.
    EXPECT_EQ(host.screen.cursorCol(), 10);
    EXPECT_EQ(host.screen.cursorRow(), 15);
}

struct CursorCase {
    int from;
    const char* keys;
    int to;
};
const CursorCase cursorCases[] = {
    {1, "\x1b[D", 6}, {1, "4", 6},      {6, "\x1b[C", 1}, {6, "6", 1}, {3, "\x1b[C", 4},
    {3, "44", 1},     {2, "\x1b[A", 2}, {2, "\x1b[B", 2}, {2, "x", 2}, {5, "6", 6},
};

TEST_F(Deal, CursorMovesAndWraps) {
    for (const CursorCase& c : cursorCases) {
        SetUp();
        holdCursor = c.from;
        play(c.keys);
        EXPECT_EQ(holdCursor, c.to) << c.from << " " << c.keys;
        EXPECT_EQ(highlighted(), c.to) << c.from << " " << c.keys;
        for (int slot = 1; slot <= 5; ++slot) EXPECT_FALSE(hand.held[slot - 1]);
    }
}

TEST_F(Deal, EnterHoldsAndReleases) {
    play("\r");
    EXPECT_TRUE(hand.held[0]);
    EXPECT_EQ(marker(1), "HOLD");
    EXPECT_EQ(host.screen.attribute(6, 11), 0x7F);
    play("\r");
    EXPECT_FALSE(hand.held[0]);
    EXPECT_EQ(marker(1), "────");
    EXPECT_EQ(highlighted(), 1);
}

TEST_F(Deal, DealWithNothingHeldReplacesAllFiveLeftToRight) {
    ASSERT_FALSE(play("\x1b[D\r"));
    ASSERT_EQ(host.faces.size(), 10u);
    for (int pause = 5; pause < 10; ++pause) {
        const int replaced = pause - 4;  // slot replaced before this pause
        for (int slot = 1; slot <= 5; ++slot) {
            const auto& then = host.faces[pause][slot - 1];
            const auto& dealt = host.faces[4][slot - 1];
            const auto& final = host.faces[9][slot - 1];
            // Slots up to `replaced` show their final face, the rest still the first deal's.
            EXPECT_EQ(then, slot <= replaced ? final : dealt) << "pause " << pause << " slot " << slot;
        }
    }
    EXPECT_EQ(dealtFlags(), 10);
    EXPECT_EQ(holdCursor, 6);
}

TEST_F(Deal, HoldingAllFiveReplacesNone) {
    play("\r6\r6\r6\r6\r6\r");
    EXPECT_EQ(host.delays.size(), 5u);
    EXPECT_EQ(host.ranks.back(), hand.rank);
    EXPECT_EQ(dealtFlags(), 5);
    for (int slot = 1; slot <= 5; ++slot) EXPECT_EQ(marker(slot), "────") << slot;
    EXPECT_EQ(host.screen.text(70, 15, 6), "▌DEAL▐");
    EXPECT_EQ(host.screen.attribute(70, 15), 0x7F);
    for (int col = 71; col <= 74; ++col) EXPECT_EQ(host.screen.attribute(col, 15), 0x70);
    EXPECT_EQ(host.screen.attribute(75, 15), 0x78);
}

TEST_F(Deal, HeldCardsStayAndOnlyTheOthersAreDrawn) {
    play("\r66\r666\r");  // hold 1 and 3, then DEAL
    ASSERT_EQ(host.faces.size(), 8u);
    EXPECT_EQ(host.ranks[7][0], host.ranks[4][0]);
    EXPECT_EQ(host.ranks[7][2], host.ranks[4][2]);
    EXPECT_EQ(host.faces[7][0], host.faces[4][0]);
    EXPECT_EQ(host.faces[7][2], host.faces[4][2]);
    EXPECT_EQ(dealtFlags(), 8);
    for (int slot = 1; slot <= 5; ++slot) EXPECT_EQ(marker(slot), "────") << slot;  // held ones too
}

TEST_F(Deal, NextHandStartsOnDealWithNothingHeld) {
    play("\r\x1b[D\r");  // hold card 1, then DEAL
    EXPECT_EQ(holdCursor, 6);
    hand.held = {};  // as the play loop does for every pass
    host.run([] {
        drawTableScreen();
        refillShoe();
    });
    play("");
    EXPECT_EQ(highlighted(), 6);
    EXPECT_EQ(host.screen.cursorCol(), 75);
    EXPECT_EQ(host.screen.cursorRow(), 15);
    for (int slot = 1; slot <= 5; ++slot) EXPECT_EQ(marker(slot), "────");
}

TEST_F(Deal, CtrlDShowsTheShoeThenGivesTheTopBack) {
    host.account.timeCounter = 30;
    play("\r6\x04\r");  // hold card 1, move to 2, look at the shoe, Enter
    ASSERT_EQ(host.atWait.size(), 1u);
    const auto& shoe = host.atWait[0];
    auto text = [&](int col, int row, int length) {
        std::u32string out;
        for (int c = col; c < col + length; ++c) out += shoe.glyphs[row - 1][c - 1];
        return out;
    };
    // The shoe table over rows 1..5, blue on cyan.
    EXPECT_TRUE(text(1, 1, 54) == U"  1 2 3 4 5 6 7 8 9 0 J Q K  1 2 3 4 5 6 7 8 9 0 J Q K");
    EXPECT_EQ(shoe.attributes[0][2], 0x31);
    EXPECT_EQ(shoe.attributes[2][53], 0x31);
    int zeros = 0;
    const char32_t suits[] = {U'♥', U'♦', U'♣', U'♠'};
    for (int suit = 1; suit <= 4; ++suit)
        for (int copy = 1; copy <= 2; ++copy) {
            const int base = copy == 1 ? 0 : 27;
            EXPECT_EQ(shoe.glyphs[suit][base], suits[suit - 1]);
            for (int rank = 1; rank <= 13; ++rank) {
                const char32_t shown = shoe.glyphs[suit][base + 2 * rank];
                EXPECT_EQ(shown, deckTable.at(copy, suit, rank) == 1 ? U'1' : U'0');
                EXPECT_EQ(shoe.glyphs[suit][base + 2 * rank - 1], U' ');
                zeros += shown == U'0';
            }
        }
    EXPECT_EQ(zeros, 5);

    // Rows 1..5 as the table screen draws them, the panel anew, the selection where it was.
    ScriptedHost fresh;
    fresh.account.timeCounter = 30;
    fresh.run([] {
        drawTableScreen();
        drawStatusPanel();
    });
    for (int row = 1; row <= 5; ++row)
        for (int col = 1; col <= 80; ++col) {
            EXPECT_EQ(host.screen.glyph(col, row), fresh.screen.glyph(col, row))
                << "col " << col << " row " << row;
            EXPECT_EQ(host.screen.attribute(col, row), fresh.screen.attribute(col, row))
                << "col " << col << " row " << row;
        }
    EXPECT_EQ(highlighted(), 2);
    EXPECT_TRUE(hand.held[0]);
    EXPECT_EQ(marker(1), "HOLD");
    EXPECT_NE(host.screen.rowText(18).find("Please select the cards"), std::string::npos);
}

}  // namespace
}  // namespace karvel::test
