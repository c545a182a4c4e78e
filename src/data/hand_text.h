// The log lines the host writes for a hand that never reached its settlement or that the system's
// stop made void; the game's own settlement line and its parser are in host/vocabulary.h.
#pragma once

#include <cstdint>
#include <string>

#include "host/vocabulary.h"  // WagerKind; Settlement and parseSettlement for the readers of the log

namespace karvel::host {

// "Karvel 1.1 : hand not finished, stake of 50 Kb forfeited" (or "... of 7 Min ...").
std::string forfeitText(WagerKind kind, std::int32_t stake);
// "Karvel 1.1 : hand cut short by the system's stop, stake of 50 Kb given back".
std::string voidText(WagerKind kind, std::int32_t stake);

}  // namespace karvel::host
