// The karvel command line: the subcommands that registered themselves, in their order. Every
// error starts "karvel: "; a command line that cannot be used exits 2, with the nearest command
// or option named when one was mistyped; a command that fails at its work exits 1 (or its own
// code). `karvel help COMMAND...` is `karvel COMMAND... --help`.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_registry.h"
#include "app/help_formatter.h"
#include "host/vocabulary.h"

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

// The one of `names` that `typed` was probably meant to be, or empty when none is near enough.
std::string nearest(const std::vector<std::string>& names, std::string_view typed) {
    std::string best;
    std::size_t bestDistance = 3;  // two edits at most
    for (const std::string& name : names) {
        const std::size_t distance = editDistance(typed, name);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(command->get_name());
    return names;
}

// The long and short names of the options karvel itself takes (--help, --version).
std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::string didYouMean(const std::string& nearestName) {
    return nearestName.empty() ? "" : fmt::format(" Did you mean '{}'?", nearestName);
}

void sayUnknownCommand(const CLI::App& app, const std::string& typed) {
    std::fprintf(stderr, "karvel: '%s' is not a karvel command.%s\n", typed.c_str(),
                 didYouMean(nearest(commandNames(app), typed)).c_str());
}

void pointToTheHelp() {
    std::fprintf(stderr, "Run 'karvel --help', or 'karvel COMMAND --help', for what it takes.\n");
}

// The option named by CLI11's words for an option given with no value ("--socket: 1 required INT
// missing", as a BBS's empty substitution at the end of a command line leaves it), else "".
std::string optionMissingItsValue(const std::string& what) {
    static const std::regex missing("^(-[-A-Za-z0-9_]+): [0-9]+ required [A-Z]+ missing$");
    std::smatch m;
    return std::regex_match(what, m, missing) ? m[1].str() : "";
}

int usageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    const bool unknownCommand =
        !first.empty() && first.front() != '-' &&
        app.get_subcommands([&](const CLI::App* c) { return c->get_name() == first; }).empty();
    // An option before any command that karvel does not take (--verison): named, not mistaken for a
    // missing command.
    const std::vector<std::string> options = optionNames(app);
    const std::string optionName = first.substr(0, first.find('='));
    const bool unknownOption = first.size() > 1 && first.front() == '-' &&
                               std::find(options.begin(), options.end(), optionName) == options.end();
    const bool noCommand = std::string_view(error.what()) == "A subcommand is required";
    if (unknownOption) {
        std::fprintf(stderr, "karvel: there is no option '%s'.%s\n", optionName.c_str(),
                     didYouMean(nearest(options, optionName)).c_str());
    } else if (noCommand && !unknownCommand) {
        std::string names;
        for (const std::string& name : commandNames(app)) names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "karvel: say which command to run: %s\n", names.c_str());
    } else if (unknownCommand) {
        sayUnknownCommand(app, first);
    } else if (const std::string option = optionMissingItsValue(error.what()); !option.empty()) {
        std::fprintf(stderr, "karvel: %s needs a value after it, and none was given\n", option.c_str());
    } else {
        std::fprintf(stderr, "karvel: %s\n", error.what());
    }
    pointToTheHelp();
    return usageExitCode;
}

}  // namespace

}  // namespace karvel::app

int main(int argc, char** argv) {
    using namespace karvel::app;
    CLI::App app{fmt::format("Karvel {}: five-card draw poker for the callers of a BBS", karvel::versionText),
                 "karvel"};
    // Set before the commands are added: each subcommand takes its parent's formatter.
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    app.set_version_flag("--version", fmt::format("karvel {}", karvel::versionText));
    auto commands = registeredCommands();
    std::stable_sort(
        commands.begin(), commands.end(),
        [](const RegisteredCommand& a, const RegisteredCommand& b) { return a.order < b.order; });
    for (const auto& command : commands) command.setup(app);
    // `karvel help [COMMAND...]` asks for the same help as `karvel [COMMAND...] --help`.
    std::vector<char*> arguments(argv, argv + argc);
    std::string helpFlag = "--help";
    if (argc >= 2 && std::string_view(argv[1]) == "help") {
        // CLI11 answers --help before it looks at the words in front of it: a command that is not
        // there is named here.
        if (argc >= 3 && argv[2][0] != '-' &&
            app.get_subcommands([&](const CLI::App* c) { return c->get_name() == argv[2]; }).empty()) {
            sayUnknownCommand(app, argv[2]);
            pointToTheHelp();
            return usageExitCode;
        }
        arguments.erase(arguments.begin() + 1);
        arguments.push_back(helpFlag.data());
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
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
