// Bytes on the wire per hand and per menu key, against the shortest encoding that turns each
// flushed screen into the next. A caller on a 2400-baud line pays for every byte.
//
// The shortest is worked out here, from the screen model alone and without the encoder's code:
// after every flush the screen before and the screen after are compared cell by cell, and the
// cheapest bytes that make the one into the other are counted, with the same SGR parameters the
// encoder may use (0, 1, 5, 30-37, 40-47), the same moves (CUP with defaults left out, CR, CR LF,
// CUU/CUD/CUF/CUB and a vertical with a horizontal move), EL for a blank rest of a row, ED 2 for
// a new screen, and rewriting the cells of a gap where that is cheaper than moving over it. Its
// pen and cursor carry from one flush to the next.
//
// The visits run through the scripted host, so the figures are the same on every run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/ansi_encoder.h"
#include "host/cp437.h"
#include "support/plain_encoder.h"
#include "support/scripted_host.h"

namespace {

using karvel::bbs::Charset;
using karvel::test::Cp437Terminal;
using karvel::test::OutputMirror;
using karvel::test::ScreenModel;
using karvel::test::ScriptedHost;

constexpr int columns = 80, rows = 24;

std::size_t digits(int n) {
    return std::to_string(n).size();
}

// The ANSI colour number of a PC colour.
int ansiOf(int pc) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

// Bytes of the cheapest SGR from pen `from` (-1: unknown) to `to`.
std::size_t penCost(int from, int to) {
    if (from == to) return 0;
    auto parts = [](bool bright, bool blink, int fg, int bg) {
        std::vector<int> p;
        if (bright) p.push_back(1);
        if (blink) p.push_back(5);
        if (fg >= 0) p.push_back(30 + ansiOf(fg));
        if (bg >= 0) p.push_back(40 + ansiOf(bg));
        return p;
    };
    auto cost = [](const std::vector<int>& p) {
        std::size_t n = 3 + (p.empty() ? 0 : p.size() - 1);  // ESC [ ... m and the semicolons
        for (int v : p) n += digits(v);
        return n;
    };
    const bool bright = (to & 8) != 0, blink = (to & 0x80) != 0;
    const int fg = to & 7, bg = (to >> 4) & 7;
    std::vector<int> reset{0};
    for (int v : parts(bright, blink, fg != 7 ? fg : -1, bg != 0 ? bg : -1)) reset.push_back(v);
    const std::size_t viaReset = cost(reset);
    if (from < 0) return viaReset;
    const bool wasBright = (from & 8) != 0, wasBlink = (from & 0x80) != 0;
    if ((wasBright && !bright) || (wasBlink && !blink)) return viaReset;  // only 0 turns them off
    const auto delta = parts(bright && !wasBright, blink && !wasBlink, fg != (from & 7) ? fg : -1,
                             bg != ((from >> 4) & 7) ? bg : -1);
    return std::min(viaReset, cost(delta));
}

// Bytes of the cheapest cursor move; (-1, -1) is an unknown cursor.
std::size_t moveCost(int c0, int r0, int c, int r) {
    if (c0 == c && r0 == r) return 0;
    const std::size_t cup = 3 + (c == 1 && r == 1 ? 0 : digits(r) + (c == 1 ? 0 : 1 + digits(c)));
    if (c0 < 1) return cup;
    auto rel = [](int n) -> std::size_t { return n == 1 ? 3 : 3 + digits(n); };
    std::size_t horizontal = 0;
    if (c != c0) {
        horizontal = 1 + (c > 1 ? rel(c - 1) : 0);  // CR, then forward
        horizontal = std::min(horizontal, c > c0 ? rel(c - c0) : rel(c0 - c));
    }
    const std::size_t vertical = r == r0 ? 0 : rel(r > r0 ? r - r0 : r0 - r);
    std::size_t best = std::min(cup, vertical + horizontal);
    if (c == 1 && r == r0 + 1) best = std::min<std::size_t>(best, 2);
    return best;
}

struct Cell {
    char32_t glyph = U' ';
    int attr = 7;
    bool operator==(const Cell&) const = default;
};
using Screen = std::array<Cell, columns * rows>;

Screen snapshot(const ScreenModel& model) {
    Screen s;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            s[(r - 1) * columns + c - 1] = {model.glyph(c, r), model.attribute(c, r)};
    return s;
}

// Follows the caller's screen through every flush and counts the shortest way from each screen
// to the next.
class Shortest : public OutputMirror {
  public:
    explicit Shortest(Charset charset) : charset_(charset) { before_ = snapshot(model_); }

    void text(std::string_view) override {}
    void moveCursor(int, int) override {}
    void setAttribute(int) override {}
    void clearToEndOfLine() override {}
    void flushed(std::string_view sent) override {
        if (sent.empty()) return;
        wire += sent.size();
        model_.feed(charset_ == Charset::Utf8 ? std::string(sent) : terminal_.toUtf8(sent));
        const Screen after = snapshot(model_);
        const int col = model_.cursorCol(), row = model_.cursorRow();
        // From the screen as it was, or from a cleared one.
        State fromBefore = state_, fromClear = state_;
        const std::size_t diff = paint(fromBefore, before_, after, col, row);
        Screen blank;
        const int clearPen = mostCommonBlankAttr(after);
        blank.fill({U' ', clearPen});
        const std::size_t clearCost = penCost(state_.pen, clearPen) + 4;
        fromClear.pen = clearPen;
        const std::size_t viaClear = clearCost + paint(fromClear, blank, after, col, row);
        if (viaClear < diff) {
            shortest += viaClear;
            state_ = fromClear;
        } else {
            shortest += diff;
            state_ = fromBefore;
        }
        before_ = after;
    }

