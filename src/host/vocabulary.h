// The game's words that every layer shares, spelled once: the version, and the names of the nine
// hand ranks as the settlement's log line writes them (the same names the journal stores, the
// report prints and the title's marquee shows).
#pragma once

#include <array>

namespace karvel {

inline constexpr const char* versionText = "1.1";

// Indexed by HandRank (0..8, the payout multiplier); index 0 is never a winning hand.
inline constexpr std::array<const char*, 9> handRankNames = {
    "Nothing",         "Pair",       "Double Pair",    "Small Street", "Large Street",
    "Three of a Kind", "Full House", "Four of a Kind", "Poker",
};

}  // namespace karvel
