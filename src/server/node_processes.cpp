// The node processes' bookkeeping: fork, reap, and the node records they leave behind.
#include "server/node_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "data/node_claim.h"
#include "data/node_record.h"
#include "data/store_writes.h"
#include "host/node_file.h"
#include "session/telnet_connection.h"

namespace karvel::host {

namespace {

void onNodeTerm(int) {
    nodeShutdownRequested = 1;
}

std::string exitText(int status) {
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit code {}", WEXITSTATUS(status));
}

}  // namespace

void enterNodeProcess(const sigset_t& parentMask) {
    struct sigaction term {};
    term.sa_handler = onNodeTerm;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
    sigset_t mask = parentMask;
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void NodeProcesses::askAllToStop() const {
    for (const pid_t pid : pids()) ::kill(pid, SIGTERM);
}

void NodeProcesses::waitUntilNoneOr(std::chrono::steady_clock::time_point deadline,
                                    const std::function<void(int ms)>& waitAndReap) {
    while (count() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return;
        waitAndReap(static_cast<int>(left));
    }
}

void NodeProcesses::waitForSavingNodes(const std::function<void(int ms)>& waitAndReap) {
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(65);
    const auto toEnd = std::chrono::seconds(2);
    std::optional<Clock::time_point> lastSaving;
    for (;;) {
        const auto now = Clock::now();
        const auto running = pids();
        if (std::any_of(running.begin(), running.end(), processIsSaving)) lastSaving = now;
        if (running.empty() || now >= limit || !lastSaving || now - *lastSaving >= toEnd) return;
        waitAndReap(100);
    }
}

void NodeProcesses::killLeft() const {
    for (const pid_t pid : pids()) {
        log_(numberOf(pid), fmt::format("node process {} did not end in time; killed", pid));
        ::kill(pid, SIGKILL);
    }
}

NodeProcesses::NodeProcesses(std::filesystem::path dataDir, Log log)
    : dataDir_(std::move(dataDir)), log_(std::move(log)) {}

pid_t NodeProcesses::start(const HeldNode& node, const std::function<int()>& body) {
    // What this process printed and has not written yet is its own: a child that inherited the
    // buffer would write it again when it ends.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return pid;
    if (pid == 0) {
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    byPid_[pid] = node;
    numbers_.insert(node.number);
    return pid;
}

bool NodeProcesses::ended(pid_t pid, int status) {
    const auto it = byPid_.find(pid);
    if (it == byPid_.end()) return false;
    const std::uint16_t number = it->second.number;
    byPid_.erase(it);
    numbers_.erase(number);
    if (clearIfUnclaimed(number))
        log_(number, fmt::format("node process {} ({}) ended without clearing its node record; cleared", pid,
                                 exitText(status)));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        log_(number, fmt::format("node process {} ended: {}", pid, exitText(status)));
    return true;
}

std::vector<HeldNode> NodeProcesses::held() const {
    std::vector<HeldNode> out;
    for (const auto& [pid, node] : byPid_) out.push_back(node);
    return out;
}

std::vector<pid_t> NodeProcesses::pids() const {
    std::vector<pid_t> out;
    for (const auto& [pid, node] : byPid_) out.push_back(pid);
    return out;
}

// The numbers a sweep looks at: only those ever used, with a lock file or a record that holds
// anything. Claiming every number up to the node count would make a lock file for each.
std::vector<std::uint16_t> NodeProcesses::usedNumbers(int nodeCount) const {
    std::set<std::uint16_t> used;
    for (const auto n : NodeClaim::numbersWithLockFiles(dataDir_)) used.insert(n);
    for (const auto n : nodesWithRecords(dataDir_ / nodeActivityFileName)) used.insert(n);
    std::vector<std::uint16_t> out;
    for (const auto n : used)
        if (n <= nodeCount) out.push_back(n);
    return out;
}

// A record is stale only when nobody holds its node's number: nodes of a server whose parent
// died, a local visit and a door keep theirs, and their records are left alone.
void NodeProcesses::clearStaleRecords(int nodeCount) {
    for (const std::uint16_t node : usedNumbers(nodeCount)) {
        const int n = node;
        const auto claim = NodeClaim::claim(dataDir_, node);
        if (!claim) {
            log_(node, fmt::format("node {} is still in use by a visit that outlived an earlier server; "
                                   "its record is left alone",
                                   n));
            continue;
        }
        if (clearNodeRecord(dataDir_, node)) log_(node, "stale node record from an earlier run cleared");
    }
}

void NodeProcesses::clearUnclaimedRecords(int nodeCount) {
    for (const std::uint16_t node : usedNumbers(nodeCount)) clearIfUnclaimed(node);
}

// Empties node n's record once its visit is over, unless another visit holds the number by now.
// A lock file that cannot be opened leaves the record as it is, and the server goes on.
bool NodeProcesses::clearIfUnclaimed(std::uint16_t node) {
    try {
        const auto claim = NodeClaim::claim(dataDir_, node);
        return claim && clearNodeRecord(dataDir_, node);
    } catch (const std::exception& e) {
        log_(node, fmt::format("node record left as it is: {}", e.what()));
        return false;
    }
}

bool clearNodeRecord(const std::filesystem::path& dataDir, std::uint16_t node) {
    return emptyNodeRecord((dataDir / nodeActivityFileName).c_str(), node);
}

}  // namespace karvel::host
