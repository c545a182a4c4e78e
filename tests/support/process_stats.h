// What the kernel says about a process and the processes below it, read from /proc: the whole
// tree under a server, the CPU time and proportional set size of each, its open-file limit, and
// the machine's available memory. For benchmarks that weigh a server with all its node processes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace karvel::test {

// `root` and every process below it (children of any of its threads, and theirs), root first.
std::vector<pid_t> processTree(pid_t root);
// The children of any thread of `pid`.
std::vector<pid_t> childrenOf(pid_t pid);
// utime + stime in clock ticks; 0 for a process that is gone.
long long cpuTicks(pid_t pid);
// The sum of cpuTicks over `pids`.
long long cpuTicks(const std::vector<pid_t>& pids);
// Time on a processor in nanoseconds, summed over the process's threads (the first field of each
// thread's schedstat): precise where clock ticks round a briefly woken process down to nothing.
// 0 for a process that is gone.
long long runNanoseconds(pid_t pid);
long long runNanoseconds(const std::vector<pid_t>& pids);
// Pss from smaps_rollup in KiB; -1 for a process that is gone.
long pssKb(pid_t pid);
// The soft limit on open files ("Max open files" in /proc/PID/limits); -1 when unreadable.
long openFileLimit(pid_t pid);
// MemAvailable from /proc/meminfo in KiB.
long memAvailableKb();
// How many descriptors this process holds open on files whose path starts with `path` (a
// database's own file, its -wal and -shm).
int descriptorsOn(const std::filesystem::path& path);

}  // namespace karvel::test
