// The server's next node number with thousands of nodes held: the lowest free number when the
// server passes over the numbers its own nodes hold, beside trying every number from 1 up (an open,
// a lock and a close of each lock file), as the claim did before it knew its own nodes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "data/node_claim.h"

namespace {

namespace fs = std::filesystem;
using karvel::host::NodeClaim;

// Numbers 1..held claimed by this process, as a server's nodes hold theirs.
struct HeldNodes {
    explicit HeldNodes(int held)
        : dir(fs::temp_directory_path() / ("karvel-bench-claim-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        for (int n = 1; n <= held; ++n) {
            claims.push_back(*NodeClaim::claim(dir, static_cast<std::uint16_t>(n)));
            own.insert(static_cast<std::uint16_t>(n));
        }
    }
    ~HeldNodes() {
        claims.clear();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::vector<NodeClaim> claims;
    std::set<std::uint16_t> own;
};

void nextNumber(benchmark::State& state, bool knowsItsOwn) {
    const int held = static_cast<int>(state.range(0));
    HeldNodes nodes(held);
    const std::set<std::uint16_t> none;
    for (auto _ : state) {
        auto next = NodeClaim::claimLowestFree(nodes.dir, held + 1, knowsItsOwn ? nodes.own : none);
        if (!next || next->node() != held + 1) state.SkipWithError("not the lowest free number");
        benchmark::DoNotOptimize(next);
    }
}

void BM_NextNumberPassingOverItsOwn(benchmark::State& state) {
    nextNumber(state, true);
}
void BM_NextNumberTryingEveryNumber(benchmark::State& state) {
    nextNumber(state, false);
}

}  // namespace

BENCHMARK(BM_NextNumberPassingOverItsOwn)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextNumberTryingEveryNumber)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
