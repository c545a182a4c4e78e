// The extension's entry: command line, start-up, the play loop and every way out.
#pragma once

#include <string>
#include <vector>

namespace karvel {

// Called by the host once per visit; element 0 of arguments is not used. Never returns: every way
// out ends with returnToHost.
[[noreturn]] void extensionMain(int argumentCount, const std::vector<std::string>& arguments);

void showBanner(const char* warning);
void pressEnterToContinue();

}  // namespace karvel
