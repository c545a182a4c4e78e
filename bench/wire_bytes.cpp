// Bytes on the wire for one scripted visit (title, one hand, leave): how many the game's own texts
// make up, how many the encoder added (cursor moves, attributes, clears, line ends), and how many
// the shortest sequences producing the same screen would have needed for the same operations. A
// caller on a 2400-baud line pays for every one of them.
//
// The reference knows the terminal's true cursor (from the screen model) and pen at every
// operation and picks the shortest of the usual ANSI forms for each: CUP with its defaults left
// out, CR, CR LF, CUU/CUD/CUF/CUB, a vertical and a horizontal move combined, and SGR as a reset
// or as a change of the parts that differ (SGR 22 alone for the end of bright). It also reports
// what bare line feeds and backspaces as moves would save on top.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codec/ansi_encoder.h"
#include "support/scripted_host.h"

namespace {

using karvel::bbs::Charset;
using karvel::bbs::pcToAnsiColour;
using karvel::test::ScriptedHost;

struct Pen {
    int fg = 7, bg = 0;
    bool bright = false, blink = false;
    static Pen of(int attr) { return {attr & 7, (attr >> 4) & 7, (attr & 8) != 0, (attr & 0x80) != 0}; }
    int attr() const { return (blink ? 0x80 : 0) | (bg << 4) | (bright ? 8 : 0) | fg; }
};

std::size_t digits(int n) {
    return std::to_string(n).size();
}

// The shortest SGR from `from` (-1: unknown) to `to`, in bytes.
std::size_t shortestSgr(int from, int to) {
    if (from == to) return 0;
    const Pen t = Pen::of(to);
    // Reset form: ESC [ 0 ; ... m, where a lone reset may be ESC [ m.
    std::size_t params =
        1 + (t.bright ? 2 : 0) + (t.blink ? 2 : 0) + (t.fg != 7 ? 3 : 0) + (t.bg != 0 ? 3 : 0);
    std::size_t reset = 2 + (params == 1 ? 0 : params) + 1;
    if (from < 0) return reset;
    const Pen f = Pen::of(from);
    std::vector<int> lengths;
    if (f.bright && !t.bright) lengths.push_back(2);
    if (f.blink && !t.blink) lengths.push_back(2);
    if (!f.bright && t.bright) lengths.push_back(1);
    if (!f.blink && t.blink) lengths.push_back(1);
    if (f.fg != t.fg) lengths.push_back(2);
    if (f.bg != t.bg) lengths.push_back(2);
    std::size_t delta = 3;  // ESC [ … m
    for (std::size_t i = 0; i < lengths.size(); ++i) delta += lengths[i] + (i > 0 ? 1 : 0);
    return std::min(reset, delta);
}

// The shortest cursor move from (c0, r0) to (c, r) on an 80 × 24 screen, in bytes.
// With `bareControls`, also line feeds (down) and backspaces (left) as moves: shorter, but not
// safe on every terminal or telnet client, so the encoder does not use them.
std::size_t shortestMove(int c0, int r0, int c, int r, bool bareControls) {
    if (c0 == c && r0 == r) return 0;
    std::size_t best = 2 + (r == 1 && c == 1 ? 0 : digits(r) + (c == 1 ? 0 : 1 + digits(c))) + 1;
    auto relative = [](int n, char) -> std::size_t { return n == 1 ? 3 : 3 + digits(n); };
    // Horizontal part from column c0 on the same row.
    auto horizontal = [&](int from) -> std::size_t {
        if (from == c) return 0;
        std::size_t h = c == 1 ? 1 : (c > 1 ? 1 + relative(c - 1, 'C') : SIZE_MAX);  // CR, then CUF
        if (c > from) h = std::min(h, relative(c - from, 'C'));
        if (c < from)
            h = std::min(
                {h, relative(from - c, 'D'), bareControls ? static_cast<std::size_t>(from - c) : SIZE_MAX});
        return h;
    };
    std::size_t vertical = 0;
    if (r > r0)
        vertical =
            std::min(relative(r - r0, 'B'), bareControls ? static_cast<std::size_t>(r - r0) : SIZE_MAX);
    if (c == 1 && r == r0 + 1) best = std::min<std::size_t>(best, 2);  // CR LF
    if (r < r0) vertical = relative(r0 - r, 'A');
    best = std::min(best, vertical + horizontal(c0));
    return best;
}

// A host that also counts, for every operation, what the shortest encoding would have cost.
class CountingHost : public ScriptedHost {
  public:
    using ScriptedHost::ScriptedHost;

