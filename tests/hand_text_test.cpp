// The settlement line read back into figures (every line the game can write, and the near misses it
// never writes), and the forfeit and void lines' exact words.
#include "data/hand_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace karvel::host {
namespace {

struct Case {
    const char* text;
    bool settles;
    WagerKind kind;
    std::int32_t payout;
    std::int32_t lost;
    const char* rank;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << testing::PrintToString(std::string(c.text));
}

const Case cases[] = {
    // Every rank name, both kinds.
    {"Karvel 1.1 : User loses 7 Min", true, WagerKind::Time, 0, 7, "Nothing"},
    {"Karvel 1.1 : User loses 50 Kb", true, WagerKind::Kb, 0, 50, "Nothing"},
    {"Karvel 1.1 : User wins 10 Min (Pair)", true, WagerKind::Time, 10, 0, "Pair"},
    {"Karvel 1.1 : User wins 200 Kb (Double Pair)", true, WagerKind::Kb, 200, 0, "Double Pair"},
    {"Karvel 1.1 : User wins 21 Min (Small Street)", true, WagerKind::Time, 21, 0, "Small Street"},
    {"Karvel 1.1 : User wins 40 Kb (Large Street)", true, WagerKind::Kb, 40, 0, "Large Street"},
    {"Karvel 1.1 : User wins 15 Min (Three of a Kind)", true, WagerKind::Time, 15, 0, "Three of a Kind"},
    {"Karvel 1.1 : User wins 600 Kb (Full House)", true, WagerKind::Kb, 600, 0, "Full House"},
    {"Karvel 1.1 : User wins 400 Kb (Four of a Kind)", true, WagerKind::Kb, 400, 0, "Four of a Kind"},
    {"Karvel 1.1 : User wins 8 Min (Poker)", true, WagerKind::Time, 8, 0, "Poker"},
    // Zero, negative and the largest amounts a 32-bit counter holds.
    {"Karvel 1.1 : User wins 0 Min (Pair)", true, WagerKind::Time, 0, 0, "Pair"},
    {"Karvel 1.1 : User loses 0 Kb", true, WagerKind::Kb, 0, 0, "Nothing"},
    {"Karvel 1.1 : User wins -5 Kb (Pair)", true, WagerKind::Kb, -5, 0, "Pair"},
    {"Karvel 1.1 : User loses -2147483648 Min", true, WagerKind::Time, 0, INT32_MIN, "Nothing"},
    {"Karvel 1.1 : User wins 2147483647 Kb (Poker)", true, WagerKind::Kb, INT32_MAX, 0, "Poker"},
    {"Karvel 1.1 : User wins 2147483648 Kb (Poker)", false, {}, 0, 0, ""},  // past 32 bits
    {"Karvel 1.1 : User loses 99999999999 Min", false, {}, 0, 0, ""},
    // Numbers the game never writes that way.
    {"Karvel 1.1 : User wins 010 Min (Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins +10 Min (Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User loses -0 Min", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins ten Min (Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins  10 Min (Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins Min (Pair)", false, {}, 0, 0, ""},
    // Another version's line is not this game's.
    {"Karvel 1.0 : User wins 10 Min (Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.10 : User loses 7 Min", false, {}, 0, 0, ""},
    {"Karvel  : User loses 7 Min", false, {}, 0, 0, ""},
    // Trailing junk, a missing or doubled parenthesis, a rank that is not one of the nine.
    {"Karvel 1.1 : User wins 10 Min (Pair) ", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min (Pair)x", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User loses 7 Min ", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User loses 7 Min\n", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min (Pair", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min (Pair))", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min ()", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min (Nothing)", false, {}, 0, 0, ""},  // Nothing never wins
    {"Karvel 1.1 : User wins 10 Min (pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min (Royal Flush)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User wins 10 Min", false, {}, 0, 0, ""},         // no rank
    {"Karvel 1.1 : User loses 50 Kb (Pair)", false, {}, 0, 0, ""},  // a loss has no rank
    {"Karvel 1.1 : User loses 50 Mb", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User loses 50", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User loses 50 Kbytes", false, {}, 0, 0, ""},
    // The game's and the host's other lines.
    {"Karvel 1.1 - Orvanth", false, {}, 0, 0, ""},
    {"Karvel 1.1 : no limits for security level 5; stakes refused", false, {}, 0, 0, ""},
    {"Karvel 1.1 : hand not finished, stake of 50 Kb forfeited", false, {}, 0, 0, ""},
    {"Karvel 1.1 : hand cut short by the system's stop, stake of 50 Kb given back", false, {}, 0, 0, ""},
    {" Karvel 1.1 : User loses 7 Min", false, {}, 0, 0, ""},
    {"User wins 10 Min (Pair)", false, {}, 0, 0, ""},
    {"Karvel 1.1 : User", false, {}, 0, 0, ""},
    {"", false, {}, 0, 0, ""},
};

class SettlementLine : public testing::TestWithParam<Case> {};

TEST_P(SettlementLine, ReadsTheGamesLinesAndNothingElse) {
    const Case& c = GetParam();
    const auto found = parseSettlement(c.text);
    ASSERT_EQ(found.has_value(), c.settles);
    if (!found) return;
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_EQ(found->payout, c.payout);
    EXPECT_EQ(found->lost, c.lost);
    EXPECT_STREQ(found->rank, c.rank);
}

INSTANTIATE_TEST_SUITE_P(HandText, SettlementLine, testing::ValuesIn(cases));

// Whatever the game writes, the host reads back to the same figures: each rank, each kind, and
// amounts from the smallest to the largest.
TEST(HandText, EveryLineTheGameWritesReadsBack) {
    const std::int32_t amounts[] = {0, 1, 7, 10, 99, 100, 1234, 65535, 1000000, INT32_MAX, -1, INT32_MIN};
    for (std::size_t rank = 0; rank < handRankNames.size(); ++rank)
        for (const WagerKind kind : {WagerKind::Time, WagerKind::Kb})
            for (const std::int32_t amount : amounts) {
                const std::string line = settlementLine(kind, rank, amount);
                const auto found = parseSettlement(line);
                ASSERT_TRUE(found.has_value()) << line;
                EXPECT_EQ(found->kind, kind) << line;
                EXPECT_EQ(found->payout, rank == 0 ? 0 : amount) << line;
                EXPECT_EQ(found->lost, rank == 0 ? amount : 0) << line;
                EXPECT_STREQ(found->rank, handRankNames[rank]) << line;
            }
}

TEST(HandText, SettlementLineWordsAndAnOutOfTableRank) {
    EXPECT_EQ(settlementLine(WagerKind::Kb, 2, 200), "Karvel 1.1 : User wins 200 Kb (Double Pair)");
    EXPECT_EQ(settlementLine(WagerKind::Time, 0, 15), "Karvel 1.1 : User loses 15 Min");
    // A rank past the table is settled as Nothing, so the line says so too.
    EXPECT_EQ(settlementLine(WagerKind::Time, 9, 15), "Karvel 1.1 : User loses 15 Min");
}

TEST(HandText, ForfeitAndVoidLinesNameTheStakeAndItsKind) {
    EXPECT_EQ(forfeitText(WagerKind::Kb, 50), "Karvel 1.1 : hand not finished, stake of 50 Kb forfeited");
    EXPECT_EQ(forfeitText(WagerKind::Time, 7), "Karvel 1.1 : hand not finished, stake of 7 Min forfeited");
    EXPECT_EQ(voidText(WagerKind::Kb, 50),
              "Karvel 1.1 : hand cut short by the system's stop, stake of 50 Kb given back");
    EXPECT_EQ(voidText(WagerKind::Time, 7),
              "Karvel 1.1 : hand cut short by the system's stop, stake of 7 Min given back");
}

}  // namespace
}  // namespace karvel::host
