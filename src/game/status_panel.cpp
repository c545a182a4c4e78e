// The status panel on row 4: what is left of the day's minutes and kilobytes, as bars, percentages
// of the level's daily limits and amounts. It reads the caller's record and changes nothing.
#include "game/status_panel.h"

#include <algorithm>
#include <optional>

#include "host/host_services.h"
#include "lifecycle/visit.h"

namespace karvel {

namespace {

// The first entry of the level table for the caller's security level, in table order.
std::optional<LevelLimits> lookupCallerLimits() {
    const std::uint16_t level = userAccount().securityLevel;
    for (const LevelLimits& entry : levelLimits())
        if (entry.level == level) return entry;
    return std::nullopt;
}

// value × scale / limit, the fraction dropped, held to 0..scale; 0 for a limit of 0 or a value of
// 0 or less. Worked in 64 bits so that no counter the host hands over can overflow it.
std::int32_t shareOf(std::int32_t value, std::int32_t limit, std::int32_t scale) {
    if (limit == 0 || value <= 0) return 0;
    const std::int64_t share = static_cast<std::int64_t>(value) * scale / limit;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(share, 0, scale));
}

}  // namespace

LevelLimits findCallerLimits() {
    if (auto entry = lookupCallerLimits()) return *entry;
    // No entry: nothing to stake and nothing shown, so no level can play for free winnings.
    const std::uint16_t level = userAccount().securityLevel;
    logLine(0, "Karvel %s : no limits for security level %i; stakes refused", versionText, level);
    return LevelLimits{level, 0, 0};
}

std::int32_t drawLimitBar(std::int32_t value, std::int32_t limit) {
    const std::int32_t filled = shareOf(value, limit, 10);
    for (int cell = 0; cell < 10; ++cell) putChar(cell < filled ? '\xB2' : '\xB0');
    return shareOf(value, limit, 100);
}

void drawStatusPanel() {
    hostCheckpoint();
    moveCursor(1, 4);
    clearToEndOfLine();

    const LevelLimits entry = lookupCallerLimits().value_or(LevelLimits{userAccount().securityLevel, 0, 0});
    const std::int32_t timeValue = minutesLeft();
    const std::int32_t timeLimit = entry.dailyMinutes;
    const std::int32_t kbLimit = entry.dailyKb;
    const std::int32_t kbValue =
        static_cast<std::int32_t>(static_cast<std::int64_t>(kbLimit) - userAccount().kbCounter);

    moveCursor(3, 4);
    print("\x1b[37mU\x1b[0mser \x1b[1mI\x1b[0mnfo :");

    moveCursor(15, 4);
    print("\x1b[1mT\x1b[0mime ");
    const std::int32_t timePercent = drawLimitBar(timeValue, timeLimit);
    print(" \x1b[37m%3i\x1b[0m%% ", timePercent);
    print("(\x1b[1m%ld M\x1b[0min)", timeValue);

    moveCursor(49, 4);
    print("\x1b[1mK\x1b[0mb ");
    const std::int32_t kbPercent = drawLimitBar(kbValue, kbLimit);
    print(" \x1b[37m%3i\x1b[0m%% ", kbPercent);
    print("(\x1b[1m%ld K\x1b[0mb)", kbValue);
}

}  // namespace karvel
