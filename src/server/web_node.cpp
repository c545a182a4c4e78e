// The web way in: request heads read and the page's files sent without blocking in the parent
// (heads parsed by Beast, files kept once in memory and shared by every answer); the WebSocket
// caller's node.
#include "server/web_node.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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
#include "server/login.h"
#include "server/node_login.h"
#include "server/visit_run.h"
#include "session/peer_name.h"
#include "session/websocket_connection.h"

namespace karvel::host {

namespace http = boost::beast::http;

namespace {

// Strips spaces and tabs from both ends and leaves those inside: for "  a b\t" first is 2 and last
// is 4, so three characters from index 2 give "a b". Text that is empty or all blanks gives "",
// which callerAddress takes as no address at all.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Goes character by character into a new string, so an ampersand it has just written is never
// escaped again: "a&b<" becomes "a&amp;b&lt;". Both kinds of quote are covered too, so the result
// also fits inside an attribute value.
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

// Gives nullopt when the file cannot be opened; an empty file gives an empty string, which is a
// valid result.
std::optional<std::string> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// `length` must be the size of the body a GET would get, even when no body follows, as for HEAD.
// The head promises to close the connection, which sendSome keeps by ending its side after the
// last byte, so each connection carries one answer.
std::string responseHead(int status, std::string_view reason, std::string_view type, std::size_t length) {
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
        status, reason, type, length);
}

PageAnswer plainAnswer(int status, std::string_view reason, std::string_view text) {
    auto body = std::make_shared<const std::string>(fmt::format("{}\n", text));
    // The braces evaluate left to right, so the size is read before the body is moved from. It
    // counts the newline added above.
    return {responseHead(status, reason, "text/plain; charset=utf-8", body->size()), std::move(body)};
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// expanded again and the loop ends. `what` must not be empty, since an empty string is found at
// each position.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The host name of a Host header, without its port ("bbs.example.org:8080", "[::1]:8080").
std::string hostName(std::string_view host) {
    // A bracketed IPv6 address has colons of its own, so it is cut after the bracket, which stays
    // part of the name. Without a closing bracket the whole text is returned.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return std::string(host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

}  // namespace

bool originAllowed(std::string_view origin, std::string_view localAddress, std::uint16_t localPort,
                   const std::vector<std::string>& allowed) {
    // A request without an Origin header arrives here as an empty string and is refused before the
    // list is looked at.
    if (origin.empty()) return false;
    for (const auto& one : allowed)
        if (origin == one) return true;
    // localEnd gives an empty address when the socket cannot be asked; then just the listed
    // origins, compared above, can pass.
    if (localAddress.empty()) return false;
    // The names the page is reached by without any name service: its address, and "localhost"
    // when that is this machine's own; a browser leaves out the scheme's own port.
    std::vector<std::string> names{localAddress.find(':') != std::string_view::npos
                                       ? fmt::format("[{}]", localAddress)
                                       : std::string(localAddress)};
    // The last form is an IPv4 loopback address written as an IPv6 one, as a socket serving both
    // families may report it.
    if (localAddress.starts_with("127.") || localAddress == "::1" || localAddress.starts_with("::ffff:127."))
        names.emplace_back("localhost");
    for (const auto& name : names) {
        if (origin == fmt::format("http://{}:{}", name, localPort) ||
            origin == fmt::format("https://{}:{}", name, localPort) ||
            (localPort == 80 && origin == fmt::format("http://{}", name)) ||
            (localPort == 443 && origin == fmt::format("https://{}", name)))
            return true;
    }
    return false;
}

std::string callerAddress(std::string_view peerAddress, std::string_view forwardedFor,
                          std::string_view trustedProxy) {
    // With no proxy configured, or a peer that is not the proxy, the header is ignored: any caller
    // can write whatever it likes into it.
    if (trustedProxy.empty() || peerAddress != trustedProxy) return std::string(peerAddress);
    const std::string last = trim(forwardedFor.substr(forwardedFor.rfind(',') + 1));
    return last.empty() ? std::string(peerAddress) : last;
}

std::string plainResponse(int status, std::string_view reason, std::string_view text) {
    const PageAnswer answer = plainAnswer(status, reason, text);
    return answer.head + *answer.body;
}

// Looks at the file's time and size on each call and reads its content again when either differs
// from what is kept. Replacing an entry does not disturb answers still being sent: they hold their
// own reference to the old bytes.
std::shared_ptr<const std::string> PageFiles::get(const std::filesystem::path& file) {
    std::error_code ec;
    // The time and size are taken before the content. If the file is changed in between, the kept
    // stamp is the older one, so the next call sees a difference and reads again.
    const auto changed = std::filesystem::last_write_time(file, ec);
    if (ec) return nullptr;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return nullptr;
    auto& kept = kept_[file];
    if (!kept.bytes || kept.changed != changed || kept.size != size) {
        auto bytes = readWhole(file);
        // The entry keeps its old stamp, or stays without bytes if it is new, so the next call
        // tries the read again.
        if (!bytes) return nullptr;
        kept = Kept{changed, size, std::make_shared<const std::string>(std::move(*bytes))};
    }
    return kept.bytes;
}

PageAnswer pageAnswer(std::string_view method, std::string_view target, std::string_view host,
                      const PageContext& page, PageFiles& files) {
    if (method != "GET" && method != "HEAD") return plainAnswer(405, "Method Not Allowed", "GET only");
    const bool head = method == "HEAD";
    // The query is cut off, so "/xterm.js?v=2" finds "/xterm.js"; without a question mark npos
    // keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    // The page's few files, by name; nothing else in the folder is served.
    struct File {
        std::string_view path, name, type;
    };
    // The request's path is compared with this table and never joined to the folder, so a path
    // such as "/../x" matches nothing and ends in the 404 below. A new page file needs a row here.
    static constexpr File known[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
        {"/addon-webgl.js", "addon-webgl.js", "text/javascript; charset=utf-8"},
    };
    for (const File& file : known) {
        if (path != file.path) continue;
        auto body = files.get(page.pageDir / file.name);
        // A listed file that cannot be read is a fault of the installation, not of the request,
        // hence 500 and not 404.
        if (!body) return plainAnswer(500, "Internal Server Error", "the page's files are missing");
        if (file.name == "index.html") {
            // Filled in on a copy, because the kept bytes are shared with other answers and the
            // call line depends on this request's Host header.
            std::string text = *body;
            const std::string name = hostName(host).empty() ? "this system" : hostName(host);
            replaceAll(text, "@SYSTEM_NAME@", htmlEscaped(page.systemName));
            // The host name comes from the request, so it must be escaped before it goes into the
            // page.
            replaceAll(text, "@CONNECT_LINE@",
                       htmlEscaped(fmt::format("Or call with a terminal program: telnet {} {}", name,
                                               page.telnetPort)));
            // From here `body` is this answer's own text, so the Content-Length below counts the
            // page as filled in, not the file on disk.
            body = std::make_shared<const std::string>(std::move(text));
        }
        // HEAD gets the same length as GET but a null body. The head is built first, while `body`
        // still holds the text.
        return {responseHead(200, "OK", file.type, body->size()), head ? nullptr : std::move(body)};
    }
    return plainAnswer(404, "Not Found", "no such page");
}

std::string pageResponse(std::string_view method, std::string_view target, std::string_view host,
                         const PageContext& page) {
    // This cache lives for one call, so the file is read from disk each time; WebFront passes its
    // own lasting cache to pageAnswer instead.
    PageFiles files;
    const PageAnswer answer = pageAnswer(method, target, host, page, files);
    return answer.body ? answer.head + *answer.body : answer.head;
}

// `reserve` is kept as a plain pointer and not owned, so it must outlive this object. `log` and
// `refused` may be empty; both are tested before they are called.
WebFront::WebFront(const ListenAddress& address, std::filesystem::path pageDir,
                   std::function<void(const std::string&)> log, DescriptorReserve* reserve,
                   std::function<void(const std::string& peer, const LimitReached& why)> refused)
    : listener_(address),
      pageDir_(std::move(pageDir)),
      log_(std::move(log)),
      reserve_(reserve),
      refused_(std::move(refused)) {}

// The listener must go in first, because handle takes the entry at `first` as the listener and
// looks up those after it by descriptor. An answer waits for room to send until it is all sent,
// then for input, which is how the caller's end shows.
void WebFront::addPollFds(std::vector<pollfd>& fds) const {
    fds.push_back({listener_.fd(), POLLIN, 0});
    for (const auto& [fd, pending] : pending_) fds.push_back({fd, POLLIN, 0});
    for (const auto& [fd, answer] : answers_)
        fds.push_back({fd, static_cast<short>(answer.sentAll ? POLLIN : POLLOUT), 0});
}

// Finds the earliest of the requests' deadlines and the answers' two deadlines, so that handle
// runs in time to drop what has expired even when no descriptor stirs.
int WebFront::timeoutMs() const {
    if (pending_.empty() && answers_.empty()) return -1;
    auto first = Clock::time_point::max();
    for (const auto& [fd, pending] : pending_) first = std::min(first, pending.deadline);
    for (const auto& [fd, answer] : answers_)
        first = std::min({first, answer.deadline, answer.stallDeadline});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    // The cast drops fractions, so one is added to keep poll from waking just short of the
    // deadline: 12.7 ms left is cut to 12 and returned as 13.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// One round after poll: requests are read, answers sent on, and last a new call is taken. Entries
// poll saw nothing for are visited too, since their time may have run out.
void WebFront::handle(const std::vector<pollfd>& fds, std::size_t first, const Config& config,
                      std::uint16_t telnetPort, std::vector<WebUpgrade>& out) {
    const auto now = Clock::now();
    for (std::size_t i = first + 1; i < fds.size(); ++i) {
        if (auto it = pending_.find(fds[i].fd); it != pending_.end() && fds[i].events == POLLIN) {
            // Hang-ups and errors also set revents and go to readRequest, where recv reports them.
            // After a false return the request's socket may have been moved away, so the entry is
            // then just erased.
            bool keep = fds[i].revents == 0 || readRequest(it->second, config, telnetPort, out);
            // The deadline was fixed when the call was taken, so a caller sending a byte now and
            // then gains no time by it.
            if (keep && it->second.deadline <= now) {
                if (log_)
                    log_(fmt::format("web request from {} dropped: no whole request in {} s", it->second.peer,
                                     requestMs / 1000));
                keep = false;
            }
            if (!keep) pending_.erase(it);
        } else if (auto at = answers_.find(fds[i].fd); at != answers_.end()) {
            // Called whether or not the socket is ready, because sendSome also checks the answer's
            // deadlines.
            if (!sendSome(at->second, now)) answers_.erase(at);
        }
    }
    // Accepting comes last: a new socket may get a descriptor number closed in the loop above, and
    // an old poll entry would then be taken for it. One call is taken per round; others leave the
    // listener readable, so the next poll returns at once.
    if (first < fds.size() && (fds[first].revents & POLLIN) != 0) acceptOne(config.webTrustedProxy);
}

std::size_t WebFront::pendingFrom(const std::string& address) const {
    // Counted afresh each time over at most maxPending entries, so there is no separate tally to
    // keep in step with the map.
    return static_cast<std::size_t>(std::count_if(
        pending_.begin(), pending_.end(), [&](const auto& one) { return one.second.address == address; }));
}

std::size_t WebFront::answersTo(const std::string& address) const {
    return static_cast<std::size_t>(std::count_if(
        answers_.begin(), answers_.end(), [&](const auto& one) { return one.second.address == address; }));
}

namespace {

// A short refusal, sent only as far as the socket takes it at once; the socket is then closed.
void refuseAtOnce(const Socket& socket, std::string_view text) {
    const std::string busy = plainResponse(503, "Service Unavailable", text);
    // MSG_NOSIGNAL turns the SIGPIPE of a caller already gone into an error, which is ignored here
    // because the socket is given up either way.
    [[maybe_unused]] auto n = ::send(socket.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The address and port the call came in on, for the Origin check.
std::pair<std::string, std::uint16_t> localEnd(int fd) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    // On failure the empty address makes originAllowed fall back to the configured origins alone.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {"", 0};
    std::string address;
    // Called for the address it writes through the pointer; the name it returns is not needed.
    peerName(addr, &address);
    std::uint16_t port = 0;
    // The socket address holds the port in network byte order, so it is converted before it is
    // compared with or printed as a number.
    if (addr.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return {address, port};
}

}  // namespace

// Takes one call off the listener and files it under its descriptor with a fixed deadline. Nothing
// is read yet; readRequest does that once poll reports input.
void WebFront::acceptOne(const std::string& trustedProxy) {
    static const std::string busyWords = plainResponse(503, "Service Unavailable", allNodesBusyText);
    // Stands in when the constructor was given no reserve, as acceptCall takes one in either case.
    DescriptorReserve none(0);
    AcceptedCall call =
        acceptCall(listener_.fd(), SOCK_CLOEXEC | SOCK_NONBLOCK, reserve_ ? *reserve_ : none, busyWords);
    std::string address;
    if (call.refused && refused_) refused_(peerName(call.addr, &address), *call.refused);
    if (call.socket.get() < 0) return;
    Socket socket = std::move(call.socket);
    const sockaddr_storage& addr = call.addr;
    const std::string peer = peerName(addr, &address);
    // Each address has a share of the requests being read, so one cannot hold the others out.
    if (pending_.size() >= maxPending ||
        (address != trustedProxy && pendingFrom(address) >= maxPendingPerAddress)) {
        refuseAtOnce(socket, "too many requests at once");
        return;
    }
    // The number is taken before the socket is moved into the map, where it serves as the key that
    // handle looks up.
    const int fd = socket.get();
    auto [localAddress, localPort] = localEnd(fd);
    pending_.emplace(fd, Pending{std::move(socket),
                                 peer,
                                 address,
                                 {},
                                 Clock::now() + std::chrono::milliseconds(requestMs),
                                 std::move(localAddress),
                                 localPort});
}

// Takes one piece of input per call, adds it to the bytes so far and parses the whole again. A
// head that is not complete keeps the request; otherwise it ends as a page, an error answer or an
// upgrade in `out`. What does not fit the buffer stays in the socket, and poll reports it again.
bool WebFront::readRequest(Pending& pending, const Config& config, std::uint16_t telnetPort,
                           std::vector<WebUpgrade>& out) {
    char buffer[4096];
    const ssize_t n = ::recv(pending.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // Zero means the caller closed its side before the head was whole; it is dropped without an
    // answer.
    if (n <= 0) return false;
    pending.bytes.append(buffer, static_cast<std::size_t>(n));

    // A new parser runs over all bytes each time, so a request keeps no parser state between
    // rounds. The size limit keeps the repeated work small.
    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxRequestBytes);
    // With eager off, put stops at the end of the head and leaves any bytes after it alone; they
    // stay in `pending.bytes` and go to the node with the rest.
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(pending.bytes), ec);
    if (ec == http::error::need_more && pending.bytes.size() < maxRequestBytes) return true;
    if (ec && ec != http::error::need_more) {
        answer(pending, plainAnswer(400, "Bad Request", "not an HTTP request"), config.webTrustedProxy);
        return false;
    }
    if (!parser.is_header_done()) {
        answer(pending, plainAnswer(431, "Request Header Fields Too Large", "request too long"),
               config.webTrustedProxy);
        return false;
    }
    const auto& request = parser.get();
    const std::string target(request.target());
    const std::string host(request[http::field::host]);
    // Anything that is not a proper WebSocket upgrade is treated as a page request, so a plain GET
    // for "/ws" gets pageAnswer's 404.
    if (!boost::beast::websocket::is_upgrade(request)) {
        const PageContext page{pageDir_, config.systemName, telnetPort};
        answer(pending, pageAnswer(std::string(request.method_string()), target, host, page, files_),
               config.webTrustedProxy);
        return false;
    }
    if (target.substr(0, target.find('?')) != webSocketPath) {
        answer(pending, plainAnswer(404, "Not Found", "no such WebSocket"), config.webTrustedProxy);
        return false;
    }
    const std::string origin(request[http::field::origin]);
    if (!originAllowed(origin, pending.localAddress, pending.localPort, config.webOrigins)) {
        if (log_)
            log_(fmt::format("web caller from {} refused: origin \"{}\" is not allowed", pending.peer,
                             origin));
        answer(pending, plainAnswer(403, "Forbidden", "this page's origin may not connect"),
               config.webTrustedProxy);
        return false;
    }
    // The forwarded address is used for the node's caller; the shares of requests and answers are
    // counted by the socket's own address.
    const std::string address =
        callerAddress(pending.address, std::string(request["X-Forwarded-For"]), config.webTrustedProxy);
    const std::string peer =
        address == pending.address ? pending.peer : fmt::format("{} via {}", address, pending.peer);
    // The node takes the socket blocking-free as it is; Beast reads the head again from `request`.
    out.push_back(WebUpgrade{std::move(pending.socket), peer, address, std::move(pending.bytes)});
    // No HTTP answer is sent here: the socket now belongs to `out`, and the node's accept answers
    // the upgrade.
    return false;
}

void WebFront::answer(Pending& pending, PageAnswer reply, const std::string& trustedProxy) {
    // A refusal leaves the socket in `pending`; readRequest then returns false and handle erases
    // the entry.
    if (answers_.size() >= maxAnswers ||
        (pending.address != trustedProxy && answersTo(pending.address) >= maxAnswersPerAddress)) {
        refuseAtOnce(pending.socket, "too many requests at once");
        return;
    }
    // A caller that reads nothing pins no more than this of the machine's socket memory.
    const int buffer = answerSendBuffer;
    ::setsockopt(pending.socket.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const auto now = Clock::now();
    const int fd = pending.socket.get();
    // The descriptor was open in `pending` until now, so no other answer can have this key. The
    // two times are matched by position: the stall limit first, then the limit for the whole
    // answer.
    Answer& added = answers_
                        .emplace(fd, Answer{std::move(pending.socket), pending.peer, pending.address,
                                            std::move(reply.head), std::move(reply.body), 0, false,
                                            now + std::chrono::milliseconds(sendStallMs),
                                            now + std::chrono::milliseconds(answerMs)})
                        .first->second;
    // The first attempt is made at once, so a short answer can go out without waiting for another
    // poll.
    if (!sendSome(added, now)) answers_.erase(fd);
}

// Works in two phases: it sends head and body until all is taken, then waits for the caller to
// close. `sent` carries the place from one call to the next.
bool WebFront::sendSome(Answer& answer, Clock::time_point now) {
    const int fd = answer.socket.get();
    if (answer.sentAll) {
        // The caller's end, or the linger's: whatever it still sends is not read.
        char sink[4096];
        // Input is read and thrown away because closing a socket with unread data can make TCP
        // send a reset, which may cost the caller the end of the answer. Zero or a real error ends
        // the wait at once.
        for (;;) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return now < answer.deadline;
            return false;
        }
    }
    const std::size_t bodySize = answer.body ? answer.body->size() : 0;
    const std::size_t total = answer.head.size() + bodySize;
    while (answer.sent < total) {
        iovec parts[2];
        int count = 0;
        if (answer.sent < answer.head.size())
            parts[count++] = {answer.head.data() + answer.sent, answer.head.size() - answer.sent};
        // `sent` counts through the head into the body. With a head of 200 bytes and a body of
        // 1000, 150 sent leaves two parts of 50 and 1000; 500 sent gives 300 here and one part of
        // 700.
        const std::size_t intoBody = answer.sent > answer.head.size() ? answer.sent - answer.head.size() : 0;
        // iovec has no const form; sendmsg only reads from it, so the shared bytes stay unchanged.
        if (bodySize > intoBody)
            parts[count++] = {const_cast<char*>(answer.body->data()) + intoBody, bodySize - intoBody};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The socket is full for now. Leaving the loop goes on to the deadline check, and poll
        // reports when there is room again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        answer.sent += static_cast<std::size_t>(n);
        // Progress renews the stall limit but not `deadline`, so a caller taking a few bytes at a
        // time is still cut off after answerMs.
        answer.stallDeadline = now + std::chrono::milliseconds(sendStallMs);
    }
    if (answer.sent == total) {
        // All sent: the caller reads it and ends the line; closing at once could lose the end of
        // what it has not read yet to a reset.
        ::shutdown(fd, SHUT_WR);
        answer.sentAll = true;
        // The linger needs neither text, so the head's memory and this answer's hold on the shared
        // body are given up now.
        answer.head.clear();
        answer.body.reset();
        // The linger cannot go past the answer's overall limit: an answer finished after 59 s
        // waits until 60 s, not 61.
        answer.deadline = std::min(answer.deadline, now + std::chrono::milliseconds(lingerMs));
        // Nothing is left to stall, and the farthest time keeps timeoutMs from waking for it.
        answer.stallDeadline = Clock::time_point::max();
        return true;
    }
    // Checked after the sending attempt, so a caller that took bytes just now has a renewed stall
    // limit.
    if (now >= answer.stallDeadline || now >= answer.deadline) {
        if (log_)
            log_(fmt::format("web answer to {} dropped: {}", answer.peer,
                             now >= answer.deadline
                                 ? fmt::format("not taken in {} s", answerMs / 1000)
                                 : fmt::format("nothing taken for {} s", sendStallMs / 1000)));
        // A reset, so what the caller never took is freed at once rather than kept for sending.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return false;
    }
    return true;
}

void WebFront::closeInChild() {
    // Closing here drops this process's copies of the descriptors; the parent's stay open and its
    // callers notice nothing. The map entries remain without their sockets, so this object must
    // not be polled or handled in the child afterwards.
    for (auto& [fd, pending] : pending_) ::close(pending.socket.release());
    for (auto& [fd, answer] : answers_) ::close(answer.socket.release());
    ::close(listener_.fd());
}

void WebFront::close() {
    // Requests and answers under way are dropped, not finished.
    pending_.clear();
    answers_.clear();
    listener_.close();
}

// Runs one web caller from the upgrade to the end of the visit: handshake, login, then the game on
// the same connection. The outcome goes to the log; the return value is 0 on each path.
int runWebNode(NodeStart& start, const CallerNodeOptions& options) {
    if (start.claim != nullptr) start.claim->setStatus({start.node, "", "web", std::time(nullptr), "login"});
    AccountStore store(options.dataDir / storeFileName);
    HostLog log(options.dataDir / logFileName);
    WebSocketConnection connection(std::move(start.socket), start.peer,
                                   WebSocketLimits{.silenceMs = options.loginIdleMs});
    // The parent has already taken the request off the socket, so its bytes are handed over here;
    // the handshake could not find them there again.
    if (!connection.accept(start.firstBytes)) {
        log.write(start.node, "-",
                  fmt::format("web call from {} ended: {}", start.peer, connection.endReason()));
        return 0;
    }
    log.write(start.node, "-", fmt::format("call from {}: web page, ANSI yes, UTF-8", start.peer));

    NodeTurns turns = nodeTurnsFor(start, "web");
    LoginPolicy policy = loginPolicyFor(start, options.dataDir, options.loginIdleMs);
    // The policy holds a pointer to `turns`, which must therefore live until runLogin has
    // returned.
    policy.turns = &turns;
    LoginResult login =
        runLogin(connection, store, &log, policy, Charset::Utf8, "as your browser shows it", "");
    // Closed before the result is looked at, so it happens for failed and successful logins alike.
    turns.close();
    if (login.end != LoginEnd::LoggedIn) {
        logLoginEnd(log, start, login,
                    connection.gone() && !connection.endReason().empty()
                        ? fmt::format(" ({})", connection.endReason())
                        : std::string());
        // Flushed before closing, so that what the login last queued for the caller still goes
        // out.
        connection.flush();
        connection.close();
        return 0;
    }
    // From here the game's own inactivity limit ends a silent visit.
    connection.setSilenceLimit(0);

    const bool goingDown =
        runVisit(
            serverVisitHost(start, options.dataDir, store, log, options.game, options.timing, connection),
            // The page's terminal is UTF-8 whatever the caller chose at a telnet terminal.
            {.name = login.name,
             .wayIn = "web",
             .charset = Charset::Utf8,
             .ansi = true,
             .marker = std::move(login.marker)},
            [&](VisitCaller&, const ClaimedVisit&) -> Connection* { return &connection; })
            .goingDown;
    // When the system is going down, the end of the connection is not logged as an event of the
    // caller's; nor is an ending without a reason.
    if (!goingDown && connection.gone() && !connection.endReason().empty())
        log.write(start.node, login.name, fmt::format("web connection ended: {}", connection.endReason()));
    connection.flush();
    connection.close();
    return 0;
}

}  // namespace karvel::host
