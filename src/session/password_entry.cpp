// The operator's password entry: echo off through termios with the signal handlers that give it
// back, line reading straight from the descriptor (no stdio buffer keeps a copy), and the rule.
#include "session/password_entry.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace karvel::host {

namespace {

// The signals an operator or the system may send while the prompt waits.
constexpr std::array<int, 4> endingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs to give the echo back.
struct SavedMode {
    int fd = -1;
    termios mode{};
};
SavedMode saved;
struct sigaction previous[endingSignals.size()];

// Async-signal-safe: termios only, then the signal's own action.
extern "C" void giveEchoBack(int sig) {
    tcsetattr(saved.fd, TCSANOW, &saved.mode);
    const char newline = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, &newline, 1);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

HiddenEntry::HiddenEntry(int fd) : fd_(fd) {
    if (::isatty(fd) == 0 || tcgetattr(fd, &saved_) != 0) return;
    saved.fd = fd;
    saved.mode = saved_;
    struct sigaction action {};
    action.sa_handler = giveEchoBack;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        sigaction(endingSignals[i], nullptr, &previous[i]);
        // A signal this process was started to ignore (nohup, a background job) stays ignored.
        if (previous[i].sa_handler != SIG_IGN) sigaction(endingSignals[i], &action, nullptr);
    }
    termios hidden = saved_;
    // Canonical mode stays, so Backspace and Ctrl-U still edit the hidden line.
    hidden.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    if (tcsetattr(fd, TCSAFLUSH, &hidden) != 0) {
        for (std::size_t i = 0; i < endingSignals.size(); ++i)
            sigaction(endingSignals[i], &previous[i], nullptr);
        throw std::runtime_error(
            fmt::format("the terminal's echo cannot be turned off: {}", std::strerror(errno)));
    }
    terminal_ = true;
}

HiddenEntry::~HiddenEntry() {
    if (!terminal_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    for (std::size_t i = 0; i < endingSignals.size(); ++i) sigaction(endingSignals[i], &previous[i], nullptr);
    saved.fd = -1;
}

std::optional<std::string> readEntryLine(int fd, std::size_t keep) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            wipe(line);
            throw std::runtime_error(fmt::format("the password cannot be read: {}", std::strerror(error)));
        }
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() < keep) line += c;
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void wipe(std::string& secret) {
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace karvel::host
