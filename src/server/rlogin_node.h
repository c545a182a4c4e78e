// One caller linked to us by another BBS over rlogin: the trusted-address check, the handshake,
// the caller found (or made, with no password) under the BBS's tag, and the visit through the node
// session over an 8-bit clean socket. Runs in the node's own process, started by the server.
#pragma once

#include <filesystem>

#include "server/server.h"
#include "session/node_session.h"

namespace karvel::host {

struct RloginNodeOptions {
    std::filesystem::path dataDir;
    GameEntry game = nullptr;
    int handshakeMs = 30'000;  // for the whole handshake
    SessionTiming timing = uncappedTiming;
};

// The first byte of a refusal: a BSD rlogin client reads it as "an error, whose text follows".
inline constexpr std::string_view rloginRefusalByte = "\x01";
// How long a refused client is given to read the refusal and hang up.
inline constexpr int refusalDrainMs = 2'000;

inline constexpr std::string_view rloginUntrustedText =
    "This port is for the callers of linked BBSes only, and your address is not one of them.\r\n";

// The node's exit code: 0 whatever the caller did, 1 when the host itself failed.
int runRloginNode(NodeStart& start, const RloginNodeOptions& options);

}  // namespace karvel::host
