// The odds of the two-deck shoe, worked over rank multisets.
//
// The core table: for every multiset M of at most five ranks, completions(M) counts, per category,
// the ways to draw the missing 5 - |M| cards from a full shoe less M. For a dealt hand X held as H,
// the draw comes from the shoe less all of X, so the discards E = X \ H must be avoided; inclusion
// and exclusion over the discarded cards gives
//     ways(H | X) = sum over S subset of E of (-1)^|S| completions(H + S),
// taken over the five card positions (so equal ranks among the discards are counted as the distinct
// cards they are). completions itself follows from one identity: each completion of M holds each of
// its cards once, so (5 - |M|) completions(M) = sum over cards c left of completions(M + c).
#include "odds/odds.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <stdexcept>
#include <type_traits>

namespace karvel::odds {

namespace {

// Sorted ranks packed four bits each, the lowest rank in the highest nibble; ranks are never 0, so
// multisets of different sizes never share a key.
constexpr int keySpace = 1 << (4 * handSize);
constexpr int fullMask = (1 << handSize) - 1;

struct Tables {
    std::vector<std::int16_t> indexOfKey;  // keySpace entries, -1 for no multiset
    std::vector<CategoryWays> completions;
    std::vector<std::int64_t> payout;  // sum of category × completions
};

int keyIndex(const Tables& t, std::uint32_t key) {
    return t.indexOfKey[key];
}

// Calls visit(ranks, size) for every non-decreasing sequence of `size` ranks.
template <typename Visit>
void forEachMultiset(int size, Visit&& visit) {
    std::array<int, handSize> r{};
    if (size == 0) {
        visit(r, 0);
        return;
    }
    std::fill(r.begin(), r.begin() + size, 1);
    for (;;) {
        visit(r, size);
        int i = size - 1;
        while (i >= 0 && r[i] == rankCount) --i;
        if (i < 0) return;
        const int next = r[i] + 1;
        for (int j = i; j < size; ++j) r[j] = next;
    }
}

std::uint32_t packKey(const std::array<int, handSize>& r, int size) {
    std::uint32_t key = 0;
    for (int i = 0; i < size; ++i) key = key << 4 | static_cast<std::uint32_t>(r[i]);
    return key;
}

Tables buildTables() {
    Tables t;
    t.indexOfKey.assign(keySpace, -1);
    std::vector<std::uint32_t> keys;
    for (int size = 0; size <= handSize; ++size)
        forEachMultiset(size, [&](const std::array<int, handSize>& r, int n) {
            const auto key = packKey(r, n);
            t.indexOfKey[key] = static_cast<std::int16_t>(keys.size());
            keys.push_back(key);
        });
    t.completions.assign(keys.size(), CategoryWays{});
    t.payout.assign(keys.size(), 0);

    // Largest multisets first: a complete hand is its own single completion.
    for (int size = handSize; size >= 0; --size)
        forEachMultiset(size, [&](const std::array<int, handSize>& r, int n) {
            auto& ways = t.completions[keyIndex(t, packKey(r, n))];
            if (n == handSize) {
                ways[evaluateHand({static_cast<std::int16_t>(r[0]), static_cast<std::int16_t>(r[1]),
                                   static_cast<std::int16_t>(r[2]), static_cast<std::int16_t>(r[3]),
                                   static_cast<std::int16_t>(r[4])})] = 1;
                return;
            }
            for (int add = 1; add <= rankCount; ++add) {
                std::array<int, handSize> grown{};
                int held = 0, k = 0;
                bool placed = false;
                for (int i = 0; i < n; ++i) {
                    if (!placed && add < r[i]) grown[k++] = add, placed = true;
                    if (r[i] == add) ++held;
                    grown[k++] = r[i];
                }
                if (!placed) grown[k++] = add;
                const auto& next = t.completions[keyIndex(t, packKey(grown, n + 1))];
                const std::int64_t left = copiesPerRank - held;
                for (int c = 0; c < categoryCount; ++c) ways[c] += left * next[c];
            }
            for (auto& w : ways) w /= handSize - n;  // exact: see the identity above
        });
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (int c = 0; c < categoryCount; ++c) t.payout[i] += c * t.completions[i][c];
    return t;
}

const Tables& sharedTables() {
    static const Tables tables = buildTables();
    return tables;
}

// A dealt hand in ascending rank order, with the table index of every subset of its positions.
struct SortedHand {
    std::array<int, handSize> ranks{};
    std::array<int, handSize> slotOf{};  // original slot (0-based) of each sorted position
    std::array<int, 1 << handSize> subset{};
};

SortedHand sortHand(const Tables& t, const std::array<int, handSize>& given) {
    SortedHand h;
    std::array<int, handSize> order{0, 1, 2, 3, 4};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return given[a] < given[b]; });
    for (int i = 0; i < handSize; ++i) h.ranks[i] = given[order[i]], h.slotOf[i] = order[i];
    for (int mask = 0; mask <= fullMask; ++mask) {
        std::uint32_t key = 0;
        for (int i = 0; i < handSize; ++i)
            if (mask >> i & 1) key = key << 4 | static_cast<std::uint32_t>(h.ranks[i]);
        h.subset[mask] = keyIndex(t, key);
    }
    return h;
}

