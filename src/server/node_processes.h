// The server's node processes: each forked with its caller's node number, reaped when it ends, and
// its node record cleared when it died without clearing it itself (and nobody holds its number by
// then); at the start, the records an earlier run left behind are cleared the same way; at the
// system's stop, asked to end, waited for through their grace and their last save, and the rest killed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/admission.h"

namespace karvel::host {

class NodeProcesses {
  public:
    using Log = std::function<void(std::uint16_t node, const std::string& text)>;

    NodeProcesses(std::filesystem::path dataDir, Log log);

    // Forks a node process for `node` that runs `body` and exits with its result; the pid, or -1
    // with errno set when no process can be had.
    pid_t start(const HeldNode& node, const std::function<int()>& body);
    // A child ended: false when it was none of the nodes. A node that left its record behind
    // has it cleared, and one that did not end well is logged with how it ended.
    bool ended(pid_t pid, int status);

    std::vector<HeldNode> held() const;
    const std::set<std::uint16_t>& numbers() const { return numbers_; }
    std::size_t count() const { return byPid_.size(); }
    std::vector<pid_t> pids() const;
    std::uint16_t numberOf(pid_t pid) const { return byPid_.at(pid).number; }

    // At the system's stop. `waitAndReap(ms)` waits up to ms for a reason to look again (a signal)
    // and collects the nodes that ended.
    // Sends every node SIGTERM: a caller at a prompt is let go at once, one in a hand has its grace.
    void askAllToStop() const;
    // Waits until no node runs or `deadline` has passed.
    void waitUntilNoneOr(std::chrono::steady_clock::time_point deadline,
                         const std::function<void(int ms)>& waitAndReap);
    // Past the grace, a node still waiting for the store keeper's word that its write is durable is
    // not killed: it is given as long as such a wait may last (65 s), and once the last such wait is
    // over, 2 s more to log its end and exit as a node does after its last save.
    void waitForSavingNodes(const std::function<void(int ms)>& waitAndReap);
    // Kills (SIGKILL) every node still running, each logged.
    void killLeft() const;

    // The records of 1..nodeCount that an earlier run left and nobody holds now: cleared, logged.
    void clearStaleRecords(int nodeCount);
    // At the end: every record of 1..nodeCount left behind that nobody holds.
    void clearUnclaimedRecords(int nodeCount);

  private:
    std::vector<std::uint16_t> usedNumbers(int nodeCount) const;
    bool clearIfUnclaimed(std::uint16_t node);

    std::filesystem::path dataDir_;
    Log log_;
    std::map<pid_t, HeldNode> byPid_;
    std::set<std::uint16_t> numbers_;  // the numbers byPid_ holds: no use trying to claim them
};

// In a node's own process, straight after the fork: SIGTERM asks the visit to end (it is blocked
// except while the node waits on its caller), the parent's other signals are none of its business,
// and `parentMask` (the mask from before the parent's signal gate) is the node's own again.
void enterNodeProcess(const sigset_t& parentMask);

// Empties node n's record in the node activity file of `dataDir`; true when it held anything.
bool clearNodeRecord(const std::filesystem::path& dataDir, std::uint16_t node);

}  // namespace karvel::host
