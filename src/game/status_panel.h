// The status panel on row 4: time and kilobytes left, each as a ten-cell bar, a percentage of the
// daily limit and the amount.
#pragma once

#include <cstdint>

#include "host/host_services.h"

namespace karvel {

// The limits of the caller's security level: the first entry of the level table whose level
// equals it, or, when there is none, limits that hand out nothing (the choice is logged once).
LevelLimits findCallerLimits();

void drawStatusPanel();
// Prints the bar at the cursor and returns the percentage 0..100.
std::int32_t drawLimitBar(std::int32_t value, std::int32_t limit);

}  // namespace karvel
