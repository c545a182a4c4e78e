// The game's words that every layer shares, spelled once: the version, what a stake is counted in,
// the names of the nine hand ranks, and the settlement's log line, written by the game and read back
// by the host.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvel {

inline constexpr const char* versionText = "1.1";

// What a stake is counted in: minutes of online time or kilobytes of download allowance. The game,
// the journal, the store writer and the log all take it from here.
enum class WagerKind : std::int16_t { Time = 0, Kb = 1 };

// The unit a log line writes after an amount of each kind.
constexpr const char* unitName(WagerKind kind) {
    return kind == WagerKind::Kb ? "Kb" : "Min";
}

// Indexed by HandRank (0..8, the payout multiplier); index 0 is never a winning hand. These are
// the names the settlement's log line writes, the journal stores, the report prints and the title's
// marquee shows.
inline constexpr std::array<const char*, 9> handRankNames = {
    "Nothing",         "Pair",       "Double Pair",    "Small Street", "Large Street",
    "Three of a Kind", "Full House", "Four of a Kind", "Poker",
};

// The one log line the game writes per hand: "Karvel 1.1 : User wins 20 Kb (Double Pair)" for a win
// (`amount` is the payout), "Karvel 1.1 : User loses 7 Min" for Nothing (`amount` is the stake).
// A rank outside the table is written as Nothing, as the game settles it.
inline std::string settlementLine(WagerKind kind, std::size_t rank, std::int32_t amount) {
    if (rank >= handRankNames.size()) rank = 0;
    std::string line = std::string("Karvel ") + versionText;
    line += rank == 0 ? " : User loses " : " : User wins ";
    line += std::to_string(amount);
    line += ' ';
    line += unitName(kind);
    if (rank != 0) line += std::string(" (") + handRankNames[rank] + ")";
    return line;
}

// One hand's settlement as its log line states it.
struct Settlement {
    WagerKind kind = WagerKind::Time;
    std::int32_t payout = 0;              // what a win paid back into the counter; 0 for a loss
    std::int32_t lost = 0;                // the stake a loss took; 0 for a win
    const char* rank = handRankNames[0];  // an entry of handRankNames; "Nothing" for a loss
};

namespace settlement_detail {

// The entry of handRankNames that `text` starts with and that is followed by ")", or the table's
// size when none is.
inline std::size_t rankInParentheses(std::string_view text) {
    for (std::size_t rank = 1; rank < handRankNames.size(); ++rank) {
        const std::string_view name = handRankNames[rank];
        if (text.starts_with(name) && text.substr(name.size()).starts_with(')')) return rank;
    }
    return handRankNames.size();
}

}  // namespace settlement_detail

// The settlement a line of settlementLine states, or nullopt for any other text: another version's
// line, a rank that is not one of the nine, an amount out of range or not written the way
// settlementLine writes it, anything before or after the line.
inline std::optional<Settlement> parseSettlement(std::string_view text) {
    const std::string prefix = std::string("Karvel ") + versionText + " : User ";
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    const bool win = rest.starts_with("wins ");
    if (!win && !rest.starts_with("loses ")) return std::nullopt;
    rest.remove_prefix(win ? 5 : 6);

    std::int32_t amount = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), amount);
    if (ec != std::errc{}) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));

    Settlement settlement;
    const std::string_view kb = " Kb", min = " Min";
    if (rest.starts_with(kb)) {
        settlement.kind = WagerKind::Kb;
        rest.remove_prefix(kb.size());
    } else if (rest.starts_with(min)) {
        rest.remove_prefix(min.size());
    } else {
        return std::nullopt;
    }

    std::size_t rank = 0;
    if (win) {
        if (!rest.starts_with(" (")) return std::nullopt;
        rank = settlement_detail::rankInParentheses(rest.substr(2));
        if (rank == handRankNames.size()) return std::nullopt;
        settlement.payout = amount;
        settlement.rank = handRankNames[rank];
    } else {
        settlement.lost = amount;
    }
    // What is left (trailing text, "010" for 10, "-0") makes the line differ from the one the game
    // writes for these figures.
    if (settlementLine(settlement.kind, rank, amount) != text) return std::nullopt;
    return settlement;
}

}  // namespace karvel
