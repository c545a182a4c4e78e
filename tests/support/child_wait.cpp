// A bounded wait on a child process, polled every 10 ms.
#include "support/child_wait.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace karvel::test {

// Polls with WNOHANG, so control returns after the deadline even while the child runs on; that
// child is neither killed nor collected, and reaped keeps the value the caller gave it.
int waitForChild(pid_t pid, int timeoutMs, bool& reaped) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            return status;
        }
        if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace karvel::test
