// One network caller's node, from the first byte to the last: telnet negotiation, the terminal
// probe, the login dialogue and the visit itself through the node session. Runs in the node's own
// process, started by the server.
#pragma once

#include <filesystem>
#include <optional>

#include "server/login.h"
#include "server/server.h"
#include "session/node_session.h"

namespace karvel::bbs {

struct CallerNodeOptions {
    std::filesystem::path dataDir;
    GameEntry game = nullptr;
    int loginIdleMs = 120'000;
    SessionTiming timing = uncappedTiming;
};

// The login rules every way in applies to the caller on `start`'s node; the caller gets the whole
// of the configured login time unless `deadlineMs` says what is left of it.
LoginPolicy loginPolicyFor(const NodeStart& start, const std::filesystem::path& dataDir, int idleTimeoutMs,
                           std::optional<int> deadlineMs = std::nullopt);
// Why a login ended without a caller, in words for the log ("too many failed attempts", ...).
const char* loginEndText(LoginEnd end);

// The node's exit code: 0 whatever the caller did, 1 when the host itself failed.
int runCallerNode(NodeStart& start, const CallerNodeOptions& options);

}  // namespace karvel::bbs
