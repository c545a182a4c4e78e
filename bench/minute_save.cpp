// What a node pays, in its own CPU, for the minute of online time it saves while its caller sits
// at a prompt: the save on a connection kept open, and the save on a store let go during the wait
// (open, settings, the schema read again, the transaction, close), in a store of 5000 callers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/account_store.h"

namespace {

namespace fs = std::filesystem;
using karvel::host::AccountStore;
using karvel::host::CounterChange;

struct Store {
    Store() : dir(fs::temp_directory_path() / ("karvel-bench-minute-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        AccountStore store(dir / "karvel.db");
        for (int i = 0; i < 5000; ++i) store.create("caller " + std::to_string(i), 10, 0, day);
    }
    ~Store() { fs::remove_all(dir); }
    fs::path dir;
    std::string day = karvel::host::today();
};

void minuteSave(benchmark::State& state, bool releasedBetween, bool anchored = false) {
    static Store fixture;
    std::optional<AccountStore> anchor;
    if (anchored) anchor.emplace(fixture.dir / "karvel.db");
    AccountStore store(fixture.dir / "karvel.db");
    const CounterChange minute{.time = 1, .kb = 0, .flags = 0, .day = fixture.day};
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.saveChanges("caller 2500", "", minute));
        if (releasedBetween) store.release();
    }
}

void BM_MinuteSaveOnAnOpenStore(benchmark::State& state) {
    minuteSave(state, false);
}
void BM_MinuteSaveReopeningTheStore(benchmark::State& state) {
    minuteSave(state, true);
}
// Idle nodes that each keep a connection open, as they did before they let go of it at a prompt:
// every lock the saving node takes is checked against each of theirs by the kernel.
struct IdleHolders {
    IdleHolders(const fs::path& file, int count) {
        if (::pipe(hold) != 0) throw std::runtime_error("pipe");
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(hold[1]);
                {
                    karvel::host::Database db(file);
                    sqlite3_busy_timeout(db.handle(), 60'000);  // thousands open at once
                    karvel::host::Statement st(db, "SELECT count(*) FROM callers");
                    while (st.step()) {
                    }
                    char c;
                    (void)!::read(hold[0], &c, 1);
                }
                ::_exit(0);
            }
            if (pid > 0) children.push_back(pid);
        }
        ::close(hold[0]);
    }
    ~IdleHolders() {
        ::close(hold[1]);
        for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    }
    int hold[2]{};
    std::vector<pid_t> children;
};

void BM_MinuteSaveWithIdleNodesHoldingTheStore(benchmark::State& state) {
    static Store fixture;
    IdleHolders holders(fixture.dir / "karvel.db", static_cast<int>(state.range(0)));
    ::sleep(2);  // every holder has opened its connection
    AccountStore store(fixture.dir / "karvel.db");
    const CounterChange minute{.time = 1, .kb = 0, .flags = 0, .day = fixture.day};
    for (auto _ : state) benchmark::DoNotOptimize(store.saveChanges("caller 2500", "", minute));
}

void BM_MinuteSaveReopeningWithAnotherConnectionOpen(benchmark::State& state) {
    minuteSave(state, true, true);
}

}  // namespace

BENCHMARK(BM_MinuteSaveOnAnOpenStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinuteSaveReopeningTheStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinuteSaveReopeningWithAnotherConnectionOpen)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_MinuteSaveWithIdleNodesHoldingTheStore)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
