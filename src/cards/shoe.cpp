// The two-deck shoe and the five card places. The generator is the standard library's and is never
// seeded here: the host decides whether a visit's cards are reproducible.
#include "cards/shoe.h"

#include <cstdlib>
#include <string>

#include "host/host_services.h"

namespace karvel {

DeckTable deckTable;
Hand hand;

namespace {

// The message line lies inside the message box; column 1 is the box's frame and stays untouched.
void eraseMessageLine() {
    moveCursor(2, 21);
    print("%s", std::string(76, ' '));
}

}  // namespace

void refillShoe() {
    eraseMessageLine();
    moveCursor(1, 21);
    print("\x1b[30C\x1b[1mS\x1b[0mhuffling \x1b[1mc\x1b[0mards.");
    for (int copy = 1; copy <= 2; ++copy)
        for (int suit = 1; suit <= 4; ++suit)
            for (int rank = 1; rank <= 13; ++rank) deckTable.at(copy, suit, rank) = 1;
    eraseMessageLine();
}

Card drawCard() {
    // A collision draws all three values again, so the same generator state always gives the same
    // sequence of cards. At most 9 of 104 cards are out when a draw starts: this ends quickly.
    for (;;) {
        Card card;
        card.copy = static_cast<std::int16_t>(std::rand() % 2 + 1);
        card.suit = static_cast<std::int16_t>(std::rand() % 4 + 1);
        card.rank = static_cast<std::int16_t>(std::rand() % 13 + 1);
        std::int16_t& flag = deckTable.at(card.copy, card.suit, card.rank);
        if (flag == 0) continue;
        flag = 0;
        return card;
    }
}

Card dealToSlot(int slot) {
    const Card card = drawCard();
    hand.rank[static_cast<std::size_t>(slot - 1)] = card.rank;
    return card;
}

}  // namespace karvel
