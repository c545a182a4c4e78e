// What a node's print pays to check its output high-water mark: the encoder's plan worked out in
// full (pending().size()) against the constant-time bound (queuedBound()), after a print of one
// help line onto a full table-like screen, the way the menu prints between two flushes
// (argument 0), and after a clear and a whole screen drawn again, the way a new screen is
// (argument 1: the plan weighs the clear against changing the screen as it stands). First it
// counts, over a scripted visit, the prints whose bound stays under the node's 16 KiB mark (the
// plan is not worked out) and those whose bound does not (it is, as before).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "codec/ansi_encoder.h"
#include "support/scripted_host.h"

namespace {

using karvel::host::AnsiEncoder;
using karvel::host::Charset;

// A screen of 24 rows in changing pens, sent, so that the plan has a whole screen to compare.
AnsiEncoder drawnScreen() {
    AnsiEncoder encoder(Charset::Utf8);
    encoder.setAttribute(0x07);
    encoder.text("\f");
    for (int row = 1; row <= 24; ++row) {
        encoder.setAttribute((row * 37) & 0x7F);
        encoder.moveCursor(1, row);
        encoder.text(std::string(79, static_cast<char>('A' + row % 26)));
    }
    encoder.take();
    return encoder;
}

void print(AnsiEncoder& encoder, bool wholeScreen) {
    if (wholeScreen) {
        encoder.setAttribute(0x07);
        encoder.text("\f");
        for (int row = 1; row <= 24; ++row) {
            encoder.setAttribute((row * 41) & 0x7F);
            encoder.moveCursor(1, row);
            encoder.text(std::string(79, static_cast<char>('a' + row % 26)));
        }
    }
    encoder.moveCursor(2, 21);
    encoder.text(
        "\x1b[0;1m\x1b[20CP\x1b[0mlay for more \x1b[0;1mT\x1b[0mime (\x1b[0;1mM\x1b[0maximum 10 Min)");
}

void BM_PendingSize(benchmark::State& state) {
    AnsiEncoder encoder = drawnScreen();
    for (auto _ : state) {
        print(encoder, state.range(0) == 1);
        benchmark::DoNotOptimize(encoder.pending().size());
    }
}
BENCHMARK(BM_PendingSize)->Arg(0)->Arg(1);

void BM_QueuedBound(benchmark::State& state) {
    AnsiEncoder encoder = drawnScreen();
    for (auto _ : state) {
        print(encoder, state.range(0) == 1);
        benchmark::DoNotOptimize(encoder.queuedBound());
    }
}
BENCHMARK(BM_QueuedBound)->Arg(0)->Arg(1);

// The print alone, for what the two checks add to it.
void BM_PrintOnly(benchmark::State& state) {
    AnsiEncoder encoder = drawnScreen();
    for (auto _ : state) {
        print(encoder, state.range(0) == 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PrintOnly)->Arg(0)->Arg(1);

}  // namespace

// A second encoder beside the scripted host's, checked after every print as a node checks it.
class HighWaterCount : public karvel::test::OutputMirror {
  public:
    void text(std::string_view cp437) override {
        encoder.text(cp437);
        ++prints;
        if (encoder.queuedBound() > highWater) ++planned;
    }
    void moveCursor(int col, int row) override { encoder.moveCursor(col, row); }
    void setAttribute(int attr) override { encoder.setAttribute(attr); }
    void clearToEndOfLine() override { encoder.clearToEndOfLine(); }
    void flushed(std::string_view) override { encoder.take(); }

    static constexpr std::size_t highWater = 16 * 1024;
    AnsiEncoder encoder{Charset::Utf8};
    std::size_t prints = 0, planned = 0;
};

int main(int argc, char** argv) {
    karvel::test::ScriptedHost host(Charset::Utf8, 7);
    host.type("n\x1b[C\x1b[C\x1b[D\x1b[D\r7\r4\ry\r\ry\r\rn", 0);
    HighWaterCount count;
    host.mirror = &count;
    host.runVisit({"30", "200", "1"});
    std::printf(
        "a visit (title, three hands, menu keys): %zu prints, %zu of them with the plan worked out\n\n",
        count.prints, count.planned);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
