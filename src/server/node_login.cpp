// The login's rules, turns and end lines shared by the nodes of karvel serve.
#include "server/node_login.h"

#include <ctime>

#include <fmt/format.h>

#include "data/data_folder.h"
#include "session/telnet_connection.h"

namespace karvel::host {

// The policy keeps a reference to `start` for its failure callback, so `start` must outlive it.
LoginPolicy loginPolicyFor(const NodeStart& start, const std::filesystem::path& dataDir, int idleTimeoutMs,
                           std::optional<int> deadlineMs) {
    LoginPolicy policy;
    policy.systemName = start.config.systemName;
    policy.node = start.node;
    policy.defaultLevel = start.config.defaultLevel;
    policy.onlineFolder = dataDir / onlineFolderName;
    policy.idleTimeoutMs = idleTimeoutMs;
    // The configured limit is in seconds, the policy's in milliseconds: 180 becomes 180000. A
    // given `deadlineMs` is taken as it is, even 0.
    policy.deadlineMs = deadlineMs.value_or(start.config.loginSeconds * 1000);
    policy.recentFailures = start.recentFailures;
    policy.onFailure = [&start] { reportLoginFailure(start); };
    return policy;
}

const char* loginEndText(LoginEnd end) {
    // Indexed by the enum's value, so the order must follow LoginEnd: TimedOut is 3, "no key for
    // too long". A new enumerator needs its words here too.
    static constexpr const char* why[] = {
        "logged in",           "too many failed attempts", "caller hung up",
        "no key for too long", "the login took too long",  "the registration could not be recorded"};
    return why[static_cast<int>(end)];
}

void logLoginEnd(HostLog& log, const NodeStart& start, const LoginResult& login, const std::string& detail) {
    // A requested shutdown takes precedence over whatever end the dialogue recorded.
    const char* reason = nodeShutdownRequested != 0 ? "the system is going down" : loginEndText(login.end);
    // The dialogue fills in the name only on a completed login, so other ends are logged under
    // "-".
    log.write(start.node, login.name.empty() ? "-" : login.name,
              fmt::format("call from {} ended at the login: {}{}{}", start.peer, reason,
                          login.endedWaiting ? " while waiting for a password check" : "", detail));
}

const char* charsetSourceText(CharsetSource source, Whose whose) {
    static constexpr const char* words[2][3] = {
        {"from your terminal type", "as your terminal showed it", "the default"},
        {"from the terminal type", "as the terminal showed it", "the default"}};
    // The row is whose terminal is meant, the column how the character set was found; both follow
    // their enums' order.
    return words[static_cast<int>(whose)][static_cast<int>(source)];
}

// Moves the turn channel out of `start`. The callback copies what it needs, but `claim` only as a
// pointer, so the claim must outlive the turns; `since` is taken once and stays the same in each
// status.
NodeTurns nodeTurnsFor(NodeStart& start, const std::string& wayIn) {
    const std::time_t since = std::time(nullptr);
    NodeClaim* claim = start.claim;
    const std::uint16_t node = start.node;
    return NodeTurns(std::move(start.turnChannel), [=](const char* doing) {
        if (claim != nullptr) claim->setStatus({node, "", wayIn, since, doing});
    });
}

}  // namespace karvel::host
