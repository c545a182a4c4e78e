// Node claims as open-file-description locks (F_OFD_SETLK) on files in the data folder's nodes/
// folder. Like flock they belong to the open file, pass to a forked child and end when its last
// descriptor closes; unlike flock they can be tested with F_OFD_GETLK without being taken.
#include "data/node_claim.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace karvel::host {

namespace {

std::filesystem::path lockFile(const std::filesystem::path& dataDir, std::uint16_t node) {
    return dataDir / nodeLockFolderName / fmt::format("{}.lock", node);
}

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// A field of the status line: tabs and line ends would break the line, so they become blanks.
std::string field(std::string_view text) {
    std::string out(text.substr(0, 80));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return out;
}

std::optional<NodeStatus> parseStatus(std::uint16_t node, std::string text) {
    // Up to the first line end: what follows may be the tail of a longer line being replaced.
    text = text.substr(0, text.find('\n'));
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 4) return std::nullopt;
    long long since = 0;
    const auto [end, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), since);
    if (error != std::errc() || end != fields[2].data() + fields[2].size()) return std::nullopt;
    return NodeStatus{node, fields[0], fields[1], static_cast<std::time_t>(since), fields[3]};
}

}  // namespace

std::optional<NodeClaim> NodeClaim::claim(const std::filesystem::path& dataDir, std::uint16_t node) {
    if (node == 0) return std::nullopt;
    const auto folder = dataDir / nodeLockFolderName;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(
            fmt::format("{}: cannot be made: {}", folder.string(), std::strerror(errno)));
    const auto path = lockFile(dataDir, node);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(),
                                fmt::format("{}: cannot open the node's lock", path.string()));
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // A status left by a visit that died is not this one's.
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        throw std::runtime_error(
            fmt::format("{}: cannot be written: {}", path.string(), std::strerror(errno)));
    }
    return NodeClaim(fd, node);
}

std::optional<NodeClaim> NodeClaim::claimLowestFree(const std::filesystem::path& dataDir, int count,
                                                    const std::set<std::uint16_t>& heldHere) {
    auto known = heldHere.begin();
    for (int n = 1; n <= count && n <= 65535; ++n) {
        while (known != heldHere.end() && *known < n) ++known;
        if (known != heldHere.end() && *known == n) continue;
        if (auto claimed = claim(dataDir, static_cast<std::uint16_t>(n))) return claimed;
    }
    return std::nullopt;
}

bool NodeClaim::held(const std::filesystem::path& dataDir, std::uint16_t node) {
    const int fd = ::open(lockFile(dataDir, node).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock = wholeFile(F_WRLCK);
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

std::vector<std::uint16_t> NodeClaim::numbersWithLockFiles(const std::filesystem::path& dataDir) {
    std::vector<std::uint16_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir / nodeLockFolderName, ec)) {
        const std::string name = entry.path().filename().string();
        unsigned number = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
        if (error != std::errc() || std::string_view(end) != ".lock" || number == 0 || number > 65535)
            continue;
        out.push_back(static_cast<std::uint16_t>(number));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<NodeStatus> NodeClaim::heldNodes(const std::filesystem::path& dataDir) {
    std::vector<NodeStatus> out;
    for (const std::uint16_t node : numbersWithLockFiles(dataDir)) {
        if (!held(dataDir, node)) continue;
        std::string text;
        if (const int fd = ::open(lockFile(dataDir, node).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            char buffer[512];
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
            if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
            ::close(fd);
        }
        out.push_back(parseStatus(node, text).value_or(NodeStatus{node, "", "", 0, ""}));
    }
    return out;
}

void NodeClaim::setStatus(const NodeStatus& status) {
    if (fd_ < 0) return;
    const std::string line = fmt::format("{}\t{}\t{}\t{}\n", field(status.caller), field(status.wayIn),
                                         static_cast<long long>(status.since), field(status.doing));
    // One pwrite of a short line: a reader sees the old line or the new one, padded by the truncate.
    if (::pwrite(fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) [[maybe_unused]]
        const int ignored = ::ftruncate(fd_, static_cast<off_t>(line.size()));
}

NodeClaim::~NodeClaim() {
    if (fd_ >= 0) ::close(fd_);
}

void NodeClaim::handOver() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace karvel::host
