// Settlement: the result of the hand on the message line, a win paid straight back into the
// counter the stake was taken from, and one log line per hand.
#include "game/settlement.h"

#include <string>

#include "host/host_services.h"
#include "lifecycle/visit.h"

namespace karvel {

namespace {

// What follows "You've got " for each HandRank.
constexpr const char* handPhrases[9] = {
    "\x1b[1mNothing",        "a \x1b[1mPair",           "a \x1b[1mDouble Pair",
    "a \x1b[1mSmall Street", "a \x1b[1mLarge Street",   "a \x1b[1mThree of a Kind",
    "a \x1b[1mFull House",   "a \x1b[1mFour of a Kind", "a \x1b[1mPoker",
};

}  // namespace

void settleHand(HandRank handRank, WagerKind wagerKind, std::int32_t stake) {
    // A rank outside 0..8 is never dealt; held to the table so that nothing indexes past it.
    const HandRank rank = handRank < rankNothing || handRank > rankPoker ? rankNothing : handRank;
    const bool kb = wagerKind == WagerKind::Kb;

    moveCursor(2, 21);
    print("%s", std::string(76, ' '));
    moveCursor(1, 21);
    print("\x1b[19C\x1b[1mY\x1b[0mou've got ");
    print("%s", handPhrases[rank]);
    print("\x1b[0m. ");

    if (rank == rankNothing) {
        if (kb) {
            print("\x1b[1mY\x1b[0mou \x1b[1ml\x1b[0most \x1b[1m%ld K\x1b[0mb!", stake);
            logLine(0, "Karvel %s : User loses %ld Kb", versionText, stake);
        } else {
            print("\x1b[1mY\x1b[0mou \x1b[1ml\x1b[0most \x1b[1m%ld M\x1b[0min!", stake);
            logLine(0, "Karvel %s : User loses %ld Min", versionText, stake);
        }
        return;
    }

    const std::int32_t payout = rank * stake;
    if (kb) {
        print("\x1b[1mY\x1b[0mou've \x1b[1mw\x1b[0mon \x1b[1m%ld K\x1b[0mb.", payout);
        userAccount().kbCounter -= payout;
        logLine(0, "Karvel %s : User wins %ld Kb (%s)", versionText, payout, handRankNames[rank]);
    } else {
        print("\x1b[1mY\x1b[0mou've \x1b[1mw\x1b[0mon \x1b[1m%ld M\x1b[0min.", payout);
        userAccount().timeCounter -= payout;
        logLine(0, "Karvel %s : User wins %ld Min (%s)", versionText, payout, handRankNames[rank]);
    }
}

}  // namespace karvel
