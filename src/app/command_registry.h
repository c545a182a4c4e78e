// Each karvel subcommand lives in its own file and registers itself here, so that main knows none
// of them by name.
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

namespace karvel::app {

// Adds one subcommand (its options and its callback) to the command line.
using CommandSetup = void (*)(CLI::App& app);

struct CommandRegistration {
    // `order` fixes where the subcommand appears in the help: lower first.
    CommandRegistration(int order, CommandSetup setup);
};

struct RegisteredCommand {
    int order;
    CommandSetup setup;
};
std::vector<RegisteredCommand>& registeredCommands();

// Thrown by a subcommand's callback to end karvel with a message and an exit code.
struct CommandFailure : std::runtime_error {
    CommandFailure(const std::string& message, int exitCode = 1)
        : std::runtime_error(message), code(exitCode) {}
    int code;
};

}  // namespace karvel::app
