// One telnet caller's node, from the first byte to the last: telnet negotiation, the terminal
// probe, the login dialogue and the visit itself. Runs in the node's own process, started by the
// server.
#pragma once

#include "server/node_login.h"
#include "server/server.h"

namespace karvel::host {

// The node's exit code: 0 whatever the caller did, 1 when the host itself failed.
int runTelnetNode(NodeStart& start, const CallerNodeOptions& options);

}  // namespace karvel::host