// C(shoe less the hand, draws) for 0..5 draws, and the number of cards a hold keeps: both asked
// for every hold of every hand of the analysis, so looked up rather than worked out.
constexpr std::array<std::int64_t, handSize + 1> drawWays = [] {
    std::array<std::int64_t, handSize + 1> ways{};
    for (int d = 0; d <= handSize; ++d) {
        std::int64_t w = 1;
        for (int i = 1; i <= d; ++i) w = w * (shoeSize - handSize - d + i) / i;
        ways[d] = w;
    }
    return ways;
}();
constexpr std::array<int, 1 << handSize> heldCounts = [] {
    std::array<int, 1 << handSize> counts{};
    for (int m = 0; m <= fullMask; ++m) counts[m] = std::popcount(static_cast<unsigned>(m));
    return counts;
}();

std::int64_t drawWaysFor(int draws) {
    return drawWays[draws];
}

// Signed sum over the discard subsets; `value(index)` reads a table entry.
template <typename T, typename Value>
T includeExclude(const SortedHand& h, int hold, Value&& value) {
    const int discards = fullMask & ~hold;
    T total{};
    for (int s = discards;; s = (s - 1) & discards) {
        const bool odd = heldCounts[s] & 1;
        const auto& v = value(h.subset[hold | s]);
        if constexpr (std::is_same_v<T, CategoryWays>) {
            for (int c = 0; c < categoryCount; ++c) total[c] += odd ? -v[c] : v[c];
        } else {
            total += odd ? -v : v;
        }
        if (s == 0) break;
    }
    return total;
}

std::int64_t payoutOf(const Tables& t, const SortedHand& h, int hold) {
    return includeExclude<std::int64_t>(h, hold, [&](int i) -> const std::int64_t& { return t.payout[i]; });
}

CategoryWays waysOf(const Tables& t, const SortedHand& h, int hold) {
    return includeExclude<CategoryWays>(h, hold,
                                        [&](int i) -> const CategoryWays& { return t.completions[i]; });
}

int heldCount(int hold) {
    return heldCounts[hold];
}

// True when hold a (paying pa) ranks before hold b (paying pb): higher return, then more cards kept.
bool ranksBefore(int a, std::int64_t pa, int b, std::int64_t pb) {
    const Wide left = static_cast<Wide>(pa) * drawWaysFor(handSize - heldCount(b));
    const Wide right = static_cast<Wide>(pb) * drawWaysFor(handSize - heldCount(a));
    if (left != right) return left > right;
    return heldCount(a) > heldCount(b);
}

// The best hold as a mask of sorted positions. Among equals the lowest mask wins, as in the ranked
// list of adviseHand, so both name the same hold.
// The payouts of all 32 holds at once: each is the signed sum over the supersets of the hold (the
// inclusion and exclusion of payoutOf), which one pass per position works out for all of them.
int bestHoldMask(const Tables& t, const SortedHand& h) {
    std::array<std::int64_t, 1 << handSize> pay{};
    for (int m = 0; m <= fullMask; ++m) pay[m] = t.payout[h.subset[m]];
    for (int bit = 0; bit < handSize; ++bit)
        for (int m = 0; m <= fullMask; ++m)
            if ((m >> bit & 1) == 0) pay[m] -= pay[m | 1 << bit];
    int best = 0;
    for (int hold = 1; hold <= fullMask; ++hold)
        if (ranksBefore(hold, pay[hold], best, pay[best])) best = hold;
    return best;
}

