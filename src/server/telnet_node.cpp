// The node body of karvel serve for telnet callers: everything between accept and hang-up.
#include "server/telnet_node.h"

#include <ctime>

#include <fmt/format.h>

#include "data/data_folder.h"
#include "server/login.h"
#include "server/visit_run.h"
#include "session/telnet_connection.h"
#include "session/terminal_probe.h"

namespace karvel::host {

// Probes the terminal before the login because the dialogue needs the probe's charset and keys;
// only a login ending in LoggedIn goes on to runVisit. Exceptions are not caught here but pass to
// the code that started the node.
int runTelnetNode(NodeStart& start, const CallerNodeOptions& options) {
    TelnetConnection connection(std::move(start.socket), start.peer);
    if (start.claim != nullptr)
        start.claim->setStatus({start.node, "", "telnet", std::time(nullptr), "login"});
    connection.startNegotiation();
    // Returning nullopt while the type is pending keeps "no answer yet" apart from a type that is
    // settled.
    const ProbeResult probe = probeTerminal(connection, [&](int waitMs) -> std::optional<std::string> {
        connection.awaitTerminalType(waitMs);
        if (connection.codec().terminalTypePending()) return std::nullopt;
        return connection.codec().terminalType();
    });
    // Decided only after the probe, whose waits give telnet replies time to arrive, and before the
    // log line below reads raw().
    if (!connection.codec().telnetSeen()) connection.codec().setRaw();

    AccountStore store(options.dataDir / storeFileName);
    HostLog log(options.dataDir / logFileName);
    log.write(
        start.node, "-",
        fmt::format("call from {}: {}, terminal \"{}\", ANSI {}, {} {}", start.peer,
                    connection.codec().raw() ? "raw TCP" : "telnet", connection.codec().terminalType(),
                    probe.ansi ? "yes" : "no", charsetName(probe.charset), charsetSourceText(probe.source)));

    NodeTurns turns = nodeTurnsFor(start, "telnet");
    LoginPolicy policy = loginPolicyFor(start, options.dataDir, options.loginIdleMs);
    policy.turns = &turns;
    LoginResult login =
        runLogin(connection, store, &log, policy, probe.charset, charsetSourceText(probe.source), probe.keys);
    // Closed whatever the login's end, and before the visit, which needs no password turn and may
    // last long.
    turns.close();
    if (login.end != LoginEnd::LoggedIn) {
        logLoginEnd(log, start, login);
        connection.flush();
        return 0;
    }

    // The mark is moved along so that claim() does not try to take it a second time. `make` stays
    // unset, so runVisit neither creates the caller nor changes their level.
    runVisit(serverVisitHost(start, options.dataDir, store, log, options.game, options.timing, connection),
             {.name = login.name,
              .wayIn = "telnet",
              .charset = login.charset,
              .ansi = probe.ansi,
              .marker = std::move(login.marker)},
             [&](VisitCaller&, const ClaimedVisit&) -> Connection* { return &connection; });
    connection.flush();
    return 0;
}

}  // namespace karvel::host
