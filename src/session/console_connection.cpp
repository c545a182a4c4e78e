// Raw mode, the signal handlers that give the terminal back, and poll-based reading, so that a
// wait for a key costs no CPU and the file status flags shared with the shell stay untouched.
#include "session/console_connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "data/node_record.h"

namespace karvel::host {

namespace {

// What a signal handler needs to give the terminal back; only one console is raw at a time.
struct Saved {
    int fd = -1;
    int out = -1;
    termios mode{};
    volatile std::sig_atomic_t active = 0;
};
Saved saved;

constexpr std::array<int, 9> fatalSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                          SIGBUS, SIGFPE,  SIGILL, SIGABRT};
struct sigaction previous[fatalSignals.size()];

// The terminal's own reset: default colours, cursor shown, on a fresh line.
constexpr char resetBytes[] = "\x1b[0m\x1b[?25h\r\n";

void giveBack() {
    if (!saved.active) return;
    saved.active = 0;
    tcsetattr(saved.fd, TCSANOW, &saved.mode);
    [[maybe_unused]] auto n = ::write(saved.out, resetBytes, sizeof resetBytes - 1);
}

// The node record an ending signal empties: prepared in full before `armed` is set, so the
// handler needs no allocation to reach it.
struct ArmedNodeRecord {
    char file[PATH_MAX] = {};
    std::uint16_t node = 0;
    volatile std::sig_atomic_t armed = 0;
};
ArmedNodeRecord nodeRecord;

// Async-signal-safe (see emptyNodeRecord). Disarmed first, so a second signal arriving
// meanwhile writes nothing more.
void emptyArmedNodeRecord() {
    if (!nodeRecord.armed) return;
    nodeRecord.armed = 0;
    std::atomic_signal_fence(std::memory_order_acquire);
    emptyNodeRecord(nodeRecord.file, nodeRecord.node);
}

// Async-signal-safe: termios, write, open, pwrite and close only, then the signal's own default
// action.
void onFatalSignal(int sig) {
    giveBack();
    emptyArmedNodeRecord();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

Charset charsetFromLocale() {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    Charset charset = Charset::Cp437;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0))
            charset = Charset::Utf8;
    }
    std::setlocale(LC_CTYPE, before.c_str());  // the rest of karvel works in the C locale
    return charset;
}

bool ansiFromTerm(const char* term) {
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

ConsoleConnection::ConsoleConnection(int inFd, int outFd, bool signalKeys) : in_(inFd), out_(outFd) {
    termios mode{};
    if (!isatty(in_) || tcgetattr(in_, &mode) != 0)
        throw std::runtime_error("karvel play needs a terminal on its standard input");
    saved.fd = in_;
    saved.out = out_;
    saved.mode = mode;
    termios raw = mode;
    cfmakeraw(&raw);
    if (signalKeys) raw.c_lflag |= ISIG;  // Ctrl-C still ends the program, through the handler below
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;    // but a stopped process must not leave the terminal raw
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) sigaction(fatalSignals[i], &action, &previous[i]);
    saved.active = 1;
    if (tcsetattr(in_, TCSANOW, &raw) != 0) {
        restore();
        throw std::runtime_error(
            fmt::format("cannot put the terminal into raw mode: {}", std::strerror(errno)));
    }
}

ConsoleConnection::~ConsoleConnection() {
    flush();
    restore();
}

void ConsoleConnection::restore() {
    if (!saved.active) return;
    giveBack();
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) sigaction(fatalSignals[i], &previous[i], nullptr);
}

void ConsoleConnection::send(std::string_view bytes) {
    pending_ += bytes;
}

bool ConsoleConnection::flush() {
    std::size_t done = 0;
    while (!gone_ && done < pending_.size()) {
        const ssize_t n = ::write(out_, pending_.data() + done, pending_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{out_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            gone_ = true;
        }
    }
    pending_.clear();
    return !gone_;
}

bool ConsoleConnection::receive(std::string& in, int timeoutMs) {
    if (gone_) return false;
    pollfd p{in_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return !(gone_ = true);
    if (ready == 0) return true;
    if ((p.revents & POLLIN) == 0) return !(gone_ = true);  // hung up with nothing left to read
    char buffer[4096];
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n > 0) {
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    gone_ = true;  // end of file: the terminal is gone
    return false;
}

std::optional<ConsoleConnection::Size> ConsoleConnection::size() const {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

NodeRecordSignalGuard::NodeRecordSignalGuard(const std::string& file, std::uint16_t node) {
    if (nodeRecord.armed) throw std::logic_error("a node record is already armed for the ending signals");
    if (node == 0 || file.size() >= sizeof nodeRecord.file) return;
    std::memcpy(nodeRecord.file, file.c_str(), file.size() + 1);
    nodeRecord.node = node;
    std::atomic_signal_fence(std::memory_order_release);
    nodeRecord.armed = 1;
    armed_ = true;
}

NodeRecordSignalGuard::~NodeRecordSignalGuard() {
    if (armed_) nodeRecord.armed = 0;
}

bool confirmTerminalSize(ConsoleConnection& console, Charset charset) {
    const auto size = console.size();
    if (!size || (size->cols >= 80 && size->rows >= 24)) return true;
    const char* times = charset == Charset::Utf8 ? " \xC3\x97 " : " x ";
    console.send(
        fmt::format("Your terminal is {}{}{}; Karvel is drawn for 80{}24 and will look broken.\r\n"
                    "Go on anyway [y,N]? ",
                    size->cols, times, size->rows, times));
    if (!console.flush()) return false;
    for (;;) {
        std::string key;
        if (!console.receive(key, 1000)) return false;
        if (key.empty()) continue;
        const bool yes = key[0] == 'y' || key[0] == 'Y';
        console.send(yes ? "y\r\n" : "n\r\n");
        console.flush();
        return yes;
    }
}

}  // namespace karvel::host
