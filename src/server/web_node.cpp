// The web way in: request heads read without blocking in the parent, parsed by Beast; the page's
// files sent from a child that lives only as long as the sending; the WebSocket caller's node.
#include "server/web_node.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "data/data_folder.h"
#include "server/caller_node.h"
#include "server/login.h"
#include "server/node_visit.h"
#include "session/peer_name.h"
#include "session/websocket_connection.h"

namespace karvel::bbs {

namespace http = boost::beast::http;

namespace {

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string response(int status, std::string_view reason, std::string_view type, std::string_view body,
                     bool head = false) {
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{}",
        status, reason, type, body.size(), head ? std::string_view{} : body);
}

// The host name of a Host header, without its port ("bbs.example.org:8080", "[::1]:8080").
std::string hostName(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return std::string(host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

}  // namespace

bool originAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed) {
    if (origin.empty()) return false;
    if (!host.empty() &&
        (origin == fmt::format("http://{}", host) || origin == fmt::format("https://{}", host)))
        return true;
    for (const auto& one : allowed)
        if (origin == one) return true;
    return false;
}

std::string callerAddress(std::string_view peerAddress, std::string_view forwardedFor,
                          std::string_view trustedProxy) {
    if (trustedProxy.empty() || peerAddress != trustedProxy) return std::string(peerAddress);
    const std::string last = trim(forwardedFor.substr(forwardedFor.rfind(',') + 1));
    return last.empty() ? std::string(peerAddress) : last;
}

std::string plainResponse(int status, std::string_view reason, std::string_view text) {
    return response(status, reason, "text/plain; charset=utf-8", fmt::format("{}\n", text));
}

std::string pageResponse(std::string_view method, std::string_view target, std::string_view host,
                         const PageContext& page) {
    if (method != "GET" && method != "HEAD") return plainResponse(405, "Method Not Allowed", "GET only");
    const bool head = method == "HEAD";
    const std::string_view path = target.substr(0, target.find('?'));
    // The page's few files, by name; nothing else in the folder is served.
    struct File {
        std::string_view path, name, type;
    };
    static constexpr File files[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
        {"/addon-webgl.js", "addon-webgl.js", "text/javascript; charset=utf-8"},
    };
    for (const File& file : files) {
        if (path != file.path) continue;
        auto body = readWhole(page.pageDir / file.name);
        if (!body) return plainResponse(500, "Internal Server Error", "the page's files are missing");
        if (file.name == "index.html") {
            const std::string name = hostName(host).empty() ? "this system" : hostName(host);
            replaceAll(*body, "@SYSTEM_NAME@", htmlEscaped(page.systemName));
            replaceAll(*body, "@CONNECT_LINE@",
                       htmlEscaped(fmt::format("Or call with a terminal program: telnet {} {}", name,
                                               page.telnetPort)));
        }
        return response(200, "OK", file.type, *body, head);
    }
    return plainResponse(404, "Not Found", "no such page");
}

WebFront::WebFront(const ListenAddress& address, std::filesystem::path pageDir,
                   std::function<void(const std::string&)> log, DescriptorReserve* reserve,
                   std::function<void(const std::string& peer, const LimitReached& why)> refused)
    : listener_(address),
      pageDir_(std::move(pageDir)),
      log_(std::move(log)),
      reserve_(reserve),
      refused_(std::move(refused)) {}

void WebFront::addPollFds(std::vector<pollfd>& fds) const {
    fds.push_back({listener_.fd(), POLLIN, 0});
    for (const auto& [fd, pending] : pending_) fds.push_back({fd, POLLIN, 0});
}

int WebFront::timeoutMs() const {
    if (pending_.empty()) return -1;
    auto first = Clock::time_point::max();
    for (const auto& [fd, pending] : pending_) first = std::min(first, pending.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

void WebFront::handle(const std::vector<pollfd>& fds, std::size_t first, const Config& config,
                      std::uint16_t telnetPort, std::vector<WebUpgrade>& out) {
    const auto now = Clock::now();
    for (std::size_t i = first + 1; i < fds.size(); ++i) {
        auto it = pending_.find(fds[i].fd);
        if (it == pending_.end()) continue;
        bool keep = fds[i].revents == 0 || readRequest(it->second, config, telnetPort, out);
        if (keep && it->second.deadline <= now) {
            if (log_)
                log_(fmt::format("web request from {} dropped: no whole request in time", it->second.peer));
            keep = false;
        }
        if (!keep) pending_.erase(it);
    }
    if (first < fds.size() && (fds[first].revents & POLLIN) != 0) acceptOne();
}

void WebFront::acceptOne() {
    static const std::string busyWords = plainResponse(503, "Service Unavailable", allNodesBusyText);
    DescriptorReserve none(0);
    AcceptedCall call =
        acceptCall(listener_.fd(), SOCK_CLOEXEC | SOCK_NONBLOCK, reserve_ ? *reserve_ : none, busyWords);
    std::string address;
    if (call.refused && refused_) refused_(peerName(call.addr, &address), *call.refused);
    if (call.socket.get() < 0) return;
    Socket socket = std::move(call.socket);
    const sockaddr_storage& addr = call.addr;
    const std::string peer = peerName(addr, &address);
    if (pending_.size() >= maxPending) {
        const std::string busy = plainResponse(503, "Service Unavailable", "too many requests at once");
        [[maybe_unused]] auto n = ::send(socket.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    const int fd = socket.get();
    pending_.emplace(
        fd,
        Pending{std::move(socket), peer, address, {}, Clock::now() + std::chrono::milliseconds(requestMs)});
}

bool WebFront::readRequest(Pending& pending, const Config& config, std::uint16_t telnetPort,
                           std::vector<WebUpgrade>& out) {
    char buffer[4096];
    const ssize_t n = ::recv(pending.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    pending.bytes.append(buffer, static_cast<std::size_t>(n));

    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxRequestBytes);
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(pending.bytes), ec);
    if (ec == http::error::need_more && pending.bytes.size() < maxRequestBytes) return true;
    if (ec && ec != http::error::need_more) {
        answerInChild(pending, plainResponse(400, "Bad Request", "not an HTTP request"));
        return false;
    }
    if (!parser.is_header_done()) {
        answerInChild(pending, plainResponse(431, "Request Header Fields Too Large", "request too long"));
        return false;
    }
    const auto& request = parser.get();
    const std::string target(request.target());
    const std::string host(request[http::field::host]);
    if (!boost::beast::websocket::is_upgrade(request)) {
        const PageContext page{pageDir_, config.systemName, telnetPort};
        answerInChild(pending, pageResponse(std::string(request.method_string()), target, host, page));
        return false;
    }
    if (target.substr(0, target.find('?')) != webSocketPath) {
        answerInChild(pending, plainResponse(404, "Not Found", "no such WebSocket"));
        return false;
    }
    const std::string origin(request[http::field::origin]);
    if (!originAllowed(origin, host, config.webOrigins)) {
        if (log_)
            log_(fmt::format("web caller from {} refused: origin \"{}\" is not allowed", pending.peer,
                             origin));
        answerInChild(pending, plainResponse(403, "Forbidden", "this page's origin may not connect"));
        return false;
    }
    const std::string address =
        callerAddress(pending.address, std::string(request["X-Forwarded-For"]), config.webTrustedProxy);
    const std::string peer =
        address == pending.address ? pending.peer : fmt::format("{} via {}", address, pending.peer);
    // The node takes the socket blocking-free as it is; Beast reads the head again from `request`.
    out.push_back(WebUpgrade{std::move(pending.socket), peer, address, std::move(pending.bytes)});
    return false;
}

void WebFront::answerInChild(Pending& pending, std::string reply) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        // No process for the answer: the caller hears the busy words, and the log which limit.
        const auto why = limitOf(errno, LimitStep::Fork);
        static const std::string busy = plainResponse(503, "Service Unavailable", allNodesBusyText);
        [[maybe_unused]] auto n =
            ::send(pending.socket.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (why && refused_) refused_(pending.peer, *why);
        return;
    }
    if (pid != 0) return;  // the parent drops its copy of the socket
    // The child holds nothing but this one socket, and at most ten seconds of sending.
    const int fd = pending.socket.get();
    if (fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(fd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0u, 0u);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string_view rest = reply;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    ::_exit(0);
}

void WebFront::closeInChild() {
    for (auto& [fd, pending] : pending_) ::close(pending.socket.release());
    ::close(listener_.fd());
}

void WebFront::close() {
    pending_.clear();
    listener_.close();
}

int runWebNode(NodeStart& start, const CallerNodeOptions& options) {
    if (start.claim != nullptr) start.claim->setStatus({start.node, "", "web", std::time(nullptr), "login"});
    AccountStore store(options.dataDir / storeFileName);
    HostLog log(options.dataDir / logFileName);
    WebSocketConnection connection(std::move(start.socket), start.peer,
                                   WebSocketLimits{.silenceMs = options.loginIdleMs});
    if (!connection.accept(start.firstBytes)) {
        log.write(start.node, "-",
                  fmt::format("web call from {} ended: {}", start.peer, connection.endReason()));
        return 0;
    }
    log.write(start.node, "-", fmt::format("call from {}: web page, ANSI yes, UTF-8", start.peer));

    NodeTurns turns = nodeTurnsFor(start, "web");
    LoginPolicy policy = loginPolicyFor(start, options.dataDir, options.loginIdleMs);
    policy.turns = &turns;
    LoginResult login =
        runLogin(connection, store, &log, policy, Charset::Utf8, "as your browser shows it", "");
    turns.close();
    if (login.end != LoginEnd::LoggedIn) {
        logLoginEnd(log, start, login,
                    connection.gone() && !connection.endReason().empty()
                        ? fmt::format(" ({})", connection.endReason())
                        : std::string());
        connection.flush();
        connection.close();
        return 0;
    }
    // From here the game's own inactivity limit ends a silent visit.
    connection.setSilenceLimit(0);

    const bool goingDown = runNodeVisit(start, store, log, {options.dataDir, options.game, options.timing},
                                        {.connection = connection,
                                         // The page's terminal is UTF-8 whatever the caller chose at a
                                         // telnet terminal.
                                         .charset = Charset::Utf8,
                                         .ansi = true,
                                         .name = login.name,
                                         .wayIn = "web"});
    if (!goingDown && connection.gone() && !connection.endReason().empty())
        log.write(start.node, login.name, fmt::format("web connection ended: {}", connection.endReason()));
    connection.flush();
    connection.close();
    return 0;
}

}  // namespace karvel::bbs
