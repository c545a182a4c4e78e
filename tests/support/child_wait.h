// Waiting a bounded time for a child process the test started to end, by its pid.
#pragma once

#include <sys/types.h>

namespace karvel::test {

// Waits up to timeoutMs for child `pid` to end: its status as waitpid gives it, or -1 on time-out
// or when it is no child of this process. `reaped` is set once the child has been collected.
int waitForChild(pid_t pid, int timeoutMs, bool& reaped);

}  // namespace karvel::test
