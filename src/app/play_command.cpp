// karvel play: one visit of the game on this terminal, with our own host in place of the BBS.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/command_registry.h"
#include "data/credentials.h"
#include "data/data_folder.h"
#include "lifecycle/entry.h"
#include "server/visit_run.h"
#include "session/console_connection.h"
#include "session/terminal_probe.h"

namespace karvel::app {

namespace {

struct PlayOptions {
    std::string data = "karvel-data";
    std::string user;
    bool cp437 = false;
    bool utf8 = false;
    std::vector<std::string> values;
};

void tell(const std::vector<std::string>& lines) {
    for (const auto& line : lines) std::printf("karvel: %s\n", line.c_str());
    std::fflush(stdout);
}

// Asks the terminal which character set it shows (a UTF-8 zero-width glyph between two cursor
// reports) and says in words what was chosen. CP437 unless it shows UTF-8: a terminal that does
// not answer is taken for a BBS terminal.
std::string charsetAnswer(host::ConsoleConnection& console, host::Charset& charset) {
    constexpr const char* why = "the locale is not UTF-8";
    const host::ProbeResult probe =
        host::probeTerminal(console, [](int) -> std::optional<std::string> { return ""; });
    if (!probe.ansi || probe.source != host::CharsetSource::Probe) {
        charset = host::Charset::Cp437;
        return fmt::format("CP437, as the terminal did not answer ({}); --utf8 chooses UTF-8", why);
    }
    charset = probe.charset;
    return charset == host::Charset::Utf8
               ? fmt::format("UTF-8, as the terminal showed it ({}); --cp437 chooses CP437", why)
               : fmt::format("CP437, as the terminal showed it ({}); --utf8 chooses UTF-8", why);
}

void runPlay(const PlayOptions& options) {
    host::DataFolder folder;
    try {
        folder = host::openDataFolder(options.data, true);
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
    std::vector<std::string> notes = folder.created;
    for (const auto& warning : folder.config.warnings) notes.push_back("warning: " + warning);
    for (const auto& warning : folder.warnings)
        std::fprintf(stderr, "karvel: warning: %s\n", warning.c_str());

    const std::string name = options.user.empty() ? host::localUserName() : options.user;
    if (const auto problem = host::handedNameProblem(name))
        throw CommandFailure(fmt::format("--user \"{}\": {}", name, *problem));
    // A locale that says UTF-8 settles it; under any other (the C locale of a fresh container
    // among them) the terminal is asked, as the telnet login asks.
    host::Charset charset = options.cp437  ? host::Charset::Cp437
                            : options.utf8 ? host::Charset::Utf8
                                           : host::charsetFromLocale();
    const bool askTerminal = !options.cp437 && !options.utf8 && charset != host::Charset::Utf8;
    std::string chosen;  // what was chosen and why, when the terminal was asked
    const std::vector<std::string>& values =
        options.values.empty() ? folder.config.commandLine : options.values;
    const host::VisitHost host{.kind = host::VisitHostKind::Console,
                               .dataDir = folder.dir,
                               .store = *folder.store,
                               .log = *folder.log,
                               .config = folder.config,
                               .systemPath = folder.systemPath(),
                               .entry = &karvel::extensionMain,
                               .values = values};
    // The visit claims the caller's online mark, which karvel serve's login takes too, so that one
    // caller never has two visits at once, and the lowest node number no live visit holds,
    // whichever host runs it; both before anything is written.
    std::optional<host::ConsoleConnection> console;
    host::VisitOutcome visit;
    try {
        visit = host::runVisit(
            host,
            {.name = name,
             .wayIn = "local",
             .ansi = host::ansiFromTerm(std::getenv("TERM")),
             .make = host::NewCaller{folder.config.defaultLevel},
             .emptiedOnSignal = true},
            [&](host::VisitCaller& caller, const host::ClaimedVisit& claimed) -> host::Connection* {
                if (claimed.made)
                    notes.push_back(
                        fmt::format("made the account \"{}\" at level {}", name, folder.config.defaultLevel));
                if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
                    throw CommandFailure("karvel play needs a terminal for its standard input and output");
                tell(notes);
                console.emplace();
                if (askTerminal) {
                    chosen = charsetAnswer(*console, charset);
                    console->send(fmt::format("karvel: {}\r\n", chosen));
                    console->flush();
                }
                caller.charset = charset;
                if (!host::confirmTerminalSize(*console, charset)) return nullptr;
                return &*console;
            });
    } catch (const CommandFailure&) {
        throw;
    } catch (const std::runtime_error& e) {
        if (console) console->restore();
        throw CommandFailure(e.what());
    }
    if (!visit.refusal.empty()) throw CommandFailure(visit.refusal, visit.exitStatus);
    console.reset();
    if (!visit.end) return;
    if (!visit.said.empty()) tell({visit.said});
    if (!chosen.empty()) notes.push_back(chosen);
    if (!folder.created.empty() || !chosen.empty()) tell(notes);  // the game's screens wiped them
}

void setupPlay(CLI::App& app) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* play = app.add_subcommand("play", "Play one visit of the game on this terminal");
    play->add_option("--data", options->data, "The data folder (made on first use)")->capture_default_str();
    play->add_option("--user", options->user, "The caller to play as (made if new); default: your user name");
    auto* cp437 = play->add_flag("--cp437", options->cp437, "Send CP437 bytes as they are");
    auto* utf8 = play->add_flag("--utf8", options->utf8, "Send UTF-8 (default: as the locale says)");
    cp437->excludes(utf8);
    play->add_option("values", options->values,
                     "The game's command line after --: maximum stake in minutes, in Kb, idle routine 0 to 4 "
                     "(default: the configured one)");
    play->callback([options] { runPlay(*options); });
}

CommandRegistration registration{10, &setupPlay};

}  // namespace

}  // namespace karvel::app
