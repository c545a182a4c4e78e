// The test caller's socket, negotiation and terminal.
#include "support/telnet_client.h"

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "host/cp437.h"
#include "support/client_wait.h"

namespace karvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Plays a telnet or raw TCP caller on one socket. Bytes from readAvailable are kept in wire, then
// pass through libtelnet, whose events come back to handle, or go straight to show on a raw line;
// show fills data and the screen and answers cursor requests through type. Output ends in
// writeAll, also what libtelnet itself wants sent. In each table row the second column is what
// this side agrees to do and the third what it lets the server do; -1 ends the table.
const telnet_telopt_t clientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  {-1, 0, 0},
};
// With no TERMINAL-TYPE row, libtelnet refuses that option when the server asks for it.
const telnet_telopt_t noTypeOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Never negative, since poll would take a negative time-out as endless; a remainder under one
// millisecond counts as 0.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Retries every 20 ms until the deadline, so a server that is still starting can be called. At
// least one attempt is made, even with a time-out of 0.
TelnetClient::TelnetClient(std::uint16_t port, TelnetClientOptions options, int timeoutMs)
    : options_(std::move(options)) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each attempt gets a new socket, as one whose connect failed cannot be relied on for
        // another.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding before connect fixes the source address; the port stays 0, so the system picks
        // one. A failure here throws at once instead of being retried.
        if (!options_.from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, options_.from.c_str(), &local.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd_);
                throw std::runtime_error("cannot call from " + options_.from);
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        ::close(fd_);
        fd_ = -1;
        if (msLeft(deadline) == 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        ::usleep(20'000);
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // libtelnet keeps `this` and hands it to onEvent, so the object must stay at its address for
    // as long as telnet_ lives.
    telnet_ = telnet_init(options_.terminalType.empty() ? noTypeOptions : clientOptions,
                          &TelnetClient::onEvent, 0, this);
}

// Does not wait for the connection to complete. The descriptor is owned from here on: the
// destructor or hangUp closes it.
TelnetClient::TelnetClient(Adopt socket, TelnetClientOptions options)
    : options_(std::move(options)), fd_(socket.fd) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    telnet_ = telnet_init(options_.terminalType.empty() ? noTypeOptions : clientOptions,
                          &TelnetClient::onEvent, 0, this);
}

TelnetClient::~TelnetClient() {
    if (telnet_ != nullptr) telnet_free(telnet_);
    if (fd_ >= 0) ::close(fd_);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE that would end the test process.
void TelnetClient::writeAll(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // A non-blocking socket whose send buffer is full: wait (bounded) for room.
            pollfd p{fd_, POLLOUT, 0};
            // Each full buffer gets up to two seconds to drain; after that, or on another error,
            // the line counts as closed and the remaining bytes are dropped.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&p, 1, 2000) > 0) continue;
            closed_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TelnetClient::type(std::string_view keys) {
    // telnet_send does not write to the socket: it raises TELNET_EV_SEND, and handle passes the
    // escaped bytes to writeAll.
    if (options_.telnet)
        telnet_send(telnet_, keys.data(), keys.size());
    else
        writeAll(keys);
}

void TelnetClient::sendRaw(std::string_view bytes) {
    writeAll(bytes);
}

void TelnetClient::onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetClient*>(self)->handle(*event);
}

// Runs inside telnet_recv and telnet_send, so one read can lead to several calls here, some of
// which write to the socket.
void TelnetClient::handle(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            show({event.data.buffer, event.data.size});
            break;
        case TELNET_EV_SEND:
            writeAll({event.data.buffer, event.data.size});
            break;
        case TELNET_EV_TTYPE:
            if (event.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, options_.terminalType.c_str());
            ++iacCommands;
            break;
        case TELNET_EV_DO:
            if (event.neg.telopt == TELNET_TELOPT_NAWS) {
                // Width, then height, each as two bytes with the high one first: 0, 80 is 80
                // columns and 0, 24 is 24 rows.
                const char size[4] = {0, 80, 0, 24};
                telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, size, sizeof size);
            }
            ++iacCommands;
            break;
        case TELNET_EV_WARNING:
        case TELNET_EV_ERROR:
            ++protocolErrors;
            break;
        default:
            ++iacCommands;
            break;
    }
}

