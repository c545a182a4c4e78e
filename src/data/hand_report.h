// What the game gave away and took, read from the store's hand journal for a period: totals per day,
// per caller and per origin, the return per unit staked that callers actually got with its 95 %
// interval, the final hands by rank, and the day's and the week's biggest winners and losers. Reads
// in one read transaction on a read-only connection, so a live visit is never held up.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/vocabulary.h"  // handRankNames

namespace karvel::host {

// Days are the journal's own: UTC, YYYY-MM-DD, both ends included; empty means open-ended.
struct ReportPeriod {
    std::string from;
    std::string to;
    std::optional<std::string> caller;  // one caller's hands only: this name (in any case)
    std::string origin;                 // of this origin ('' for our own callers, else the BBS's tag)
};

struct KindTotals {
    std::int64_t staked = 0;
    std::int64_t paid = 0;
    std::int64_t net() const { return paid - staked; }  // to the callers
};

struct ReportRow {
    std::string key;  // the day, or the caller ("[TAG]name" for a door's)
    std::int64_t hands = 0;
    KindTotals time, kb;
    std::int32_t biggestWinMin = 0;
    std::int32_t biggestWinKb = 0;
    double returnSum = 0;      // sum of payout / stake over its settled hands
    double returnSquares = 0;  // sum of its squares
    std::int64_t settled = 0;
};

// Where callers came from: this system's own callers (origin ""), or a door BBS's or a linked
// BBS's tag. Their figures together, and the one of them whose net result was best.
struct OriginRow {
    std::string origin;
    std::int64_t hands = 0;
    KindTotals time, kb;
    std::string bestCaller;  // the name alone: the origin says whose caller it is
    std::int64_t bestNetMin = 0;
    std::int64_t bestNetKb = 0;
};

// The words for an origin in a table: its tag, or this system's own callers.
inline constexpr const char* localOriginLabel = "this system";
inline std::string originLabel(const std::string& origin) {
    return origin.empty() ? localOriginLabel : origin;
}

struct HandReport {
    ReportPeriod period;
    std::int64_t hands = 0;      // every stake taken
    std::int64_t settled = 0;    // of which settled
    std::int64_t forfeited = 0;  // cut short: the stake stayed taken
    KindTotals time, kb;
    std::vector<ReportRow> days;     // oldest first
    std::vector<ReportRow> callers;  // most hands first
    std::vector<OriginRow> origins;  // most hands first
    // Per unit staked, over settled hands: the mean of payout / stake and its standard error.
    double meanReturn = 0;
    double standardError = 0;
    std::array<std::int64_t, handRankNames.size()> byRank{};  // settled hands by final rank
};

// Throws StoreError naming the file.
HandReport buildReport(const std::filesystem::path& storeFile, const ReportPeriod& period);

struct StandingEntry {
    std::string caller;
    std::int64_t netMin = 0;
    std::int64_t netKb = 0;
};

struct Standings {
    std::vector<StandingEntry> winners;  // best first
    std::vector<StandingEntry> losers;   // worst first
};

// The callers whose net result over the period is best and worst, at most `count` each: by net
// minutes, then net Kb.
Standings standings(const std::filesystem::path& storeFile, const std::string& from, const std::string& to,
                    std::size_t count);

}  // namespace karvel::host
