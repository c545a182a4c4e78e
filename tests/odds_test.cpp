// The operator's odds, proved by other roads: every hold of a few awkward hands counted card by card
// over the cards actually left in the shoe; a long run of the game's own shoe and evaluation under
// the best hold; and the karvel binary as an operator runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cards/evaluation.h"
#include "cards/shoe.h"
#include "odds/odds.h"
#include "support/scripted_host.h"
#include "support/shell.h"

namespace karvel::test {
namespace {

using odds::CategoryWays;
using odds::Fraction;
using odds::Wide;

// --- Fractions and hands -------------------------------------------------------------------------

struct DecimalCase {
    // The numerator and denominator go in unreduced; text expects them in lowest terms, and
    // decimal expects the value rounded to the given number of places.
    Wide num, den;
    int places;
    const char* text;
    const char* decimal;
};

TEST(OddsFraction, ReducesAndRoundsHalfUp) {
    // No integer literal reaches 10^27, so it is a product of two 64-bit factors. The first is
    // widened before multiplying, since a 64-bit product would wrap.
    const Wide big = static_cast<Wide>(1'000'000'000'000'000ULL) * 1'000'000'000'000ULL;  // 10^27
    const DecimalCase cases[] = {
        {6, 4, 2, "3/2", "1.50"},
        {2, 3, 2, "2/3", "0.67"},
        {1, 8, 2, "1/8", "0.13"},
        {1, 2, 0, "1/2", "1"},
        {0, 7, 3, "0/1", "0.000"},
        {10, 2, 3, "5/1", "5.000"},
        {1, 3000, 3, "1/3000", "0.000"},
        {big * 10, 3, 1, "10000000000000000000000000000/3", "3333333333333333333333333333.3"},
    };
    // The table pins the edges: 0.125 at two places goes up to 0.13, 1/2 at no places becomes 1
    // without a point, zero over anything reduces to 0/1, and 1/3000 prints as 0.000 while its
    // fraction stays exact.
    for (const auto& c : cases) {
        const Fraction f = Fraction::of(c.num, c.den);
        EXPECT_EQ(f.text(), c.text);
        EXPECT_EQ(f.decimal(c.places), c.decimal) << c.text;
    }
    EXPECT_THROW(Fraction::of(1, 0), std::invalid_argument);
}

TEST(OddsParseHand, ReadsEveryRankSpelling) {
    struct Case {
        const char* text;
        FiveRanks ranks;
    };
    // The ranks must come back in the order typed, not sorted: "a j q k 10" keeps its 10 last.
    // Slot numbers in the advice depend on that order. Commas, spaces and mixtures of both
    // separate cards, and small letters count as capitals.
    const Case cases[] = {
        {"A A 7 9 K", {1, 1, 7, 9, 13}},        {"1,1,7,9,13", {1, 1, 7, 9, 13}},
        {"  a j q k 10 ", {1, 11, 12, 13, 10}}, {"10 11 12 13 1", {10, 11, 12, 13, 1}},
        {"2, 3 ,4,5  6", {2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(odds::parseHand(c.text), c.ranks) << c.text;
}

TEST(OddsParseHand, NamesWhatIsWrong) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The last case has the letter O in place of a zero. A reader that stopped at the first
    // non-digit would take it for 1, an Ace, so the whole word has to be a rank.
    const Case cases[] = {
        {"A A 7 9", "a hand has five cards, \"A A 7 9\" has 4"},
        {"A A 7 9 K Q", "a hand has five cards, \"A A 7 9 K Q\" has 6"},
        {"", "a hand has five cards, \"\" has 0"},
        {"A A 7 9 Z", "\"Z\" is not a rank: use A, 2..10, J, Q, K or 1..13"},
        {"0 2 3 4 5", "\"0\" is not a rank: use A, 2..10, J, Q, K or 1..13"},
        {"14 2 3 4 5", "\"14\" is not a rank: use A, 2..10, J, Q, K or 1..13"},
        {"1O J Q K A", "\"1O\" is not a rank: use A, 2..10, J, Q, K or 1..13"},
    };
    // The exception is caught by hand because the wording is under test, and EXPECT_THROW would
    // check its type alone. ADD_FAILURE is reached when parseHand returns normally.
    for (const auto& c : cases) {
        try {
            odds::parseHand(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// --- Whole-shoe figures --------------------------------------------------------------------------

class OddsShoe : public ::testing::Test {
  protected:
    // The walk over the shoe is costly, so it runs once for the suite. The pointer is static
    // because gtest builds a new fixture object for each test; the tests read the shared analysis
    // and must not change it.
    static void SetUpTestSuite() { analysis = new odds::ShoeAnalysis(odds::analyseShoe()); }
    static void TearDownTestSuite() { delete analysis; }
    // Uses the enum value as an index, so results must stand in the order of the Strategy values.
    static const odds::StrategyResult& result(odds::Strategy s) {
        return analysis->results[static_cast<int>(s)];
    }
    static odds::ShoeAnalysis* analysis;
};
odds::ShoeAnalysis* OddsShoe::analysis = nullptr;

TEST_F(OddsShoe, EveryStrategysChancesAddUpToOne) {
    for (const auto& r : analysis->results) {
        Fraction sum = Fraction::of(0, 1);
        for (int c = 0; c < odds::categoryCount; ++c) {
            const auto& p = r.categoryChance[c];
            // a/b + c/d = (ad + cb)/(bd). Fraction::of reduces after each addition, which keeps
            // the denominators from multiplying up over the categories and leaves one form per
            // value, so the sum can be compared with 1/1 directly.
            sum = Fraction::of(sum.num * p.den + p.num * sum.den, sum.den * p.den);
        }
        EXPECT_EQ(sum, Fraction::of(1, 1)) << odds::strategies[static_cast<int>(r.strategy)].key;
        // The return is the multiplier-weighted sum of the same chances.
        Fraction expected = Fraction::of(0, 1);
        for (int c = 0; c < odds::categoryCount; ++c) {
            const auto& p = r.categoryChance[c];
            // The category number is itself the multiplier, so category c adds c times its chance
            // and category 0 adds nothing.
            expected = Fraction::of(expected.num * p.den + c * p.num * expected.den, expected.den * p.den);
        }
        EXPECT_EQ(expected, r.expectedReturn);
    }
}

// Five fresh cards are a uniform five out of the 104 whatever was discarded, so redrawing all five
// must give exactly the deal's own distribution, through a quite different sum.
TEST_F(OddsShoe, DrawingFiveFreshCardsMatchesTheDealExactly) {
    const auto& nothing = result(odds::Strategy::HoldNothing);
    // Holding everything draws no card, so the final hand is the dealt hand and its chances must
    // also be those of the deal.
    const auto& everything = result(odds::Strategy::HoldEverything);
    for (int c = 0; c < odds::categoryCount; ++c) {
        const Fraction dealt = Fraction::of(analysis->dealWays[c], odds::shoeDeals);
        EXPECT_EQ(nothing.categoryChance[c], dealt) << handRankNames[c];
        EXPECT_EQ(everything.categoryChance[c], dealt) << handRankNames[c];
    }
}

TEST_F(OddsShoe, TheBestHoldBeatsEverySimpleStrategy) {
    const auto& best = result(odds::Strategy::BestHold).expectedReturn;
    for (const auto& r : analysis->results) {
        if (r.strategy == odds::Strategy::BestHold) continue;
        // Compares two fractions without dividing: a/b > c/d exactly when ad > cb, given positive
        // denominators. The test is strict, so a simple strategy that merely equalled the best
        // hold would fail it.
        EXPECT_GT(best.num * r.expectedReturn.den, r.expectedReturn.num * best.den);
    }
}

// --- Hand advice against every hold counted card by card -----------------------------------------

// Cards 0..103 in rank order, eight of each: card i has rank i / 8 + 1.
constexpr int rankOfCard(int card) {
    // Cards 0 to 7 are Aces and 8 to 15 are twos; the last card, 103, gives 103 / 8 + 1 = 13, a
    // King.
    return card / odds::copiesPerRank + 1;
}

// Category of a sorted multiset of five ranks, evaluated once per multiset.
class CategoryMemo {
  public:
    // Packs the ranks four bits apiece, so 2 3 4 5 5 becomes 0x23455. Ranks up to 13 fit in four
    // bits, and five of them stay below 1 << 20, the size of the table. Unsorted input would take
    // a different slot and lose the sharing.
    int of(const std::array<int, 5>& sorted) {
        std::uint32_t key = 0;
        for (int r : sorted) key = key << 4 | static_cast<std::uint32_t>(r);
        auto& slot = memo_[key];
        // A slot of -1 has not been evaluated yet; categories start at 0, so the two cannot be
        // confused.
        if (slot < 0)
            slot = static_cast<std::int8_t>(
                evaluateHand({static_cast<std::int16_t>(sorted[0]), static_cast<std::int16_t>(sorted[1]),
                              static_cast<std::int16_t>(sorted[2]), static_cast<std::int16_t>(sorted[3]),
                              static_cast<std::int16_t>(sorted[4])}));
        return slot;
    }

  private:
    std::vector<std::int8_t> memo_ = std::vector<std::int8_t>(1 << 20, -1);
};

// The entries of ways add up to draws, because countDraws raises both together.
struct CountedHold {
    CategoryWays ways{};
    std::int64_t draws = 0;  // draws enumerated
};

// Inserts r into the sorted first n entries of `into`.
void insertSorted(std::array<int, 5>& into, int n, int r) {
    // Shifts the larger entries one place right and drops r into the gap: 3 into 2 4 5 moves the
    // 5, then the 4, and gives 2 3 4 5. Entry n is written, so n must be below 5 on entry.
    int i = n;
    while (i > 0 && into[i - 1] > r) into[i] = into[i - 1], --i;
    into[i] = r;
}

// Every k-card draw from `left` (card numbers in ascending order) added to the held ranks.
void countDraws(const std::vector<int>& left, std::size_t from, int k, const std::array<int, 5>& sofar, int n,
                CategoryMemo& memo, CountedHold& out) {
    // Reached when all five cards are held, since the last drawn card is handled below without
    // recursing. Holding everything counts as one draw, the empty one, which matches C(99, 0) = 1.
    if (k == 0) {
        ++out.ways[memo.of(sofar)], ++out.draws;
        return;
    }
    if (k > 1) {
        // The next card is sought from c + 1 onwards, so a set of cards is counted once, in
        // ascending order, and not again for its other orders. Each branch works on its own copy
        // of the ranks.
        for (std::size_t c = from; c < left.size(); ++c) {
            auto next = sofar;
            insertSorted(next, n, rankOfCard(left[c]));
            countDraws(left, c + 1, k - 1, next, n + 1, memo, out);
        }
        return;
    }
    // The last card: runs of one rank share a category, evaluated once per run.
    int lastRank = 0, category = 0;
    // Relies on left being ascending, which puts cards of one rank side by side. At most 13
    // evaluations then serve up to 99 cards, while the counts still rise card by card. No card has
    // rank 0, so the first one is evaluated.
    for (std::size_t c = from; c < left.size(); ++c) {
        const int r = rankOfCard(left[c]);
        if (r != lastRank) {
            auto full = sofar;
            insertSorted(full, n, r);
            category = memo.of(full), lastRank = r;
        }
        ++out.ways[category], ++out.draws;
    }
}

// The hold of every one of the 32 slot masks of `ranks`, over the 99 cards left after the deal.
std::array<CountedHold, 32> countEveryHold(const FiveRanks& ranks) {
    // Turns the ranks into distinct cards: a rank starts at its first copy and moves on past
    // copies already dealt. For 2 3 4 5 5 that gives 8, 16, 24, 32 and 33. Five equal ranks still
    // fit within the eight copies.
    std::vector<int> dealt;
    for (auto r : ranks) {
        int card = (r - 1) * odds::copiesPerRank;
        while (std::find(dealt.begin(), dealt.end(), card) != dealt.end()) ++card;
        dealt.push_back(card);
    }
    std::vector<int> left;
    for (int card = 0; card < odds::shoeSize; ++card)
        if (std::find(dealt.begin(), dealt.end(), card) == dealt.end()) left.push_back(card);
    CategoryMemo memo;
    std::array<CountedHold, 32> holds{};
    // Bit s of the mask stands for slot s, counted from 0. Mask 15 on 2 3 4 5 5 holds 2 3 4 5 and
    // draws one card; mask 0 draws five, which is 71,523,144 draws.
    for (int mask = 0; mask < 32; ++mask) {
        std::array<int, 5> held{};
        int n = 0;
        for (int s = 0; s < 5; ++s)
            if (mask >> s & 1) insertSorted(held, n++, ranks[s]);
        countDraws(left, 0, 5 - n, held, n, memo, holds[mask]);
    }
    return holds;
}

// Gives a hold its identity by ranks and not by slots: keeping either 5 of 2 3 4 5 5 is the same
// hold, though the masks differ.
std::multiset<int> heldRanks(const FiveRanks& ranks, int mask) {
    std::multiset<int> held;
    for (int s = 0; s < 5; ++s)
        if (mask >> s & 1) held.insert(ranks[s]);
    return held;
}

// The inverse of reading bit s as slot s: keeping the first four slots gives 15.
int maskOf(const std::array<bool, 5>& keep) {
    int mask = 0;
    for (int s = 0; s < 5; ++s) mask |= keep[s] << s;
    return mask;
}

// payout / draws of a counted hold, compared exactly.
Wide payoutOf(const CountedHold& h) {
    // A payout in ways, not yet divided by the number of draws. Holds that draw different numbers
    // of cards cannot be compared by it directly.
    Wide p = 0;
    for (int c = 0; c < odds::categoryCount; ++c) p += static_cast<Wide>(c) * h.ways[c];
    return p;
}
bool paysMore(const CountedHold& a, const CountedHold& b) {
    // Cross-multiplied because the draws differ, 99 for one card against 71,523,144 for five.
    // Equal returns give false both ways round.
    return payoutOf(a) * b.draws > payoutOf(b) * a.draws;
}

Fraction plus(const Fraction& a, const Fraction& b) {
    return Fraction::of(a.num * b.den + b.num * a.den, a.den * b.den);
}

// The whole-shoe walk shares its work across deals with the same lower ranks; the advice for one
// hand works out every hold of that hand alone. Summed over all 6,188 rank patterns, each weighted
// by its deals, the advice must give the shoe's figures exactly, strategy by strategy.
TEST_F(OddsShoe, EveryRankPatternsAdviceAddsUpToTheShoe) {
    // Per strategy and number of cards drawn: deals times draws ending in each category.
    std::array<std::array<CategoryWays, 6>, odds::strategyCount> sums{};
    // The number of draws depends on how many cards are drawn and not on the hand, so later
    // patterns store the same value again. Zero marks a count of cards that no chosen hold drew.
    std::array<std::int64_t, 6> drawWays{};
    std::int64_t deals = 0;
    FiveRanks r{};
    for (r[0] = 1; r[0] <= 13; ++r[0])
        for (r[1] = r[0]; r[1] <= 13; ++r[1])
            for (r[2] = r[1]; r[2] <= 13; ++r[2])
                for (r[3] = r[2]; r[3] <= 13; ++r[3])
                    for (r[4] = r[3]; r[4] <= 13; ++r[4]) {
                        const std::multiset<int> ranks(r.begin(), r.end());
                        std::int64_t weight = 1;
                        std::multiset<int> paired;
                        for (int rank = 1; rank <= 13; ++rank) {
                            const auto n = static_cast<int>(ranks.count(rank));
                            // The deals that show this pattern: C(8, n) ways to pick the n copies
                            // of each rank. For 2 3 4 5 5 that is 8 × 8 × 8 × 28 = 14,336; absent
                            // ranks contribute a factor of 1.
                            weight *= odds::choose(odds::copiesPerRank, n);
                            if (n >= 2)
                                for (int k = 0; k < n; ++k) paired.insert(rank);
                        }
                        deals += weight;
                        const auto advice = odds::adviseHand(r);
                        // Entry s is compared with results[s] below, so this list has to follow
                        // the order of odds::strategies. The first entry relies on the advice
                        // being sorted best first.
                        const std::array<std::multiset<int>, odds::strategyCount> kept = {
                            heldRanks(r, maskOf(advice.holds.front().keep)), std::multiset<int>{}, ranks,
                            paired};
                        for (int s = 0; s < odds::strategyCount; ++s) {
                            const auto hold = std::find_if(
                                advice.holds.begin(), advice.holds.end(),
                                [&](const auto& h) { return heldRanks(r, maskOf(h.keep)) == kept[s]; });
                            ASSERT_NE(hold, advice.holds.end()) << odds::strategies[s].key;
                            drawWays[hold->draws] = hold->drawWays;
                            // Ways are kept apart by cards drawn because their denominators
                            // differ. Within one group they can be added as integers, and the
                            // division waits until all patterns are in.
                            for (int c = 0; c < odds::categoryCount; ++c)
                                sums[s][hold->draws][c] += weight * hold->categoryWays[c];
                        }
                    }
    // Checks the weights before anything is divided by deals; a pattern missed or visited twice
    // would show here.
    ASSERT_EQ(deals, odds::shoeDeals);

    for (int s = 0; s < odds::strategyCount; ++s) {
        ASSERT_EQ(odds::strategies[s].strategy, analysis->results[s].strategy);
        Fraction expectedReturn = Fraction::of(0, 1);
        for (int c = 0; c < odds::categoryCount; ++c) {
            Fraction chance = Fraction::of(0, 1);
            // A group's share is its ways over deals times draws, so the groups become comparable
            // fractions and add up to the chance over the whole shoe.
            for (int d = 0; d <= 5; ++d)
                if (drawWays[d] > 0)
                    chance = plus(chance, Fraction::of(sums[s][d][c], Wide{1} * deals * drawWays[d]));
            EXPECT_EQ(chance, analysis->results[s].categoryChance[c])
                << odds::strategies[s].key << ", " << handRankNames[c];
            expectedReturn = plus(expectedReturn, Fraction::of(c * chance.num, chance.den));
        }
        EXPECT_EQ(expectedReturn, analysis->results[s].expectedReturn) << odds::strategies[s].key;
    }
}

// In bestHold a dash stands for a slot given up, and the kept ranks stay in their dealt places.
struct AdviceCase {
    const char* hand;
    const char* bestHold;  // as a caller would mark it; proved by the count, not assumed
};
// gtest finds this by argument-dependent lookup and uses it to print the parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const AdviceCase& c, std::ostream* os) {
    *os << c.hand;
}

class OddsAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(OddsAdvice, AgreesWithEveryHoldCountedCardByCard) {
    const FiveRanks ranks = odds::parseHand(GetParam().hand);
    const auto counted = countEveryHold(ranks);
    const auto advice = odds::adviseHand(ranks);
    EXPECT_EQ(advice.category, evaluateHand(ranks));

    std::set<std::multiset<int>> distinct;
    for (int mask = 0; mask < 32; ++mask) {
        const int draws = 5 - std::popcount(static_cast<unsigned>(mask));
        // Confirms that the count itself is complete before the advice is measured against it:
        // mask 15 must have seen C(99, 1) = 99 draws.
        ASSERT_EQ(counted[mask].draws, odds::choose(99, draws));
        distinct.insert(heldRanks(ranks, mask));
        // Its advice entry (the one holding the same ranks) has exactly the counted ways.
        const auto entry = std::find_if(advice.holds.begin(), advice.holds.end(), [&](const auto& h) {
            return heldRanks(ranks, maskOf(h.keep)) == heldRanks(ranks, mask);
        });
        ASSERT_NE(entry, advice.holds.end()) << "mask " << mask;
        EXPECT_EQ(entry->categoryWays, counted[mask].ways) << "mask " << mask;
        EXPECT_EQ(entry->drawWays, counted[mask].draws);
        EXPECT_EQ(static_cast<Wide>(entry->payoutWays), payoutOf(counted[mask]));
    }
    // Equal ranks must be merged and nothing listed twice. 2 3 4 5 5 has 2 × 2 × 2 × 3 = 24
    // different holds among its 32 masks.
    EXPECT_EQ(advice.holds.size(), distinct.size());

    // Best first, and nothing counted beats the first.
    const int best = maskOf(advice.holds.front().keep);
    // Asks that nothing pays more, not that the first hold pays strictly most, because two holds
    // can tie.
    for (int mask = 0; mask < 32; ++mask) EXPECT_FALSE(paysMore(counted[mask], counted[best])) << mask;
    for (std::size_t i = 1; i < advice.holds.size(); ++i)
        EXPECT_FALSE(
            paysMore(counted[maskOf(advice.holds[i].keep)], counted[maskOf(advice.holds[i - 1].keep)]));
    // Compares slots, not just ranks. The long run below plays by bestHoldSlots alone, so its
    // agreement with the full advice is settled here.
    EXPECT_EQ(odds::bestHoldSlots(ranks), advice.holds.front().keep);

    // Where holds tie, the comparisons above accept either one first; this text also fixes which
    // of them is listed first.
    std::string shown;
    for (int s = 0; s < 5; ++s)
        shown += std::string(s ? " " : "") + (advice.holds[0].keep[s] ? odds::rankLabel(ranks[s]) : "-");
    EXPECT_EQ(shown, GetParam().bestHold);
}

// Hands where the obvious hold is not the best one, or where it is a close call.
INSTANTIATE_TEST_SUITE_P(AwkwardHands, OddsAdvice,
                         ::testing::Values(AdviceCase{"2 3 4 5 5", "2 3 4 5 -"},  // break a paying street
                                           AdviceCase{"A J Q K 3", "A J Q K 3"},  // keep it, do not chase
                                           AdviceCase{"A 3 4 5 9", "- 3 4 5 -"},  // not the Ace
                                           AdviceCase{"3 4 6 7 Q", "3 4 6 - -"},  // two holds tie exactly
                                           AdviceCase{"2 5 8 J K", "- 5 - - -"},  // one middle card
                                           AdviceCase{"Q Q Q K K", "Q Q Q K K"}));

// --- The game's own shoe under the best hold -----------------------------------------------------

TEST(OddsMonteCarlo, TheGamesOwnShoeReturnsTheExactFigure) {
    const auto analysis = odds::analyseShoe();
    const auto& best = analysis.results[0];
    ASSERT_EQ(best.strategy, odds::Strategy::BestHold);

    constexpr int hands = 200'000;
    ScriptedHost host(host::Charset::Utf8, 20240611);
    double sum = 0, sumSquares = 0;
    std::array<int, odds::categoryCount> seen{};
    host.run([&] {
        for (int n = 0; n < hands; ++n) {
            // Each hand starts from a refilled shoe, as the exact figures assume; otherwise
            // earlier hands would change the chances of later ones.
            refillShoe();
            for (int slot = 1; slot <= 5; ++slot) dealToSlot(slot);
            // The hold is chosen from all five dealt ranks before any slot is replaced, so no
            // fresh card can influence it. Slots count from 1 in the game and from 0 in keep.
            const auto keep = odds::bestHoldSlots(hand.rank);
            for (int slot = 1; slot <= 5; ++slot)
                if (!keep[slot - 1]) dealToSlot(slot);
            const int paid = evaluateHand(hand.rank);
            sum += paid, sumSquares += double(paid) * paid, ++seen[paid];
            // After each thousand hands the collected output is thrown away, so that it does not
            // grow through the whole run.
            if (n % 1000 == 999) host.flush(), host.raw.clear();
        }
    });
    const double mean = sum / hands;
    // The variance is the mean of the squares less the square of the mean; divided by the number
    // of hands, its root is the standard error. A correct game strays beyond four of these in
    // roughly one run in 16,000.
    const double standardError = std::sqrt((sumSquares / hands - mean * mean) / hands);
    EXPECT_LT(std::abs(mean - best.expectedReturn.value()), 4 * standardError)
        << "mean " << mean << ", exact " << best.expectedReturn.value() << ", standard error "
        << standardError;
    for (int c = 0; c < odds::categoryCount; ++c) {
        const double p = best.categoryChance[c].value();
        const double se = std::sqrt(p * (1 - p) / hands);
        // The small addition matters when p is 0 or 1: the standard error is then 0, and a strict
        // comparison of 0 with 0 would fail.
        EXPECT_LT(std::abs(double(seen[c]) / hands - p), 4 * se + 1e-9) << handRankNames[c];
    }
}

// --- The karvel binary ---------------------------------------------------------------------------

ShellResult runKarvel(const std::string& arguments) {
    // The arguments pass through a command line, so a hand with spaces needs its own quotes to
    // arrive as one argument.
    return shell(std::string(KARVEL_BINARY) + " " + arguments);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(OddsCommand, ReportsTheShoeInExactFiguresAndPlainWords) {
    const auto analysis = odds::analyseShoe();
    const ShellResult ran = runKarvel("odds");
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(contains(ran.output, "out of all 91,962,520 deals")) << ran.output;
    // 728 is 13 × C(8, 5) = 13 × 56, and 728 out of 91,962,520 is 0.00079 percent, shown rounded.
    EXPECT_TRUE(contains(ran.output, "  Poker                     8          728    0.0008%\n"))
        << ran.output;
    for (const auto& r : analysis.results) {
        EXPECT_TRUE(
            contains(ran.output, "return " + r.expectedReturn.decimal(8) + " = " + r.expectedReturn.text()))
            << ran.output;
    }
    const auto& best = analysis.results[0].expectedReturn;
    // The return less the stake, for 100 minutes staked: (num - den) × 100 / den. A return of
    // 1.05, say, would read 5.00. The fraction is left unreduced, which does not alter its
    // decimal.
    const std::string gain = Fraction{best.num * 100 - best.den * 100, best.den}.decimal(2);
    EXPECT_TRUE(contains(ran.output, "the caller gains " + gain + " minutes that the house gives away"))
        << ran.output;
    EXPECT_TRUE(contains(ran.output, "keep every card whose rank occurs at least twice")) << ran.output;
}

TEST(OddsCommand, RanksTheHoldsOfAHand) {
    const ShellResult ran = runKarvel("odds --hand \"2 3 4 5 5\"");
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(contains(ran.output, "Hand: 2 3 4 5 5  (Small Street)\n")) << ran.output;
    // The first row is the best hold: break the pair, draw one.
    const auto first = ran.output.find("\n  1  ");
    ASSERT_NE(first, std::string::npos) << ran.output;
    // The searched text is six characters long, so the hold column begins at first + 6. The 20
    // characters compared are the hold, its padding and the number of cards drawn.
    EXPECT_EQ(ran.output.substr(first + 6, 20), "2 3 4 5 -          1") << ran.output;
    // Of the 99 cards, 16 (eight Aces and eight sixes) complete five in a row for 4, and the other
    // 83 leave the Small Street at 3: 16 × 4 + 83 × 3 = 313. Keeping all five would pay 3, or
    // 297/99.
    EXPECT_TRUE(contains(ran.output, "313/99\n")) << ran.output;
}

TEST(OddsCommand, WritesJsonForOtherPrograms) {
    const auto analysis = odds::analyseShoe();
    const ShellResult shoe = runKarvel("odds --json");
    ASSERT_EQ(shoe.status, 0) << shoe.output;
    EXPECT_EQ(shoe.output.front(), '{');
    EXPECT_TRUE(contains(shoe.output, "\"deals\": 91962520")) << shoe.output;
    EXPECT_TRUE(contains(shoe.output, "{\"strategy\": \"best-hold\"")) << shoe.output;
    EXPECT_TRUE(contains(shoe.output, "\"fraction\": \"" + analysis.results[0].expectedReturn.text() + "\""));
    // A rough check of the shape, not a parse: it catches an object left open or closed twice.
    EXPECT_EQ(std::count(shoe.output.begin(), shoe.output.end(), '{'),
              std::count(shoe.output.begin(), shoe.output.end(), '}'));

    const ShellResult hand = runKarvel("odds --json --hand \"4 4 9 9 K\"");
    ASSERT_EQ(hand.status, 0) << hand.output;
    EXPECT_TRUE(contains(hand.output,
                         "\"hand\": [\"4\", \"4\", \"9\", \"9\", \"K\"], \"ranks\": [4, 4, 9, 9, 13], "
                         "\"category\": \"Double Pair\""))
        << hand.output;
    // Slots are numbered from 1 here. The 12 remaining fours and nines turn the hand into three
    // and two for 6, and the other 87 cards leave the Double Pair at 2: 12 × 6 + 87 × 2 = 246, and
    // 246/99 reduces to 82/33.
    EXPECT_TRUE(
        contains(hand.output,
                 "\"holds\": [\n    {\"keep\": [\"4\", \"4\", \"9\", \"9\"], \"slots\": [1, 2, 3, 4], "
                 "\"draws\": 1, \"drawWays\": 99, \"return\": {\"fraction\": \"82/33\""))
        << hand.output;
}

TEST(OddsCommand, RefusesBadHandsClearly) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"odds --hand \"A A 7 9\"", "karvel: --hand: a hand has five cards, \"A A 7 9\" has 4\n"},
        {"odds --hand \"A A 7 9 Z\"",
         "karvel: --hand: \"Z\" is not a rank: use A, 2..10, J, Q, K or 1..13\n"},
        {"odds --hand \"\"", "karvel: --hand: a hand has five cards, \"\" has 0\n"},
        {"odds --json --hand \"0 2 3 4 5\"",
         "karvel: --hand: \"0\" is not a rank: use A, 2..10, J, Q, K or 1..13\n"},
    };
    for (const auto& c : cases) {
        const ShellResult ran = runKarvel(c.arguments);
        EXPECT_EQ(ran.status, 2) << c.arguments;
        // The whole output is compared, so a refusal prints this one line and no part of a report.
        // The message stays plain text even when JSON was asked for.
        EXPECT_EQ(ran.output, c.message) << c.arguments;
    }
}

}  // namespace
}  // namespace karvel::test