    void print(std::string_view text) override {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
                if (end >= text.size()) {
                    ScriptedHost::print(text.substr(i));
                    return;
                }
                const std::string_view seq = text.substr(i, end - i + 1);
                const auto r0 = reference;
                const auto a0 = encoder.addedBytes();
                sequence(seq);
                ScriptedHost::print(seq);
                tally(seq.back() == 'm' ? "text SGR" : "text other", r0, a0);
                i = end;
                continue;
            }
            const auto r0 = reference;
            const auto a0 = encoder.addedBytes();
            if (c == '\n') {
                flush();
                if (screen.cursorCol() != 1) ++reference;  // the CR before the LF
            } else if (c == '\f') {
                flush();
                reference += (screen.cursorCol() == 1 && screen.cursorRow() == 1) ? 4 : 7;
            }
            ScriptedHost::print(text.substr(i, 1));
            tally(c == '\n' ? "line end" : c == '\f' ? "form feed" : "glyph", r0, a0);
        }
    }
    void putChar(char c) override { print(std::string_view(&c, 1)); }
    void moveCursor(int col, int row) override {
        flush();
        const auto r0 = reference;
        const auto a0 = encoder.addedBytes();
        const std::size_t safe = shortestMove(screen.cursorCol(), screen.cursorRow(), col, row, false);
        reference += safe;
        referenceBare += shortestMove(screen.cursorCol(), screen.cursorRow(), col, row, true) - safe;
        ScriptedHost::moveCursor(col, row);
        tally("cursor move", r0, a0);
    }
    void setAttribute(int attr) override {
        const auto r0 = reference;
        const auto a0 = encoder.addedBytes();
        reference += shortestSgr(pen, attr & 0xFF);
        pen = attr & 0xFF;
        ScriptedHost::setAttribute(attr);
        tally("attribute", r0, a0);
    }
    void setColour(int colour) override { setAttribute(colour & 0x0F); }
    void clearToEndOfLine() override {
        const auto r0 = reference;
        const auto a0 = encoder.addedBytes();
        reference += 3;
        ScriptedHost::clearToEndOfLine();
        tally("clear to end of line", r0, a0);
    }
    void inputLine(char* buffer, int maxLength, int mode) override {
        ScriptedHost::inputLine(buffer, maxLength, mode);
        flush();
    }

    std::uint64_t reference = 0;
    std::int64_t referenceBare = 0;  // what line feeds and backspaces as moves would change
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> byKind;  // encoder, shortest

  private:
    void tally(const char* kind, std::uint64_t referenceBefore, std::uint64_t addedBefore) {
        auto& entry = byKind[kind];
        entry.first += encoder.addedBytes() - addedBefore;
        entry.second += reference - referenceBefore;
    }
    // A sequence inside the game's text: only its SGR and the homing after a clear cost extra.
    void sequence(std::string_view seq) {
        const char final = seq.back();
        if (final == 'J') {
            flush();
            if (screen.cursorCol() != 1 || screen.cursorRow() != 1) reference += 3;  // the PC's homing
            return;
        }
        if (final != 'm' || pen < 0) {
            if (final == 'm') pen = parse(Pen{}, seq).attr();  // only a leading reset makes it known
            return;
        }
        const int next = parse(Pen::of(pen), seq).attr();
        const std::size_t shortest = shortestSgr(pen, next);
        if (shortest > seq.size()) reference += shortest - seq.size();
        pen = next;
    }
    static Pen parse(Pen p, std::string_view seq) {
        int value = 0;
        auto apply = [&p](int v) {
            if (v == 0) p = Pen{};
            if (v == 1) p.bright = true;
            if (v == 22) p.bright = false;
            if (v == 5) p.blink = true;
            if (v == 25) p.blink = false;
            if (v >= 30 && v <= 37) p.fg = pcToAnsiColour(v - 30);
            if (v >= 40 && v <= 47) p.bg = pcToAnsiColour(v - 40);
        };
        for (char c : seq.substr(2, seq.size() - 3)) {
            if (c == ';') {
                apply(value);
                value = 0;
            } else {
                value = value * 10 + (c - '0');
            }
        }
        apply(value);
        return p;
    }
    int pen = -1;
};

