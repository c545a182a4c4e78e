// The report's figures from the journal's sums per day, caller and kind (hand_totals, kept by the
// store with every hand it writes): a year of a busy BBS is a few hundred thousand of those rows
// rather than a million hands.
#include "data/hand_report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "data/sqlite_statement.h"

namespace karvel::host {

namespace {

// The period as bounds on the day, and the caller it is narrowed to ("" for every caller).
struct Bounds {
    // Days are compared as text, which for YYYY-MM-DD is also date order. These defaults lie at or
    // beyond both ends of the real dates, so an open-ended period needs no SQL of its own.
    std::string low = "0000-00-00";
    std::string high = "9999-99-99";
    std::string caller;
    std::string origin;
};

// An empty caller name means the same as none. The origin narrows nothing by itself: eachTotal
// looks at it only when a caller is named.
Bounds boundsOf(const ReportPeriod& period) {
    Bounds b;
    if (!period.from.empty()) b.low = period.from;
    if (!period.to.empty()) b.high = period.to;
    if (period.caller) b.caller = *period.caller;
    b.origin = period.origin;
    return b;
}

// One row of hand_totals.
struct Totals {
    std::string day, origin, caller;
    bool kb = false;
    std::int64_t hands = 0, settled = 0, forfeited = 0, staked = 0, paid = 0, biggest = 0;
    double returnSum = 0, returnSquares = 0;
    std::array<std::int64_t, handRankNames.size()> ranks{};
};

// Runs `each` once for every row of hand_totals within the bounds, in the order of day, origin,
// caller and kind. buildReport relies on the day coming first. The Totals handed over lives only
// for that call, so `each` must copy what it keeps.
template <typename Each>
void eachTotal(Database& db, const Bounds& b, Each each) {
    std::string sql =
        "SELECT day, origin, caller, kind = 'kb', hands, settled, forfeited, staked, paid, biggest, "
        "return_sum, "
        "return_squares, rank0, rank1, rank2, rank3, rank4, rank5, rank6, rank7, rank8 FROM hand_totals "
        "WHERE day >= ?1 AND day <= ?2";
    const std::string order = " ORDER BY day, origin, caller, kind";
    // Parameters ?3 and ?4 exist only when this clause is added, so the binding below is under the
    // same condition. Both sides are lowered, so "ada" finds the rows of "Ada". The values are
    // bound and never pasted into the SQL.
    if (!b.caller.empty()) sql += " AND lower(caller) = lower(?3) AND lower(origin) = lower(?4)";
    sql += order;
    Statement s(db, sql.c_str());
    s.bind(1, b.low).bind(2, b.high);
    if (!b.caller.empty()) s.bind(3, b.caller).bind(4, b.origin);
    while (s.step()) {
        Totals t;
        t.day = s.text(0);
        t.origin = s.text(1);
        t.caller = s.text(2);
        t.kb = s.integer(3) != 0;
        t.hands = s.integer(4);
        t.settled = s.integer(5);
        t.forfeited = s.integer(6);
        t.staked = s.integer(7);
        t.paid = s.integer(8);
        t.biggest = s.integer(9);
        t.returnSum = s.real(10);
        t.returnSquares = s.real(11);
        // The ranks follow the twelve columns 0 to 11, so rank0 is column 12 and rank8 column 20.
        // The SELECT spells them out by hand while the array takes its size from handRankNames, so
        // the two must change together.
        for (std::size_t r = 0; r < t.ranks.size(); ++r) t.ranks[r] = s.integer(12 + static_cast<int>(r));
        each(t);
    }
}

// Origin "DOORS" and caller "Ada" give "[DOORS]Ada"; an empty origin leaves the plain name.
std::string nameOf(const Totals& t) {
    return t.origin.empty() ? t.caller : "[" + t.origin + "]" + t.caller;
}

// Stakes, payouts and the biggest win are kept apart by kind, as minutes and Kb cannot be added
// up. Hands, settled hands and the return sums run over both kinds, since payout / stake has no
// unit.
void add(ReportRow& row, const Totals& t) {
    row.hands += t.hands;
    KindTotals& kind = t.kb ? row.kb : row.time;
    kind.staked += t.staked;
    kind.paid += t.paid;
    std::int32_t& biggest = t.kb ? row.biggestWinKb : row.biggestWinMin;
    biggest = std::max(biggest, static_cast<std::int32_t>(t.biggest));
    row.settled += t.settled;
    row.returnSum += t.returnSum;
    row.returnSquares += t.returnSquares;
}

}  // namespace

// Goes through the totals once, adding each row to the overall, day, caller and origin figures
// together. The mean, the best callers and the sorting follow once all rows are in.
HandReport buildReport(const std::filesystem::path& storeFile, const ReportPeriod& period) {
    Database db(storeFile, true);
    HandReport report;
    report.period = period;
    ReportRow all;
    std::unordered_map<std::string, ReportRow> callers;
    std::unordered_map<std::string, std::pair<std::string, std::string>> whoIs;  // key: origin, name
    std::map<std::string, OriginRow> origins;
    std::string key;
    // The rows come in the order of their key, day first: a day's rows follow one another.
    eachTotal(db, boundsOf(period), [&](const Totals& t) {
        add(all, t);
        // A new day starts whenever the day differs from the last one stored. This works only
        // because the query sorts by day; otherwise one day could appear several times.
        if (report.days.empty() || report.days.back().key != t.day) {
            report.days.emplace_back();
            report.days.back().key = t.day;
        }
        add(report.days.back(), t);
        // The line break keeps the two parts distinct: origin "AB" with caller "C" and origin "A"
        // with caller "BC" would otherwise share a key. The same string is reused for each row to
        // save allocations.
        key.assign(t.origin).append(1, '\n').append(t.caller);
        auto it = callers.find(key);
        if (it == callers.end()) {
            it = callers.emplace(key, ReportRow{}).first;
            it->second.key = nameOf(t);
            // Keeps origin and name apart for the best-caller step, which needs both and could not
            // get them back reliably from the shown "[TAG]name".
            whoIs.emplace(key, std::pair{t.origin, t.caller});
        }
        add(it->second, t);
        OriginRow& origin = origins[t.origin];
        origin.origin = t.origin;
        origin.hands += t.hands;
        KindTotals& kind = t.kb ? origin.kb : origin.time;
        kind.staked += t.staked;
        kind.paid += t.paid;
        report.forfeited += t.forfeited;
        for (std::size_t r = 0; r < t.ranks.size(); ++r) report.byRank[r] += t.ranks[r];
    });
    report.hands = all.hands;
    report.settled = all.settled;
    report.time = all.time;
    report.kb = all.kb;
    // With no settled hands the mean and the error stay 0, and the division by n is avoided.
    if (all.settled > 0) {
        const double n = static_cast<double>(all.settled);
        report.meanReturn = all.returnSum / n;
        // The sample variance from the running sums alone. Two hands returning 0 and 2 have sum 2
        // and squares 4: the mean is 1, the variance (4 - 2 * 1 * 1) / 1 = 2 and the standard
        // error sqrt(2 / 2) = 1. Rounding can push the difference slightly below zero, which max()
        // stops from reaching sqrt as a NaN. A single hand has no spread to measure and gives 0.
        const double variance =
            n > 1 ? std::max(0.0, (all.returnSquares - n * report.meanReturn * report.meanReturn) / (n - 1))
                  : 0;
        report.standardError = std::sqrt(variance / n);
    }
    // Each origin's best caller: by net minutes, then net Kb, then name for a stable choice.
    for (const auto& [who, row] : callers) {
        // Neither at() can miss: the pass above made the caller's whoIs entry and its origin's row
        // together with the caller's own row.
        const auto& [from, name] = whoIs.at(who);
        OriginRow& origin = origins.at(from);
        const std::int64_t min = row.time.net(), kb = row.kb.net();
        // An empty bestCaller means none chosen yet, so the first caller is taken even with a
        // negative net. The unordered map gives its callers in no fixed order, so the comparison
        // has to settle ties itself: at +30 minutes each, +50 Kb beats +0 Kb, and equal figures go
        // to the name that sorts first.
        if (origin.bestCaller.empty() || min > origin.bestNetMin ||
            (min == origin.bestNetMin &&
             (kb > origin.bestNetKb || (kb == origin.bestNetKb && name < origin.bestCaller)))) {
            origin.bestCaller = name;
            origin.bestNetMin = min;
            origin.bestNetKb = kb;
        }
    }
    for (auto& [from, row] : origins) report.origins.push_back(std::move(row));
    // The map delivered the origins sorted by tag, and the stable sort keeps that order among
    // those with equally many hands.
    std::stable_sort(report.origins.begin(), report.origins.end(),
                     [](const OriginRow& a, const OriginRow& b) { return a.hands > b.hands; });
    for (auto& [who, row] : callers) report.callers.push_back(std::move(row));
    std::stable_sort(report.callers.begin(), report.callers.end(),
                     [](const ReportRow& a, const ReportRow& b) {
                         // The shown name settles equal counts, as the unordered map's order could
                         // differ from run to run.
                         return a.hands != b.hands ? a.hands > b.hands : a.key < b.key;
                     });
    return report;
}

Standings standings(const std::filesystem::path& storeFile, const std::string& from, const std::string& to,
                    std::size_t count) {
    Database db(storeFile, true);
    std::map<std::string, StandingEntry> byCaller;
    // No caller is named, so the empty origin here does not narrow the rows to this system's own
    // callers.
    eachTotal(db, boundsOf({from, to, std::nullopt, ""}), [&](const Totals& t) {
        StandingEntry& e = byCaller[t.origin + '\n' + t.caller];
        e.caller = nameOf(t);
        (t.kb ? e.netKb : e.netMin) += t.paid - t.staked;
    });
    std::vector<StandingEntry> all;
    for (auto& [who, e] : byCaller) all.push_back(std::move(e));
    // Kb count only when the minutes are equal: +10 Min and -500 Kb ranks above +5 Min and +900
    // Kb. Full ties keep the map's order, by origin and then name.
    std::stable_sort(all.begin(), all.end(), [](const StandingEntry& a, const StandingEntry& b) {
        return a.netMin != b.netMin ? a.netMin > b.netMin : a.netKb > b.netKb;
    });
    Standings out;
    // Zero minutes let the Kb decide. A caller at zero in both is neither winner nor loser, and
    // the two conditions exclude each other, so nobody is in both lists.
    for (const auto& e : all)
        if (out.winners.size() < count && (e.netMin > 0 || (e.netMin == 0 && e.netKb > 0)))
            out.winners.push_back(e);
    // Walks the same order from its end, which puts the worst result first.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (out.losers.size() < count && (it->netMin < 0 || (it->netMin == 0 && it->netKb < 0)))
            out.losers.push_back(*it);
    return out;
}

}  // namespace karvel::host
