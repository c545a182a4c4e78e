// Whole visits through extensionMain: title, instructions, Time and Kb hands with the cards the
// seeded generator deals, Last Bet, the tutor, and each way out after play has begun.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "cards/evaluation.h"
#include "cards/shoe.h"
#include "game/wagers.h"
#include "lifecycle/node_activity.h"
#include "support/node_record.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

// The cards a seeded generator deals: copy, suit and rank drawn in that order from std::rand,
// drawn again whole when the card has left the shoe this hand.
class ShoeModel {
  public:
    explicit ShoeModel(unsigned seed) { std::srand(seed); }
    // Deals five cards into a fresh shoe, then replaces every slot not in `held`.
    FiveRanks playHand(std::array<bool, 5> held) {
        dealt_ = {};
        FiveRanks ranks{};
        for (auto& rank : ranks) rank = draw();
        for (int slot = 0; slot < 5; ++slot)
            if (!held[slot]) ranks[slot] = draw();
        return ranks;
    }

  private:
    std::int16_t draw() {
        for (;;) {
            const int copy = std::rand() % 2;
            const int suit = std::rand() % 4;
            const int rank = std::rand() % 13;
            if (dealt_[copy][suit][rank]) continue;
            dealt_[copy][suit][rank] = true;
            return static_cast<std::int16_t>(rank + 1);
        }
    }
    std::array<std::array<std::array<bool, 13>, 4>, 2> dealt_{};
};

std::string handLine(HandRank rank, std::int32_t stake, const char* unit) {
    if (rank == rankNothing) return "Karvel 1.1 : User loses " + std::to_string(stake) + " " + unit;
    return "Karvel 1.1 : User wins " + std::to_string(rank * stake) + " " + unit + " (" +
           handRankNames[rank] + ")";
}

void expectWipedWithCursorAt(const ScriptedHost& host, int col, int row) {
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(host.screen.rowText(r), std::string(80, ' ')) << r;
    EXPECT_EQ(host.screen.cursorCol(), col);
    EXPECT_EQ(host.screen.cursorRow(), row);
}

constexpr unsigned seed = 7;

TEST(Visit, TimeHandThenKbHandThenDecline) {
    ShoeModel model(seed);
    const HandRank first = evaluateHand(model.playHand({}));
    const FiveRanks secondRanks = model.playHand({});
    const HandRank second = evaluateHand(secondRanks);
    // The seed is chosen so that one hand is lost and the other won.
    ASSERT_EQ(first, rankNothing);
    ASSERT_GT(second, rankNothing);

    ScriptedHost host(host::Charset::Utf8, seed);
    host.type("n");         // no instructions
    host.type("\r7\r");     // Time, 7 minutes
    host.type("4\r");       // from card 1 to DEAL, nothing held
    host.type("y");         // play again
    host.type("4\r150\r");  // the menu opens on Last Bet: one left is Kb, 150 kilobytes
    host.type("\r");        // the hold cursor stayed on DEAL
    host.type("n");         // decline
    EXPECT_TRUE(host.runVisit({"30", "200", "1"}));

    EXPECT_EQ(host.log, (std::vector<std::string>{"Karvel 1.1 - Orvanth", handLine(first, 7, "Min"),
                                                  handLine(second, 150, "Kb")}));
    EXPECT_EQ(host.account.timeCounter, 7 - first * 7);
    EXPECT_EQ(host.account.kbCounter, 150 - second * 150);
    EXPECT_EQ(hand.rank, secondRanks);
    EXPECT_EQ(nodeRecord(host.path), std::string(nodeRecordSize, '\0'));
    expectWipedWithCursorAt(host, 1, 1);
    EXPECT_GE(host.checkpoints, 1);
}

TEST(Visit, InstructionsLastBetReplayThenQuit) {
    ShoeModel model(seed);
    const HandRank first = evaluateHand(model.playHand({true, false, false, false, false}));
    const HandRank second = evaluateHand(model.playHand({}));

    ScriptedHost host(host::Charset::Utf8, seed);
    host.type("y\r");    // the instructions, read and left with Enter
    host.type("\r5\r");  // Time, 5 minutes
    host.type("\r4\r");  // hold card 1, left to DEAL
    host.type("\r");     // Enter plays again
    host.type("\r");     // Last Bet: 5 minutes once more
    host.type("\r");     // DEAL at once
    host.type("y66\r");  // again, then from Last Bet right twice to Quit
    EXPECT_TRUE(host.runVisit({"30", "200", "1"}));

    EXPECT_EQ(host.log, (std::vector<std::string>{"Karvel 1.1 - Orvanth", handLine(first, 5, "Min"),
                                                  handLine(second, 5, "Min")}));
    EXPECT_EQ(host.account.timeCounter, (5 - first * 5) + (5 - second * 5));
    EXPECT_EQ(host.account.kbCounter, 0);
    EXPECT_EQ(nodeRecord(host.path), std::string(nodeRecordSize, '\0'));
    expectWipedWithCursorAt(host, 1, 1);
}

