// Hand evaluation: the five ranks of the table classified into a HandRank, which is also the
// payout multiplier; and the checking line shown while the hand is classified.
#pragma once

#include <array>
#include <cstdint>

#include "host/vocabulary.h"  // handRankNames

namespace karvel {

using HandRank = std::int16_t;  // 0..8, the payout multiplier

inline constexpr HandRank rankNothing = 0;
inline constexpr HandRank rankPair = 1;
inline constexpr HandRank rankDoublePair = 2;
inline constexpr HandRank rankSmallStreet = 3;
inline constexpr HandRank rankLargeStreet = 4;
inline constexpr HandRank rankThreeOfAKind = 5;
inline constexpr HandRank rankFullHouse = 6;
inline constexpr HandRank rankFourOfAKind = 7;
inline constexpr HandRank rankPoker = 8;
static_assert(rankPoker + 1 == handRankNames.size(), "every HandRank has its name");

using FiveRanks = std::array<std::int16_t, 5>;

// Pure: the same five ranks in any order give the same result.
HandRank evaluateHand(FiveRanks ranks);

// Writes the checking line on the message line and returns evaluateHand(ranks).
HandRank checkCards(FiveRanks ranks);

}  // namespace karvel
