// The visit of a caller who is in, the same for every way in: the node session over the caller's
// connection, the game run in it, and the log's line when the system's shutdown ended it.
#pragma once

#include <filesystem>
#include <string>

#include "codec/ansi_encoder.h"
#include "data/account_store.h"
#include "data/host_log.h"
#include "server/server.h"
#include "session/connection.h"
#include "session/node_session.h"

namespace karvel::host {

// Who came in, and on what line: all that tells one way in's visit from another's.
struct VisitCaller {
    Connection& connection;
    Charset charset;
    bool ansi;  // the caller's terminal understands ANSI
    std::string name;
    // '' for our own callers, a linked BBS's tag for its callers; the log names the caller by
    // callerKey(name, origin).
    std::string origin{};
    std::string wayIn;  // "telnet", "web", "rlogin", "ssh": for the hand journal and karvel who
};

// The game and how the visit runs it, as every way in's options give them.
struct VisitGame {
    const std::filesystem::path& dataDir;
    GameEntry entry;
    const SessionTiming& timing;
};

// Runs the caller's visit on `start`'s node with the configured command line, keeping the record
// in `store` and writing to `log`. True when the visit ended because the system is going down,
// which it has logged then; the caller's line is left as it is, for the way in to flush and close.
bool runNodeVisit(const NodeStart& start, AccountStore& store, HostLog& log, const VisitGame& game,
                  const VisitCaller& caller);

}  // namespace karvel::host
