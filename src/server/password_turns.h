// Turns at checking or hashing a password. An argon2id hash holds tens of megabytes while it runs,
// so `karvel serve` lets at most so many of its nodes hash at once, and the others wait their turn
// before they take that memory. The login asks through PasswordTurns; a host of one caller has
// nobody to wait for (NoWaitTurns). In the server the parent keeps the line (TurnDesk) and each
// node at its login asks over a socket pair of its own (NodeTurns): a node that dies, whatever
// kills it, closes its end, and the kernel's hang-up gives its turn back or takes it out of line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server/turn_queue.h"
#include "session/connection.h"
#include "session/telnet_connection.h"

namespace karvel::host {

enum class TurnWait {
    Granted,   // the caller's password may be checked now; give the turn back after
    Gone,      // the caller hung up, or the node was told to end, before the turn came
    TimedOut,  // the turn did not come within the time the caller had
};

class PasswordTurns {
  public:
    virtual ~PasswordTurns() = default;
    // Waits at most timeoutMs for a turn, watching the caller on `connection` meanwhile (keys typed
    // while waiting are dropped). `queued` is told once if the turn does not come at once.
    virtual TurnWait take(Connection& connection, int timeoutMs, const std::function<void()>& queued) = 0;
    // The hash is over (after a Granted take).
    virtual void giveBack() = 0;
};

// Every turn at once: for the hosts that serve one caller in one process.
class NoWaitTurns final : public PasswordTurns {
  public:
    TurnWait take(Connection&, int, const std::function<void()>&) override { return TurnWait::Granted; }
    void giveBack() override {}
};

// The parent's side: one channel per node still at its login, and the line of those that asked.
class TurnDesk {
  public:
    explicit TurnDesk(int limit);
    ~TurnDesk();
    TurnDesk(const TurnDesk&) = delete;
    TurnDesk& operator=(const TurnDesk&) = delete;

    // Readable whenever a node said something or hung up; then call handle().
    int fd() const { return epoll_; }
    // A new node's channel: the desk keeps its own end and returns the node's, to be inherited by
    // the node process (the parent closes its copy after the fork). Throws std::runtime_error when no
    // socket pair can be had.
    Socket open();
    // Reads what every ready channel says: asks, turns given back, hang-ups.
    void handle();
    void setLimit(int limit);
    // In a freshly forked node: the parent's ends of the other nodes' channels are not its own.
    void closeInChild();

    const TurnQueue& queue() const { return queue_; }
    std::size_t channels() const { return channels_.size(); }

  private:
    // Tells each granted node its turn; a node that cannot be told leaves, which may grant more.
    void grant(std::vector<int> ids);
    void drop(int fd);    // a node hung up: out of the line, its turn (if any) to the next
    void forget(int fd);  // the channel closes, the line untouched

    int epoll_ = -1;
    TurnQueue queue_;
    std::map<int, Socket> channels_;  // by the parent's end's descriptor, which is also the queue's id
};

// The node's side, over the channel the node inherited; `status` is told what the node is doing
// ("queue" while it waits, "check" while it hashes, "login" after), for karvel who.
class NodeTurns final : public PasswordTurns {
  public:
    NodeTurns(Socket channel, std::function<void(const char* doing)> status);

    TurnWait take(Connection& connection, int timeoutMs, const std::function<void()>& queued) override;
    // For a wait where the connection's input cannot be read (inside an SSH authentication): only
    // a hang-up of `fd` (POLLRDHUP) counts as the caller leaving.
    TurnWait takeWatching(int fd, int timeoutMs, const std::function<void()>& queued);
    void giveBack() override;
    // The login is over: the channel closes, so the parent holds nothing more for this node.
    void close();

  private:
    template <typename OnInput>
    TurnWait wait(int fd, short events, int timeoutMs, const std::function<void()>& queued, OnInput onInput);
    void tell(const char* doing) const;
    TurnWait leaveLine(TurnWait why);

    Socket channel_;
    std::function<void(const char*)> status_;
    bool holding_ = false;
};

}  // namespace karvel::host
