// The log text of a hand: the settlement line the game writes ("Karvel 1.1 : User wins 10 Min
// (Pair)", "Karvel 1.1 : User loses 50 Kb"), read back into figures, and the line the host writes
// for a hand that never reached its settlement or that the system's stop made void.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/account_store.h"

namespace karvel::host {

struct Settlement {
    WagerKind kind = WagerKind::Time;
    std::int32_t payout = 0;  // what the game paid back into the counter; 0 for a loss
    std::string rank;         // the rank name in the line, "Nothing" for a loss
};

// The settlement a log text of the game reports, or nullopt for any other text.
std::optional<Settlement> parseSettlement(std::string_view text);

// "Karvel 1.1 : hand not finished, stake of 50 Kb forfeited" (or "... of 7 Min ...").
std::string forfeitText(WagerKind kind, std::int32_t stake);
// "Karvel 1.1 : hand cut short by the system's stop, stake of 50 Kb given back".
std::string voidText(WagerKind kind, std::int32_t stake);

}  // namespace karvel::host