TEST(Visit, TutorThenEscapeAtTheMenu) {
    ScriptedHost host(host::Charset::Utf8, seed);
    // Broke in both kinds: a standing check on the way would show its refusal and pause.
    host.account.timeCounter = 56;
    host.account.kbCounter = 1000;
    host.type("n");
    host.type("666\r");        // Time → Kb → Last Bet → Quick Tutor
    host.type("2");            // page 2
    host.type("\x1b");         // back to a fresh table
    host.type("\x1b", 2'000);  // Escape at the menu, well after the first
    EXPECT_TRUE(host.runVisit({}));

    EXPECT_EQ(host.log, std::vector<std::string>{"Karvel 1.1 - Orvanth"});
    EXPECT_EQ(host.account.timeCounter, 56);
    EXPECT_EQ(host.account.kbCounter, 1000);
    // Neither the tutor nor Escape asks for a standing check.
    EXPECT_EQ(host.delays, std::vector<std::int32_t>{250});
    EXPECT_EQ(nodeRecord(host.path), std::string(nodeRecordSize, '\0'));
    expectWipedWithCursorAt(host, 1, 3);
    // The tutor was shown, and the table was drawn again after it: "Shuffling cards." twice.
    EXPECT_NE(host.printed.find("Q U I C K   T U T O R"), std::string::npos);
    std::size_t shuffles = 0;
    for (auto at = host.printed.find("huffling"); at != std::string::npos;
         at = host.printed.find("huffling", at + 1))
        ++shuffles;
    EXPECT_EQ(shuffles, 2u);
}

// Where the caller finds the menu: the highlighted label's column and the help line.
int highlightedMenuColumn(const ScriptedHost& host) {
    int found = 0;
    for (int col : {11, 22, 31, 46, 64})
        if (host.screen.attribute(col, 18) == 0x7F) found = found == 0 ? col : -1;
    return found;
}
std::string messageText(const ScriptedHost& host) {
    std::string text = host.screen.text(2, 21, 77);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

TEST(Visit, AfterATimeStakeTheNextMenuOpensOnLastBetInMinutes) {
    ShoeModel model(seed);
    const HandRank first = evaluateHand(model.playHand({}));
    ScriptedHost host(host::Charset::Utf8, seed);
    host.type("n");      // no instructions
    host.type("\r7\r");  // Time, 7 minutes
    host.type("4\r");    // DEAL, nothing held
    host.type("y");      // play again, then wait at the menu
    EXPECT_FALSE(host.runVisit({"30", "200", "1"}));
    EXPECT_EQ(highlightedMenuColumn(host), 31);
    EXPECT_EQ(messageText(host), "Replay Last Bet (7 Min)");
    const std::int32_t left = 60 - (7 - first * 7);
    EXPECT_NE(host.screen.rowText(4).find("(" + std::to_string(left) + " Min)"), std::string::npos)
        << host.screen.rowText(4);
}

TEST(Visit, LastBetIsTestedAgainstTheStandingOfTheNewPass) {
    ShoeModel model(seed);
    ASSERT_EQ(evaluateHand(model.playHand({})), rankNothing);  // the 7 minutes are lost
    ScriptedHost host(host::Charset::Utf8, seed);
    host.account.timeCounter = 46;  // 14 minutes left: 7 may be staked once, not twice
    host.type("n\r7\r4\ry");
    host.type("\r");  // Last Bet with 7 minutes left
    EXPECT_FALSE(host.runVisit({"30", "200", "1"}));
    // The title, the first hand's deal and draw of five cards each, then one refusal.
    std::vector<std::int32_t> pauses{250};
    pauses.insert(pauses.end(), 10, 500);
    pauses.push_back(1000);
    EXPECT_EQ(host.delays, pauses);
    EXPECT_EQ(host.account.timeCounter, 53);
    EXPECT_EQ(host.log.size(), 2u);
    EXPECT_EQ(LastBet.amount, 7);
    EXPECT_EQ(highlightedMenuColumn(host), 31);  // back in the menu, not at a prompt
}

TEST(Visit, AfterTheTutorAFreshTableWithTheMenuOnQuickTutor) {
    ScriptedHost host(host::Charset::Utf8, seed);
    host.type("n");
    host.type("666\r");  // Quick Tutor
    host.type("2\x1b");  // page 2, then Escape; wait at the menu
    EXPECT_FALSE(host.runVisit({}));
    for (int slot = 1; slot <= 5; ++slot) {
        EXPECT_EQ(host.screen.text(12 * slot - 9, 6, 10), "┌────────┐") << slot;
        for (int row = 7; row <= 12; ++row)
            EXPECT_EQ(host.screen.text(12 * slot - 8, row, 8), std::string(8, ' ')) << slot << " " << row;
    }
    EXPECT_EQ(host.screen.text(70, 15, 6), "▌DEAL▐");
    for (int copy = 1; copy <= 2; ++copy)
        for (int suit = 1; suit <= 4; ++suit)
            for (int rank = 1; rank <= 13; ++rank) EXPECT_EQ(deckTable.at(copy, suit, rank), 1);
    EXPECT_EQ(highlightedMenuColumn(host), 46);
    EXPECT_EQ(messageText(host), "Learn the Basics of Poker in 1 minute !");
}

TEST(Visit, EveryVisitStartsAfreshAfterAnEarlierOne) {
    {
        ScriptedHost earlier(host::Charset::Utf8, seed);
        earlier.type("n\r7\r4\rn");  // a Time stake of 7 leaves Last Bet, menu and hold cursor moved
        ASSERT_TRUE(earlier.runVisit({}));
    }
    ScriptedHost menu(host::Charset::Utf8, seed);
    menu.type("n66");  // from Time two to the right: Last Bet, still 0 kilobytes
    EXPECT_FALSE(menu.runVisit({}));
    EXPECT_EQ(highlightedMenuColumn(menu), 31);
    EXPECT_EQ(messageText(menu), "Replay Last Bet (0 Kb)");

    ScriptedHost deal(host::Charset::Utf8, seed);
    deal.type("n\r5\r");  // the first hand of the visit starts its selection on card 1
    EXPECT_FALSE(deal.runVisit({}));
    for (int col = 6; col <= 9; ++col) EXPECT_EQ(deal.screen.attribute(col, 15), 0x5E) << col;
    EXPECT_EQ(deal.screen.attribute(71, 15), 0x70);
}

TEST(Visit, RefusedStakesStayInTheMenuOfThePass) {
    ScriptedHost host(host::Charset::Utf8, seed);
    host.account.timeCounter = 56;  // 4 minutes left: broke for Time
    host.type("n");
    host.type("\r");    // Time: refused, back to the menu
    host.type("66\r");  // Last Bet: 0 Kb, refused as free play
    host.type("66\r");  // Quit
    EXPECT_TRUE(host.runVisit({"30", "200", "1"}));
    EXPECT_EQ(host.log, std::vector<std::string>{"Karvel 1.1 - Orvanth"});
    EXPECT_EQ(host.account.timeCounter, 56);
    EXPECT_EQ(host.account.kbCounter, 0);
    EXPECT_EQ(host.delays, (std::vector<std::int32_t>{250, 1000, 1000}));
    std::size_t shuffles = 0;
    for (auto at = host.printed.find("huffling"); at != std::string::npos;
         at = host.printed.find("huffling", at + 1))
        ++shuffles;
    EXPECT_EQ(shuffles, 1u);  // one pass: the refusals did not renew the table
    expectWipedWithCursorAt(host, 1, 1);
}

TEST(Visit, LevelWithoutLimitsCannotStake) {
    ScriptedHost host(host::Charset::Utf8, seed);
    host.account.securityLevel = 7;
    host.type("n");
    host.type("\r");     // Time: refused (zero limits)
    host.type("6\r");    // Kb: refused
    host.type("666\r");  // Quit
    EXPECT_TRUE(host.runVisit({}));
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"Karvel 1.1 - Orvanth",
                                        "Karvel 1.1 : no limits for security level 7; stakes refused"}));
    EXPECT_EQ(host.account.timeCounter, 0);
    EXPECT_EQ(host.account.kbCounter, 0);
    EXPECT_EQ(host.delays, (std::vector<std::int32_t>{250, 1000, 1000}));  // one refusal for each kind
}

}  // namespace
}  // namespace karvel::test
