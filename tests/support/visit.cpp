// ScriptedHost::runVisit, kept apart so that tests of single units link without the whole game.
#include "lifecycle/entry.h"
#include "support/scripted_host.h"

namespace karvel::test {

bool ScriptedHost::runVisit(const std::vector<std::string>& values) {
    std::vector<std::string> arguments{"KARVEL"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    return run([&] { extensionMain(static_cast<int>(arguments.size()), arguments); });
}

}  // namespace karvel::test
