// Wagers and limits: the house rules (no play once the caller holds twice the daily limit or has
// nothing left, never the last 5 minutes, never above the operator's maximum), the stake prompts,
// Last Bet, and charging an accepted stake to the caller's account before a card is dealt.
#include "game/wagers.h"

#include <cstdlib>

#include "game/main_menu.h"
#include "game/screens.h"
#include "lifecycle/visit.h"

namespace karvel {

LastBetRecord LastBet;
CallerStanding standing;
LevelLimits callerLimits;

namespace {

// A refusal or a rule on the message line, then the pause that lets the caller read it.
template <typename... Args>
void showMessage(const char* format, const Args&... args) {
    clearMessageLine();
    moveCursor(2, 21);
    print(format, args...);
    delayMs(1000);
}

void showBrokenBank() {
    showMessage(
        "\x1b[12C\x1b[1mY\x1b[0mou \x1b[1mh\x1b[0mave \x1b[1mb\x1b[0mroken \x1b[1mt\x1b[0mhe "
        "\x1b[1mB\x1b[0mank. "
        "\x1b[1mP\x1b[0mlease, \x1b[1mc\x1b[0mome \x1b[1mb\x1b[0mack \x1b[1mt\x1b[0momorrow!");
}
void showBroke() {
    showMessage(
        "\x1b[13C\x1b[1mY\x1b[0mou \x1b[1ma\x1b[0mre \x1b[1mb\x1b[0mroke! \x1b[1mC\x1b[0mome "
        "\x1b[1mb\x1b[0mack "
        "\x1b[1mt\x1b[0momorrow \x1b[1mw\x1b[0mith \x1b[1mm\x1b[0more \x1b[1mm\x1b[0money \x1b[1m:)");
}
void showNotEnoughMinutes() {
    showMessage(
        "\x1b[24C\x1b[1mY\x1b[0mou \x1b[1md\x1b[0mon't \x1b[1mh\x1b[0mave \x1b[1me\x1b[0mnough "
        "\x1b[1mM\x1b[0min "
        "\x1b[1ml\x1b[0meft!");
}
void showNotEnoughKb() {
    showMessage(
        "\x1b[24C\x1b[1mY\x1b[0mou \x1b[1md\x1b[0mon't \x1b[1mh\x1b[0mave \x1b[1me\x1b[0mnough "
        "\x1b[1mK\x1b[0mb "
        "\x1b[1ml\x1b[0meft!");
}
void showLastFiveMinutes(std::int32_t largest, bool replay) {
    if (replay)
        showMessage(
            "\x1b[14C\x1b[1mY\x1b[0mou \x1b[1mc\x1b[0man't \x1b[1mb\x1b[0met \x1b[1my\x1b[0mour "
            "\x1b[1ml\x1b[0mast "
            "\x1b[1m5 \x1b[1mM\x1b[0mins (\x1b[1mM\x1b[0maximum \x1b[1mB\x1b[0met \x1b[1mi\x1b[0ms "
            "\x1b[1m%ld "
            "M\x1b[0min)",
            largest);
    else
        showMessage(
            "\x1b[10C\x1b[1mY\x1b[0mou \x1b[1mc\x1b[0man't \x1b[1mb\x1b[0met \x1b[1my\x1b[0mour "
            "\x1b[1ml\x1b[0mast "
            "\x1b[1m5 \x1b[1mM\x1b[0mins. (\x1b[1mM\x1b[0maximum \x1b[1mB\x1b[0met \x1b[1mi\x1b[0ms "
            "\x1b[1m%ld "
            "M\x1b[0min)",
            largest);
}
void showFreePlay() {
    showMessage(
        "\x1b[20C\x1b[1mH\x1b[0mehe... \x1b[1mD\x1b[0mon't \x1b[1md\x1b[0mare \x1b[1mt\x1b[0mo "
        "\x1b[1mp\x1b[0mlay "
        "\x1b[1mf\x1b[0mor \x1b[1mF\x1b[0mree! ;-)");
}
void showMinuteMaximum() {
    showMessage(
        "\x1b[26C\x1b[0;1mM\x1b[0maximum \x1b[0;1ma\x1b[0mmount \x1b[0;1mi\x1b[0ms \x1b[0;1m%i M\x1b[0min!",
        maximumWageMin);
}
void showKbMaximum() {
    showMessage(
        "\x1b[26C\x1b[0;1mM\x1b[0maximum \x1b[0;1ma\x1b[0mmount \x1b[0;1mi\x1b[0ms \x1b[0;1m%i K\x1b[0mb!",
        maximumWageKb);
}

// Every message that applies to a stake of minutes, in order; true when the stake is refused.
// A stake below zero cannot come from our line input, but another host's might let one through:
// it is refused like a stake of 0 rather than paying the caller for playing.
bool refuseMinutes(std::int32_t w, bool replay) {
    const std::int32_t left = standing.timeLeft;
    const std::int32_t most = maximumWageMin;
    if (w > left && w <= most) showNotEnoughMinutes();
    if (left - 5 < w && w <= left && w <= most) showLastFiveMinutes(left - 5, replay);
    if (w <= 0) showFreePlay();
    if (w > most) showMinuteMaximum();
    return w > left - 5 || w <= 0 || w > most;
}

// The prompt on row 18 and the typed amount, as a number.
std::int32_t promptAmount(const char* prompt, int fieldLength) {
    moveCursor(1, 18);
    clearToEndOfLine();
    print("%s", prompt);
    setColour(3);
    char buffer[8] = {};
    inputLine(buffer, fieldLength, 3);
    return static_cast<std::int32_t>(std::strtol(buffer, nullptr, 10));
}

}  // namespace

void resetWagers() {
    LastBet = LastBetRecord{};
    standing = CallerStanding{};
    callerLimits = LevelLimits{};
}

void takeCallerStanding() {
    standing.timeLeft = minutesLeft();
    standing.timeLimit = callerLimits.dailyMinutes;
    standing.kbLimit = callerLimits.dailyKb;
    standing.kbLeft =
        static_cast<std::int32_t>(static_cast<std::int64_t>(standing.kbLimit) - userAccount().kbCounter);
}

bool checkDailyStanding(WagerKind kind) {
    const std::int64_t left = kind == WagerKind::Time ? standing.timeLeft : standing.kbLeft;
    const std::int64_t limit = kind == WagerKind::Time ? standing.timeLimit : standing.kbLimit;
    const std::int64_t brokeAt = kind == WagerKind::Time ? 5 : 0;
    if (2 * limit <= left) {
        showBrokenBank();
        return false;
    }
    if (left <= brokeAt) {
        showBroke();
        return false;
    }
    return true;
}

std::optional<Stake> askTimeWager() {
    // With no stake that could pass, the prompt would never let the caller go: show the rule once
    // and hand back to the menu.
    if (maximumWageMin <= 0) {
        showMinuteMaximum();
        return std::nullopt;
    }
    for (;;) {
        const std::int32_t w = promptAmount(
            "\x1b[18C\x1b[1;37mF\x1b[0mor \x1b[1mh\x1b[0mow \x1b[1mm\x1b[0many \x1b[1mM\x1b[0min "
            "\x1b[1mw\x1b[0mould "
            "\x1b[1my\x1b[0mou \x1b[1ml\x1b[0mike \x1b[1mt\x1b[0mo \x1b[1mg\x1b[0mamble? ",
            4);
        if (refuseMinutes(w, false)) continue;
        LastBet = LastBetRecord{w, WagerKind::Time};
        userAccount().timeCounter += w;
        menuSelection = LastBetItem;
        return Stake{w, WagerKind::Time};
    }
}

std::optional<Stake> askKbWager() {
    if (maximumWageKb <= 0) {
        showKbMaximum();
        return std::nullopt;
    }
    for (;;) {
        const std::int32_t w = promptAmount(
            "\x1b[18C\x1b[1;37mF\x1b[0mor \x1b[1mh\x1b[0mow \x1b[1mm\x1b[0many \x1b[1mK\x1b[0mb "
            "\x1b[1mw\x1b[0mould "
            "\x1b[1my\x1b[0mou \x1b[1ml\x1b[0mike \x1b[1mt\x1b[0mo \x1b[1mg\x1b[0mamble? ",
            5);
        const std::int32_t left = standing.kbLeft;
        const std::int32_t most = maximumWageKb;
        if (w > left && w <= most) showNotEnoughKb();
        if (w <= 0) showFreePlay();
        if (w > most) showKbMaximum();
        if (w > left || w <= 0 || w > most) continue;
        LastBet = LastBetRecord{w, WagerKind::Kb};
        userAccount().kbCounter += w;
        menuSelection = LastBetItem;
        return Stake{w, WagerKind::Kb};
    }
}

std::optional<Stake> replayLastBet() {
    const std::int32_t w = LastBet.amount;
    if (LastBet.kind == WagerKind::Kb) {
        if (w > standing.kbLeft) {
            showNotEnoughKb();
            return std::nullopt;
        }
        if (w <= 0) {
            showFreePlay();
            return std::nullopt;
        }
        if (w > maximumWageKb) {
            showKbMaximum();
            return std::nullopt;
        }
        userAccount().kbCounter += w;
        return Stake{w, WagerKind::Kb};
    }
    if (refuseMinutes(w, true)) return std::nullopt;
    userAccount().timeCounter += w;
    return Stake{w, WagerKind::Time};
}

}  // namespace karvel
