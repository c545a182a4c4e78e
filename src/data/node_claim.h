// Node numbers in use, across every host sharing a data folder: a node's number is held by an
// exclusive lock on a file of its own (nodes/N.lock), taken by the process that runs the visit, so
// the kernel lets go of it however that process ends. A server started after another one's
// parent died sees the numbers that its nodes still hold; `karvel play` and doors take numbers
// from the same pool, never one a live visit has. The holder also writes in its lock file who is on
// the node and what they are doing, for `karvel who`.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace karvel::host {

inline constexpr const char* nodeLockFolderName = "nodes";

// What a node's holder says of its visit.
struct NodeStatus {
    std::uint16_t node = 0;
    std::string caller;  // "" while nobody has logged in yet
    std::string wayIn;   // "local", "telnet", "door DOORS", ...
    std::time_t since = 0;
    std::string doing;  // "login", "menu", "hand"
};

class NodeClaim {
  public:
    // nullopt while another process (or another claim in this one) holds node `node`. Throws
    // std::system_error (a std::runtime_error, its code the errno) naming the file when the lock
    // file cannot be opened.
    static std::optional<NodeClaim> claim(const std::filesystem::path& dataDir, std::uint16_t node);
    // The lowest free number of 1..count; nullopt when all are held. `heldHere` names numbers the
    // caller knows are held by it or its children: they are passed over without a try, so a server
    // holding thousands of nodes does not open thousands of lock files for its next caller.
    static std::optional<NodeClaim> claimLowestFree(const std::filesystem::path& dataDir, int count,
                                                    const std::set<std::uint16_t>& heldHere = {});
    // Whether a live process holds node `node`; looks without taking anything, so it never gets in
    // the way of a host claiming the number at the same moment.
    static bool held(const std::filesystem::path& dataDir, std::uint16_t node);
    // Every number that has a lock file (held now or ever), lowest first: the only numbers that
    // can be held, since a claim makes its file.
    static std::vector<std::uint16_t> numbersWithLockFiles(const std::filesystem::path& dataDir);
    // The statuses of every node held now, lowest number first.
    static std::vector<NodeStatus> heldNodes(const std::filesystem::path& dataDir);

    ~NodeClaim();
    NodeClaim(NodeClaim&& other) noexcept : fd_(std::exchange(other.fd_, -1)), node_(other.node_) {}
    NodeClaim& operator=(NodeClaim&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(node_, other.node_);
        return *this;
    }
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;

    std::uint16_t node() const { return node_; }
    // Writes what this node's visit is doing into the lock file (its `node` is this claim's).
    void setStatus(const NodeStatus& status);
    // Closes this process's descriptor. After a fork the child's inherited copy keeps the lock,
    // so a parent hands a claimed number to its child this way.
    void handOver();

  private:
    NodeClaim(int fd, std::uint16_t node) : fd_(fd), node_(node) {}
    int fd_;
    std::uint16_t node_;
};

}  // namespace karvel::host
