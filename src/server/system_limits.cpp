// The open-file limit, the descriptor reserve and the words for each limit of the system.
#include "server/system_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace karvel::host {

namespace {

struct LimitEntry {
    int error;
    std::optional<LimitStep> step;  // nullopt: at any step
    const char* key;
    const char* words;  // {} is the open-file limit's figure
};

// EAGAIN means a limit only from fork (elsewhere it is "try again"); ENOMEM is memory for a
// process from fork, for a connection or a pipe otherwise.
constexpr std::array<LimitEntry, 6> limitTable{{
    {EMFILE, std::nullopt, "open-file limit", "the server's open-file limit ({}) is reached"},
    {ENFILE, std::nullopt, "system open files", "the system's limit on open files is reached"},
    {EAGAIN, LimitStep::Fork, "processes", "the system's limit on processes is reached"},
    {ENOMEM, LimitStep::Fork, "memory", "the system has no memory for another process"},
    {ENOMEM, std::nullopt, "memory", "the system has no memory for another connection"},
    {ENOBUFS, std::nullopt, "memory", "the system has no memory for another connection"},
}};

}  // namespace

OpenFileLimit raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    OpenFileLimit figures{static_cast<long long>(limit.rlim_cur), static_cast<long long>(limit.rlim_cur)};
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) figures.now = static_cast<long long>(raised.rlim_cur);
    }
    return figures;
}

long long openFileLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<long long>(limit.rlim_cur) : 0;
}

int descriptorsInUse() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the listing's own descriptor
}

std::optional<LimitReached> limitOf(int error, LimitStep step) {
    for (const LimitEntry& entry : limitTable) {
        if (entry.error != error || (entry.step && *entry.step != step)) continue;
        return LimitReached{entry.key, fmt::format(fmt::runtime(entry.words), openFileLimit())};
    }
    return std::nullopt;
}

DescriptorReserve::DescriptorReserve(int count) : count_(count) {
    refill();
}

DescriptorReserve::~DescriptorReserve() {
    release();
}

void DescriptorReserve::release() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
}

void DescriptorReserve::refill() {
    while (held() < count_) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        fds_.push_back(fd);
    }
}

AcceptedCall acceptCall(int listener, int flags, DescriptorReserve& reserve, std::string_view busyWords) {
    AcceptedCall call;
    socklen_t length = sizeof call.addr;
    call.socket.reset(::accept4(listener, reinterpret_cast<sockaddr*>(&call.addr), &length, flags));
    if (call.socket.get() >= 0) return call;
    const int error = errno;
    auto limit = limitOf(error, LimitStep::Accept);
    if (!limit) return call;  // gone before we took it, or a signal: nothing is left queued
    {
        ReserveGap gap(reserve);
        length = sizeof call.addr;
        Socket refused(::accept4(listener, reinterpret_cast<sockaddr*>(&call.addr), &length, flags));
        if (refused.get() < 0) return call;  // even the reserve did not make room
        [[maybe_unused]] const auto sent =
            ::send(refused.get(), busyWords.data(), busyWords.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    call.refused = std::move(limit);
    return call;
}

}  // namespace karvel::host
