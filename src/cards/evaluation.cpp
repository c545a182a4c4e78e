// Classification of five ranks. Ace is low except in the two Ace-high patterns; the shoe holds two
// decks, so five of a rank ("Poker") is possible. There are no suit-based hands.
#include "cards/evaluation.h"

#include <utility>

#include "host/host_services.h"

namespace karvel {

HandRank evaluateHand(FiveRanks ranks) {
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

HandRank checkCards(FiveRanks ranks) {
    moveCursor(1, 21);
    print("\x1b[25C\x1b[1mP\x1b[0mlease \x1b[1mW\x1b[0mait... \x1b[1mC\x1b[0mhecking \x1b[1mc\x1b[0mards!");
    return evaluateHand(ranks);
}

}  // namespace karvel
