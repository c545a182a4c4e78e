// The two-deck shoe (104 cards, no jokers), drawing from it without repetition, and the five card
// places on the table. Only ranks are kept in the Hand: evaluation looks at nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace karvel {

struct Card {
    std::int16_t copy = 0;  // 1..2: which of the two decks
    std::int16_t suit = 0;  // 1 hearts, 2 diamonds, 3 clubs, 4 spades
    std::int16_t rank = 0;  // 1 Ace .. 10, 11 Jack, 12 Queen, 13 King
};

// One availability flag per (copy, suit, rank), 1-based: 1 in the shoe, 0 dealt this hand.
struct DeckTable {
    std::int16_t flag[2][4][13] = {};
    std::int16_t& at(int copy, int suit, int rank) { return flag[copy - 1][suit - 1][rank - 1]; }
    std::int16_t at(int copy, int suit, int rank) const { return flag[copy - 1][suit - 1][rank - 1]; }
};

// Slots 1..5, left to right; index slot - 1.
struct Hand {
    std::array<std::int16_t, 5> rank{};
    std::array<bool, 5> held{};
};

// Module-level for the visit.
extern DeckTable deckTable;
extern Hand hand;

// Shows "Shuffling cards." on the message line while every flag becomes 1.
void refillShoe();
// A random card still in the shoe (std::rand, copy then suit then rank); its flag becomes 0.
Card drawCard();
// Draws a card into slot 1..5 (its rank into hand.rank) and returns it for painting.
Card dealToSlot(int slot);

}  // namespace karvel
