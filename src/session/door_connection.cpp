// The door's line: poll-based waits that also wake on a hang-up signal (a self-pipe the handler
// writes to, so a signal between the flag test and the wait is never missed), and per-call
// non-blocking socket I/O, so the descriptor's flags shared with the BBS stay as the BBS set them.
#include "session/door_connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "codec/host_port.h"
#include "session/peer_name.h"

namespace karvel::host {

namespace {

constexpr std::array<int, 3> hangupSignals{SIGHUP, SIGPIPE, SIGTERM};

struct Watch {
    volatile std::sig_atomic_t live = 0;
    volatile std::sig_atomic_t signal = 0;
    int wakeRead = -1, wakeWrite = -1;
    struct sigaction previous[hangupSignals.size()]{};
};
Watch watch;

// Async-signal-safe: a flag and one write to a non-blocking pipe.
void onHangup(int sig) {
    if (watch.signal == 0) watch.signal = sig;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(watch.wakeWrite, &byte, 1);
    errno = saved;
}

void installHandlers(struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = onHangup;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < hangupSignals.size(); ++i)
        sigaction(hangupSignals[i], &action, previous != nullptr ? &previous[i] : nullptr);
}

std::string socketPeer(int fd) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        (addr.ss_family != AF_INET && addr.ss_family != AF_INET6))
        return fmt::format("socket {}", fd);
    return fmt::format("socket {} ({})", fd, peerName(addr));
}

// One connect attempt bounded by `timeoutMs`; the descriptor, or -1 with errno set.
int connectWithin(const addrinfo& address, int timeoutMs) {
    const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int n;
        while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        int error = n == 0 ? ETIMEDOUT : 0;
        socklen_t length = sizeof error;
        if (n > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (n < 0) error = errno;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    // Blocking again, as an inherited line would be; every call here says how long it may wait.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each screen goes out as it is sent
    return fd;
}

}  // namespace

