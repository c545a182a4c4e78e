// Making the node activity file whole before any node can see it, with plain system calls: the game
// itself makes it when its first record is written, and a host makes it before the game starts.
#include "host/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace karvel {

namespace {

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The new file's mode made exact (the umask only narrows the create's mode), then its records.
bool fill(int fd, int nodeCount) {
    if (::fchmod(fd, nodeFileMode) != 0) return false;
    if (nodeCount <= 0) return true;
    const std::vector<char> zeros(static_cast<std::size_t>(nodeCount) * nodeRecordSize, '\0');
    return writeAll(fd, zeros.data(), zeros.size());
}

// A new file at `path`, never over another's: a descriptor, or -1 with errno set.
int createNew(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nodeFileMode);
}

}  // namespace

bool createNodeFile(const char* path, int nodeCount) {
    // Named after this process: one node is one process, and a leftover of a dead process that had
    // the same id is ours to replace.
    const std::string temporary = std::string(path) + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temporary.c_str());
    if (const int fd = createNew(temporary.c_str()); fd >= 0) {
        const bool filled = fill(fd, nodeCount);
        ::close(fd);
        const int linked = filled ? ::link(temporary.c_str(), path) : -1;
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (!filled) return false;
        if (linked == 0 || linkError == EEXIST) return true;
        // A file system without hard links: create in place, still never over another's file.
    }
    const int fd = createNew(path);
    if (fd < 0) return errno == EEXIST;
    const bool filled = fill(fd, nodeCount);
    ::close(fd);
    return filled;
}

int openNodeFile(const char* path) noexcept {
    return ::open(path, O_RDWR | O_CLOEXEC);
}

}  // namespace karvel
