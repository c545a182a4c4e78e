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

// One SSH call from the key exchange to the hang-up: the authentication's hooks, what the
// terminal is, the dialogue for a new caller, and the visit.
class SshNode {
  public:
    SshNode(NodeStart& start, const SshNodeOptions& options)
        : start_(start),
          options_(options),
          store_(options.dataDir / storeFileName),
          keys_(store_),
          log_(options.dataDir / logFileName),
          connection_(std::move(start.socket), start.peer, loadHostKey(options.hostKeyFile)),
          passwordTurns_(nodeTurnsFor(start, "ssh")),
          loginMs_(std::min(options.loginIdleMs, start.config.loginSeconds * 1000)) {}

    int run();

  private:
    bool checkPassword(const std::string& user, const std::string& password);
    bool holdsKey(const std::string& user, const std::string& key);
    void logCall(const ProbeResult& probe, const std::optional<Charset>& fromLocale, Charset detected);
    Connection* openLine(VisitCaller& in, Charset detected, const std::string& how, const ProbeResult& probe,
                         LoginPolicy& policy);
    int msLeft() const {
        return static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          callStart_ + std::chrono::milliseconds(loginMs_) - Clock::now())
                                          .count()));
    }

    NodeStart& start_;
    const SshNodeOptions& options_;
    AccountStore store_;
    CallerKeys keys_;
    HostLog log_;
    SshConnection connection_;
    int failures_ = 0;
    NodeTurns passwordTurns_;
    std::optional<SshStart> abandoned_;  // how the setup ended while a password waited for its turn
    // A client that stalls in the key exchange or authentication is let go after the login's limit.
    const Clock::time_point callStart_ = Clock::now();
    const int loginMs_;
};

bool SshNode::checkPassword(const std::string& user, const std::string& password) {
    if (isNewCaller(user)) return true;
    const auto record = store_.find(user);
    if (record && record->passwordHash) {
        // Inside the authentication the caller's bytes cannot be read, so only a hang-up ends the
        // wait early; the setup's own time limit ends it too.
        const TurnWait wait = passwordTurns_.takeWatching(connection_.waitFd(), msLeft(), {});
        if (wait != TurnWait::Granted) {
            abandoned_ = wait == TurnWait::TimedOut   ? SshStart::TimedOut
                         : nodeShutdownRequested != 0 ? SshStart::ShuttingDown
                                                      : SshStart::Gone;
            return false;
        }
        const bool right = verifyPassword(*record->passwordHash, password);
        passwordTurns_.giveBack();
        if (right) return true;
    }
    ++failures_;
    log_.write(start_.node, record ? record->name : "-",
               fmt::format("Failed SSH login from {} as \"{}\"", start_.peer, loggedValue(user)));
    reportLoginFailure(start_);
    connection_.pause(failureDelayMs(start_.recentFailures + failures_));
    return false;
}

bool SshNode::holdsKey(const std::string& user, const std::string& key) {
    if (isNewCaller(user)) return false;
    const auto record = store_.find(user);
    return record && keys_.holds(record->name, key);
}

void SshNode::logCall(const ProbeResult& probe, const std::optional<Charset>& fromLocale, Charset detected) {
    const std::string term = connection_.terminalType();
    log_.write(
        start_.node, "-",
        fmt::format("call from {}: SSH as \"{}\" by {}, terminal \"{}\" {}x{}, ANSI {}, {} {}{}", start_.peer,
                    loggedValue(connection_.user()), connection_.authMethod(), loggedValue(term),
                    connection_.columns(), connection_.rows(), probe.ansi ? "yes" : "no",
                    charsetName(detected),
                    fromLocale ? fmt::format("from the locale {}", loggedValue(connection_.locale()))
                               : std::string(charsetSourceText(probe.source)),
                    start_.recentFailures == 0
                        ? ""
                        : fmt::format(", {} failed logins from this address lately", start_.recentFailures)));
}

// A registered caller, logged in by SSH, answers the character-set question before the game.
Connection* SshNode::openLine(VisitCaller& in, Charset detected, const std::string& how,
                              const ProbeResult& probe, LoginPolicy& policy) {
    log_.write(start_.node, in.name,
               fmt::format("Login from {} by SSH {}", start_.peer, connection_.authMethod()));
    // The same question as at the telnet login: Enter keeps the set shown, C switches it.
    const auto chosen = askCharset(connection_, store_, &log_, policy, in.name, detected, how, probe.keys);
    if (!chosen) {
        log_.write(start_.node, in.name,
                   fmt::format("call from {} by SSH ended at the character-set question", start_.peer));
        return nullptr;
    }
    in.charset = *chosen;
    return &connection_;
}

