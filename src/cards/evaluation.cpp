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
// from this function, since the play loop is not the only caller: the odds analysis evaluates
// millions of hands.
HandRank classifyByRules(const FiveRanks& ranks) {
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

constexpr std::size_t rankCount = 13;
constexpr std::size_t tupleCount = rankCount * rankCount * rankCount * rankCount * rankCount;

// Every ordered tuple of ranks 1..13, in slot order: no sort is needed to look a hand up.
using RankTable = std::array<std::int8_t, tupleCount>;

RankTable buildRankTable() {
    RankTable table{};
    FiveRanks ranks{};
    for (std::size_t index = 0; index < tupleCount; ++index) {
        std::size_t rest = index;
        for (std::size_t slot = 5; slot-- > 0;) {
            ranks[slot] = static_cast<std::int16_t>(rest % rankCount + 1);
            rest /= rankCount;
        }
        table[index] = static_cast<std::int8_t>(classifyByRules(ranks));
    }
    return table;
}

const RankTable& rankTable() {
    static const RankTable table = buildRankTable();
    return table;
}

}  // namespace

HandRank evaluateHand(FiveRanks ranks) {
    std::size_t index = 0;
    for (const std::int16_t rank : ranks) {
        const auto offset = static_cast<std::size_t>(static_cast<std::uint16_t>(rank - 1));
        if (offset >= rankCount) return classifyByRules(ranks);  // never dealt, still defined
        index = index * rankCount + offset;
    }
    return rankTable()[index];
}

HandRank checkCards(FiveRanks ranks) {
    moveCursor(1, 21);
    print("\x1b[25C\x1b[1mP\x1b[0mlease \x1b[1mW\x1b[0mait... \x1b[1mC\x1b[0mhecking \x1b[1mc\x1b[0mards!");
    return evaluateHand(ranks);
}

}  // namespace karvel
