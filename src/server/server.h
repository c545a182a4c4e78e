// The multi-node server's parent: listens, gives each caller the lowest node number no live visit
// holds (its claim goes to the caller's node process) and a process of its own, turns away callers
// beyond the node count or beyond what one address may hold, lets at most password_checks of its
// nodes check a password at once (the others wait their turn), reaps the node processes and clears
// the node record of any that died without clearing it, re-reads the configuration on SIGHUP, and
// on SIGTERM lets go of every caller at a prompt at once and of a caller in a hand once it is
// played out or its grace is over. Beside the nodes it runs one store keeper, which holds
// the account store open until every node has ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/config.h"
#include "data/node_claim.h"
#include "server/admission.h"
#include "server/listener.h"
#include "session/telnet_connection.h"

namespace karvel::host {

// What a node process starts with.
struct NodeStart {
    Socket socket;
    std::string peer;     // "127.0.0.1:40512"
    std::string address;  // the peer's address alone, for the failure count
    std::uint16_t node = 0;
    int recentFailures = 0;        // failed logins from this address lately
    const Config& config;          // the configuration in force when the caller came
    int failurePipe = -1;          // reportLoginFailure writes here
    std::string wayIn = "telnet";  // the kind of the listener that took the call
    std::string firstBytes;        // what the parent already read from the socket (a web upgrade)
    NodeClaim* claim = nullptr;    // this node's number, held by this process for the visit
    Socket turnChannel{};          // where the login asks for its turns at checking a password
    std::string storeWriter{};     // the store keeper's socket for the visit's writes ("": none)
};
// Runs in the node's own process; its result is the process's exit code.
using NodeBody = std::function<int(NodeStart&)>;

// One entry of the listener table: a way in, the address it listens on, and what runs in the node
// process of each caller it accepts. Every way in shares the node numbers, the failure count and
// the shutdown; the parent only accepts the socket, whatever protocol is spoken on it (the web
// page's way in excepted, which must read the request to know what is asked).
struct WayIn {
    std::string kind;  // "telnet", "ssh", "rlogin", ...: in the log and in NodeStart::wayIn
    ListenAddress address;
    NodeBody body;
    // Set for the web page: the parent reads each HTTP request itself, answers with the page's
    // files from this folder, and forks only a WebSocket upgrade that passed the Origin check,
    // its request in NodeStart::firstBytes.
    std::optional<std::filesystem::path> webPage{};
};

// A way in once its listener is open.
struct ListeningWayIn {
    std::string kind;
    ListenAddress address;
};

// Tells the parent that a login from this node's address failed (so later ones are slowed down).
void reportLoginFailure(const NodeStart& start);

struct ServerOptions {
    std::filesystem::path dataDir;  // holds the node activity file
    // The listener table: every way in, in the order they are told of once listening.
    std::vector<WayIn> waysIn;
    // Reads the configuration: once at the start (a throw there ends the server) and at every
    // SIGHUP (a throw there is logged and the old configuration stays).
    std::function<Config()> loadConfig;
    // The parent's own log lines (node 0 for the server itself).
    std::function<void(std::uint16_t node, const std::string& text)> log;
    // Told every way in with the address it really listens on (its real port also when 0 was
    // asked for), in the table's order, once every listener is open.
    std::function<void(const std::vector<ListeningWayIn>& waysIn)> onWaysInListening;
    // How long nodes get to end their visits on SIGTERM beyond the configuration's
    // stop_grace_seconds (the time a hand in play has to finish), before they are killed.
    int shutdownGraceMs = 5000;
    // The account store a store keeper holds open beside the nodes (see store_keeper.h); none when
    // empty. The parent itself must hold no connection to it when it starts.
    std::filesystem::path keptStore{};
    int failureWindowSeconds = 900;
};

// Runs until SIGTERM or SIGINT; returns the exit code (0 after a clean shutdown). Throws
// ServerError when it cannot start.
int runServer(const ServerOptions& options);

}  // namespace karvel::host
