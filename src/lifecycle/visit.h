// The visit's shared values and its common way out, for every part of the game: the version
// text, the largest stakes from the command line, the idle routine's number, and leaveGame.
#pragma once

#include <cstdint>

#include "host/vocabulary.h"  // versionText

namespace karvel {

// The command-line values, fixed for the visit; the entry sets them afresh at every start.
extern std::int32_t maximumWageMin;
extern std::int32_t maximumWageKb;
extern std::int16_t operatingSystem;

// The way out after play has begun: empties this node's record, checkpoints, returns to the host.
[[noreturn]] void leaveGame();

}  // namespace karvel