void TelnetClient::show(std::string_view bytes) {
    data += bytes;
    scan_ += bytes;
    // Answer cursor requests where they stand in the stream, from the screen as it is there.
    static constexpr std::string_view request = "\x1b[6n";
    std::size_t done = 0;
    for (auto at = scan_.find(request); at != std::string::npos; at = scan_.find(request, done)) {
        // The text before the request is fed first, so that the cursor position reported is the
        // one at that point in the stream.
        std::string part = scan_.substr(done, at - done);
        if (options_.shows == host::Charset::Utf8) {
            screen.feed(part);
        } else {
            screen.feedCp437(part);
        }
        if (options_.answersCursor)
            type("\x1b[" + std::to_string(screen.cursorRow()) + ";" + std::to_string(screen.cursorCol()) +
                 "R");
        done = at + request.size();
    }
    // Keep a possible split request back; show the rest.
    std::size_t keep = scan_.size();
    // Tries tails of one to three bytes, never reaching back before done. If scan_ ends in
    // "x\x1b[", k = 2 matches, so "x" is shown and the two bytes stay for the next call.
    for (std::size_t k = 1; k < request.size() && k <= scan_.size() - done; ++k)
        if (request.starts_with(std::string_view(scan_).substr(scan_.size() - k))) keep = scan_.size() - k;
    std::string part = scan_.substr(done, keep - done);
    scan_.erase(0, keep);
    if (options_.shows == host::Charset::Utf8) {
        screen.feed(part);
    } else {
        screen.feedCp437(part);
    }
}

bool TelnetClient::pump(int timeoutMs) {
    if (closed_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A quiet time-out returns true, as the line is still open.
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    return readAvailable();
}

bool TelnetClient::readAvailable() {
    if (closed_ || fd_ < 0) return false;
    char buffer[8192];
    // MSG_DONTWAIT keeps this from sleeping on a blocking socket too; having nothing to read
    // leaves the line open, while 0 bytes means that the server closed it.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    wire.append(buffer, static_cast<std::size_t>(n));
    if (options_.telnet)
        telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
    else
        show({buffer, static_cast<std::size_t>(n)});
    return true;
}

std::string TelnetClient::plainSinceMark() const {
    return withoutEscapes(data, mark_);
}

// The server sends only what changes the caller's screen, so a text may stand on the screen with
// only some of its letters in the bytes since the mark: after something arrived, the screen counts.
bool TelnetClient::arrived(std::string_view text) const {
    if (plainSinceMark().find(text) != std::string::npos) return true;
    // With nothing new since the mark, a text left on the screen from earlier does not count.
    if (data.size() <= mark_) return false;
    // Rows count from 1 and are searched singly, so a text that wraps onto the next row is not
    // found here.
    for (int row = 1; row <= 24; ++row)
        if (screen.rowText(row).find(text) != std::string::npos) return true;
    return false;
}

bool TelnetClient::waitFor(std::string_view text, int timeoutMs) {
    return pumpUntil([&] { return arrived(text); }, [this](int ms) { return pump(ms); }, timeoutMs);
}

bool TelnetClient::waitForClose(int timeoutMs) {
    return pumpUntil([this] { return closed_; }, [this](int ms) { return pump(ms); }, timeoutMs);
}

void TelnetClient::hangUp() {
    if (fd_ >= 0) ::close(fd_);
    // Cleared so that the destructor does not close the number again, by which time it might
    // belong to another file.
    fd_ = -1;
    closed_ = true;
}

}  // namespace karvel::test
