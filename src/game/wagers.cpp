// Wagers and limits: the house rules (no play once the caller holds twice the daily limit or has
// nothing left, never the last 5 minutes, never above the operator's maximum), the stake prompts,
// Last Bet, and charging an accepted stake to the caller's account before a card is dealt.
#include "game/wagers.h"

#include <cstdlib>

#include "game/main_menu.h"
#include "game/screens.h"
#include "host/bright_text.h"
#include "lifecycle/visit.h"

namespace karvel {

LastBetRecord LastBet;
CallerStanding standing;
LevelLimits callerLimits;

namespace {

// What sets one kind of stake apart from the other; the rules and texts are the same for both.
struct KindTerms {
    WagerKind kind;
    // The unit as the texts spell it: a bright initial, then the rest of its name.
    const char* unitInitial;
    const char* unitRest;
    int fieldLength;  // digits the prompt takes
    std::int32_t CallerStanding::*left;
    std::int32_t CallerStanding::*limit;
    std::int32_t UserAccount::*counter;  // charged with an accepted stake
    const std::int32_t* maximum;         // the operator's, from the command line
    // What may never be staked, and at or below which the caller is broke: the last 5 minutes;
    // kilobytes keep none.
    std::int32_t reserve;
    // Last Bet in kilobytes names only the first rule the stake breaks; every other stake is told
    // each rule that applies.
    bool replayNamesFirstRefusalOnly;
};

constexpr KindTerms minuteTerms{.kind = WagerKind::Time,
                                .unitInitial = "M",
                                .unitRest = "in",
                                .fieldLength = 4,
                                .left = &CallerStanding::timeLeft,
                                .limit = &CallerStanding::timeLimit,
                                .counter = &UserAccount::timeCounter,
                                .maximum = &maximumWageMin,
                                .reserve = 5,
                                .replayNamesFirstRefusalOnly = false};
constexpr KindTerms kbTerms{.kind = WagerKind::Kb,
                            .unitInitial = "K",
                            .unitRest = "b",
                            .fieldLength = 5,
                            .left = &CallerStanding::kbLeft,
                            .limit = &CallerStanding::kbLimit,
                            .counter = &UserAccount::kbCounter,
                            .maximum = &maximumWageKb,
                            .reserve = 0,
                            .replayNamesFirstRefusalOnly = true};

const KindTerms& termsOf(WagerKind kind) {
    return kind == WagerKind::Kb ? kbTerms : minuteTerms;
}

// A refusal or a rule on the message line, then the pause that lets the caller read it.
template <typename... Args>
void showMessage(const char* format, const Args&... args) {
    clearMessageLine();
    moveCursor(2, 21);
    print(format, args...);
    delayMs(1000);
}

void showBrokenBank() {
    showMessage("\x1b[12C{Y}ou {h}ave {b}roken {t}he {B}ank. {P}lease, {c}ome {b}ack {t}omorrow!"_bright);
}
void showBroke() {
    showMessage("\x1b[13C{Y}ou {a}re {b}roke! {C}ome {b}ack {t}omorrow {w}ith {m}ore {m}oney {:)"_bright);
}
void showNotEnough(const KindTerms& k) {
    showMessage("\x1b[24C{Y}ou {d}on't {h}ave {e}nough {%s}%s {l}eft!"_bright, k.unitInitial, k.unitRest);
}
// Only minutes keep a reserve, so this rule speaks of minutes.
void showLastFiveMinutes(std::int32_t largest, bool replay) {
    if (replay)
        showMessage(
            "\x1b[14C{Y}ou {c}an't {b}et {y}our {l}ast {5 {M}ins ({M}aximum {B}et {i}s {%ld M}in)"_bright,
            largest);
    else
        showMessage(
            "\x1b[10C{Y}ou {c}an't {b}et {y}our {l}ast {5 {M}ins. ({M}aximum {B}et {i}s {%ld M}in)"_bright,
            largest);
}
void showFreePlay() {
    showMessage("\x1b[20C{H}ehe... {D}on't {d}are {t}o {p}lay {f}or {F}ree! ;-)"_bright);
}
void showMaximum(const KindTerms& k) {
    showMessage(
        "\x1b[26C\x1b[0;1mM\x1b[0maximum \x1b[0;1ma\x1b[0mmount \x1b[0;1mi\x1b[0ms \x1b[0;1m%i %s\x1b[0m%s!",
        *k.maximum, k.unitInitial, k.unitRest);
}

// The messages for a stake, in order; true when the stake is refused.
// A stake below zero cannot come from our line input, but another host's might let one through:
// it is refused like a stake of 0 rather than paying the caller for playing.
bool refuseStake(const KindTerms& k, std::int32_t w, bool replay) {
    const std::int32_t left = standing.*k.left;
    const std::int32_t most = *k.maximum;
    if (replay && k.replayNamesFirstRefusalOnly) {
        if (w > left)
            showNotEnough(k);
        else if (w <= 0)
            showFreePlay();
        else if (w > most)
            showMaximum(k);
        return w > left || w <= 0 || w > most;
    }
    if (w > left && w <= most) showNotEnough(k);
    // Empty without a reserve: left - 0 < w <= left holds for no stake.
    if (left - k.reserve < w && w <= left && w <= most) showLastFiveMinutes(left - k.reserve, replay);
    if (w <= 0) showFreePlay();
    if (w > most) showMaximum(k);
    return w > left - k.reserve || w <= 0 || w > most;
}

// The prompt on row 18 and the typed amount, as a number.
std::int32_t promptAmount(const KindTerms& k) {
    moveCursor(1, 18);
    clearToEndOfLine();
    print("\x1b[18C\x1b[1;37mF\x1b[0mor {h}ow {m}any {%s}%s {w}ould {y}ou {l}ike {t}o {g}amble? "_bright,
          k.unitInitial, k.unitRest);
    setColour(3);
    char buffer[8] = {};
    inputLine(buffer, k.fieldLength, 3);
    return static_cast<std::int32_t>(std::strtol(buffer, nullptr, 10));
}

std::optional<Stake> askWager(const KindTerms& k) {
    // With no stake that could pass, the prompt would never let the caller go: show the rule once
    // and hand back to the menu.
    if (*k.maximum <= 0) {
        showMaximum(k);
        return std::nullopt;
    }
    for (;;) {
        const std::int32_t w = promptAmount(k);
        if (refuseStake(k, w, false)) continue;
        LastBet = LastBetRecord{w, k.kind};
        userAccount().*k.counter += w;
        menuSelection = LastBetItem;
        return Stake{w, k.kind};
    }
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
    const KindTerms& k = termsOf(kind);
    const std::int64_t left = standing.*k.left;
    const std::int64_t limit = standing.*k.limit;
    if (2 * limit <= left) {
        showBrokenBank();
        return false;
    }
    if (left <= k.reserve) {
        showBroke();
        return false;
    }
    return true;
}

std::optional<Stake> askTimeWager() {
    return askWager(minuteTerms);
}

std::optional<Stake> askKbWager() {
    return askWager(kbTerms);
}

std::optional<Stake> replayLastBet() {
    const KindTerms& k = termsOf(LastBet.kind);
    const std::int32_t w = LastBet.amount;
    if (refuseStake(k, w, true)) return std::nullopt;
    userAccount().*k.counter += w;
    return Stake{w, k.kind};
}

}  // namespace karvel
