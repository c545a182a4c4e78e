// The web way in to karvel serve. In the parent: the web listener, the HTTP requests it is still
// reading and the page's files it is still sending (both without blocking the accept loop, each
// address with a share of them and each with a time limit), and the WebSocket upgrades that pass
// the Origin check handed back for a node of their own. In the node: the WebSocket caller's login
// and visit, the same as a telnet caller's.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/config.h"
#include "server/node_login.h"
#include "server/server.h"
#include "server/system_limits.h"

namespace karvel::host {

// The path of the page's WebSocket.
inline constexpr std::string_view webSocketPath = "/ws";

// True when a page from `origin` may open the WebSocket: one listed in karvel.toml (web_origins,
// the page's public names), or the page as called by the address and port the call came in on
// (`localAddress`, "192.0.2.4" or "::1"; "localhost" too for a loopback one). The request's Host
// header counts for nothing: a name rebound to this machine's address would pass it.
bool originAllowed(std::string_view origin, std::string_view localAddress, std::uint16_t localPort,
                   const std::vector<std::string>& allowed);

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

// The page's files as read from the folder, each kept whole once and shared by every answer that
// sends it; read again when the file changes.
class PageFiles {
  public:
    // nullptr when the file cannot be read.
    std::shared_ptr<const std::string> get(const std::filesystem::path& file);

  private:
    struct Kept {
        std::filesystem::file_time_type changed;
        std::uintmax_t size = 0;
        std::shared_ptr<const std::string> bytes;
    };
    std::map<std::filesystem::path, Kept> kept_;
};

// A response as its head and a body that may be shared with other answers (none for HEAD).
struct PageAnswer {
    std::string head;
    std::shared_ptr<const std::string> body;
};
PageAnswer pageAnswer(std::string_view method, std::string_view target, std::string_view host,
                      const PageContext& page, PageFiles& files);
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

    // Appends the descriptors to watch: the listener, each request being read, each answer.
    void addPollFds(std::vector<pollfd>& fds) const;
    // How long poll may wait before a request or an answer runs out of time (-1: none).
    int timeoutMs() const;
    // Acts on what poll saw for the descriptors added from `first` on; allowed upgrades go to `out`.
    void handle(const std::vector<pollfd>& fds, std::size_t first, const Config& config,
                std::uint16_t telnetPort, std::vector<WebUpgrade>& out);
    // In a forked node: the listener and the other callers' sockets are none of its business.
    void closeInChild();
    void close();

    // Requests whose head is still being read: in all, and from one address.
    static constexpr std::size_t maxPending = 64;
    static constexpr std::size_t maxPendingPerAddress = 8;
    // Answers still being sent: in all, and to one address.
    static constexpr std::size_t maxAnswers = 128;
    static constexpr std::size_t maxAnswersPerAddress = 8;
    static constexpr std::size_t maxRequestBytes = 8192;
    // A request head must be whole this soon after the call was taken.
    static constexpr int requestMs = 5'000;
    // An answer whose caller takes none of it for this long is dropped, and any answer after
    // a minute; once sent, the caller has a little while to read it before the line is closed.
    static constexpr int sendStallMs = 10'000;
    static constexpr int answerMs = 60'000;
    static constexpr int lingerMs = 2'000;
    // Each answer's socket keeps at most this much unsent (the kernel counts it twice over).
    static constexpr int answerSendBuffer = 64 * 1024;

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Socket socket;
        std::string peer, address;
        std::string bytes;
        Clock::time_point deadline;
        std::string localAddress;
        std::uint16_t localPort = 0;
    };
    struct Answer {
        Socket socket;
        std::string peer, address;
        std::string head;
        std::shared_ptr<const std::string> body;
        std::size_t sent = 0;  // of head and body together
        bool sentAll = false;  // then only waiting for the caller's end before closing
        Clock::time_point stallDeadline, deadline;
    };
    // `trustedProxy` (web_trusted_proxy) speaks for many callers: it is held to the totals only.
    void acceptOne(const std::string& trustedProxy);
    // Reads what arrived; false when the request is finished with (answered, handed on or dropped).
    bool readRequest(Pending& pending, const Config& config, std::uint16_t telnetPort,
                     std::vector<WebUpgrade>& out);
    // Starts sending `answer` to the request's caller, unless the answers' limits are reached.
    void answer(Pending& pending, PageAnswer answer, const std::string& trustedProxy);
    // Sends what the socket takes; false when the answer is finished with.
    bool sendSome(Answer& answer, Clock::time_point now);
    std::size_t pendingFrom(const std::string& address) const;
    std::size_t answersTo(const std::string& address) const;

    Listener listener_;
    std::filesystem::path pageDir_;
    std::function<void(const std::string&)> log_;
    DescriptorReserve* reserve_;
    std::function<void(const std::string& peer, const LimitReached& why)> refused_;
    std::map<int, Pending> pending_;
    std::map<int, Answer> answers_;
    PageFiles files_;
};

// The node body for a WebSocket caller: the upgrade answer, the login dialogue, the visit.
int runWebNode(NodeStart& start, const CallerNodeOptions& options);

}  // namespace karvel::host
