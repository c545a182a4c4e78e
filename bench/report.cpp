// karvel report over a year of a busy BBS: a store of one million hands over 365 days, built once,
// then the whole report, the bulletin's standings and karvel who timed on it. 500 callers; on each
// day about 140 of them call, and a visit plays 20 hands.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "data/account_store.h"
#include "data/hand_report.h"
#include "data/node_claim.h"

namespace {

namespace fs = std::filesystem;
using namespace karvel::host;

constexpr int handCount = 1'000'000;

const fs::path& busyStore() {
    static const fs::path file = [] {
        const fs::path dir =
            fs::temp_directory_path() / ("karvel-bench-report-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path store = dir / "karvel.db";
        { AccountStore schema(store); }  // the real schema and its indexes
        Database db(store);
        db.exec("BEGIN");
        Statement insert(
            db,
            "INSERT INTO hands (caller, origin, node, way_in, kind, stake, payout, rank, started, "
            "settled, state) VALUES (?1, ?2, ?3, 'telnet', ?4, ?5, ?6, ?7, ?8, ?8, ?9)");
        // Roughly the best-hold frequencies, so the figures look like a real year's.
        std::discrete_distribution<int> rank({17.5, 43.8, 14.3, 9.7, 3.0, 8.6, 1.9, 1.0, 0.2});
        std::mt19937 random(42);
        for (int i = 0; i < handCount; ++i) {
            const int day = i * 365 / handCount;
            // A day's callers are a rotating 140 of the 500; each visit is 20 hands in a row.
            const int caller = (day * 37 + static_cast<int>((i / 20) % 140)) % 500;
            const bool kb = random() % 3 == 0;
            const int stake =
                kb ? 10 + static_cast<int>(random() % 500) : 1 + static_cast<int>(random() % 30);
            const int r = rank(random);
            const bool forfeited = random() % 200 == 0;
            char started[32];
            std::snprintf(started, sizeof started, "2026-%02d-%02d %02d:%02d:%02d", 1 + day / 31 % 12,
                          1 + day % 28, static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                          static_cast<int>(random() % 60));
            insert.bind(1, "caller" + std::to_string(caller))
                .bind(2, std::string(caller % 10 == 0 ? "DOORS" : ""))
                .bind(3, std::int64_t{1 + caller % 32})
                .bind(4, std::string(kb ? "kb" : "time"))
                .bind(5, std::int64_t{stake})
                .bind(6, std::int64_t{forfeited ? 0 : r * stake})
                .bind(7, std::string(forfeited ? "" : karvel::handRankNames[static_cast<std::size_t>(r)]))
                .bind(8, std::string(started))
                .bind(9, std::string(forfeited ? "forfeited" : "settled"));
            insert.step();
            insert.reset();
        }
        db.exec("COMMIT");
        sumJournalAfresh(db);  // the hands went in by SQL of their own, past the store's sums
        return store;
    }();
    return file;
}

void BM_WholeYearReport(benchmark::State& state) {
    const fs::path& store = busyStore();
    for (auto _ : state) {
        const HandReport report = buildReport(store, {});
        benchmark::DoNotOptimize(report.hands);
        state.counters["hands"] = static_cast<double>(report.hands);
    }
}
BENCHMARK(BM_WholeYearReport)->Unit(benchmark::kMillisecond);

void BM_OneMonthReport(benchmark::State& state) {
    const fs::path& store = busyStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(buildReport(store, {"2026-06-01", "2026-06-30", std::nullopt, ""}).hands);
}
BENCHMARK(BM_OneMonthReport)->Unit(benchmark::kMillisecond);

void BM_OneCallerReport(benchmark::State& state) {
    const fs::path& store = busyStore();
    for (auto _ : state)
        benchmark::DoNotOptimize(buildReport(store, {"", "", std::string("caller7"), ""}).hands);
}
BENCHMARK(BM_OneCallerReport)->Unit(benchmark::kMillisecond);

void BM_BulletinStandings(benchmark::State& state) {
    const fs::path& store = busyStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(standings(store, "2026-12-22", "2026-12-28", 3).winners.size());
        benchmark::DoNotOptimize(standings(store, "2026-06-10", "2026-06-10", 3).winners.size());
    }
}
BENCHMARK(BM_BulletinStandings)->Unit(benchmark::kMillisecond);

void BM_WhoIsOn(benchmark::State& state) {
    const fs::path dir = busyStore().parent_path();
    std::vector<NodeClaim> held;
    for (std::uint16_t n = 1; n <= 200; ++n)
        if (auto c = NodeClaim::claim(dir, n)) held.push_back(std::move(*c));
    for (auto _ : state) benchmark::DoNotOptimize(NodeClaim::heldNodes(dir).size());
}
BENCHMARK(BM_WhoIsOn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