int SshNode::run() {
    SshLoginHooks hooks;
    hooks.password = [this](const std::string& user, const std::string& password) {
        return checkPassword(user, password);
    };
    hooks.abandon = [this] { return abandoned_; };
    hooks.publicKey = [this](const std::string& user, const std::string& key) { return holdsKey(user, key); };
    hooks.refused = [this](const std::string& what) {
        log_.write(start_.node, "-", fmt::format("SSH request from {} refused: {}", start_.peer, what));
    };
    const SshStart started = connection_.start(hooks, loginMs_);
    if (started != SshStart::Ready || !isNewCaller(connection_.user())) passwordTurns_.close();
    if (started != SshStart::Ready) {
        log_.write(start_.node, "-",
                   fmt::format("call from {} by SSH ended before the terminal: {}{}{}", start_.peer,
                               sshStartText(started), abandoned_ ? " while waiting for a password check" : "",
                               connection_.failure().empty() ? "" : " (" + connection_.failure() + ")"));
        return 0;
    }

    // Who logged in is what the connection says the last, successful, authentication proved: a key
    // only asked about, or a name tried before, opens nothing.
    std::string name;  // the registered caller's name as stored; empty for "new"
    if (!isNewCaller(connection_.user())) {
        const auto record = store_.find(connection_.user());
        if (!record)
            throw StoreError(fmt::format("{}: the caller \"{}\" is gone", store_.file(), connection_.user()));
        name = record->name;
    }
    const std::string term = connection_.terminalType();
    const ProbeResult probe =
        probeTerminal(connection_, [&](int) -> std::optional<std::string> { return term; });
    // The character set: the caller's saved choice (the question below knows it), else what the
    // locale of the client's environment says, else the terminal type or the probe.
    const std::string locale = connection_.locale();
    const std::optional<Charset> fromLocale = charsetForLocale(locale);
    const Charset detected = fromLocale.value_or(probe.charset);
    const std::string how = fromLocale ? fmt::format("from your locale {}", locale)
                                       : std::string(charsetSourceText(probe.source));
    logCall(probe, fromLocale, detected);

    // The dialogue has what is left of the login's time after the key exchange and authentication.
    LoginPolicy policy =
        loginPolicyFor(start_, options_.dataDir, options_.loginIdleMs, std::max(1000, msLeft()));
    policy.recentFailures += failures_;

    // The refusal of a caller already online goes out as the probe found the terminal.
    VisitCaller caller{.name = name, .wayIn = "ssh", .charset = probe.charset, .ansi = probe.ansi};
    if (name.empty()) {
        // "new": the same dialogue as over telnet, in the terminal.
        policy.turns = &passwordTurns_;
        LoginResult login = runLogin(connection_, store_, &log_, policy, detected, how, probe.keys);
        passwordTurns_.close();
        if (login.end != LoginEnd::LoggedIn) {
            logLoginEnd(log_, start_, login);
            return 0;
        }
        name = login.name;
        caller.name = name;
        caller.charset = login.charset;
        caller.marker = std::move(login.marker);
    }
    const bool askedAlready = caller.marker.has_value();
    const VisitOutcome visit = runVisit(
        serverVisitHost(start_, options_.dataDir, store_, log_, options_.game, options_.timing, connection_),
        std::move(caller), [&](VisitCaller& in, const ClaimedVisit&) -> Connection* {
            return askedAlready ? &connection_ : openLine(in, detected, how, probe, policy);
        });
    if (!visit.end) return 0;
    if (connection_.windowChanges() > 0)
        log_.write(start_.node, name,
                   fmt::format("SSH window followed through {} change{}, {}x{} at the end",
                               connection_.windowChanges(), connection_.windowChanges() == 1 ? "" : "s",
                               connection_.columns(), connection_.rows()));
    connection_.flush();
    return 0;
}

}  // namespace

int runSshNode(NodeStart& start, const SshNodeOptions& options) {
    if (start.claim != nullptr) start.claim->setStatus({start.node, "", "ssh", std::time(nullptr), "login"});
    return SshNode(start, options).run();
}

}  // namespace karvel::host
