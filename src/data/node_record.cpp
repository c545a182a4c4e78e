// Node records read and emptied at the offsets host/node_file.h gives, with plain system calls
// where a signal handler may be the caller, and the records in use found in one read of the file.
#include "data/node_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "host/node_file.h"

namespace karvel::host {

std::optional<std::string> readNodeRecord(const std::filesystem::path& file, std::uint16_t node) {
    if (node == 0) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string record(nodeRecordSize, '\0');
    const ssize_t n = ::pread(fd, record.data(), record.size(), nodeRecordOffset(node));
    ::close(fd);
    if (n < 0) return std::nullopt;
    record.resize(static_cast<std::size_t>(n));
    return record;
}

bool emptyNodeRecord(const char* file, std::uint16_t node) noexcept {
    if (node == 0) return false;
    const int fd = openNodeFile(file);
    if (fd < 0) return false;
    char record[nodeRecordSize] = {};
    const off_t at = nodeRecordOffset(node);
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
