// The two-deck shoe: refill, drawing without repetition within a hand, the order of the generator
// calls, and the message shown while shuffling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "cards/shoe.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

int cardsInShoe() {
    int n = 0;
    for (int copy = 1; copy <= 2; ++copy)
        for (int suit = 1; suit <= 4; ++suit)
            for (int rank = 1; rank <= 13; ++rank) n += deckTable.at(copy, suit, rank);
    return n;
}

class Shoe : public ::testing::Test {
  protected:
    void SetUp() override {
        deckTable = DeckTable{};  // every flag 0: the refill must set them all
        hand = Hand{};
    }
    ScriptedHost host;
};

TEST_F(Shoe, RefillPutsAll104CardsBackAndClearsTheMessageLine) {
    host.run([] {
        moveCursor(1, 21);
        print("|%s|", std::string(76, 'x'));  // a full message line between the box's frame bars
        refillShoe();
    });
    EXPECT_EQ(cardsInShoe(), 104);
    for (int copy = 1; copy <= 2; ++copy)
        for (int suit = 1; suit <= 4; ++suit)
            for (int rank = 1; rank <= 13; ++rank) ASSERT_EQ(deckTable.at(copy, suit, rank), 1);
    // Column 1 is the message box's frame and is not erased; columns 2..77 are blank after.
    EXPECT_EQ(host.screen.glyph(1, 21), U'|');
    EXPECT_EQ(host.screen.text(2, 21, 76), std::string(76, ' '));
    EXPECT_EQ(host.screen.glyph(78, 21), U'|') << "the right frame bar is not erased either";
}

TEST_F(Shoe, ShufflingMessageStandsAtColumn31WhileTheShoeIsFilled) {
    // The message is drawn and erased between two pauses: follow every call to see it.
    host.flushEachCall = true;
    host.run([] { refillShoe(); });
    // Replay what the caller received up to the end of the message: the screen of that moment.
    const std::string tail = "ards.";
    const auto end = host.raw.find(tail);
    ASSERT_NE(end, std::string::npos);
    ScreenModel atMessage;
    atMessage.feed(host.raw.substr(0, end + tail.size()));
    EXPECT_EQ(atMessage.text(31, 21, 16), "Shuffling cards.");
    EXPECT_EQ(atMessage.attribute(31, 21), 0x0F);
    EXPECT_EQ(atMessage.attribute(32, 21), 0x07);
    EXPECT_EQ(atMessage.attribute(41, 21), 0x0F);
    EXPECT_EQ(atMessage.text(1, 21, 30), std::string(30, ' '));
    EXPECT_TRUE(host.delays.empty()) << "the message stands only while the refill runs";
    EXPECT_EQ(host.screen.text(2, 21, 76), std::string(76, ' ')) << "and is erased after it";
}

// A message left on the message line is gone when the shuffling message shows: the caller sees
// the message alone between the box's frame bars, not over the rest of the old text.
TEST_F(Shoe, AnEarlierMessageIsErasedBeforeTheShufflingMessageShows) {
    // The message is drawn and erased between two pauses; each call is sent as made, so that what
    // the line held at the moment the message was drawn can be seen.
    host.flushEachCall = true;
    host.run([] {
        moveCursor(1, 21);
        print("|%s|", std::string(76, 'x'));
        refillShoe();
    });
    const std::string tail = "ards.";
    const auto end = host.raw.find(tail);
    ASSERT_NE(end, std::string::npos);
    ScreenModel atMessage;
    atMessage.feed(host.raw.substr(0, end + tail.size()));
    const std::string expected = "|" + std::string(29, ' ') + "Shuffling cards." + std::string(31, ' ') + "|";
    EXPECT_EQ(atMessage.text(1, 21, 78), expected) << atMessage.dump();
    for (int col = 2; col <= 77; ++col) {
        const bool bright = col == 31 || col == 41;
        ASSERT_EQ(atMessage.attribute(col, 21), bright ? 0x0F : 0x07) << "column " << col;
    }
}

TEST_F(Shoe, DrawUsesTheGeneratorInTheOrderCopySuitRank) {
    host.run([] { refillShoe(); });
    std::srand(77);
    const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
    std::srand(77);
    const Card card = drawCard();
    EXPECT_EQ(card.copy, r1 % 2 + 1);
    EXPECT_EQ(card.suit, r2 % 4 + 1);
    EXPECT_EQ(card.rank, r3 % 13 + 1);
    EXPECT_EQ(deckTable.at(card.copy, card.suit, card.rank), 0);
    EXPECT_EQ(cardsInShoe(), 103);
}

