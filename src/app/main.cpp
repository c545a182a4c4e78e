// The karvel command line: the subcommands that registered themselves, in their order.
#include <algorithm>
#include <cstdio>

#include "app/command_registry.h"

namespace karvel::app {

std::vector<RegisteredCommand>& registeredCommands() {
    static std::vector<RegisteredCommand> commands;
    return commands;
}

CommandRegistration::CommandRegistration(int order, CommandSetup setup) {
    registeredCommands().push_back({order, setup});
}

}  // namespace karvel::app

int main(int argc, char** argv) {
    using namespace karvel::app;
    CLI::App app{"Karvel 1.1: five-card draw poker for the callers of a BBS"};
    app.require_subcommand(1);
    auto commands = registeredCommands();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const RegisteredCommand& a, const RegisteredCommand& b) { return a.order < b.order; });
    for (const auto& command : commands) command.setup(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const CommandFailure& e) {
        std::fprintf(stderr, "karvel: %s\n", e.what());
        return e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karvel: %s\n", e.what());
        return 1;
    }
    return 0;
}
