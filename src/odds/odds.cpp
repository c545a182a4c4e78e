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
//
// The table is indexed by the multiset's place among all multisets of its size (the combinatorial
// number system), so the index of a sorted hand's subset is its prefix's index plus one step
// looked up by rank: no sorting and no key map in the walk over the 6,188 rank patterns of a deal.
#include "odds/odds.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <stdexcept>

namespace karvel::odds {

namespace {

constexpr int fullMask = (1 << handSize) - 1;
constexpr int subsetCount = 1 << handSize;

// C(n, k) for n < rankCount + handSize and k <= handSize + 1, at compile time.
constexpr std::int64_t binomial(int n, int k) {
    if (k < 0 || k > n) return 0;
    std::int64_t result = 1;
    for (int i = 1; i <= k; ++i) result = result * (n - k + i) / i;
    return result;
}

// Multisets of fewer than k ranks: where the multisets of k ranks start in the table.
constexpr std::array<int, handSize + 2> sizeStart = [] {
    std::array<int, handSize + 2> start{};
    for (int k = 1; k <= handSize + 1; ++k)
        start[k] = start[k - 1] + static_cast<int>(binomial(rankCount + k - 2, k - 1));
    return start;
}();
constexpr int multisetCount = sizeStart[handSize + 1];  // 8,568

// appendStep[k][r]: what the index gains when rank r (0-based, not below any rank held) joins a
// sorted multiset of k ranks. A sorted a_1 <= .. <= a_k is the set {a_i + i - 1}, whose place among
// the sets of its size is the sum of C(a_i + i - 1, i).
constexpr auto appendStep = [] {
    std::array<std::array<int, rankCount>, handSize> step{};
    for (int k = 0; k < handSize; ++k)
        for (int r = 0; r < rankCount; ++r)
            step[k][r] = sizeStart[k + 1] - sizeStart[k] + static_cast<int>(binomial(r + k, k + 1));
    return step;
}();

constexpr std::array<std::int64_t, copiesPerRank + 1> copiesChoose = [] {
    std::array<std::int64_t, copiesPerRank + 1> c{};
    for (int k = 0; k <= copiesPerRank; ++k) c[k] = binomial(copiesPerRank, k);
    return c;
}();

constexpr std::array<int, subsetCount> heldCounts = [] {
    std::array<int, subsetCount> counts{};
    for (int m = 0; m <= fullMask; ++m) counts[m] = std::popcount(static_cast<unsigned>(m));
    return counts;
}();

int heldCount(int hold) {
    return heldCounts[hold];
}

// Index of sorted 0-based ranks r[0..size).
int indexOf(const std::array<int, handSize>& r, int size) {
    int index = 0;
    for (int i = 0; i < size; ++i) index += appendStep[i][r[i]];
    return index;
}

// One multiset's completions: the ways of each category, then the payout (sum of category ×
// ways), then two unused lanes so that an entry is three vectors of four. Every count is at most
// C(104, 5) and every payout at most 8 times that, so 32 bits hold them and the table (400 KB)
// stays mostly in cache. Sums that go through the table are worked in unsigned arithmetic, which
// wraps: a signed sum whose true value fits in 32 bits comes out exact however its terms run.
constexpr int payoutLane = categoryCount;
constexpr int quadCount = 3;
typedef std::uint32_t Quad __attribute__((vector_size(16)));  // four lanes, added as one (GCC and Clang)
struct Entry {
    Quad quad[quadCount];

