// The node session of a logged-in caller, set up and run the one way for every way in.
#include "server/node_visit.h"

#include <cstdlib>
#include <random>

#include "data/store_writes.h"
#include "session/telnet_connection.h"

namespace karvel::host {

bool runNodeVisit(const NodeStart& start, AccountStore& store, HostLog& log, const VisitGame& game,
                  const VisitCaller& caller) {
    // The shoe deals from std::rand, whose state every node inherits from the one parent: seeded
    // afresh here, no two nodes deal alike.
    std::srand(std::random_device{}());
    // The visit's saves and forfeits go to the store keeper, which commits those of many nodes at
    // once; without one listening, the store writes them itself.
    if (!start.storeWriter.empty())
        store.writeThrough(std::make_shared<StoreWriter>(start.storeWriter, store.file()));
    NodeSession session(NodeSessionSetup{
        .connection = caller.connection,
        .charset = caller.charset,
        .ansi = caller.ansi,
        .node = start.node,
        .callerName = caller.name,
        .callerOrigin = caller.origin,
        .wayIn = caller.wayIn,
        .nodeClaim = start.claim,
        .store = store,
        .config = start.config,
        .log = log,
        .systemPath = game.dataDir.string() + "/",
        .timing = game.timing,
        .shutdownGraceMs = std::int64_t{start.config.stopGraceSeconds} * 1000,
    });
    session.run(game.entry, start.config.commandLine);
    if (nodeShutdownRequested == 0) return false;
    log.write(start.node, callerKey(caller.name, caller.origin), "visit ended: the system is going down");
    return true;
}

}  // namespace karvel::host