    std::size_t wire = 0, shortest = 0;

  private:
    struct State {
        int col = -1, row = -1, pen = -1;
    };

    std::size_t glyphCost(char32_t g) const {
        if (charset_ == Charset::Cp437) return 1;
        std::string utf8;
        karvel::appendUtf8(utf8, g);
        return utf8.size();
    }

    static int mostCommonBlankAttr(const Screen& s) {
        std::array<int, 256> count{};
        for (const Cell& c : s)
            if (c.glyph == U' ') ++count[c.attr & 0xFF];
        return static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    }

    // Writes cell i of a row at the cursor.
    std::size_t write(State& st, const Cell& cell) const {
        const std::size_t n = penCost(st.pen, cell.attr) + glyphCost(cell.glyph);
        st.pen = cell.attr;
        if (++st.col > columns) st.col = st.row = -1;  // waiting to wrap: the next move is absolute
        return n;
    }

    // Gets to (c, r), rewriting a gap on the same row where that is cheaper than moving.
    std::size_t reach(State& st, const Cell* line, int c, int r) const {
        const std::size_t move = moveCost(st.col, st.row, c, r);
        if (move == 0) return 0;
        if (st.row == r && st.col >= 1 && st.col < c) {
            State trial = st;
            std::size_t bridge = 0;
            for (int g = st.col; g < c && bridge <= move; ++g) bridge += write(trial, line[g - 1]);
            if (bridge <= move) {
                st = trial;
                return bridge;
            }
        }
        st.col = c, st.row = r;
        return move;
    }

    std::size_t paint(State& st, const Screen& from, const Screen& to, int col, int row) const {
        std::size_t n = 0;
        for (int r = 1; r <= rows; ++r) {
            const Cell* want = &to[(r - 1) * columns];
            const Cell* was = &from[(r - 1) * columns];
            for (int c = 1; c <= columns; ++c) {
                if (want[c - 1] == was[c - 1]) continue;
                // An erase for a blank rest of the row, if that is cheaper than writing it.
                const Cell first = want[c - 1];
                if (first.glyph == U' ' &&
                    std::all_of(want + c - 1, want + columns, [&](const Cell& w) { return w == first; })) {
                    State writing = st;
                    std::size_t written = 0;
                    for (int k = c; k <= columns; ++k)
                        if (!(want[k - 1] == was[k - 1])) {
                            written += reach(writing, want, k, r);
                            written += write(writing, want[k - 1]);
                        }
                    State erasing = st;
                    std::size_t erased = reach(erasing, want, c, r) + penCost(erasing.pen, first.attr) + 3;
                    erasing.pen = first.attr;
                    if (erased <= written) {
                        st = erasing;
                        n += erased;
                    } else {
                        st = writing;
                        n += written;
                    }
                    break;
                }
                n += reach(st, want, c, r);
                n += write(st, want[c - 1]);
            }
        }
        n += moveCost(st.col, st.row, col, row);
        st.col = col, st.row = row;
        return n;
    }

    Charset charset_;
    ScreenModel model_;
    Cp437Terminal terminal_;
    Screen before_;
    State state_;
};

struct Figures {
    std::size_t wire = 0, shortest = 0;
};

Figures visit(Charset charset, const std::vector<std::pair<const char*, std::int64_t>>& keys) {
    ScriptedHost host(charset, 7);
    for (const auto& [bytes, atMs] : keys) host.type(bytes, atMs);
    Shortest shortest(charset);
    host.mirror = &shortest;
    host.runVisit({"30", "200", "1"});
    return {shortest.wire, shortest.shortest};
}

// One hand: the difference between a visit of three hands and a visit of one, halved.
Figures perHand(Charset charset) {
    const Figures one = visit(charset, {{"n\r7\r4\rn", 0}});
    const Figures three = visit(charset, {{"n\r7\r4\ry\r\ry\r\rn", 0}});
    return {(three.wire - one.wire) / 2, (three.shortest - one.shortest) / 2};
}

// One cursor key at the main menu: twenty keys to the right, each at its own moment, against none.
Figures perMenuKey(Charset charset) {
    constexpr int keys = 20;
    std::vector<std::pair<const char*, std::int64_t>> script{{"n", 0}};
    const Figures none = visit(charset, script);
    for (int k = 1; k <= keys; ++k) script.emplace_back("\x1b[C", 1000 * k);  // round the menu, four times
    const Figures many = visit(charset, script);
    return {(many.wire - none.wire) / keys, (many.shortest - none.shortest) / keys};
}

void report(const char* what, const Figures& f) {
    std::printf("  %-28s %7zu bytes, shortest %7zu, ratio %.3f\n", what, f.wire, f.shortest,
                f.shortest == 0 ? 0.0 : static_cast<double>(f.wire) / static_cast<double>(f.shortest));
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
        std::printf("%s (aim: a hand at most 1.02 x the shortest, a menu key under 60 bytes)\n",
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
