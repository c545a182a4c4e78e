// One SSH caller's node, from the key exchange to the hang-up: the SSH login (a registered caller's
// password or public key, or "new" for the registration dialogue inside the terminal), the
// terminal probe, and the visit through the node session. Runs in the node's own process, started
// by the server on the socket it accepted.
#pragma once

#include <filesystem>

#include "server/server.h"
#include "session/node_session.h"

namespace karvel::host {

struct SshNodeOptions {
    std::filesystem::path dataDir;
    std::filesystem::path hostKeyFile;
    GameEntry game = nullptr;
    int loginIdleMs = 120'000;  // the key exchange, authentication and shell request, all told
    SessionTiming timing = uncappedTiming;
};

// The name a caller not yet registered logs in with, with any password.
inline constexpr const char* sshNewCallerName = "new";

// The node's exit code: 0 whatever the caller did, 1 when the host itself failed.
int runSshNode(NodeStart& start, const SshNodeOptions& options);

}  // namespace karvel::host