int pairsMask(const SortedHand& h) {
    int mask = 0;
    for (int i = 0; i < handSize; ++i)
        for (int j = 0; j < handSize; ++j)
            if (i != j && h.ranks[i] == h.ranks[j]) mask |= 1 << i;
    return mask;
}

std::array<int, handSize> widen(const FiveRanks& ranks) {
    std::array<int, handSize> r{};
    for (int i = 0; i < handSize; ++i) {
        if (ranks[i] < 1 || ranks[i] > rankCount) throw std::invalid_argument("rank out of 1..13");
        r[i] = ranks[i];
    }
    return r;
}

Wide gcdWide(Wide a, Wide b) {
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

Fraction Fraction::of(Wide num, Wide den) {
    if (den == 0) throw std::invalid_argument("fraction with denominator 0");
    const Wide g = gcdWide(num, den);
    return {num / g, den / g};
}

double Fraction::value() const {
    return static_cast<double>(num) / static_cast<double>(den);
}

std::string wideText(Wide value) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return {digits.rbegin(), digits.rend()};
}

std::string Fraction::text() const {
    return wideText(num) + "/" + wideText(den);
}

std::string Fraction::decimal(int places) const {
    Wide scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    // Round half up in exact arithmetic.
    const Wide scaled = (num * scale * 2 + den) / (den * 2);
    std::string whole = wideText(scaled / scale);
    if (places == 0) return whole;
    std::string frac = wideText(scaled % scale);
    frac.insert(0, static_cast<std::size_t>(places) - frac.size(), '0');
    return whole + "." + frac;
}

std::int64_t choose(int n, int k) {
    if (k < 0 || k > n) return 0;
    std::int64_t result = 1;
    for (int i = 1; i <= k; ++i) result = result * (n - k + i) / i;
    return result;
}

const std::array<StrategyInfo, strategyCount> strategies = {{
    {Strategy::BestHold, "best-hold", "Best hold", "Best hold",
     "always the hold with the highest expected return (ties: keep more cards)"},
    {Strategy::HoldNothing, "hold-nothing", "Hold nothing", "Nothing", "discard all five and draw five"},
    {Strategy::HoldEverything, "hold-everything", "Hold everything", "Everything",
     "keep the dealt hand, draw nothing"},
    {Strategy::HoldPairs, "hold-pairs", "Hold pairs and better", "Pairs+",
     "keep every card whose rank occurs at least twice, draw the rest (five different "
     "ranks, streets too, draw five)"},
}};

HandAdvice adviseHand(const FiveRanks& ranks) {
    const Tables& t = sharedTables();
    const SortedHand h = sortHand(t, widen(ranks));
    HandAdvice advice;
    advice.ranks = ranks;
    advice.category = evaluateHand(ranks);

    struct Candidate {
        int hold;
        int slotMask;
        std::int64_t pay;
    };
    std::vector<Candidate> candidates;
    for (int hold = 0; hold <= fullMask; ++hold) {
        int slotMask = 0;
        for (int i = 0; i < handSize; ++i)
            if (hold >> i & 1) slotMask |= 1 << h.slotOf[i];
        const int index = h.subset[hold];
        auto same = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const Candidate& c) { return h.subset[c.hold] == index; });
        if (same == candidates.end()) {
            candidates.push_back({hold, slotMask, payoutOf(t, h, hold)});
        } else if (slotMask < same->slotMask) {
            same->hold = hold, same->slotMask = slotMask;  // show the earliest slots
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return ranksBefore(a.hold, a.pay, b.hold, b.pay);
    });
    for (const auto& c : candidates) {
        HoldOutcome out;
        for (int s = 0; s < handSize; ++s) out.keep[s] = c.slotMask >> s & 1;
        out.draws = handSize - heldCount(c.hold);
        out.drawWays = drawWaysFor(out.draws);
        out.categoryWays = waysOf(t, h, c.hold);
        out.payoutWays = c.pay;
        advice.holds.push_back(out);
    }
    return advice;
}

