// How long the whole best-hold analysis of the shoe takes (one core, from nothing); how long the
// karvel binary takes to give the operator the report, as a whole process from exec to exit, beside
// the same binary doing next to nothing (--version), which is what starting it costs; and, in the
// same run, a Monte Carlo estimate of the same return from the game's own shoe and evaluation, long
// enough to be good to three decimals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cards/evaluation.h"
#include "cards/shoe.h"
#include "host/host_services.h"
#include "odds/odds.h"

namespace {

using namespace karvel;

// The shoe prints its "Shuffling cards." line through the host; here nobody watches it.
class SilentHost : public HostServices {
  public:
    void print(std::string_view) override {}
    void putChar(char) override {}
    void moveCursor(int, int) override {}
    void setAttribute(int) override {}
    void setColour(int) override {}
    void clearToEndOfLine() override {}
    std::uint8_t pollKey() override { return 0; }
    char waitForKeys(std::string_view keys) override { return keys.empty() ? '\0' : keys.front(); }
    void inputLine(char* buffer, int, int) override { buffer[0] = '\0'; }
    void installKeyHook(KeyHook) override {}
    void delayMs(std::int32_t) override {}
    void logLine(int, std::string_view) override {}
    std::int16_t minutesLeft() override { return 0; }
    void hostCheckpoint() override {}
    [[noreturn]] void returnToHost() override { throw ReturnToHost{}; }
    void softwareInterrupt(int, const RegisterBlock&, RegisterBlock& out) override { out = {}; }
    UserAccount& userAccount() override { return account_; }
    std::span<const LevelLimits> levelLimits() override { return {}; }
    const HostConfig& hostConfig() override { return config_; }
    std::uint16_t nodeNumber() override { return 1; }
    std::string systemPath() override { return "./"; }

  private:
    UserAccount account_;
    HostConfig config_;
};

double exactReturn = 0;
double estimate = 0, standardError = 0;
std::int64_t handsPlayed = 0;

void BM_BestHoldAnalysis(benchmark::State& state) {
    for (auto _ : state) {
        auto analysis = odds::analyseShoe();
        benchmark::DoNotOptimize(analysis);
        exactReturn = analysis.results[0].expectedReturn.value();
    }
    state.counters["return"] = exactReturn;
}
BENCHMARK(BM_BestHoldAnalysis)->Unit(benchmark::kMillisecond);

// Runs the built binary with these arguments, its output to /dev/null, and waits for it; no shell
// in between, so the time is the binary's own.
void runKarvel(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = KARVEL_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> words = args;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed");
}

// One process per iteration; the median over the repetitions is the figure (other work on the
// machine shows up as a long tail, which the median mostly ignores).
void BM_WholeProcess(benchmark::State& state, std::vector<std::string> args) {
    for (auto _ : state) runKarvel(args);
}
BENCHMARK_CAPTURE(BM_WholeProcess, odds, std::vector<std::string>{"odds"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_WholeProcess, odds_json, std::vector<std::string>{"odds", "--json"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_WholeProcess, version_only, std::vector<std::string>{"--version"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The standard deviation of one hand's payout is about 1.64, so 12 million hands give a standard
// error near 0.0005.
void BM_MonteCarloReturn(benchmark::State& state) {
    const std::int64_t hands = state.range(0);
    SilentHost host;
    installHost(&host);
    std::srand(1);
    // The best hold depends on the ranks alone: look each rank pattern up once.
    std::vector<std::int8_t> holdOf(1 << 20, -1);
    for (auto _ : state) {
        double sum = 0, sumSquares = 0;
        for (std::int64_t n = 0; n < hands; ++n) {
            refillShoe();
            for (int slot = 1; slot <= 5; ++slot) dealToSlot(slot);
            FiveRanks sorted = hand.rank;
            std::sort(sorted.begin(), sorted.end());
            std::uint32_t key = 0;
            for (auto r : sorted) key = key << 4 | static_cast<std::uint32_t>(r);
            // Stored as a mask over the sorted ranks, so any slot order of the same ranks reuses it.
            auto& mask = holdOf[key];
            if (mask < 0) {
                const auto keep = odds::bestHoldSlots(sorted);
                mask = 0;
                for (int i = 0; i < 5; ++i) mask = static_cast<std::int8_t>(mask | keep[i] << i);
            }
            // Keep, slot by slot, as many cards of each rank as the sorted mask keeps.
            std::array<int, 14> keepOfRank{};
            for (int i = 0; i < 5; ++i)
                if (mask >> i & 1) ++keepOfRank[sorted[i]];
            for (int slot = 1; slot <= 5; ++slot) {
                auto& left = keepOfRank[hand.rank[slot - 1]];
                if (left > 0)
                    --left;
                else
                    dealToSlot(slot);
            }
            const double paid = evaluateHand(hand.rank);
            sum += paid, sumSquares += paid * paid;
        }
        estimate = sum / static_cast<double>(hands);
        standardError = std::sqrt((sumSquares / static_cast<double>(hands) - estimate * estimate) /
                                  static_cast<double>(hands));
        handsPlayed = hands;
    }
    installHost(nullptr);
    state.counters["estimate"] = estimate;
    state.counters["stderr"] = standardError;
    state.counters["hands/s"] = benchmark::Counter(static_cast<double>(hands), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MonteCarloReturn)->Arg(12'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (exactReturn > 0) std::printf("exact return under the best hold: %.6f\n", exactReturn);
    if (handsPlayed > 0)
        std::printf("Monte Carlo, %lld hands of the game's shoe: %.3f (standard error %.4f)\n",
                    static_cast<long long>(handsPlayed), estimate, standardError);
    return 0;
}