    std::uint32_t lane(int c) const { return quad[c / 4][c % 4]; }
    void setLane(int c, std::uint32_t value) { quad[c / 4][c % 4] = value; }
};
using Tables = std::vector<Entry>;  // multisetCount entries

// Calls visit(ranks, size) for every non-decreasing sequence of `size` 0-based ranks.
template <typename Visit>
void forEachMultiset(int size, Visit&& visit) {
    std::array<int, handSize> r{};
    visit(r, size);
    if (size == 0) return;
    for (;;) {
        int i = size - 1;
        while (i >= 0 && r[i] == rankCount - 1) --i;
        if (i < 0) return;
        const int next = r[i] + 1;
        for (int j = i; j < size; ++j) r[j] = next;
        visit(r, size);
    }
}

// Division by 1..5 of numbers known to be multiples: shift out the twos, then multiply by the
// inverse of the odd part modulo 2^32. No division instruction, and it works on whole quads.
struct ExactDivisor {
    int shift;
    std::uint32_t inverse;
};
constexpr std::array<ExactDivisor, handSize + 1> exactDivisors = [] {
    std::array<ExactDivisor, handSize + 1> by{};
    for (std::uint32_t d = 1; d <= handSize; ++d) {
        const int shift = std::countr_zero(d);
        const std::uint32_t odd = d >> shift;
        std::uint32_t inverse = odd;                               // right to 3 bits for any odd number,
        for (int i = 0; i < 4; ++i) inverse *= 2 - odd * inverse;  // each step doubles them
        by[d] = {shift, inverse};
    }
    return by;
}();
static_assert(exactDivisors[3].inverse * 3u == 1u && exactDivisors[5].inverse * 5u == 1u);

Tables buildTables() {
    Tables t(multisetCount, Entry{});
    // Largest multisets first: a complete hand is its own single completion.
    forEachMultiset(handSize, [&](const std::array<int, handSize>& r, int n) {
        const HandRank category =
            evaluateHand({static_cast<std::int16_t>(r[0] + 1), static_cast<std::int16_t>(r[1] + 1),
                          static_cast<std::int16_t>(r[2] + 1), static_cast<std::int16_t>(r[3] + 1),
                          static_cast<std::int16_t>(r[4] + 1)});
        auto& e = t[indexOf(r, n)];
        e.setLane(category, 1);
        e.setLane(payoutLane, static_cast<std::uint32_t>(category));
    });
    for (int size = handSize - 1; size >= 0; --size)
        forEachMultiset(size, [&](const std::array<int, handSize>& r, int n) {
            // M + add puts add after the k ranks of M not above it: the index is the steps of those
            // k in place, add's step at k, and the steps of the rest one place further on.
            std::array<int, handSize> before{}, after{};
            for (int i = 0; i < n; ++i) before[i + 1] = before[i] + appendStep[i][r[i]];
            for (int i = n - 1; i >= 0; --i) after[i] = after[i + 1] + appendStep[i + 1][r[i]];
            // Each card of the shoe left is one completion: eight of every rank, less those in M.
            // At most 5 C(104, 5) ways and 5 times the largest payout: below 2^32.
            Entry all{}, inM{};
            for (int add = 0, k = 0; add < rankCount; ++add) {
                while (k < n && r[k] <= add) ++k;
                const Entry& next = t[before[k] + appendStep[k][add] + after[k]];
                for (int q = 0; q < quadCount; ++q) all.quad[q] += next.quad[q];
                for (int i = k - 1; i >= 0 && r[i] == add; --i)  // once per copy of add in M
                    for (int q = 0; q < quadCount; ++q) inM.quad[q] += next.quad[q];
            }
            // The sum is (5 - n) completions(M) exactly (see the identity above).
            auto& e = t[before[n]];
            const ExactDivisor by = exactDivisors[handSize - n];
            for (int q = 0; q < quadCount; ++q)
                e.quad[q] = (((all.quad[q] << 3) - inM.quad[q]) >> by.shift) * by.inverse;
        });
    return t;
}

const Tables& sharedTables() {
    static const Tables tables = buildTables();
    return tables;
}

// The table index of every subset of a sorted hand's positions, from its ranks (0-based).
using SubsetIndex = std::array<int, subsetCount>;

SubsetIndex subsetsOf(const std::array<int, handSize>& sorted) {
    SubsetIndex subset{};
    for (int p = 0; p < handSize; ++p)
        for (int m = 0; m < 1 << p; ++m)
            subset[m | 1 << p] = subset[m] + appendStep[heldCounts[m]][sorted[p]];
    return subset;
}

// A dealt hand in ascending rank order (1-based), with the table index of every subset of its positions.
struct SortedHand {
    std::array<int, handSize> ranks{};
    std::array<int, handSize> slotOf{};  // original slot (0-based) of each sorted position
    SubsetIndex subset{};
};

SortedHand sortHand(const std::array<int, handSize>& given) {
    SortedHand h;
    std::array<int, handSize> order{0, 1, 2, 3, 4};
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return given[a] < given[b]; });
    std::array<int, handSize> zeroBased{};
    for (int i = 0; i < handSize; ++i) {
        h.ranks[i] = given[order[i]], h.slotOf[i] = order[i];
        zeroBased[i] = h.ranks[i] - 1;
    }
    h.subset = subsetsOf(zeroBased);
    return h;
}

