// Settlement: the result line, the payout credited to the stake's counter, one log line per hand.
#include <gtest/gtest.h>

#include <string>

#include "game/screens.h"
#include "game/settlement.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

struct SettleCase {
    HandRank rank;
    WagerKind kind;
    std::int32_t stake;
    const char* shown;  // from column 20
    const char* logged;
    std::int32_t counterChange;
};
void PrintTo(const SettleCase& c, std::ostream* out) {
    *out << c.shown;
}

const SettleCase settleCases[] = {
    {0, WagerKind::Time, 15, "You've got Nothing. You lost 15 Min!", "Karvel 1.1 : User loses 15 Min", 0},
    {0, WagerKind::Kb, 250, "You've got Nothing. You lost 250 Kb!", "Karvel 1.1 : User loses 250 Kb", 0},
    {1, WagerKind::Time, 7, "You've got a Pair. You've won 7 Min.", "Karvel 1.1 : User wins 7 Min (Pair)",
     -7},
    {2, WagerKind::Kb, 100, "You've got a Double Pair. You've won 200 Kb.",
     "Karvel 1.1 : User wins 200 Kb (Double Pair)", -200},
    {3, WagerKind::Time, 7, "You've got a Small Street. You've won 21 Min.",
     "Karvel 1.1 : User wins 21 Min (Small Street)", -21},
    {3, WagerKind::Kb, 100, "You've got a Small Street. You've won 300 Kb.",
     "Karvel 1.1 : User wins 300 Kb (Small Street)", -300},
    {4, WagerKind::Time, 10, "You've got a Large Street. You've won 40 Min.",
     "Karvel 1.1 : User wins 40 Min (Large Street)", -40},
    {5, WagerKind::Kb, 3, "You've got a Three of a Kind. You've won 15 Kb.",
     "Karvel 1.1 : User wins 15 Kb (Three of a Kind)", -15},
    {6, WagerKind::Kb, 100, "You've got a Full House. You've won 600 Kb.",
     "Karvel 1.1 : User wins 600 Kb (Full House)", -600},
    {7, WagerKind::Time, 2, "You've got a Four of a Kind. You've won 14 Min.",
     "Karvel 1.1 : User wins 14 Min (Four of a Kind)", -14},
    {8, WagerKind::Kb, 100, "You've got a Poker. You've won 800 Kb.", "Karvel 1.1 : User wins 800 Kb (Poker)",
     -800},
};

class Settlement : public testing::TestWithParam<SettleCase> {};

TEST_P(Settlement, TextCounterAndLogLine) {
    const SettleCase c = GetParam();
    ScriptedHost host;
    host.account.timeCounter = 40;
    host.account.kbCounter = 500;
    host.run([&] {
        drawTableScreen();
        checkCards({1, 2, 3, 4, 9});  // the checking line, which the result replaces
        settleHand(c.rank, c.kind, c.stake);
    });
    const std::string shown = c.shown;
    EXPECT_EQ(host.screen.text(2, 21, 77),
              std::string(18, ' ') + shown + std::string(59 - shown.size(), ' '));
    EXPECT_EQ(host.screen.glyph(1, 21), U'│');  // the frame of the message box stays
    EXPECT_EQ(host.screen.glyph(79, 21), U'│');
    EXPECT_EQ(host.account.timeCounter, 40 + (c.kind == WagerKind::Time ? c.counterChange : 0));
    EXPECT_EQ(host.account.kbCounter, 500 + (c.kind == WagerKind::Kb ? c.counterChange : 0));
    EXPECT_EQ(host.log, std::vector<std::string>{c.logged});

    // Bright: the Y of You've, the hand's name, the Y and w (or l) of the result, the amount and
    // its unit letter.
    EXPECT_EQ(host.screen.attribute(20, 21), 0x0F);
    EXPECT_EQ(host.screen.attribute(21, 21), 0x07);
    const auto name = shown.find(c.rank == 0 ? "Nothing" : handRankNames[c.rank]);
    const int nameCol = 20 + static_cast<int>(name);
    const int nameLength = static_cast<int>(std::string(handRankNames[c.rank]).size());
    for (int col = nameCol; col < nameCol + nameLength; ++col)
        EXPECT_EQ(host.screen.attribute(col, 21), 0x0F) << col;
    EXPECT_EQ(host.screen.attribute(nameCol + nameLength, 21), 0x07);  // the full stop
    const auto unit = shown.rfind(c.kind == WagerKind::Time ? " Min" : " Kb");
    const int unitCol = 20 + static_cast<int>(unit) + 1;
    EXPECT_EQ(host.screen.attribute(unitCol, 21), 0x0F);
    EXPECT_EQ(host.screen.attribute(unitCol + 1, 21), 0x07);
    EXPECT_EQ(host.screen.attribute(unitCol - 2, 21), 0x0F);  // last digit of the amount
}

INSTANTIATE_TEST_SUITE_P(Settlement, Settlement, testing::ValuesIn(settleCases));

TEST(SettlementNet, EachHandMovesTheCounterByStakeLessPayout) {
    // Stake charged at acceptance, payout credited here: + stake − HandRank × stake.
    for (HandRank rank = 0; rank <= 8; ++rank) {
        ScriptedHost host;
        host.account.kbCounter = 0;
        host.run([&] {
            userAccount().kbCounter += 100;  // what the accepted stake did
            settleHand(rank, WagerKind::Kb, 100);
        });
        EXPECT_EQ(host.account.kbCounter, 100 - rank * 100) << rank;
        EXPECT_EQ(host.account.timeCounter, 0);
        EXPECT_EQ(host.log.size(), 1u);
    }
}

}  // namespace
}  // namespace karvel::test
