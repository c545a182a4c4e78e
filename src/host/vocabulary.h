// The game's words that every layer shares, spelled once: the version, what a stake is counted in,
// and the names of the nine hand ranks as the settlement's log line writes them (the same names the
// journal stores, the report prints and the title's marquee shows).
#pragma once

#include <array>
#include <cstdint>

namespace karvel {

inline constexpr const char* versionText = "1.1";

// What a stake is counted in: minutes of online time or kilobytes of download allowance. The game,
// the journal, the store writer and the log all take it from here.
enum class WagerKind : std::int16_t { Time = 0, Kb = 1 };

// Indexed by HandRank (0..8, the payout multiplier); index 0 is never a winning hand.
inline constexpr std::array<const char*, 9> handRankNames = {
    "Nothing",         "Pair",       "Double Pair",    "Small Street", "Large Street",
    "Three of a Kind", "Full House", "Four of a Kind", "Poker",
};

}  // namespace karvel
