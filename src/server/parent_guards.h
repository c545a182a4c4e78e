// What the server's parent holds for as long as it runs and gives back on every way out: the lock
// that keeps a second karvel serve off the data folder, and the gate through which the parent's
// signals reach it (a signalfd, with the old signal mask and SIGPIPE's old handling restored).
#pragma once

#include <signal.h>

#include <filesystem>

namespace karvel::host {

// The one lock that keeps two servers off the same data folder. Throws ServerError.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// SIGCHLD, SIGTERM, SIGINT and SIGHUP reach the parent only through this signalfd, so that its one
// poll sees them beside the listeners. Throws ServerError.
class SignalGate {
  public:
    SignalGate();
    ~SignalGate();
    SignalGate(const SignalGate&) = delete;
    SignalGate& operator=(const SignalGate&) = delete;
    int fd() const { return fd_; }
    // The mask before the gate, for a child that must not inherit the parent's.
    const sigset_t& oldMask() const { return old_; }
    // The next signal waiting, or 0 when none is.
    int next();
    // Waits up to `ms` for a signal and takes every one waiting: while the parent stops, each
    // signal only means "look again".
    void waitAndDrain(int ms);

  private:
    sigset_t set_{}, old_{};
    int fd_ = -1;
    void (*oldPipe_)(int) = SIG_DFL;
};

}  // namespace karvel::host