struct VisitBytes {
    std::uint64_t wire, text, added, reference;
    std::int64_t bareSaving;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> byKind;
};

// Title (no instructions), one Time hand of 7 minutes drawn without holds, then leave at the
// play-again prompt.
VisitBytes oneVisit(Charset charset) {
    CountingHost host(charset, 7);
    host.type("n\r7\r4\rn");
    host.runVisit({"30", "200", "1"});
    return {host.raw.size(), host.encoder.textBytes(), host.encoder.addedBytes(),
            host.reference,  host.referenceBare,       host.byKind};
}

void BM_WireBytesOfOneVisit(benchmark::State& state) {
    const Charset charset = state.range(0) == 0 ? Charset::Cp437 : Charset::Utf8;
    VisitBytes bytes{};
    for (auto _ : state) bytes = oneVisit(charset);
    state.counters["wire"] = static_cast<double>(bytes.wire);
    state.counters["text"] = static_cast<double>(bytes.text);
    state.counters["added"] = static_cast<double>(bytes.added);
    if (charset == Charset::Utf8) state.counters["shortest"] = static_cast<double>(bytes.reference);
    state.SetLabel(charset == Charset::Cp437 ? "cp437" : "utf8");
}
BENCHMARK(BM_WireBytesOfOneVisit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The reference needs the screen model, which only a UTF-8 run feeds; the encoder's added
    // bytes are the same for both character sets.
    const VisitBytes utf8 = oneVisit(Charset::Utf8);
    const VisitBytes cp437 = oneVisit(Charset::Cp437);
    std::printf("one visit (title, one hand, leave):\n");
    std::printf("  wire bytes        cp437 %llu, utf8 %llu\n", static_cast<unsigned long long>(cp437.wire),
                static_cast<unsigned long long>(utf8.wire));
    std::printf("  game text bytes   cp437 %llu, utf8 %llu\n", static_cast<unsigned long long>(cp437.text),
                static_cast<unsigned long long>(utf8.text));
    std::printf("  encoder added     %llu (%.1f %% of the cp437 wire)\n",
                static_cast<unsigned long long>(utf8.added),
                100.0 * static_cast<double>(utf8.added) / static_cast<double>(cp437.wire));
    std::printf("  shortest possible %llu (%llu with bare LF and BS as moves)\n",
                static_cast<unsigned long long>(utf8.reference),
                static_cast<unsigned long long>(static_cast<std::int64_t>(utf8.reference) + utf8.bareSaving));
    std::printf("  encoder above the shortest: %.1f %% (aim: at most 5 %%)\n",
                100.0 * (static_cast<double>(utf8.added) / static_cast<double>(utf8.reference) - 1.0));
    std::printf("  %-22s %8s %9s\n", "by kind", "encoder", "shortest");
    for (const auto& [kind, counts] : utf8.byKind)
        if (counts.first + counts.second > 0)
            std::printf("  %-22s %8llu %9llu\n", kind.c_str(), static_cast<unsigned long long>(counts.first),
                        static_cast<unsigned long long>(counts.second));
    std::printf("\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