// C(shoe less the hand, draws) for 0..5 draws: asked for every hold of every hand of the
// analysis, so looked up rather than worked out.
constexpr std::array<std::int64_t, handSize + 1> drawWays = [] {
    std::array<std::int64_t, handSize + 1> ways{};
    for (int d = 0; d <= handSize; ++d) ways[d] = binomial(shoeSize - handSize, d);
    return ways;
}();

std::int64_t drawWaysFor(int draws) {
    return drawWays[draws];
}

// What every hold of one sorted hand draws to, by hold mask: the ways of each final category, and
// the payout in its lane.
using HoldTable = std::array<Entry, subsetCount>;

// Turns the table entries of a hand's subsets, by mask, into the signed sums over their supersets
// (the inclusion and exclusion above, for every hold at once), one position at a time. Applied to
// the first `Count` masks only, it does the same for the hand's first log2(Count) positions.
template <int Count, int Bit = 1>
void foldSupersets(Entry* e) {
    for (int high = 0; high < Count; high += 2 * Bit)
        for (int m = high; m < high + Bit; ++m)
            for (int q = 0; q < quadCount; ++q) e[m].quad[q] -= e[m + Bit].quad[q];
    if constexpr (2 * Bit < Count) foldSupersets<Count, 2 * Bit>(e);
}

HoldTable holdsOf(const Tables& t, const SubsetIndex& subset) {
    HoldTable holds;
    for (int m = 0; m <= fullMask; ++m) holds[m] = t[subset[m]];
    foldSupersets<subsetCount>(holds.data());
    return holds;
}

CategoryWays waysOf(const Entry& hold) {
    CategoryWays ways{};
    for (int c = 0; c < categoryCount; ++c) ways[c] = hold.lane(c);
    return ways;
}

// A payout is at most 8 C(99, 5), below 2^31, so payout times draw ways stays within 64 bits.
std::int64_t payoutOf(const Entry& hold) {
    return hold.lane(payoutLane);
}

// True when hold a (paying pa) ranks before hold b (paying pb): higher return, then more cards kept.
bool ranksBefore(int a, std::int64_t pa, int b, std::int64_t pb) {
    const std::int64_t left = pa * drawWaysFor(handSize - heldCount(b));
    const std::int64_t right = pb * drawWaysFor(handSize - heldCount(a));
    if (left != right) return left > right;
    return heldCount(a) > heldCount(b);
}

// The masks by number of cards kept, each group in ascending order, and where each group starts.
constexpr std::array<int, subsetCount> masksByCount = [] {
    std::array<int, subsetCount> masks{};
    int n = 0;
    for (int held = 0; held <= handSize; ++held)
        for (int m = 0; m <= fullMask; ++m)
            if (std::popcount(static_cast<unsigned>(m)) == held) masks[n++] = m;
    return masks;
}();
constexpr std::array<int, handSize + 2> countStart = [] {
    std::array<int, handSize + 2> start{};
    for (int held = 0; held <= handSize; ++held)
        start[held + 1] = start[held] + static_cast<int>(binomial(handSize, held));
    return start;
}();

