// Settlement: the result on the message line, the payout credited, one log line per hand.
#pragma once

#include <cstdint>

#include "cards/evaluation.h"
#include "game/wagers.h"

namespace karvel {

void settleHand(HandRank handRank, WagerKind wagerKind, std::int32_t stake);

}  // namespace karvel
