// Hand evaluation: the listed hands, the consequences of the precedence and the two Ace-high
// patterns, independence from slot order, and the checking line as the caller sees it.
#include <gtest/gtest.h>

#include <algorithm>

#include "cards/evaluation.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

constexpr std::int16_t A = 1, J = 11, Q = 12, K = 13;

struct HandCase {
    FiveRanks ranks;
    HandRank expected;
};

void PrintTo(const HandCase& c, std::ostream* os) {
    for (auto r : c.ranks) *os << r << ' ';
    *os << "-> " << c.expected;
}

class ListedHands : public ::testing::TestWithParam<HandCase> {};

TEST_P(ListedHands, HaveTheirRank) {
    const auto& c = GetParam();
    EXPECT_EQ(evaluateHand(c.ranks), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListedHands,
    ::testing::Values(
        // Five of a rank.
        HandCase{{9, 9, 9, 9, 9}, rankPoker}, HandCase{{J, J, J, J, J}, rankPoker},
        HandCase{{A, A, A, A, A}, rankPoker},
        // Four of a kind, full houses, three of a kind.
        HandCase{{K, K, K, K, 2}, rankFourOfAKind}, HandCase{{2, K, K, K, K}, rankFourOfAKind},
        HandCase{{3, 3, 3, 9, 9}, rankFullHouse}, HandCase{{3, 3, 9, 9, 9}, rankFullHouse},
        HandCase{{5, 5, 5, 2, 9}, rankThreeOfAKind}, HandCase{{2, 5, 5, 5, 9}, rankThreeOfAKind},
        HandCase{{2, 3, 5, 5, 5}, rankThreeOfAKind},
        // Three of a kind ranks above both streets, even inside a run.
        HandCase{{3, 4, 4, 4, 5}, rankThreeOfAKind},
        // Large streets, Ace low and Ace high.
        HandCase{{A, 2, 3, 4, 5}, rankLargeStreet}, HandCase{{9, 10, J, Q, K}, rankLargeStreet},
        HandCase{{10, J, Q, K, A}, rankLargeStreet},
        // Small streets: a four-card run with a stray card or a pair anywhere in it.
        HandCase{{2, 3, 4, 5, 9}, rankSmallStreet}, HandCase{{2, 2, 3, 4, 5}, rankSmallStreet},
        HandCase{{2, 3, 4, 5, 5}, rankSmallStreet}, HandCase{{3, 4, 4, 5, 6}, rankSmallStreet},
        HandCase{{2, J, Q, K, A}, rankSmallStreet}, HandCase{{A, A, J, Q, K}, rankSmallStreet},
        HandCase{{A, J, J, Q, K}, rankSmallStreet},
        // The Ace-high Small Street leaves no room for a second Queen or King.
        HandCase{{A, J, Q, Q, K}, rankPair}, HandCase{{A, J, Q, K, K}, rankPair},
        // No wrapping round the Ace.
        HandCase{{Q, K, A, 2, 3}, rankNothing}, HandCase{{J, Q, K, A, 2}, rankSmallStreet},
        // Pairs and nothing.
        HandCase{{2, 2, 3, 3, 4}, rankDoublePair}, HandCase{{7, 7, 2, 9, K}, rankPair},
        // Double pairs with the odd card last, in the middle and first.
        HandCase{{3, J, 3, J, K}, rankDoublePair}, HandCase{{9, 2, 7, 2, 9}, rankDoublePair},
        HandCase{{9, 9, 7, 7, 2}, rankDoublePair}, HandCase{{Q, K, A, K, Q}, rankDoublePair},
        HandCase{{2, 5, 8, 10, Q}, rankNothing}));

// Every order of the same five ranks gives one result: all 13^5 ordered tuples against the tuple
// sorted.
TEST(EvaluateHand, DoesNotDependOnSlotOrder) {
    int mismatches = 0;
    FiveRanks ranks{};
    for (int i = 0; i < 13 * 13 * 13 * 13 * 13; ++i) {
        int n = i;
        for (auto& r : ranks) {
            r = static_cast<std::int16_t>(n % 13 + 1);
            n /= 13;
        }
        FiveRanks sorted = ranks;
        std::sort(sorted.begin(), sorted.end());
        if (evaluateHand(ranks) != evaluateHand(sorted) && ++mismatches <= 5)
            ADD_FAILURE() << ranks[0] << ' ' << ranks[1] << ' ' << ranks[2] << ' ' << ranks[3] << ' '
                          << ranks[4];
    }
    EXPECT_EQ(mismatches, 0);
}

// Calls f for every arrangement of the five ranks.
template <typename F>
void forEachOrder(FiveRanks ranks, F f) {
    std::sort(ranks.begin(), ranks.end());
    do f(ranks);
    while (std::next_permutation(ranks.begin(), ranks.end()));
}

TEST(EvaluateHand, PairWithAnAceLowFourCardRunIsASmallStreetWhereverThePairSits) {
    for (std::int16_t a = 1; a <= 10; ++a)
        for (std::int16_t doubled = a; doubled <= a + 3; ++doubled)
            forEachOrder({a, static_cast<std::int16_t>(a + 1), static_cast<std::int16_t>(a + 2),
                          static_cast<std::int16_t>(a + 3), doubled},
                         [&](const FiveRanks& r) {
                             EXPECT_EQ(evaluateHand(r), rankSmallStreet)
                                 << "run from " << a << " with a second " << doubled;
                         });
}

TEST(EvaluateHand, AceHighSmallStreetTakesAnyFifthCardFromAceToJack) {
    for (std::int16_t fifth = A; fifth <= J; ++fifth)
        forEachOrder({A, J, Q, K, fifth}, [&](const FiveRanks& r) {
            // Ten completes the Ace-high Large Street.
            EXPECT_EQ(evaluateHand(r), fifth == 10 ? rankLargeStreet : rankSmallStreet) << "fifth " << fifth;
        });
}

TEST(EvaluateHand, FullHousesAndFivesAreNeverReportedLower) {
    for (std::int16_t three = 1; three <= 13; ++three) {
        EXPECT_EQ(evaluateHand({three, three, three, three, three}), rankPoker);
        for (std::int16_t other = 1; other <= 13; ++other) {
            if (other == three) continue;
            forEachOrder({three, three, three, other, other},
                         [&](const FiveRanks& r) { EXPECT_EQ(evaluateHand(r), rankFullHouse); });
            forEachOrder({three, three, three, three, other},
                         [&](const FiveRanks& r) { EXPECT_EQ(evaluateHand(r), rankFourOfAKind); });
        }
    }
}

// Nothing is carried from one hand to the next.
TEST(EvaluateHand, AnEarlierHandDoesNotChangeTheNext) {
    EXPECT_EQ(evaluateHand({7, 7, 2, 9, K}), rankPair);
    EXPECT_EQ(evaluateHand({3, 4, 4, 5, 6}), rankSmallStreet);
    EXPECT_EQ(evaluateHand({2, 5, 8, 10, Q}), rankNothing);
}

TEST(EvaluateHand, AnyIntegersGiveARankInRange) {
    const FiveRanks odd[] = {
        {0, 0, 0, 0, 0}, {-3, -2, -1, 0, 1}, {14, 15, 16, 17, 18}, {-32768, 32767, 0, 5, 5}};
    for (const auto& r : odd) {
        const HandRank rank = evaluateHand(r);
        EXPECT_GE(rank, rankNothing);
        EXPECT_LE(rank, rankPoker);
    }
    EXPECT_EQ(evaluateHand({14, 15, 16, 17, 18}), rankLargeStreet);
}

TEST(CheckCards, ShowsTheCheckingLineAndReturnsTheRank) {
    ScriptedHost host;
    HandRank rank = -1;
    host.run([&] { rank = checkCards({3, 3, 9, 9, 9}); });
    EXPECT_EQ(rank, rankFullHouse);
    EXPECT_EQ(host.screen.text(26, 21, 30), "Please Wait... Checking cards!");
    EXPECT_EQ(host.screen.glyph(25, 21), U' ');
    for (int col : {26, 33, 41, 50}) EXPECT_EQ(host.screen.attribute(col, 21), 0x0F) << col;
    for (int col : {27, 34, 42, 51}) EXPECT_EQ(host.screen.attribute(col, 21), 0x07) << col;
    EXPECT_TRUE(host.delays.empty()) << "the settlement follows at once";
}

}  // namespace
}  // namespace karvel::test