// Every hold's payout, by mask. Each is below 2^31, so the wrapping sums of the fold are exact.
using PayTable = std::array<std::uint32_t, subsetCount>;

PayTable payoutsOf(const HoldTable& holds) {
    PayTable pay;
    for (int m = 0; m <= fullMask; ++m) pay[m] = holds[m].lane(payoutLane);
    return pay;
}

// Among the holds keeping `Held` cards, the best-paying one, the lowest mask first among equals.
template <int Held>
int bestKeeping(const PayTable& pay) {
    int best = masksByCount[countStart[Held]];
    for (int i = countStart[Held] + 1; i < countStart[Held + 1]; ++i)
        if (pay[masksByCount[i]] > pay[best]) best = masksByCount[i];
    return best;
}

// The best hold as a mask of sorted positions. Among equals the lowest mask wins, as in the ranked
// list of adviseHand, so both name the same hold. Holds keeping the same number of cards share a
// denominator, so each count's best is found by comparing payouts alone; then the six are
// compared, from the most cards kept down, a hold displacing another only by paying strictly more.
int bestHoldMask(const PayTable& pay) {
    const std::array<int, handSize> bestOfCount = {bestKeeping<0>(pay), bestKeeping<1>(pay),
                                                   bestKeeping<2>(pay), bestKeeping<3>(pay),
                                                   bestKeeping<4>(pay)};
    int best = fullMask;
    for (int held = handSize - 1; held >= 0; --held) {
        const int m = bestOfCount[held];
        if (std::int64_t{pay[m]} * drawWaysFor(handSize - heldCount(best)) >
            std::int64_t{pay[best]} * drawWaysFor(handSize - held))
            best = m;
    }
    return best;
}

