// Reading /proc for the benchmarks' figures.
#include "support/process_stats.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace karvel::test {

// The kernel lists children per thread, so each task folder is read. When the folder cannot be
// opened, the error code makes the iterator empty and the result is an empty list.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) found.push_back(child);
    }
    return found;
}

std::vector<pid_t> processTree(pid_t root) {
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, so the loop uses an index and reads the size afresh:
    // push_back may move the elements and would invalidate iterators. The order is by generation:
    // with 10 the parent of 11 and 12, and 11 the parent of 13, it gives 10, 11, 12, 13.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : childrenOf(tree[i])) tree.push_back(child);
    return tree;
}

long long cpuTicks(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: the fields are counted after its end.
    const auto close = stat.rfind(')');
    // A file that could not be read leaves an empty string, which has no ')' and counts as 0
    // ticks.
    if (close == std::string::npos || close + 2 > stat.size()) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // The text now begins at the state letter, which is field 3 of the stat line (the pid is 1,
    // the name 2), so i carries the kernel's own field numbers: utime is 14 and stime 15.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

long long cpuTicks(const std::vector<pid_t>& pids) {
    long long sum = 0;
    for (pid_t p : pids) sum += cpuTicks(p);
    return sum;
}

long long runNanoseconds(pid_t pid) {
    long long sum = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        // A thread that ended after the folder was listed has no file to read and adds nothing.
        if (in >> ns) sum += ns;
    }
    return sum;
}

long long runNanoseconds(const std::vector<pid_t>& pids) {
    long long sum = 0;
    for (pid_t p : pids) sum += runNanoseconds(p);
    return sum;
}

long pssKb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    // std::stol skips the blanks before the number and stops at the unit after it.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    return -1;
}

long openFileLimit(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/limits", pid));
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Max open files")) continue;
        // 14 is the length of "Max open files"; the first word after it is the soft limit, the
        // second the hard one.
        std::istringstream words(line.substr(14));
        std::string soft;
        words >> soft;
        // An unlimited process also gives -1, so callers cannot tell it from one whose limits
        // could not be read.
        return soft == "unlimited" ? -1 : std::stol(soft);
    }
    return -1;
}

long memAvailableKb() {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("MemAvailable:")) return std::stol(line.substr(13));
    return -1;
}

int descriptorsOn(const std::filesystem::path& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        // The kernel gives absolute link targets, so `path` must be absolute to match. The
        // comparison is by prefix of the text: /tmp/a.db counts /tmp/a.db-wal, and would count
        // /tmp/a.db2 as well.
        n += !linkError && target.starts_with(path.string());
    }
    return n;
}

}  // namespace karvel::test
