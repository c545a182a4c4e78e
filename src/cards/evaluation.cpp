// Classification of five ranks. Ace is low except in the two Ace-high patterns; the shoe holds two
// decks, so five of a rank ("Poker") is possible. There are no suit-based hands.
#include "cards/evaluation.h"

#include <array>
#include <cstddef>
#include <utility>

#include "host/host_services.h"

namespace karvel {

namespace {

// The rules themselves, for any five integers. evaluateHand looks dealt hands up in a table built
// from this function at compile time, so no process builds it and every process shares its pages:
// the odds analysis evaluates millions of hands.
constexpr HandRank classifyByRules(const FiveRanks& ranks) {
    // r[1..5] as in the rules; r[0] unused.
    std::int16_t r[6] = {0, ranks[0], ranks[1], ranks[2], ranks[3], ranks[4]};
    for (int i = 1; i <= 4; ++i)
        for (int j = i + 1; j <= 5; ++j)
            if (r[i] > r[j]) std::swap(r[i], r[j]);

    // A pair on one of the two middle ranks of a four-card run: move the doubled card to the end,
    // so that the run fills positions 1 to 4.
    const int a = r[1];
    const bool runStart = a >= 1 && a <= 10;
    if (!runStart) {
    } else if (r[2] == a + 1 && r[3] == a + 1 && r[4] == a + 2 && r[5] == a + 3) {
        r[2] = a + 1, r[3] = a + 2, r[4] = a + 3, r[5] = a + 1;
    } else if (r[2] == a + 1 && r[3] == a + 2 && r[4] == a + 2 && r[5] == a + 3) {
        r[4] = a + 3, r[5] = a + 2;
    }

    if (r[1] == r[2] && r[2] == r[3] && r[3] == r[4] && r[4] == r[5]) return rankPoker;
    if ((r[1] == r[2] && r[2] == r[3] && r[3] == r[4]) || (r[2] == r[3] && r[3] == r[4] && r[4] == r[5]))
        return rankFourOfAKind;
    if ((r[1] == r[2] && r[2] == r[3] && r[4] == r[5]) || (r[3] == r[4] && r[4] == r[5] && r[1] == r[2]))
        return rankFullHouse;
    if ((r[1] == r[2] && r[2] == r[3]) || (r[2] == r[3] && r[3] == r[4]) || (r[3] == r[4] && r[4] == r[5]))
        return rankThreeOfAKind;
    if ((r[1] + 4 == r[5] && r[2] + 3 == r[5] && r[3] + 2 == r[5] && r[4] + 1 == r[5]) ||
        (r[1] == 1 && r[2] == 10 && r[3] == 11 && r[4] == 12 && r[5] == 13))
        return rankLargeStreet;
    if ((r[1] + 3 == r[4] && r[2] + 2 == r[4] && r[3] + 1 == r[4]) ||
        (r[2] + 3 == r[5] && r[3] + 2 == r[5] && r[4] + 1 == r[5]) ||
        (r[1] == 1 && r[3] == 11 && r[4] == 12 && r[5] == 13))
        return rankSmallStreet;
    if ((r[1] == r[2] && r[3] == r[4]) || (r[1] == r[2] && r[4] == r[5]) || (r[2] == r[3] && r[4] == r[5]))
        return rankDoublePair;
    if (r[1] == r[2] || r[2] == r[3] || r[3] == r[4] || r[4] == r[5]) return rankPair;
    return rankNothing;
}

constexpr int rankCount = 13;
constexpr int pairCount = rankCount * (rankCount + 1) / 2;                      // sorted pairs
constexpr int tripleCount = rankCount * (rankCount + 1) * (rankCount + 2) / 6;  // sorted triples

// A hand splits into its first two slots and its last three. Each part is looked up as the index
// of its sorted ranks (in any order the same index), and the pair of indices as the hand's rank:
// three small tables in place of one of all 13^5 ordered tuples, and no sort at run time.
struct RankTables {
    std::int16_t pairIndex[rankCount * rankCount]{};                // [a][b], ranks - 1
    std::int16_t tripleIndex[rankCount * rankCount * rankCount]{};  // [c][d][e]
    std::int8_t rank[pairCount * tripleCount]{};                    // [pair][triple]
};

constexpr RankTables buildRankTables() {
    RankTables t{};
    int n = 0;
    for (int a = 0; a < rankCount; ++a)
        for (int b = a; b < rankCount; ++b) {
            t.pairIndex[a * rankCount + b] = t.pairIndex[b * rankCount + a] = static_cast<std::int16_t>(n);
            ++n;
        }
    n = 0;
    for (int c = 0; c < rankCount; ++c)
        for (int d = c; d < rankCount; ++d)
            for (int e = d; e < rankCount; ++e) {
                // All six orders of the same three ranks.
                const int orders[6][3] = {{c, d, e}, {c, e, d}, {d, c, e}, {d, e, c}, {e, c, d}, {e, d, c}};
                for (const auto& o : orders)
                    t.tripleIndex[(o[0] * rankCount + o[1]) * rankCount + o[2]] =
                        static_cast<std::int16_t>(n);
                ++n;
            }
    // Each multiset of five ranks is classified once, then entered under every split of it into
    // two slots and three.
    int r[5]{};
    for (r[0] = 0; r[0] < rankCount; ++r[0])
        for (r[1] = r[0]; r[1] < rankCount; ++r[1])
            for (r[2] = r[1]; r[2] < rankCount; ++r[2])
                for (r[3] = r[2]; r[3] < rankCount; ++r[3])
                    for (r[4] = r[3]; r[4] < rankCount; ++r[4]) {
                        FiveRanks ranks{};
                        for (int i = 0; i < 5; ++i) ranks[i] = static_cast<std::int16_t>(r[i] + 1);
                        const auto rank = static_cast<std::int8_t>(classifyByRules(ranks));
                        for (int i = 0; i < 5; ++i)
                            for (int j = i + 1; j < 5; ++j) {
                                int rest[3]{}, k = 0;
                                for (int m = 0; m < 5; ++m)
                                    if (m != i && m != j) rest[k++] = r[m];
                                const int pair = t.pairIndex[r[i] * rankCount + r[j]];
                                const int triple =
                                    t.tripleIndex[(rest[0] * rankCount + rest[1]) * rankCount + rest[2]];
                                t.rank[pair * tripleCount + triple] = rank;
                            }
                    }
    return t;
}

constinit const RankTables rankTables = buildRankTables();

}  // namespace

HandRank evaluateHand(FiveRanks ranks) {
    unsigned offset[5];
    for (int slot = 0; slot < 5; ++slot) {
        offset[slot] = static_cast<std::uint16_t>(ranks[slot] - 1);
        if (offset[slot] >= rankCount) return classifyByRules(ranks);  // never dealt, still defined
    }
    const int pair = rankTables.pairIndex[offset[0] * rankCount + offset[1]];
    const int triple = rankTables.tripleIndex[(offset[2] * rankCount + offset[3]) * rankCount + offset[4]];
    return rankTables.rank[pair * tripleCount + triple];
}

HandRank checkCards(FiveRanks ranks) {
    moveCursor(1, 21);
    print("\x1b[25C\x1b[1mP\x1b[0mlease \x1b[1mW\x1b[0mait... \x1b[1mC\x1b[0mhecking \x1b[1mc\x1b[0mards!");
    return evaluateHand(ranks);
}

}  // namespace karvel
