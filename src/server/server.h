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
#include "session/telnet_connection.h"

namespace karvel::host {

struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 2323;
    std::string text() const;  // "127.0.0.1:2323", "[::1]:2323"
};
// "HOST:PORT" or "[V6HOST]:PORT"; throws ServerError saying what is wrong.
ListenAddress parseListenAddress(std::string_view text);

// A bound, listening socket; closed on destruction. Throws ServerError naming the address.
class Listener {
  public:
    explicit Listener(const ListenAddress& address);
    int fd() const { return socket_.get(); }
    std::uint16_t port() const { return port_; }  // the real one, also when 0 was asked for
    void close() { socket_.reset(); }

  private:
    Socket socket_;
    std::uint16_t port_ = 0;
};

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

// Tells the parent that a login from this node's address failed (so later ones are slowed down).
void reportLoginFailure(const NodeStart& start);

struct ServerOptions {
    std::filesystem::path dataDir;  // holds the node activity file
    // The listener table. Empty means the telnet listener alone, on `listen` with `body`.
    std::vector<WayIn> waysIn;
    ListenAddress listen;
    // Reads the configuration: once at the start (a throw there ends the server) and at every
    // SIGHUP (a throw there is logged and the old configuration stays).
    std::function<Config()> loadConfig;
    NodeBody body;
    // The parent's own log lines (node 0 for the server itself).
    std::function<void(std::uint16_t node, const std::string& text)> log;
    // Told the port once the server listens (the first listener's, when there are several).
    std::function<void(std::uint16_t port)> onListening;
    // Told every listener's kind and real port once the server listens, in the table's order.
    std::function<void(const std::string& kind, std::uint16_t port)> onWayInListening;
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

// 127.0.0.0/8 and ::1, also written as IPv4 in IPv6: the callers that karvel.toml may exempt
// from the nodes-per-address limit.
bool isLoopbackAddress(std::string_view address);

// Empties node n's record in the node activity file of `dataDir`; true when it held anything.
bool clearNodeRecord(const std::filesystem::path& dataDir, std::uint16_t node);

inline constexpr std::string_view allNodesBusyText = "All nodes are busy. Please call again later.\r\n";
inline constexpr std::string_view tooManyFromAddressText =
    "Too many calls from your address at once. Please call again later.\r\n";

}  // namespace karvel::host