std::array<bool, handSize> bestHoldSlots(const FiveRanks& ranks) {
    const Tables& t = sharedTables();
    const SortedHand h = sortHand(t, widen(ranks));
    const int best = bestHoldMask(t, h);
    std::array<bool, handSize> keep{};
    for (int i = 0; i < handSize; ++i)
        if (best >> i & 1) keep[h.slotOf[i]] = true;
    return keep;
}

ShoeAnalysis analyseShoe() {
    const Tables t = buildTables();
    ShoeAnalysis analysis;
    analysis.dealWays = t.completions[keyIndex(t, 0)];

    // Every hold's chances have denominator C(99, draws); bring them all onto their common multiple.
    Wide common = 1;
    for (int d = 0; d <= handSize; ++d) {
        const Wide w = drawWaysFor(d);
        common = common / gcdWide(common, w) * w;
    }
    std::array<Wide, handSize + 1> scale{};
    for (int d = 0; d <= handSize; ++d) scale[d] = common / drawWaysFor(d);

    std::array<std::array<Wide, categoryCount>, strategyCount> sums{};
    forEachMultiset(handSize, [&](const std::array<int, handSize>& r, int) {
        const SortedHand h = sortHand(t, r);
        Wide weight = 1;  // deals with these ranks: C(8, count) per rank
        for (int i = 0; i < handSize;) {
            int j = i;
            while (j < handSize && r[j] == r[i]) ++j;
            weight *= choose(copiesPerRank, j - i);
            i = j;
        }
        const std::array<int, strategyCount> holds = {bestHoldMask(t, h), 0, fullMask, pairsMask(h)};
        for (int s = 0; s < strategyCount; ++s) {
            const auto ways = waysOf(t, h, holds[s]);
            const Wide factor = weight * scale[handSize - heldCount(holds[s])];
            for (int c = 0; c < categoryCount; ++c) sums[s][c] += factor * static_cast<Wide>(ways[c]);
        }
    });

    const Wide denominator = static_cast<Wide>(shoeDeals) * common;
    for (int s = 0; s < strategyCount; ++s) {
        auto& result = analysis.results[s];
        result.strategy = strategies[s].strategy;
        Wide payout = 0;
        for (int c = 0; c < categoryCount; ++c) {
            payout += static_cast<Wide>(c) * sums[s][c];
            result.categoryChance[c] = Fraction::of(sums[s][c], denominator);
        }
        result.expectedReturn = Fraction::of(payout, denominator);
    }
    return analysis;
}

const char* rankLabel(int rank) {
    static constexpr std::array<const char*, rankCount + 1> labels = {"?", "A", "2", "3",  "4", "5", "6",
                                                                      "7", "8", "9", "10", "J", "Q", "K"};
    return rank >= 1 && rank <= rankCount ? labels[rank] : "?";
}

FiveRanks parseHand(std::string_view text) {
    struct Name {
        const char* text;
        std::int16_t rank;
    };
    static constexpr Name names[] = {{"A", 1}, {"J", 11},  {"Q", 12},  {"K", 13},  {"1", 1},  {"2", 2},
                                     {"3", 3}, {"4", 4},   {"5", 5},   {"6", 6},   {"7", 7},  {"8", 8},
                                     {"9", 9}, {"10", 10}, {"11", 11}, {"12", 12}, {"13", 13}};
    std::vector<std::int16_t> ranks;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ',')
            ++end;
        std::string token(text.substr(i, end - i));
        for (auto& ch : token) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto* name =
            std::find_if(std::begin(names), std::end(names), [&](const Name& n) { return token == n.text; });
        if (name == std::end(names))
            throw std::invalid_argument("\"" + std::string(text.substr(i, end - i)) +
                                        "\" is not a rank: use A, 2..10, J, Q, K or 1..13");
        ranks.push_back(name->rank);
        i = end;
    }
    if (ranks.size() != handSize)
        throw std::invalid_argument("a hand has five cards, \"" + std::string(text) + "\" has " +
                                    std::to_string(ranks.size()));
    return {ranks[0], ranks[1], ranks[2], ranks[3], ranks[4]};
}

}  // namespace karvel::odds
