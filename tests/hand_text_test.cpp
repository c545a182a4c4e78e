// Reading the game's settlement lines back into figures, and the forfeit line's exact words.
#include "data/hand_text.h"

#include <gtest/gtest.h>

namespace karvel::host {
namespace {

struct Case {
    const char* text;
    bool settles;
    WagerKind kind;
    std::int32_t payout;
    const char* rank;
};

TEST(HandText, SettlementLinesOfTheGameAndNothingElse) {
    const Case cases[] = {
        {"Karvel 1.1 : User wins 10 Min (Pair)", true, WagerKind::Time, 10, "Pair"},
        {"Karvel 1.1 : User wins 400 Kb (Four of a Kind)", true, WagerKind::Kb, 400, "Four of a Kind"},
        {"Karvel 1.1 : User wins 8 Min (Poker)", true, WagerKind::Time, 8, "Poker"},
        {"Karvel 1.1 : User loses 50 Kb", true, WagerKind::Kb, 0, "Nothing"},
        {"Karvel 1.1 : User loses 7 Min", true, WagerKind::Time, 0, "Nothing"},
        {"Karvel 1.1 - Orvanth", false, {}, 0, ""},
        {"Karvel 1.1 : User wins 10 Min", false, {}, 0, ""},          // no rank
        {"Karvel 1.1 : User wins ten Min (Pair)", false, {}, 0, ""},  // no number
        {"Karvel 1.1 : User loses 50 Kb (Pair)", false, {}, 0, ""},   // a loss has no rank
        {"Karvel 1.1 : User loses 50 Mb", false, {}, 0, ""},
        {"User wins 10 Min (Pair)", false, {}, 0, ""},
        {"", false, {}, 0, ""},
    };
    for (const Case& c : cases) {
        const auto found = parseSettlement(c.text);
        ASSERT_EQ(found.has_value(), c.settles) << c.text;
        if (!found) continue;
        EXPECT_EQ(found->kind, c.kind) << c.text;
        EXPECT_EQ(found->payout, c.payout) << c.text;
        EXPECT_EQ(found->rank, c.rank) << c.text;
    }
}

TEST(HandText, ForfeitLineNamesTheStakeAndItsKind) {
    EXPECT_EQ(forfeitText(WagerKind::Kb, 50), "Karvel 1.1 : hand not finished, stake of 50 Kb forfeited");
    EXPECT_EQ(forfeitText(WagerKind::Time, 7), "Karvel 1.1 : hand not finished, stake of 7 Min forfeited");
}

}  // namespace
}  // namespace karvel::host
