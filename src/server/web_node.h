// The web way in to karvel serve. In the parent: the web listener and the HTTP requests it is
// still reading (never blocking the accept loop), the page's files answered from a short-lived
// child, and the WebSocket upgrades that pass the Origin check handed back for a node of their
// own. In the node: the WebSocket caller's login and visit, the same as a telnet caller's.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/config.h"
#include "server/caller_node.h"
#include "server/server.h"
#include "server/system_limits.h"

namespace karvel::bbs {

// The path of the page's WebSocket.
inline constexpr std::string_view webSocketPath = "/ws";

// True when a page from `origin` may open the WebSocket: the page's own origin (http or https
// with the request's Host) or one listed in karvel.toml.
bool originAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

// The caller's address for the login throttle: the peer's own, or, when the peer is the trusted
// reverse proxy, the last address of its X-Forwarded-For header.
std::string callerAddress(std::string_view peerAddress, std::string_view forwardedFor,
                          std::string_view trustedProxy);

// The page and its files as HTTP responses (whole, head and body). `target` is the request's;
// `host` its Host header, used for the line that says how to call by telnet.
struct PageContext {
    std::filesystem::path pageDir;  // index.html, xterm.js, xterm.css
    std::string systemName;
    std::uint16_t telnetPort = 23;
};
std::string pageResponse(std::string_view method, std::string_view target, std::string_view host,
                         const PageContext& page);
// A short response with a status and a line of text ("403 Forbidden", "Origin not allowed").
std::string plainResponse(int status, std::string_view reason, std::string_view text);

// A WebSocket upgrade the parent read whole and allowed: it becomes a node.
struct WebUpgrade {
    Socket socket;
    std::string peer;     // "127.0.0.1:40512"
    std::string address;  // for the login throttle (the forwarded one behind the proxy)
    std::string request;  // every byte read from the socket so far
};

// The parent's side of the web listener.
class WebFront {
  public:
    // `reserve` (when given) lets a call be taken off the listener and refused when the parent has
    // no descriptor left; `refused` is told each one so refused, with the limit that stopped it.
    WebFront(const ListenAddress& address, std::filesystem::path pageDir,
             std::function<void(const std::string&)> log, DescriptorReserve* reserve = nullptr,
             std::function<void(const std::string& peer, const LimitReached& why)> refused = {});
    std::uint16_t port() const { return listener_.port(); }

    // Appends the descriptors to watch: the listener, then each request being read.
    void addPollFds(std::vector<pollfd>& fds) const;
    // How long poll may wait before the oldest request runs out of time (-1: no request).
    int timeoutMs() const;
    // Acts on what poll saw for the descriptors added from `first` on; allowed upgrades go to `out`.
    void handle(const std::vector<pollfd>& fds, std::size_t first, const Config& config,
                std::uint16_t telnetPort, std::vector<WebUpgrade>& out);
    // In a forked node: the listener and the other callers' sockets are none of its business.
    void closeInChild();
    void close();

    static constexpr std::size_t maxPending = 64;
    static constexpr std::size_t maxRequestBytes = 8192;
    static constexpr int requestMs = 10'000;

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Socket socket;
        std::string peer, address;
        std::string bytes;
        Clock::time_point deadline;
    };
    void acceptOne();
    // Reads what arrived; false when the request is finished with (answered, handed on or dropped).
    bool readRequest(Pending& pending, const Config& config, std::uint16_t telnetPort,
                     std::vector<WebUpgrade>& out);
    void answerInChild(Pending& pending, std::string response);

    Listener listener_;
    std::filesystem::path pageDir_;
    std::function<void(const std::string&)> log_;
    DescriptorReserve* reserve_;
    std::function<void(const std::string& peer, const LimitReached& why)> refused_;
    std::map<int, Pending> pending_;
};

// The node body for a WebSocket caller: the upgrade answer, the login dialogue, the visit.
int runWebNode(NodeStart& start, const CallerNodeOptions& options);

}  // namespace karvel::bbs