DialedLine DialedLine::dial(std::string_view hostPort, int timeoutMs) {
    const auto address = parseHostPort(hostPort).address;
    if (!address)
        throw std::runtime_error(fmt::format(
            "{}: not an address and port (HOST:PORT, [IPv6]:PORT, the port from 1 to 65535)", hostPort));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address->port);
    if (const int rc = ::getaddrinfo(address->host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(
            fmt::format("{}: cannot find the address: {}", hostPort, ::gai_strerror(rc)));
    int error = 0;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = connectWithin(*a, timeoutMs);
        if (fd < 0) error = errno;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error(fmt::format("{}: cannot connect: {}", hostPort, std::strerror(error)));
    return DialedLine(fd);
}

bool DialedLine::isAddress(std::string_view hostPort) {
    return parseHostPort(hostPort).address.has_value();
}

DialedLine::~DialedLine() {
    if (fd_ >= 0) ::close(fd_);
}

HangupWatch::HangupWatch() {
    if (watch.live) throw std::logic_error("a hang-up watch is already live");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(fmt::format("cannot make the hang-up pipe: {}", std::strerror(errno)));
    watch.wakeRead = fds[0];
    watch.wakeWrite = fds[1];
    watch.signal = 0;
    installHandlers(watch.previous);
    watch.live = 1;
}

HangupWatch::~HangupWatch() {
    for (std::size_t i = 0; i < hangupSignals.size(); ++i)
        sigaction(hangupSignals[i], &watch.previous[i], nullptr);
    watch.live = 0;
    ::close(watch.wakeRead);
    ::close(watch.wakeWrite);
    watch.wakeRead = watch.wakeWrite = -1;
}

bool HangupWatch::hungUp() {
    return watch.signal != 0;
}

int HangupWatch::signal() {
    return watch.signal;
}

void HangupWatch::reassert() {
    if (watch.live) installHandlers(nullptr);
}

bool isSocket(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void DoorConnection::discardTypedAhead() {
    if (isatty(setup_.inFd)) {
        tcflush(setup_.inFd, TCIFLUSH);
        return;
    }
    char buffer[4096];
    std::string dropped;
    for (int i = 0; i < 16; ++i) {  // bounded: a line that never stops sending is read later
        ssize_t n = 0;
        if (setup_.kind == DoorLine::Socket) {
            n = ::recv(setup_.inFd, buffer, sizeof buffer, MSG_DONTWAIT);
        } else {
            // A pipe's flags are the BBS's as well: read only as much as is already there.
            int queued = 0;
            if (::ioctl(setup_.inFd, FIONREAD, &queued) == 0 && queued > 0)
                n = ::read(setup_.inFd, buffer, std::min(sizeof buffer, static_cast<std::size_t>(queued)));
        }
        if (n <= 0) return;  // nothing more, or the line's end, which receive() will find again
        // Through the telnet codec all the same, so that a command split here is not cut in two.
        if (telnet_) telnet_->receive({buffer, static_cast<std::size_t>(n)}, dropped);
        dropped.clear();
    }
}

DoorConnection::DoorConnection(DoorLineSetup setup) : setup_(setup) {
    if (setup_.telnet) telnet_.emplace(TelnetRole::Passive);
    if (setup_.kind == DoorLine::Socket) {
        setup_.outFd = setup_.inFd;
        peer_ = socketPeer(setup_.inFd);
        // What the caller typed before the door began (the rest of the key that chose it) is no
        // answer to the game's first prompt.
        discardTypedAhead();
        return;
    }
    discardTypedAhead();
    if (isatty(setup_.inFd)) {
        console_ = std::make_unique<ConsoleConnection>(setup_.inFd, setup_.outFd, false);
        HangupWatch::reassert();  // the console's handlers would end the process on a hang-up
        const char* name = ttyname(setup_.inFd);
        peer_ = fmt::format("terminal {}", name != nullptr ? name : "?");
    } else {
        peer_ = "standard input and output";
    }
}

DoorConnection::~DoorConnection() {
    flush();
    restore();
}

void DoorConnection::restore() {
    if (console_) console_->restore();
}

void DoorConnection::send(std::string_view bytes) {
    if (gone_) return;
    if (telnet_) {
        telnet_->send(bytes);
        pending_ += telnet_->takeOutput();
    } else {
        pending_ += bytes;
    }
}

int DoorConnection::wait(int fd, short events, int timeoutMs) {
    for (;;) {
        if (HangupWatch::hungUp()) return -1;
        std::array<pollfd, 2> p{{{fd, events, 0}, {watch.wakeRead, POLLIN, 0}}};
        const nfds_t count = watch.wakeRead >= 0 ? 2 : 1;
        const int n = ::poll(p.data(), count, timeoutMs);
        if (n < 0 && errno == EINTR) continue;  // the flag is tested again at the top
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (count == 2 && (p[1].revents & POLLIN) != 0) continue;
        if ((p[0].revents & events) != 0) return 1;
        // A hang-up may still leave bytes to read: only reading tells.
        if ((p[0].revents & POLLHUP) != 0 && (events & POLLIN) != 0) return 1;
        return -1;
    }
}

bool DoorConnection::writeAll(std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    while (!bytes.empty()) {
        if (HangupWatch::hungUp()) return false;
        const ssize_t n = setup_.kind == DoorLine::Socket
                              ? ::send(setup_.outFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(setup_.outFd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
            if (waited >= sendStallMs) return false;
            if (wait(setup_.outFd, POLLOUT, static_cast<int>(sendStallMs - waited)) < 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool DoorConnection::flush() {
    if (gone_) return false;
    if (HangupWatch::hungUp()) return !(gone_ = true);
    if (pending_.empty()) return true;
    const std::string bytes = std::move(pending_);
    pending_.clear();
    if (!writeAll(bytes)) gone_ = true;
    return !gone_;
}

void DoorConnection::takeKeys(std::string_view bytes, std::string& in) {
    if (telnet_) {
        telnet_->receive(bytes, in);
        return;
    }
    // Enter is CR to the game, whichever line end the caller's side sends.
    for (char c : bytes) {
        if (afterCr_ && (c == '\n' || c == '\0')) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        in.push_back(c == '\n' ? '\r' : c);
    }
}

bool DoorConnection::receive(std::string& in, int timeoutMs) {
    if (gone_ || !flush()) return false;
    const int ready = wait(setup_.inFd, POLLIN, timeoutMs);
    if (ready < 0) return !(gone_ = true);
    if (ready == 0) return true;
    char buffer[4096];
    const ssize_t n = setup_.kind == DoorLine::Socket
                          ? ::recv(setup_.inFd, buffer, sizeof buffer, MSG_DONTWAIT)
                          : ::read(setup_.inFd, buffer, sizeof buffer);
    if (n > 0) {
        takeKeys({buffer, static_cast<std::size_t>(n)}, in);
        // A telnet answer the codec owes (none in passive mode) would go out with the next flush.
        if (telnet_ && telnet_->hasOutput()) pending_ += telnet_->takeOutput();
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    gone_ = true;  // end of input, or an error (EIO from a terminal whose other side closed)
    return false;
}

}  // namespace karvel::host
