// Forfeiting the open hands of dead visits.
#include "data/abandoned_hands.h"

#include "data/hand_text.h"
#include "data/node_claim.h"

namespace karvel::host {

int forfeitAbandonedHands(AccountStore& store, HostLog& log, const std::filesystem::path& dataDir,
                          std::optional<std::uint16_t> ownNode) {
    int forfeited = 0;
    for (const HandRecord& hand : store.hands(HandState::Open)) {
        if (ownNode && hand.node == *ownNode) {
            // Held by the caller of this function: nobody else is playing there.
        } else if (ownNode) {
            continue;
        } else if (!NodeClaim::claim(dataDir, hand.node)) {
            continue;  // a live visit holds that node; the hand may be its own
        }
        if (!store.forfeitHand(hand.id)) continue;  // settled or forfeited meanwhile by its visit
        log.write(hand.node, callerKey(hand.caller, hand.origin), forfeitText(hand.kind, hand.stake));
        ++forfeited;
    }
    return forfeited;
}

}  // namespace karvel::host
