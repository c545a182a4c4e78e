// Node records emptied with plain system calls, safe inside a signal handler, and the records in
// use found in one read of the file.
#include "data/node_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "host/node_file.h"

namespace karvel::host {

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

std::vector<std::uint16_t> nodesWithRecords(const std::filesystem::path& file) {
    std::vector<std::uint16_t> out;
    std::ifstream in(file, std::ios::binary);
    char record[nodeRecordSize];
    // A short last record counts as far as it goes, as emptyNodeRecord reads it.
    for (unsigned node = 1; node <= 65535 && in; ++node) {
        in.read(record, sizeof record);
        const char* end = record + in.gcount();
        if (std::find_if(static_cast<const char*>(record), end, [](char byte) { return byte != 0; }) != end)
            out.push_back(static_cast<std::uint16_t>(node));
    }
    return out;
}

}  // namespace karvel::host
