// The karvel command line: the subcommands that registered themselves, in their order. Every
// error starts "karvel: "; a command line that cannot be used exits 2, with the nearest command
// named when a subcommand was mistyped.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/command_registry.h"
#include "lifecycle/visit.h"

namespace karvel::app {

std::vector<RegisteredCommand>& registeredCommands() {
    static std::vector<RegisteredCommand> commands;
    return commands;
}

CommandRegistration::CommandRegistration(int order, CommandSetup setup) {
    registeredCommands().push_back({order, setup});
}

namespace {

constexpr int usageExitCode = 2;

// The number of one-character edits (insert, delete, replace, swap of neighbours) between a and b.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The subcommand `typed` was probably meant to be, or empty when none is near enough.
std::string nearestCommand(const CLI::App& app, std::string_view typed) {
    std::string best;
    std::size_t bestDistance = 3;  // two edits at most
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string& name = command->get_name();
        const std::size_t distance = editDistance(typed, name);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

int usageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    const bool unknownCommand =
        !first.empty() && first.front() != '-' &&
        app.get_subcommands([&](const CLI::App* c) { return c->get_name() == first; }).empty();
    const bool noCommand = std::string_view(error.what()) == "A subcommand is required";
    if (noCommand && !unknownCommand) {
        std::string names;
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
            names += (names.empty() ? "" : ", ") + command->get_name();
        std::fprintf(stderr, "karvel: say which command to run: %s\n", names.c_str());
    } else if (unknownCommand) {
        const std::string nearest = nearestCommand(app, first);
        std::fprintf(stderr, "karvel: '%s' is not a karvel command.%s\n", first.c_str(),
                     nearest.empty() ? "" : fmt::format(" Did you mean '{}'?", nearest).c_str());
    } else {
        std::fprintf(stderr, "karvel: %s\n", error.what());
    }
    std::fprintf(stderr, "Run 'karvel --help', or 'karvel COMMAND --help', for what it takes.\n");
    return usageExitCode;
}

}  // namespace

}  // namespace karvel::app

int main(int argc, char** argv) {
    using namespace karvel::app;
    CLI::App app{"Karvel 1.1: five-card draw poker for the callers of a BBS", "karvel"};
    app.require_subcommand(1);
    app.set_version_flag("--version", fmt::format("karvel {}", karvel::versionText));
    auto commands = registeredCommands();
    std::stable_sort(
        commands.begin(), commands.end(),
        [](const RegisteredCommand& a, const RegisteredCommand& b) { return a.order < b.order; });
    for (const auto& command : commands) command.setup(app);
    if (argc == 2 && std::string_view(argv[1]) == "help") {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usageError(app, e, argc, argv);
    } catch (const CommandFailure& e) {
        std::fprintf(stderr, "karvel: %s\n", e.what());
        return e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karvel: %s\n", e.what());
        return 1;
    }
    return 0;
}
