// The failed-login count: the pipe's reports in, counts per address within the window out.
#include "server/login_failures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/listener.h"

namespace karvel::host {

LoginFailures::LoginFailures(std::chrono::seconds window) : window_(window) {
    int fds[2];
    // Non-blocking, so that readReports stops once the pipe is drained instead of stalling the
    // parent's poll loop, and a node's report does not wait on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ServerError(std::string("pipe: ") + std::strerror(errno));
    in_.reset(fds[0]);
    out_.reset(fds[1]);
}

void LoginFailures::readReports(Clock::time_point now) {
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(in_.get(), buffer, sizeof buffer)) > 0) {
        partial_.append(buffer, static_cast<std::size_t>(n));
        for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
            byAddress_[partial_.substr(0, end)].push_back(now);
            partial_.erase(0, end + 1);
        }
    }
}

int LoginFailures::recent(const std::string& address, Clock::time_point now) {
    auto it = byAddress_.find(address);
    if (it == byAddress_.end()) return 0;
    // Reports are appended in the order read, so with a steady clock the oldest is at the front
    // and dropping stops at the first one still within the window.
    const auto since = now - window_;
    while (!it->second.empty() && it->second.front() < since) it->second.pop_front();
    if (it->second.empty()) {
        byAddress_.erase(it);
        return 0;
    }
    return static_cast<int>(it->second.size());
}

void reportLoginFailure(int reportFd, const std::string& address) {
    if (reportFd < 0) return;
    const std::string line = address + "\n";
    // One write below PIPE_BUF: the parent never sees two nodes' reports mixed.
    [[maybe_unused]] const auto n = ::write(reportFd, line.data(), line.size());
}

}  // namespace karvel::host
