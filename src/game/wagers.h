// Wagers and limits: the standing checks, the stake prompts, Last Bet, and charging an accepted
// stake to the caller's account.
#pragma once

#include <cstdint>
#include <optional>

#include "host/host_services.h"
#include "host/vocabulary.h"

namespace karvel {

struct LastBetRecord {
    std::int32_t amount = 0;
    WagerKind kind = WagerKind::Kb;
};
extern LastBetRecord LastBet;

struct CallerStanding {
    std::int32_t timeLeft = 0;
    std::int32_t kbLeft = 0;
    std::int32_t timeLimit = 0;
    std::int32_t kbLimit = 0;
};
extern CallerStanding standing;

// The caller's level limits, found once per visit after the instructions.
extern LevelLimits callerLimits;

struct Stake {
    std::int32_t amount = 0;
    WagerKind kind = WagerKind::Time;
};

void resetWagers();
void takeCallerStanding();
// True when the kind may be played; otherwise shows the refusal and its pause.
bool checkDailyStanding(WagerKind kind);
// An accepted stake, already charged. Nothing, after the maximum message, when the command line's
// maximum for the kind is 0 or below: no amount could pass, and the caller goes back to the menu.
std::optional<Stake> askTimeWager();
std::optional<Stake> askKbWager();
// The last bet staked again, or nothing after a refusal.
std::optional<Stake> replayLastBet();

}  // namespace karvel
