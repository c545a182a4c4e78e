// The session's end of a socket pair: writes whole, waits with poll, and tells each wait's end.
#include "support/socket_line.h"

#include <poll.h>
#include <unistd.h>

namespace karvel::test {

// Gathers output and waits for input over one descriptor. send only appends to out_, so nothing
// reaches the socket until flush has written it all, in as many writes as that takes. receive
// polls once and reads at most 1024 bytes, while readScreenUntil reads a descriptor into a screen
// model until a condition holds.
bool SocketLine::flush() {
    for (std::size_t done = 0; done < out_.size();) {
        const ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    out_.clear();
    return true;
}

bool SocketLine::receive(std::string& in, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    char buffer[1024];
    const ssize_t n = ready > 0 ? ::read(fd_, buffer, sizeof buffer) : 0;
    if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
    if (timeoutMs > 0 && onWait_)
        onWait_(timeoutMs, ready == 0 ? WaitEnd::TimedOut : n > 0 ? WaitEnd::Input : WaitEnd::HangUp);
    // Silence returns true with nothing appended; false means the line ended or failed.
    return ready == 0 || n > 0;
}

bool readScreenUntil(int fd, ScreenModel& screen, const std::function<bool()>& done, int quietMs) {
    while (!done()) {
        pollfd p{fd, POLLIN, 0};
        // quietMs starts afresh before each read, so it limits one silence, not the whole run.
        if (::poll(&p, 1, quietMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return true;
}

}  // namespace karvel::test
