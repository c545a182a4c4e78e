// The test as a program's terminal: forkpty, the bytes, the cursor reports.
#include "support/pty_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/child_wait.h"
#include "support/client_wait.h"

namespace karvel::test {

// `wire` and `screen` refer into terminal_, which must therefore stay declared before them:
// members are built in the order of declaration.
PtyTerminal::PtyTerminal(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         host::Charset shows)
    : terminal_(shows), wire(terminal_.data), screen(terminal_.screen) {
    // These pointers borrow the strings of argv, which outlive the call; execv needs the null
    // pointer at the end.
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    winsize size{24, 80, 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty for " + argv.at(0) + ": " + std::to_string(errno));
    // Only the child runs this block, so the environment changes do not touch the test's own. If
    // execv fails, _exit ends the child with 127 without running the exit handlers it inherited
    // from the test.
    if (pid_ == 0) {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(args[0], const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
}

PtyTerminal::~PtyTerminal() {
    // Once reaped, the pid may belong to another process, so it must not be signalled any more.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void PtyTerminal::type(std::string_view keys) {
    // A write may take only part of the keys; the rest is tried again until none are left. A
    // failure other than an interrupted call marks the terminal closed and drops what remains.
    while (!keys.empty() && !closed_) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            return;
        }
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool PtyTerminal::pump(int timeoutMs) {
    if (closed_) return false;
    pollfd p{master_, POLLIN, 0};
    // A time-out is not an end: true means only that the terminal has not been seen to close.
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[8192];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {  // EIO: every process has closed the terminal's other side, and all was read
        closed_ = true;
        return false;
    }
    // What feed returns are the terminal's own replies, such as cursor reports; they go back to
    // the program as if typed. Reading is thus what keeps a program that waits for such a reply
    // moving, so a test has to keep pumping.
    type(terminal_.feed({buffer, static_cast<std::size_t>(n)}));
    return true;
}

bool PtyTerminal::waitFor(std::string_view text, int timeoutMs) {
    return pumpUntil([&] { return terminal_.arrived(text); }, [this](int ms) { return pump(ms); }, timeoutMs);
}

bool PtyTerminal::waitForClose(int timeoutMs) {
    // It pumps while it waits, so the output left at the end is still collected, and closed_ is
    // set only once a read or write fails.
    return pumpUntil([this] { return closed_; }, [this](int ms) { return pump(ms); }, timeoutMs);
}

int PtyTerminal::wait(int timeoutMs) {
    return waitForChild(pid_, timeoutMs, reaped_);
}

}  // namespace karvel::test
