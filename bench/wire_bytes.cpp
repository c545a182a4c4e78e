// Bytes on the wire per hand and per menu key, against a greedy reference encoding of each flushed
// screen change and the floor under every encoding of it (tests/support/shortest_encoding.h works
// both out from the screen model alone, without the encoder's code; the reference is not a bound,
// the floor is). A caller on a 2400-baud line pays for every byte.
//
// The visits run through the scripted host, so the figures are the same on every run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/ansi_encoder.h"
#include "support/scripted_host.h"
#include "support/shortest_encoding.h"

namespace {

using karvel::host::Charset;
using karvel::test::OutputMirror;
using karvel::test::ScriptedHost;
using karvel::test::ShortestEncoding;

// Follows the caller's screen through every flush.
class Shortest : public OutputMirror {
  public:
    explicit Shortest(Charset charset)
        : counter(charset), byBackground(charset, ShortestEncoding::Blanks::ByBackground) {}
    void text(std::string_view) override {}
    void moveCursor(int, int) override {}
    void setAttribute(int) override {}
    void clearToEndOfLine() override {}
    void flushed(std::string_view sent) override {
        counter.feed(sent);
        byBackground.feed(sent);
    }
    ShortestEncoding counter;
    ShortestEncoding byBackground;  // a blank the same in any foreground
};

struct Figures {
    std::size_t wire = 0, shortest = 0, byBackground = 0, floor = 0;
};

Figures visit(Charset charset, const std::vector<std::pair<const char*, std::int64_t>>& keys) {
    ScriptedHost host(charset, 7);
    for (const auto& [bytes, atMs] : keys) host.type(bytes, atMs);
    Shortest shortest(charset);
    host.mirror = &shortest;
    host.runVisit({"30", "200", "1"});
    return {shortest.counter.wire, shortest.counter.shortest, shortest.byBackground.shortest,
            shortest.counter.floor};
}

// One hand: the difference between a visit of three hands and a visit of one, halved.
Figures perHand(Charset charset) {
    const Figures one = visit(charset, {{"n\r7\r4\rn", 0}});
    const Figures three = visit(charset, {{"n\r7\r4\ry\r\ry\r\rn", 0}});
    return {(three.wire - one.wire) / 2, (three.shortest - one.shortest) / 2,
            (three.byBackground - one.byBackground) / 2, (three.floor - one.floor) / 2};
}

// One cursor key at the main menu: twenty keys to the right, each at its own moment, against none.
Figures perMenuKey(Charset charset) {
    constexpr int keys = 20;
    std::vector<std::pair<const char*, std::int64_t>> script{{"n", 0}};
    const Figures none = visit(charset, script);
    for (int k = 1; k <= keys; ++k) script.emplace_back("\x1b[C", 1000 * k);  // round the menu, four times
    const Figures many = visit(charset, script);
    return {(many.wire - none.wire) / keys, (many.shortest - none.shortest) / keys,
            (many.byBackground - none.byBackground) / keys, (many.floor - none.floor) / keys};
}

void report(const char* what, const Figures& f) {
    std::printf(
        "  %-28s %7zu bytes, greedy reference %7zu, ratio %.3f; blanks by background: %zu; floor %zu\n", what,
        f.wire, f.shortest,
        f.shortest == 0 ? 0.0 : static_cast<double>(f.wire) / static_cast<double>(f.shortest), f.byBackground,
        f.floor);
}

void BM_OneHandVisit(benchmark::State& state) {
    const Charset charset = state.range(0) == 0 ? Charset::Cp437 : Charset::Utf8;
    Figures f;
    for (auto _ : state) f = visit(charset, {{"n\r7\r4\rn", 0}});
    state.counters["wire"] = static_cast<double>(f.wire);
    state.counters["shortest"] = static_cast<double>(f.shortest);
    state.SetLabel(charset == Charset::Cp437 ? "cp437" : "utf8");
}
BENCHMARK(BM_OneHandVisit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (const Charset charset : {Charset::Utf8, Charset::Cp437}) {
        std::printf("%s (aim: a hand at most 1.02 x the greedy reference, a menu key under 60 bytes)\n",
                    charset == Charset::Utf8 ? "utf8" : "cp437");
        report("visit (title, a hand, leave)", visit(charset, {{"n\r7\r4\rn", 0}}));
        report("per hand", perHand(charset));
        report("per menu key", perMenuKey(charset));
    }
    std::printf("\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
