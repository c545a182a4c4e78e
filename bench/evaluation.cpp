// Hand evaluations per second on one core, over every ordered tuple of five ranks so that no
// branch pattern is learnt from a short repeating input.
#include <benchmark/benchmark.h>

#include <vector>

#include "cards/evaluation.h"

namespace {

std::vector<karvel::FiveRanks> allTuples() {
    std::vector<karvel::FiveRanks> tuples;
    tuples.reserve(13 * 13 * 13 * 13 * 13);
    for (int i = 0; i < 13 * 13 * 13 * 13 * 13; ++i) {
        karvel::FiveRanks r{};
        int n = i;
        for (auto& rank : r) {
            rank = static_cast<std::int16_t>(n % 13 + 1);
            n /= 13;
        }
        tuples.push_back(r);
    }
    // A fixed shuffle: neighbours in counting order share four ranks.
    unsigned state = 12345;
    for (std::size_t i = tuples.size() - 1; i > 0; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(tuples[i], tuples[(state >> 8) % (i + 1)]);
    }
    return tuples;
}

void BM_EvaluateHand(benchmark::State& state) {
    const auto tuples = allTuples();
    std::size_t i = 0;
    int sum = 0;
    for (auto _ : state) {
        sum += karvel::evaluateHand(tuples[i]);
        if (++i == tuples.size()) i = 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluateHand);

// The same hand again and again: the cost of the evaluation alone, without cache misses.
void BM_EvaluateHandRepeated(benchmark::State& state) {
    karvel::FiveRanks hand{3, 4, 4, 5, 6};
    for (auto _ : state) {
        benchmark::DoNotOptimize(hand);
        benchmark::DoNotOptimize(karvel::evaluateHand(hand));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluateHandRepeated);

}  // namespace

BENCHMARK_MAIN();