// Every position whose rank occurs at least twice, in a sorted hand.
int pairsMask(const std::array<int, handSize>& sorted) {
    int mask = 0;
    for (int i = 0; i + 1 < handSize; ++i)
        if (sorted[i] == sorted[i + 1]) mask |= 3 << i;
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

// Per strategy, the deals times the draws ending in each category, kept apart by the number of
// cards drawn (they have different denominators). Each is at most C(104, 5) C(99, 5).
using StrategySums =
    std::array<std::array<std::array<std::int64_t, categoryCount>, handSize + 1>, strategyCount>;

// Adds every sorted deal whose two lowest ranks (0-based) are first and second into sums. The deals
// are walked as four ranks and then the fifth: the holds' folding over the first four positions
// without the fifth card is the same for all fifth cards, so it is done once per four.
void addDeals(const Tables& t, int first, int second, StrategySums& sums) {
    std::array<int, handSize> r{first, second};
    SubsetIndex subset{};  // of the first four positions; masks 0..15
    auto extend = [&](int position) {
        for (int m = 0; m < 1 << position; ++m)
            subset[m | 1 << position] = subset[m] + appendStep[heldCounts[m]][r[position]];
    };
    constexpr int prefixCount = subsetCount / 2;
    extend(0);
    extend(1);
    for (r[2] = r[1]; r[2] < rankCount; ++r[2]) {
        extend(2);
        for (r[3] = r[2]; r[3] < rankCount; ++r[3]) {
            extend(3);
            std::array<Entry, prefixCount> withoutFifth;
            for (int m = 0; m < prefixCount; ++m) withoutFifth[m] = t[subset[m]];
            foldSupersets<prefixCount>(withoutFifth.data());
            // Deals with these ranks: C(8, count) per rank. The fifth card either joins the run of
            // the fourth's rank or starts a rank of its own.
            int run = 1;
            while (run < handSize - 1 && r[3 - run] == r[3]) ++run;
            std::int64_t beforeRun = 1;
            for (int i = 0; i < handSize - 1 - run;) {
                int j = i;
                while (j < handSize - 1 - run && r[j] == r[i]) ++j;
                beforeRun *= copiesChoose[j - i];
                i = j;
            }
            const std::int64_t weightJoiningRun = beforeRun * copiesChoose[run + 1];
            const std::int64_t weightNewRank = beforeRun * copiesChoose[run] * copiesPerRank;
            for (r[4] = r[3]; r[4] < rankCount; ++r[4]) {
                // A hold with the fifth card: its fold over the first four; one without: the
                // same fold without the fifth, less the one with it. Every hold's payout is
                // needed; the other lanes only for the holds the strategies take.
                std::array<Entry, prefixCount> withFifth;
                for (int m = 0; m < prefixCount; ++m)
                    withFifth[m] = t[subset[m] + appendStep[heldCounts[m]][r[4]]];
                foldSupersets<prefixCount>(withFifth.data());
                PayTable pay;
                for (int m = 0; m < prefixCount; ++m) {
                    pay[m + prefixCount] = withFifth[m].lane(payoutLane);
                    pay[m] = withoutFifth[m].lane(payoutLane) - pay[m + prefixCount];
                }

                const std::int64_t weight = r[4] == r[3] ? weightJoiningRun : weightNewRank;
                const std::array<int, strategyCount> chosen = {bestHoldMask(pay), 0, fullMask, pairsMask(r)};
                for (int s = 0; s < strategyCount; ++s) {
                    const int hold = chosen[s];
                    Entry ways = withFifth[hold & (prefixCount - 1)];
                    if (!(hold & prefixCount))
                        for (int q = 0; q < quadCount; ++q)
                            ways.quad[q] = withoutFifth[hold].quad[q] - ways.quad[q];
                    auto& sum = sums[s][handSize - heldCount(hold)];
                    for (int c = 0; c < categoryCount; ++c) sum[c] += weight * ways.lane(c);
                }
            }
        }
    }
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
    const SortedHand h = sortHand(widen(ranks));
    const HoldTable holds = holdsOf(t, h.subset);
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
            candidates.push_back({hold, slotMask, payoutOf(holds[hold])});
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
        out.categoryWays = waysOf(holds[c.hold]);
        out.payoutWays = c.pay;
        advice.holds.push_back(out);
    }
    return advice;
}

std::array<bool, handSize> bestHoldSlots(const FiveRanks& ranks) {
    const Tables& t = sharedTables();
    const SortedHand h = sortHand(widen(ranks));
    const int best = bestHoldMask(payoutsOf(holdsOf(t, h.subset)));
    std::array<bool, handSize> keep{};
    for (int i = 0; i < handSize; ++i)
        if (best >> i & 1) keep[h.slotOf[i]] = true;
    return keep;
}

ShoeAnalysis analyseShoe() {
    const Tables t = buildTables();
    ShoeAnalysis analysis;
    for (int c = 0; c < categoryCount; ++c) analysis.dealWays[c] = t[0].lane(c);

    StrategySums sums{};
    for (int first = 0; first < rankCount; ++first)
        for (int second = first; second < rankCount; ++second) addDeals(t, first, second, sums);

    // Every hold's chances have denominator C(99, draws); bring them all onto their common multiple.
    Wide common = 1;
    for (int d = 0; d <= handSize; ++d) {
        const Wide w = drawWaysFor(d);
        common = common / gcdWide(common, w) * w;
    }
    const Wide denominator = static_cast<Wide>(shoeDeals) * common;
    for (int s = 0; s < strategyCount; ++s) {
        auto& result = analysis.results[s];
        result.strategy = strategies[s].strategy;
        Wide payout = 0;
        for (int c = 0; c < categoryCount; ++c) {
            Wide total = 0;
            for (int d = 0; d <= handSize; ++d)
                total += common / drawWaysFor(d) * static_cast<Wide>(sums[s][d][c]);
            payout += static_cast<Wide>(c) * total;
            result.categoryChance[c] = Fraction::of(total, denominator);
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
