// The store keeper: one small child of the server's parent that holds a connection to the account
// store open for as long as the server runs. A node lets go of its connection while its caller sits
// at a prompt and opens it again for the next save; when no other connection is open, that open
// rebuilds the WAL index and that close checkpoints the WAL and syncs the database. With the keeper
// there is always another connection, so a node's open and close cost only themselves.
//
// The keeper is also the nodes' one writer: it listens on a socket of its own (store_writes.h) for
// their saves and forfeits, applies every write that arrived meanwhile in one transaction with one
// sync, and tells each node its result only once that is committed. Many nodes saving at the same
// moment (a crowd that hangs up at once) then cost about what one save costs.
//
// The keeper holds no node number and no node record and answers no caller. It waits in poll on
// its channel to the parent and its socket; the channel ends when the parent closes its end (at
// shutdown, once every node has ended, or when the parent dies however it dies), and then it closes
// its connection: being last, that close checkpoints the WAL into the database.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "session/telnet_connection.h"

namespace karvel::host {

// A name for a server's keeper socket, its own: the parent's process id and a random part.
std::string newWritesAddress();

// The keeper's process name (/proc/PID/comm, what ps shows), so it is told apart from the nodes.
inline constexpr const char* storeKeeperTitle = "karvel-keeper";

class StoreKeeper {
  public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::filesystem::path storeFile;
        // The abstract socket name the keeper takes the nodes' writes on (store_writes.h); none when
        // empty. Another keeper started later listens on the same name.
        std::string writesAddress{};
        // Run in the keeper's process straight after the fork: closes what the parent holds.
        std::function<void()> inChild;
        std::function<void(const std::string& text)> log;
        // The soonest a keeper is started again after the last start, so that one that cannot open
        // the store does not spin.
        std::chrono::milliseconds restartGap = std::chrono::seconds(1);
    };
    explicit StoreKeeper(Options options);
    ~StoreKeeper();  // closes the channel; the keeper then ends by itself
    StoreKeeper(const StoreKeeper&) = delete;
    StoreKeeper& operator=(const StoreKeeper&) = delete;

    // Forks the keeper. With `waitReady`, waits up to `limit` until it holds the store open (or has
    // failed); false when it did not say so in time. When it cannot fork, that is logged and it is
    // tried again after the gap (false); throws ServerError when it has no socket pair.
    bool start(bool waitReady, std::chrono::milliseconds limit = std::chrono::seconds(10));
    pid_t pid() const { return pid_; }
    // The parent's end of the channel: every other child of the parent closes it.
    int channel() const { return channel_.get(); }

    // Told that process `pid` ended with `status`: true when it was the keeper's. While the server
    // runs, a keeper that ended is logged and started again, at most once per restartGap.
    bool ended(pid_t pid, int status, bool serverStopping);
    // How long the poll may sleep before restartIfDue must run: -1 when no restart is waiting.
    int msUntilRestart() const;
    void restartIfDue();

    // At shutdown, after the nodes: closes the channel, gives the keeper up to `limit` to close the
    // store and end, kills it after that, and reaps it.
    void stop(std::chrono::milliseconds limit);

  private:
    [[noreturn]] void runInChild(int channel);

    Options options_;
    pid_t pid_ = -1;
    Socket channel_;
    Clock::time_point lastStart_{};
    std::optional<Clock::time_point> restartAt_;
};

// Whether this process holds a descriptor on `file` or on a file beside it whose name starts with
// it (its -wal and -shm): what an open SQLite connection to it holds.
bool processHoldsOpen(const std::filesystem::path& file);

}  // namespace karvel::host