TEST_F(Shoe, ACollisionDrawsAllThreeValuesAgain) {
    host.run([] { refillShoe(); });
    std::srand(5);
    const int r[6] = {std::rand(), std::rand(), std::rand(), std::rand(), std::rand(), std::rand()};
    // Take the card of the first attempt out of the shoe: the draw must use the next three values.
    deckTable.at(r[0] % 2 + 1, r[1] % 4 + 1, r[2] % 13 + 1) = 0;
    const bool secondIsFree = deckTable.at(r[3] % 2 + 1, r[4] % 4 + 1, r[5] % 13 + 1) == 1;
    ASSERT_TRUE(secondIsFree) << "pick another seed";
    std::srand(5);
    const Card card = drawCard();
    EXPECT_EQ(
        std::tie(card.copy, card.suit, card.rank),
        std::make_tuple(std::int16_t(r[3] % 2 + 1), std::int16_t(r[4] % 4 + 1), std::int16_t(r[5] % 13 + 1)));
}

TEST_F(Shoe, TenCardsOfAHandNeverRepeatAndSlotsKeepTheirRanks) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::srand(seed);
        host.run([] { refillShoe(); });
        std::set<std::tuple<int, int, int>> seen;
        for (int i = 0; i < 10; ++i) {
            const int slot = i % 5 + 1;
            const Card card = dealToSlot(slot);
            ASSERT_TRUE(seen.insert({card.copy, card.suit, card.rank}).second) << "seed " << seed;
            ASSERT_EQ(hand.rank[static_cast<std::size_t>(slot - 1)], card.rank);
            ASSERT_GE(card.copy, 1);
            ASSERT_LE(card.copy, 2);
            ASSERT_GE(card.suit, 1);
            ASSERT_LE(card.suit, 4);
            ASSERT_GE(card.rank, 1);
            ASSERT_LE(card.rank, 13);
        }
        ASSERT_EQ(cardsInShoe(), 94);
    }
}

TEST_F(Shoe, BothCopiesOfACardAndFiveOfARankCanBeDealt) {
    host.run([] { refillShoe(); });
    // Leave only the eight Sevens in the shoe: a hand of five Sevens must come out.
    for (int copy = 1; copy <= 2; ++copy)
        for (int suit = 1; suit <= 4; ++suit)
            for (int rank = 1; rank <= 13; ++rank) deckTable.at(copy, suit, rank) = rank == 7 ? 1 : 0;
    std::set<std::pair<int, int>> suitAndRank;
    bool twin = false;
    for (int slot = 1; slot <= 5; ++slot) {
        const Card card = dealToSlot(slot);
        EXPECT_EQ(card.rank, 7);
        twin = twin || !suitAndRank.insert({card.suit, card.rank}).second;
    }
    EXPECT_EQ(hand.rank, (std::array<std::int16_t, 5>{7, 7, 7, 7, 7}));
    EXPECT_TRUE(twin) << "five Sevens of four suits hold a suit twice, one from each copy";
}

// The discarded card stays dealt, its twin from the other deck does not.
TEST_F(Shoe, AReplacementCanBeTheDiscardsTwinButNeverTheDiscardItself) {
    std::srand(9);
    host.run([] { refillShoe(); });
    const Card discarded = dealToSlot(3);
    const std::int16_t twinCopy = discarded.copy == 1 ? 2 : 1;
    for (int copy = 1; copy <= 2; ++copy)
        for (int suit = 1; suit <= 4; ++suit)
            for (int rank = 1; rank <= 13; ++rank)
                if (copy != twinCopy || suit != discarded.suit || rank != discarded.rank)
                    deckTable.at(copy, suit, rank) = 0;
    ASSERT_EQ(cardsInShoe(), 1);
    const Card replacement = dealToSlot(3);
    EXPECT_EQ(replacement.copy, twinCopy);
    EXPECT_EQ(replacement.suit, discarded.suit);
    EXPECT_EQ(replacement.rank, discarded.rank);
    EXPECT_EQ(cardsInShoe(), 0);
}

TEST_F(Shoe, SameSeedDealsTheSameCards) {
    auto dealFive = [this](unsigned seed) {
        std::srand(seed);
        host.run([] { refillShoe(); });
        std::vector<std::tuple<int, int, int>> cards;
        for (int slot = 1; slot <= 5; ++slot) {
            const Card c = dealToSlot(slot);
            cards.emplace_back(c.copy, c.suit, c.rank);
        }
        return cards;
    };
    EXPECT_EQ(dealFive(42), dealFive(42));
}

}  // namespace
}  // namespace karvel::test
