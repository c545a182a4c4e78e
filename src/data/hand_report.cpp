// The report's figures, each one SQL aggregate over the hands of the period.
#include "data/hand_report.h"

#include <algorithm>
#include <cmath>

#include "data/account_store.h"

namespace karvel::bbs {

namespace {

// The period as bounds on the journal's UTC start time, so the started index serves every query.
struct Bounds {
    std::string low = "0000-00-00";
    std::string high = "9999-99-99";
    std::string caller;  // "" for every caller
};

Bounds boundsOf(const ReportPeriod& period) {
    Bounds b;
    if (!period.from.empty()) b.low = period.from;
    if (!period.to.empty()) b.high = period.to + " 99";  // past every time of that day
    if (period.caller) b.caller = *period.caller;
    return b;
}

constexpr const char* whereHands =
    " FROM hands WHERE started >= ?1 AND started < ?2 AND (?3 = '' OR lower(caller) = lower(?3))";

// A caller as the report names them: "[TAG]name" for a door's or a linked BBS's.
constexpr const char* callerName =
    "CASE WHEN origin = '' THEN caller ELSE '[' || origin || ']' || caller END";

// The columns every grouped row reads, in ReportRow's order.
constexpr const char* rowColumns =
    "count(*), "
    "sum(CASE WHEN kind = 'time' THEN stake ELSE 0 END), sum(CASE WHEN kind = 'time' THEN payout ELSE 0 "
    "END), "
    "sum(CASE WHEN kind = 'kb' THEN stake ELSE 0 END), sum(CASE WHEN kind = 'kb' THEN payout ELSE 0 END), "
    "max(CASE WHEN kind = 'time' THEN payout ELSE 0 END), max(CASE WHEN kind = 'kb' THEN payout ELSE 0 END), "
    "total(CASE WHEN state = 'settled' AND stake > 0 THEN 1.0 * payout / stake END), "
    "sum(state = 'settled'), "
    "total(CASE WHEN state = 'settled' AND stake > 0 THEN (1.0 * payout / stake) * (1.0 * payout / stake) "
    "END)";

ReportRow readRow(const Statement& s, int first) {
    ReportRow r;
    r.key = s.text(first);
    r.hands = s.integer(first + 1);
    r.time = {s.integer(first + 2), s.integer(first + 3)};
    r.kb = {s.integer(first + 4), s.integer(first + 5)};
    r.biggestWinMin = static_cast<std::int32_t>(s.integer(first + 6));
    r.biggestWinKb = static_cast<std::int32_t>(s.integer(first + 7));
    r.returnSum = s.real(first + 8);
    r.settled = s.integer(first + 9);
    r.returnSquares = s.real(first + 10);
    return r;
}

// Runs `sql` over the period's hands and hands each row to `row`.
template <typename Row>
void eachRow(Database& db, const std::string& sql, const Bounds& b, Row row) {
    Statement s(db, sql.c_str());
    s.bind(1, b.low).bind(2, b.high).bind(3, b.caller);
    while (s.step()) row(s);
}

}  // namespace

HandReport buildReport(const std::filesystem::path& storeFile, const ReportPeriod& period) {
    Database db(storeFile, true);
    db.exec("BEGIN");  // one snapshot for every figure
    const Bounds b = boundsOf(period);
    HandReport report;
    report.period = period;

    eachRow(db,
            std::string("SELECT substr(started, 1, 10) AS day, ") + rowColumns + whereHands +
                " GROUP BY day ORDER BY day",
            b, [&](const Statement& row) { report.days.push_back(readRow(row, 0)); });

    eachRow(db,
            std::string("SELECT ") + callerName + " AS who, " + rowColumns + whereHands +
                " GROUP BY origin, lower(caller) ORDER BY count(*) DESC, who",
            b, [&](const Statement& row) { report.callers.push_back(readRow(row, 0)); });

    eachRow(db, std::string("SELECT '', ") + rowColumns + ", sum(state = 'forfeited')" + whereHands, b,
            [&](const Statement& totals) {
                const ReportRow all = readRow(totals, 0);
                report.hands = all.hands;
                report.time = all.time;
                report.kb = all.kb;
                report.settled = all.settled;
                report.forfeited = totals.integer(11);
                const double squares = all.returnSquares;
                if (all.settled > 0) {
                    const double n = static_cast<double>(all.settled);
                    report.meanReturn = all.returnSum / n;
                    const double variance =
                        n > 1 ? std::max(0.0, (squares - n * report.meanReturn * report.meanReturn) / (n - 1))
                              : 0;
                    report.standardError = std::sqrt(variance / n);
                }
            });

    eachRow(db, std::string("SELECT rank, count(*)") + whereHands + " AND state = 'settled' GROUP BY rank", b,
            [&](const Statement& row) {
                const std::string rank = row.text(0);
                for (std::size_t r = 0; r < reportRankNames.size(); ++r)
                    if (rank == reportRankNames[r]) report.byRank[r] += row.integer(1);
            });
    db.exec("COMMIT");
    return report;
}

Standings standings(const std::filesystem::path& storeFile, const std::string& from, const std::string& to,
                    std::size_t count) {
    Database db(storeFile, true);
    const Bounds b = boundsOf({from, to, std::nullopt});
    std::vector<StandingEntry> all;
    eachRow(db,
            std::string("SELECT ") + callerName +
                ", sum(CASE WHEN kind = 'time' THEN payout - stake ELSE 0 END) AS min, "
                "sum(CASE WHEN kind = 'kb' THEN payout - stake ELSE 0 END) AS kb" +
                whereHands + " GROUP BY origin, lower(caller) ORDER BY min DESC, kb DESC",
            b, [&](const Statement& row) {
                all.push_back({row.text(0), row.integer(1), row.integer(2)});
            });
    Standings out;
    for (const auto& e : all)
        if (out.winners.size() < count && (e.netMin > 0 || (e.netMin == 0 && e.netKb > 0)))
            out.winners.push_back(e);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (out.losers.size() < count && (it->netMin < 0 || (it->netMin == 0 && it->netKb < 0)))
            out.losers.push_back(*it);
    return out;
}

}  // namespace karvel::bbs
