// The telnet socket: non-blocking I/O, waits through ppoll with the shutdown signal let in only
// while waiting, so a SIGTERM can never be missed between the flag test and the wait.
#include "session/telnet_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace karvel::host {

volatile std::sig_atomic_t nodeShutdownRequested = 0;
volatile std::sig_atomic_t nodeShutdownHeld = 0;

namespace {

// The signal mask to wait under: the current one with SIGTERM let through.
sigset_t waitMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGTERM);
    return mask;
}

// Waits for `events` on fd; 1 ready, 0 timed out, -1 interrupted by a signal, -2 error/hang-up,
// -3 the peer has closed its side (when POLLRDHUP is among the events).
int waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    const sigset_t mask = waitMask();
    const int n = ppoll(&p, 1, timeoutMs < 0 ? nullptr : &ts, &mask);
    if (n < 0) return errno == EINTR ? -1 : -2;
    if (n == 0) return 0;
    if ((p.revents & POLLRDHUP) != 0) return -3;
    if ((p.revents & events) != 0) return 1;
    return -2;  // POLLERR/POLLHUP/POLLNVAL without the wanted event
}

}  // namespace

void Socket::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

TelnetConnection::TelnetConnection(Socket socket, std::string peer)
    : socket_(std::move(socket)), peer_(std::move(peer)) {
    const int flags = fcntl(socket_.get(), F_GETFL, 0);
    if (flags >= 0) fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
}

void TelnetConnection::startNegotiation() {
    codec_.start();
    flush();
}

void TelnetConnection::awaitTerminalType(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!gone_ && codec_.terminalTypePending()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !pump(static_cast<int>(left))) break;
    }
}

void TelnetConnection::setEightBitClean(std::string typedAhead) {
    clean_ = true;
    keys_ = std::move(typedAhead);
}

void TelnetConnection::send(std::string_view bytes) {
    if (gone_) return;
    if (clean_)
        cleanOut_.append(bytes);
    else
        codec_.send(bytes);
}

bool TelnetConnection::flush() {
    if (gone_) return false;
    if (shutdownEndsVisit()) return shutdownNow();
    if (clean_) {
        if (!cleanOut_.empty() && !writeAll(cleanOut_)) gone_ = true;
        cleanOut_.clear();
        return !gone_;
    }
    if (!codec_.hasOutput()) return true;
    if (!writeAll(codec_.takeOutput())) gone_ = true;
    return !gone_;
}

bool TelnetConnection::receive(std::string& in, int timeoutMs) {
    if (gone_) return false;
    if (shutdownEndsVisit()) return shutdownNow();
    if (!flush()) return false;
    // Keys already here are handed out without waiting; only look for more.
    pump(keys_.empty() ? timeoutMs : 0);
    in += keys_;
    keys_.clear();
    if (shutdownEndsVisit()) return shutdownNow();
    return !gone_;
}

bool TelnetConnection::pump(int timeoutMs) {
    const int ready = waitFor(socket_.get(), POLLIN | POLLRDHUP, timeoutMs);
    if (ready == -1) return nodeShutdownRequested == 0;
    if (ready == -3) {
        // The caller hung up: keys still unread (a flood of them, perhaps) are nobody's any more,
        // and working through them would only keep the node busy for a line that is gone.
        keys_.clear();
        gone_ = true;
        return false;
    }
    if (ready == -2) {
        // A hang-up may still leave bytes to read; recv below tells.
        if (::recv(socket_.get(), nullptr, 0, MSG_PEEK | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
            gone_ = true;
            return false;
        }
    }
    if (ready == 0) return true;
    char buffer[4096];
    // What the socket holds is read at once, so that a hang-up behind a flood of keys is seen as
    // soon as it comes; keys beyond the type-ahead a caller could mean are dropped, so the node
    // never works through them. Bounded, so a flooding client cannot keep the node in here for
    // ever.
    for (int round = 0; round < maxReadRounds; ++round) {
        const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (clean_)
                keys_.append(buffer, static_cast<std::size_t>(n));
            else
                codec_.receive({buffer, static_cast<std::size_t>(n)}, keys_);
            if (keys_.size() > maxTypeAhead) keys_.resize(maxTypeAhead);
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) gone_ = true;
        break;
    }
    // Negotiation answers go out at once, not with the next screen.
    if (!gone_ && codec_.hasOutput() && !writeAll(codec_.takeOutput())) gone_ = true;
    return !gone_;
}

bool TelnetConnection::writeAll(std::string_view bytes, int stallMs) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = waitFor(socket_.get(), POLLOUT, stallMs);
            if (ready == 0 || ready == -2) return false;
            continue;  // writable, or a signal: try again (the goodbye still wants to go out)
        }
        return false;
    }
    return true;
}

bool TelnetConnection::shutdownNow() {
    if (!goodbyeSent_ && !gone_) {
        goodbyeSent_ = true;
        std::string goodbye(goingDownText);
        if (!clean_) {
            codec_.send(goingDownText);
            goodbye = codec_.takeOutput();
        }
        writeAll(goodbye, 1000);  // a caller who does not read is not waited for
    }
    gone_ = true;
    return false;
}

}  // namespace karvel::host
