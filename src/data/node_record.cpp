// Node records emptied with plain system calls, safe inside a signal handler.
#include "data/node_record.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/node_file.h"

namespace karvel::bbs {

bool emptyNodeRecord(const char* file, std::uint16_t node) noexcept {
    if (node == 0) return false;
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    char record[nodeRecordSize] = {};
    const off_t at = static_cast<off_t>(node - 1) * nodeRecordSize;
    const ssize_t n = ::pread(fd, record, sizeof record, at);
    bool held = false;
    for (ssize_t i = 0; i < n; ++i) held = held || record[i] != 0;
    if (held) {
        static constexpr char zeros[nodeRecordSize] = {};
        held = ::pwrite(fd, zeros, sizeof zeros, at) == static_cast<ssize_t>(sizeof zeros);
    }
    ::close(fd);
    return held;
}

}  // namespace karvel::bbs
