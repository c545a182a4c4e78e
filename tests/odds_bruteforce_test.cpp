// The deal's category counts, counted the slow way: every one of the C(104, 5) deals of the shoe,
// card by card, classified by the game's own evaluation, against the figures of the odds analysis.
#include <gtest/gtest.h>

#include <vector>

#include "cards/evaluation.h"
#include "odds/odds.h"

namespace karvel::test {
namespace {

TEST(OddsBruteForce, EveryDealOfTheShoeFallsAsTheAnalysisSays) {
    // Cards in rank order, eight of each, so the five cards of a deal taken in ascending order
    // have ascending ranks and a deal's ranks pack straight into a key.
    std::array<std::uint32_t, odds::shoeSize> rankOf{};
    for (int card = 0; card < odds::shoeSize; ++card)
        rankOf[card] = static_cast<std::uint32_t>(card / odds::copiesPerRank + 1);
    // evaluateHand is a pure function of the ranks: classify each rank pattern once.
    std::vector<std::int8_t> category(1 << 20, -1);
    auto classify = [&](std::uint32_t key) {
        auto& slot = category[key];
        if (slot < 0) {
            FiveRanks ranks{};
            for (int i = 4; i >= 0; --i, key >>= 4) ranks[i] = static_cast<std::int16_t>(key & 15);
            slot = static_cast<std::int8_t>(evaluateHand(ranks));
        }
        return slot;
    };

    odds::CategoryWays counted{};
    std::int64_t deals = 0;
    constexpr int n = odds::shoeSize;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int c = b + 1; c < n; ++c)
                for (int d = c + 1; d < n; ++d) {
                    const std::uint32_t prefix =
                        rankOf[a] << 16 | rankOf[b] << 12 | rankOf[c] << 8 | rankOf[d] << 4;
                    // The fifth card: one classification per run of equal ranks, one count per card.
                    std::uint32_t lastRank = 0;
                    int cat = 0;
                    for (int e = d + 1; e < n; ++e) {
                        if (rankOf[e] != lastRank) lastRank = rankOf[e], cat = classify(prefix | lastRank);
                        ++counted[cat];
                        ++deals;
                    }
                }

    EXPECT_EQ(deals, odds::shoeDeals);
    const auto analysis = odds::analyseShoe();
    for (int k = 0; k < odds::categoryCount; ++k)
        EXPECT_EQ(counted[k], analysis.dealWays[k]) << handRankNames[k];
    // Poker needs five of the eight cards of one rank: 13 × C(8, 5).
    EXPECT_EQ(counted[rankPoker], 13 * 56);
}

}  // namespace
}  // namespace karvel::test
