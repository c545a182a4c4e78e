// The extension's entry: command line, start-up, the play loop and every way out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace karvel {

inline constexpr const char* versionText = "1.1";

// The command-line values, fixed for the visit.
extern std::int32_t maximumWageMin;
extern std::int32_t maximumWageKb;
extern std::int16_t operatingSystem;

// Called by the host once per visit; element 0 of arguments is not used. Never returns: every way
// out ends with returnToHost.
[[noreturn]] void extensionMain(int argumentCount, const std::vector<std::string>& arguments);

void showBanner(const char* warning);
void pressEnterToContinue();
// The way out after play has begun: empties this node's record, checkpoints, returns to the host.
[[noreturn]] void leaveGame();

}  // namespace karvel
