// Settlement: the result of the hand on the message line, a win paid straight back into the
// counter the stake was taken from, and one log line per hand.
#include "game/settlement.h"

#include <string>

#include "host/host_services.h"
#include "lifecycle/visit.h"

namespace karvel {

void settleHand(HandRank handRank, WagerKind wagerKind, std::int32_t stake) {
    // A rank outside 0..8 is never dealt; held to the table so that nothing indexes past it.
    const HandRank rank = handRank < rankNothing || handRank > rankPoker ? rankNothing : handRank;
    const bool kb = wagerKind == WagerKind::Kb;

    moveCursor(2, 21);
    print("%s", std::string(76, ' '));
    moveCursor(1, 21);
    print("\x1b[19C\x1b[1mY\x1b[0mou've got ");
    // "a Pair", "a Full House", but "Nothing": every winning rank takes the article.
    print("%s\x1b[1m%s", rank == rankNothing ? "" : "a ", handRankNames[rank]);
    print("\x1b[0m. ");

    if (rank == rankNothing) {
        if (kb) {
            print("\x1b[1mY\x1b[0mou \x1b[1ml\x1b[0most \x1b[1m%ld K\x1b[0mb!", stake);
        } else {
            print("\x1b[1mY\x1b[0mou \x1b[1ml\x1b[0most \x1b[1m%ld M\x1b[0min!", stake);
        }
        logLine(0, "%s", settlementLine(wagerKind, rank, stake));
        return;
    }

    const std::int32_t payout = rank * stake;
    if (kb) {
        print("\x1b[1mY\x1b[0mou've \x1b[1mw\x1b[0mon \x1b[1m%ld K\x1b[0mb.", payout);
        userAccount().kbCounter -= payout;
    } else {
        print("\x1b[1mY\x1b[0mou've \x1b[1mw\x1b[0mon \x1b[1m%ld M\x1b[0min.", payout);
        userAccount().timeCounter -= payout;
    }
    logLine(0, "%s", settlementLine(wagerKind, rank, payout));
}

}  // namespace karvel
