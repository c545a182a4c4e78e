// The node body of karvel serve for SSH callers.
#include "server/ssh_node.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "data/caller_keys.h"
#include "data/data_folder.h"
#include "data/host_log.h"
#include "server/login.h"
#include "server/node_login.h"
#include "server/visit_run.h"
#include "session/ssh_connection.h"
#include "session/terminal_probe.h"

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;

bool isNewCaller(const std::string& user) {
    return ::strcasecmp(user.c_str(), sshNewCallerName) == 0;
}

}  // namespace

int runSshNode(NodeStart& start, const SshNodeOptions& options) {
    if (start.claim != nullptr) start.claim->setStatus({start.node, "", "ssh", std::time(nullptr), "login"});
    AccountStore store(options.dataDir / storeFileName);
    CallerKeys keys(store);
    HostLog log(options.dataDir / logFileName);
    const Config& config = start.config;
    SshConnection connection(std::move(start.socket), start.peer, loadHostKey(options.hostKeyFile));

    int failures = 0;
    std::string name;  // the registered caller's name as stored, once logged in
    NodeTurns turns = nodeTurnsFor(start, "ssh");
    std::optional<SshStart> abandoned;  // how the setup ended while a password waited for its turn
    // A client that stalls in the key exchange or authentication is let go after the login's limit.
    const auto callStart = Clock::now();
    const int loginMs = std::min(options.loginIdleMs, config.loginSeconds * 1000);
    SshLoginHooks hooks;
    hooks.password = [&](const std::string& user, const std::string& password) {
        if (isNewCaller(user)) return true;
        const auto record = store.find(user);
        if (record && record->passwordHash) {
            // Inside the authentication the caller's bytes cannot be read, so only a hang-up
            // ends the wait early; the setup's own time limit ends it too.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  callStart + std::chrono::milliseconds(loginMs) - Clock::now())
                                  .count();
            const TurnWait wait =
                turns.takeWatching(connection.waitFd(), static_cast<int>(std::max(0L, left)), {});
            if (wait != TurnWait::Granted) {
                abandoned = wait == TurnWait::TimedOut   ? SshStart::TimedOut
                            : nodeShutdownRequested != 0 ? SshStart::ShuttingDown
                                                         : SshStart::Gone;
                return false;
            }
            const bool right = verifyPassword(*record->passwordHash, password);
            turns.giveBack();
            if (right) return true;
        }
        ++failures;
        log.write(start.node, record ? record->name : "-",
                  fmt::format("Failed SSH login from {} as \"{}\"", start.peer, loggedValue(user)));
        reportLoginFailure(start);
        connection.pause(failureDelayMs(start.recentFailures + failures));
        return false;
    };
    hooks.abandon = [&] { return abandoned; };
    hooks.publicKey = [&](const std::string& user, const std::string& key) {
        if (isNewCaller(user)) return false;
        const auto record = store.find(user);
        return record && keys.holds(record->name, key);
    };
    hooks.refused = [&](const std::string& what) {
        log.write(start.node, "-", fmt::format("SSH request from {} refused: {}", start.peer, what));
    };
    const SshStart started = connection.start(hooks, loginMs);
    if (started != SshStart::Ready || !isNewCaller(connection.user())) turns.close();
    if (started != SshStart::Ready) {
        log.write(start.node, name.empty() ? "-" : name,
                  fmt::format("call from {} by SSH ended before the terminal: {}{}{}", start.peer,
                              sshStartText(started), abandoned ? " while waiting for a password check" : "",
                              connection.failure().empty() ? "" : " (" + connection.failure() + ")"));
        return 0;
    }

    // Who logged in is what the connection says the last, successful, authentication proved: a key
    // only asked about, or a name tried before, opens nothing.
    if (!isNewCaller(connection.user())) {
        const auto record = store.find(connection.user());
        if (!record)
            throw StoreError(fmt::format("{}: the caller \"{}\" is gone", store.file(), connection.user()));
        name = record->name;
    }
    const std::string term = connection.terminalType();
    const ProbeResult probe =
        probeTerminal(connection, [&](int) -> std::optional<std::string> { return term; });
    // The character set: the caller's saved choice (the question below knows it), else what the
    // locale of the client's environment says, else the terminal type or the probe.
    const std::string locale = connection.locale();
    const std::optional<Charset> fromLocale = charsetForLocale(locale);
    const Charset detected = fromLocale.value_or(probe.charset);
    const std::string how = fromLocale ? fmt::format("from your locale {}", locale)
                                       : std::string(charsetSourceText(probe.source));
    log.write(
        start.node, "-",
        fmt::format("call from {}: SSH as \"{}\" by {}, terminal \"{}\" {}x{}, ANSI {}, {} {}{}", start.peer,
                    loggedValue(connection.user()), connection.authMethod(), loggedValue(term),
                    connection.columns(), connection.rows(), probe.ansi ? "yes" : "no", charsetName(detected),
                    fromLocale ? fmt::format("from the locale {}", loggedValue(locale))
                               : std::string(charsetSourceText(probe.source)),
                    start.recentFailures == 0
                        ? ""
                        : fmt::format(", {} failed logins from this address lately", start.recentFailures)));

    // The dialogue has what is left of the login's time after the key exchange and authentication.
    LoginPolicy policy = loginPolicyFor(
        start, options.dataDir, options.loginIdleMs,
        std::max(
            1000,
            static_cast<int>(
                loginMs -
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - callStart).count())));
    policy.recentFailures += failures;

    // The refusal of a caller already online goes out as the probe found the terminal.
    VisitCaller caller{.name = name, .wayIn = "ssh", .charset = probe.charset, .ansi = probe.ansi};
    if (name.empty()) {
        // "new": the same dialogue as over telnet, in the terminal.
        policy.turns = &turns;
        LoginResult login = runLogin(connection, store, &log, policy, detected, how, probe.keys);
        turns.close();
        if (login.end != LoginEnd::LoggedIn) {
            logLoginEnd(log, start, login);
            return 0;
        }
        name = login.name;
        caller.name = name;
        caller.charset = login.charset;
        caller.marker = std::move(login.marker);
    }
    const bool askedAlready = caller.marker.has_value();
    const VisitOutcome visit = runVisit(
        serverVisitHost(start, options.dataDir, store, log, options.game, options.timing, connection),
        std::move(caller), [&](VisitCaller& in, const ClaimedVisit&) -> Connection* {
            if (askedAlready) return &connection;
            log.write(start.node, in.name,
                      fmt::format("Login from {} by SSH {}", start.peer, connection.authMethod()));
            // The same question as at the telnet login: Enter keeps the set shown, C switches it.
            const auto chosen =
                askCharset(connection, store, &log, policy, in.name, detected, how, probe.keys);
            if (!chosen) {
                log.write(start.node, in.name,
                          fmt::format("call from {} by SSH ended at the character-set question", start.peer));
                return nullptr;
            }
            in.charset = *chosen;
            return &connection;
        });
    if (!visit.end) return 0;
    if (connection.windowChanges() > 0)
        log.write(start.node, name,
                  fmt::format("SSH window followed through {} change{}, {}x{} at the end",
                              connection.windowChanges(), connection.windowChanges() == 1 ? "" : "s",
                              connection.columns(), connection.rows()));
    connection.flush();
    return 0;
}

}  // namespace karvel::host
