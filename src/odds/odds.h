// Exact odds of the two-deck shoe for the system operator: how the deal falls, what a caller gets
// back per unit staked under a few ways of holding, and which hold is best for one hand. Only ranks
// matter to the evaluation and each rank has eight cards, so the work runs over rank multisets with
// hypergeometric weights instead of over the 91,962,520 deals one by one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cards/evaluation.h"
#include "host/vocabulary.h"

namespace karvel::odds {

__extension__ typedef unsigned __int128 Wide;

inline constexpr int rankCount = 13;
inline constexpr int copiesPerRank = 8;  // two decks of four suits
inline constexpr int shoeSize = rankCount * copiesPerRank;
inline constexpr int handSize = 5;
inline constexpr int categoryCount = static_cast<int>(handRankNames.size());  // HandRank 0..8
inline constexpr std::int64_t shoeDeals = 91'962'520;                         // C(104, 5)

// Number of ways per HandRank.
using CategoryWays = std::array<std::int64_t, categoryCount>;

// A non-negative fraction, always kept in lowest terms.
struct Fraction {
    Wide num = 0;
    Wide den = 1;

    static Fraction of(Wide num, Wide den);
    double value() const;
    std::string text() const;               // "num/den"
    std::string decimal(int places) const;  // rounded to `places` digits after the point
    friend bool operator==(const Fraction&, const Fraction&) = default;
};

std::string wideText(Wide value);

// C(n, k) for the small n of this shoe.
std::int64_t choose(int n, int k);

// One way of holding a dealt hand, with what the draw then brings.
struct HoldOutcome {
    std::array<bool, handSize> keep{};  // by slot, in the order the hand was given
    int draws = 0;                      // cards replaced
    std::int64_t drawWays = 1;          // C(99, draws): the equally likely draws
    CategoryWays categoryWays{};        // draws that end in each category; they sum to drawWays
    std::int64_t payoutWays = 0;        // sum of multiplier × ways: the return is payoutWays / drawWays

    Fraction expectedReturn() const { return Fraction::of(payoutWays, drawWays); }
    Fraction categoryChance(int category) const { return Fraction::of(categoryWays[category], drawWays); }
};

struct HandAdvice {
    FiveRanks ranks{};
    HandRank category = rankNothing;
    // Every distinct hold (holds that keep the same ranks are one), best first. Equal returns put
    // the hold that keeps more cards first, so a caller is never told to throw away for nothing.
    std::vector<HoldOutcome> holds;
};

// Ranks 1..13 (else std::invalid_argument), any order. Holds that keep the same ranks are listed
// once, under the earliest slots.
HandAdvice adviseHand(const FiveRanks& ranks);

// The slots the best hold keeps (holds[0] of adviseHand), computed without the category detail.
std::array<bool, handSize> bestHoldSlots(const FiveRanks& ranks);

enum class Strategy { BestHold, HoldNothing, HoldEverything, HoldPairs };
inline constexpr int strategyCount = 4;

struct StrategyInfo {
    Strategy strategy;
    const char* key;          // for --json
    const char* name;         // for headings
    const char* column;       // narrow, for table columns
    const char* description;  // what exactly is held
};
extern const std::array<StrategyInfo, strategyCount> strategies;

struct StrategyResult {
    Strategy strategy = Strategy::BestHold;
    Fraction expectedReturn;                             // per unit staked; 1 is break-even
    std::array<Fraction, categoryCount> categoryChance;  // of the final hand
};

struct ShoeAnalysis {
    CategoryWays dealWays{};  // the dealt hand, before any draw, out of shoeDeals
    std::array<StrategyResult, strategyCount> results;
};

// The whole analysis, from scratch (no state kept between calls).
ShoeAnalysis analyseShoe();

// "A", "2".."10", "J", "Q", "K".
const char* rankLabel(int rank);

// Five ranks written as A, 2..10, J, Q, K or 1..13 (either case), separated by spaces or commas.
// Throws std::invalid_argument naming what is wrong.
FiveRanks parseHand(std::string_view text);

}  // namespace karvel::odds
