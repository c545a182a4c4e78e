// The password-check turns over socket pairs. Each message is one byte in a packet of its own:
// the node sends 'A' (a turn, please) and 'D' (done); the parent answers 'W' (wait: others are
// ahead) and 'G' (go). A hang-up stands for 'D' and for leaving the line.
#include "server/password_turns.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

namespace karvel::host {

namespace {

constexpr char askByte = 'A', doneByte = 'D', waitByte = 'W', grantByte = 'G';

bool sendByte(int fd, char byte) {
    return ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

// --- the parent's desk

TurnDesk::TurnDesk(int limit) : queue_(limit) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::runtime_error("epoll_create1: " + errnoText());
}

TurnDesk::~TurnDesk() {
    ::close(epoll_);
}

Socket TurnDesk::open() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair for the password-check turns");
    Socket mine(ends[0]), theirs(ends[1]);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = mine.get();
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, mine.get(), &event) != 0)
        throw std::runtime_error("epoll_ctl for the password-check turns: " + errnoText());
    channels_.emplace(mine.get(), std::move(mine));
    return theirs;
}

void TurnDesk::handle() {
    std::array<epoll_event, 64> events;
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        // Bounded, so that a node that floods its channel cannot keep the parent here.
        for (int round = 0; round < 16 && channels_.count(fd) != 0; ++round) {
            char byte = 0;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                drop(fd);
                break;
            }
            if (byte == askByte) {
                auto granted = queue_.ask(fd);
                if (queue_.waits(fd) && !sendByte(fd, waitByte)) {
                    drop(fd);
                    break;
                }
                grant(std::move(granted));
            } else if (byte == doneByte) {
                grant(queue_.leave(fd));
            }
        }
    }
}

void TurnDesk::setLimit(int limit) {
    grant(queue_.setLimit(limit));
}

void TurnDesk::closeInChild() {
    for (auto& [fd, channel] : channels_) ::close(channel.release());
    channels_.clear();
    ::close(epoll_);
    epoll_ = -1;
}

void TurnDesk::grant(std::vector<int> ids) {
    while (!ids.empty()) {
        const int fd = ids.back();
        ids.pop_back();
        if (sendByte(fd, grantByte)) continue;
        // The node is gone before it heard: its turn goes to the next in line.
        const auto more = queue_.leave(fd);
        forget(fd);
        ids.insert(ids.end(), more.begin(), more.end());
    }
}

void TurnDesk::drop(int fd) {
    const auto granted = queue_.leave(fd);
    forget(fd);
    grant(granted);
}

void TurnDesk::forget(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    channels_.erase(fd);
}

// --- the node's side

NodeTurns::NodeTurns(Socket channel, std::function<void(const char* doing)> status)
    : channel_(std::move(channel)), status_(std::move(status)) {}

void NodeTurns::tell(const char* doing) const {
    if (status_) status_(doing);
}

template <typename OnInput>
TurnWait NodeTurns::wait(int fd, short events, int timeoutMs, const std::function<void()>& queued,
                         OnInput onInput) {
    // Without a channel (a node the server could not give one, or whose parent is gone) there is
    // no line to stand in.
    if (channel_.get() < 0 || !sendByte(channel_.get(), askByte)) {
        close();
        return TurnWait::Granted;
    }
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGTERM);
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (timeoutMs % 1000) * 1'000'000L;
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000L;
    }
    for (;;) {
        if (nodeShutdownRequested != 0) return leaveLine(TurnWait::Gone);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1'000'000'000L;
        }
        if (left.tv_sec < 0) return leaveLine(TurnWait::TimedOut);
        std::array<pollfd, 2> p{{{channel_.get(), POLLIN, 0}, {fd, events, 0}}};
        const int n = ::ppoll(p.data(), fd < 0 ? 1 : 2, &left, &mask);
        if (n < 0) {
            if (errno == EINTR) continue;
            close();
            return TurnWait::Granted;
        }
        if (n == 0) return leaveLine(TurnWait::TimedOut);
        if (p[0].revents != 0) {
            char byte = 0;
            const ssize_t got = ::recv(channel_.get(), &byte, 1, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                // The parent is gone: nobody keeps the line any more.
                close();
                return TurnWait::Granted;
            }
            if (byte == grantByte) {
                holding_ = true;
                tell("check");
                return TurnWait::Granted;
            }
            if (byte == waitByte) {
                tell("queue");
                if (queued) queued();
            }
        }
        if (fd >= 0 && p[1].revents != 0 && !onInput(p[1].revents)) return leaveLine(TurnWait::Gone);
    }
}

TurnWait NodeTurns::take(Connection& connection, int timeoutMs, const std::function<void()>& queued) {
    std::string dropped;
    if (!connection.receive(dropped, 0)) return TurnWait::Gone;
    return wait(connection.waitFd(), POLLIN, timeoutMs, queued, [&](short) {
        dropped.clear();
        return connection.receive(dropped, 0);
    });
}

TurnWait NodeTurns::takeWatching(int fd, int timeoutMs, const std::function<void()>& queued) {
    return wait(fd, POLLRDHUP, timeoutMs, queued, [](short) { return false; });
}

TurnWait NodeTurns::leaveLine(TurnWait why) {
    // The login ends without the check: out of the line at once, not when the node ends.
    close();
    return why;
}

void NodeTurns::giveBack() {
    if (!holding_) return;
    holding_ = false;
    // The status first: a node seen hashing still holds its turn.
    tell("login");
    if (!sendByte(channel_.get(), doneByte)) close();
}

void NodeTurns::close() {
    holding_ = false;
    channel_.reset();
}

}  // namespace karvel::host
