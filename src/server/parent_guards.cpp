// The server parent's folder lock and signal gate.
#include "server/parent_guards.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "server/listener.h"

namespace karvel::host {

FolderLock::FolderLock(const std::filesystem::path& dir) {
    const auto file = dir / "serve.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw ServerError(fmt::format("{}: {}", file.string(), std::strerror(errno)));
    // Like every lock file of the folder, this user's only: also one an older karvel made 0644.
    (void)::fchmod(fd_, 0600);
    // The lock lives on the open file, not in its existence, so a serve.lock left by a crash
    // blocks nobody; LOCK_NB refuses at once instead of waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        throw ServerError(
            fmt::format("{}: another karvel serve is running on this data folder", dir.string()));
    }
}

// A forked child shares this lock, which ends only once its inherited copy of fd_ is closed too.
FolderLock::~FolderLock() {
    ::close(fd_);
}

SignalGate::SignalGate() {
    sigemptyset(&set_);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set_, s);
    // Blocked first, so that a signal stays pending for the signalfd instead of taking its default
    // action.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) throw ServerError(std::string("signalfd: ") + std::strerror(errno));
    oldPipe_ = std::signal(SIGPIPE, SIG_IGN);
}

SignalGate::~SignalGate() {
    ::close(fd_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    std::signal(SIGPIPE, oldPipe_);
}

// Pending signals of one kind merge: three children ending may give a single SIGCHLD, so reap
// until none is left.
int SignalGate::next() {
    signalfd_siginfo info;
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

void SignalGate::waitAndDrain(int ms) {
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, ms);
    // The descriptor is non-blocking, so after a timeout next() returns 0 at once.
    while (next() != 0) {
    }
}

}  // namespace karvel::host
