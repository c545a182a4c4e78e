// Node claims as flock()ed files in the data folder's nodes/ folder.
#include "data/node_claim.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace karvel::bbs {

std::optional<NodeClaim> NodeClaim::claim(const std::filesystem::path& dataDir, std::uint16_t node) {
    if (node == 0) return std::nullopt;
    const auto folder = dataDir / nodeLockFolderName;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(
            fmt::format("{}: cannot be made: {}", folder.string(), std::strerror(errno)));
    const auto path = folder / fmt::format("{}.lock", node);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(
            fmt::format("{}: cannot open the node's lock: {}", path.string(), std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return NodeClaim(fd, node);
}

std::optional<NodeClaim> NodeClaim::claimLowestFree(const std::filesystem::path& dataDir, int count) {
    for (int n = 1; n <= count && n <= 65535; ++n)
        if (auto claimed = claim(dataDir, static_cast<std::uint16_t>(n))) return claimed;
    return std::nullopt;
}

NodeClaim::~NodeClaim() {
    if (fd_ >= 0) ::close(fd_);
}

void NodeClaim::handOver() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace karvel::bbs
