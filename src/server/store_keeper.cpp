// The store keeper's process and the parent's book-keeping of it: the fork, the wait for its word
// that it holds the store, its restart when it died while the server runs, and its end at shutdown.
#include "server/store_keeper.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "data/account_store.h"
#include "data/store_writes.h"
#include "server/server.h"

namespace karvel::host {

namespace {

volatile std::sig_atomic_t keeperTermRequested = 0;

void onKeeperTerm(int) {
    keeperTermRequested = 1;
}

std::string endText(int status) {
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit code {}", WEXITSTATUS(status));
}

// The keeper's signals: SIGTERM (also the one it gets when the parent dies) ends its wait so that
// it closes the store as any connection would; the terminal's SIGINT and SIGHUP are the parent's.
void setKeeperSignals() {
    struct sigaction term {};
    term.sa_handler = onKeeperTerm;
    sigemptyset(&term.sa_mask);
    term.sa_flags = 0;  // no SA_RESTART: the blocking read returns EINTR
    sigaction(SIGTERM, &term, nullptr);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The keeper's socket for the nodes' writes, listening; -1 (logged) when the name is taken.
int listenForWrites(const std::string& address, const std::function<void(const std::string&)>& log) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path + 1, address.data(), address.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 &&
        ::listen(fd, SOMAXCONN) == 0)
        return fd;
    if (log)
        log(fmt::format("store keeper cannot take the nodes' writes ({}); each node writes for itself",
                        std::strerror(errno)));
    if (fd >= 0) ::close(fd);
    return -1;
}

// The nodes' writes: each connection brings one packet and gets one back. Every write that has
// arrived when the keeper looks is applied in one transaction, and each node is answered once it
// is committed. Connections that have not sent their packet yet wait for the next round.
class WriteDesk {
  public:
    WriteDesk(Database& store, int listener) : store_(store), listener_(listener) {}
    ~WriteDesk() {
        for (int fd : waiting_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    WriteDesk(const WriteDesk&) = delete;
    WriteDesk& operator=(const WriteDesk&) = delete;

    // What poll is to watch besides the channel.
    void addPollFds(std::vector<pollfd>& fds) const {
        if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
        for (int fd : waiting_) fds.push_back({fd, POLLIN, 0});
    }

    // Takes the connections and packets that are there and applies them.
    void serve() {
        acceptAll();
        std::vector<StoreWrite> writes;
        std::vector<int> askers;
        std::vector<int> still;
        std::string packet(storeWritePacketLimit, '\0');
        for (int fd : waiting_) {
            const ssize_t got = ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                still.push_back(fd);
                continue;
            }
            auto write = got > 0 ? decodeWrite(std::string_view(packet.data(), static_cast<std::size_t>(got)))
                                 : std::nullopt;
            if (!write) {
                if (got > 0)
                    answer(fd, {.outcome = StoreWriteResult::Outcome::Failed, .error = "not a write"});
                ::close(fd);
                continue;
            }
            writes.push_back(std::move(*write));
            askers.push_back(fd);
        }
        waiting_ = std::move(still);
        if (writes.empty()) return;
        const auto results = applyWrites(store_, writes);
        for (std::size_t i = 0; i < askers.size(); ++i) {
            answer(askers[i], results[i]);
            ::close(askers[i]);
        }
    }

  private:
    void acceptAll() {
        if (listener_ < 0) return;
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // none left (or no descriptor for one now: taken next round)
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                ::close(fd);  // only this user's processes write to this user's store
                continue;
            }
            waiting_.push_back(fd);
        }
    }

    static void answer(int fd, const StoreWriteResult& result) {
        const std::string packet = encodeResult(result);
        [[maybe_unused]] const auto sent =
            ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    Database& store_;
    int listener_;
    std::vector<int> waiting_;
};

}  // namespace

std::string newWritesAddress() {
    std::random_device random;
    const std::uint64_t token = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    return fmt::format("karvel-keeper-{}-{:016x}", ::getpid(), token);
}

bool processHoldsOpen(const std::filesystem::path& file) {
    std::error_code ec;
    const std::string wanted = std::filesystem::weakly_canonical(file, ec).string();
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        if (!linkError && !wanted.empty() && target.starts_with(wanted)) return true;
    }
    return false;
}

StoreKeeper::StoreKeeper(Options options) : options_(std::move(options)) {}

StoreKeeper::~StoreKeeper() = default;

bool StoreKeeper::start(bool waitReady, std::chrono::milliseconds limit) {
    restartAt_.reset();
    lastStart_ = Clock::now();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw ServerError(fmt::format("store keeper: socketpair: {}", std::strerror(errno)));
    Socket parentEnd(ends[0]), keeperEnd(ends[1]);
    const pid_t parent = ::getpid();
    // The parent's printed lines not yet written (stdout to a pipe or the journal is buffered)
    // must not be copied into the keeper, whose end would write them a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        // The server goes on without one (the nodes' opens and closes then cost what they did
        // before), and tries again after the gap.
        if (options_.log)
            options_.log(fmt::format("store keeper cannot be started: fork: {}; tried again in a moment",
                                     std::strerror(errno)));
        restartAt_ = Clock::now() + options_.restartGap;
        return false;
    }
    if (pid == 0) {
        // Told of the parent's death too (by SIGTERM), and at once if it is gone already.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(0);
        ::close(parentEnd.release());
        // A process group of its own: the terminal's signals to the server's group and the
        // parent's wait for its nodes at shutdown pass it by.
        ::setpgid(0, 0);
        if (options_.inChild) options_.inChild();
        runInChild(keeperEnd.release());
    }
    ::setpgid(pid, pid);  // also here, so that it holds before either process runs on
    pid_ = pid;
    channel_ = std::move(parentEnd);
    if (!waitReady) return true;
    pollfd p{channel_.get(), POLLIN, 0};
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char word = 0;
        // One byte when it holds the store; end-of-file when it ended without (it logged why).
        return ::recv(channel_.get(), &word, 1, MSG_DONTWAIT) == 1;
    }
}

void StoreKeeper::runInChild(int channel) {
    ::prctl(PR_SET_NAME, storeKeeperTitle);
    setKeeperSignals();
    int code = 0;
    try {
        // Opened only when it is there: a connection would make an empty file in its place, which
        // the nodes would then refuse as a store without tables.
        if (!std::filesystem::exists(options_.storeFile))
            throw StoreError(fmt::format("{}: is not there", options_.storeFile.string()));
        Database store(options_.storeFile);
        // A node that is rebuilding the WAL index or checkpointing, or writing for itself, is
        // waited for, not failed on.
        waitForLocks(store.handle(), std::chrono::seconds(10));
        // FULL, as every writer of the store: a node is told its stake is kept only once it is.
        store.exec("PRAGMA synchronous=FULL");
        {
            // One read: it opens the WAL and maps its index, and takes the shared lock on the
            // database that a WAL connection keeps until it closes. That lock is what tells every
            // other connection's close that it is not the last one.
            Statement read(store, "SELECT count(*) FROM sqlite_master");
            read.step();
        }
        WriteDesk desk(store, options_.writesAddress.empty()
                                  ? -1
                                  : listenForWrites(options_.writesAddress, options_.log));
        const char ready = '1';
        [[maybe_unused]] const auto sent = ::send(channel, &ready, 1, MSG_NOSIGNAL);
        std::vector<pollfd> fds;
        while (keeperTermRequested == 0) {
            fds.assign(1, pollfd{channel, POLLIN, 0});
            desk.addPollFds(fds);
            const int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0 && errno != EINTR) break;  // nothing to wait on any more
            if (n <= 0) continue;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char ignored[16];
                const ssize_t got = ::recv(channel, ignored, sizeof ignored, MSG_DONTWAIT);
                if (got == 0) break;                                      // the parent closed its end
                if (got < 0 && errno != EAGAIN && errno != EINTR) break;  // or is gone
            }
            desk.serve();
        }
        // `store` closes here; as the last connection, that checkpoints the WAL into the database.
    } catch (const std::exception& e) {
        if (options_.log) options_.log(fmt::format("store keeper cannot hold the store: {}", e.what()));
        code = 1;
    }
    std::fflush(nullptr);
    ::_exit(code);
}

bool StoreKeeper::ended(pid_t pid, int status, bool serverStopping) {
    if (pid != pid_ || pid_ < 0) return false;
    pid_ = -1;
    channel_.reset();
    if (serverStopping) return true;
    const auto at = std::max(Clock::now(), lastStart_ + options_.restartGap);
    if (options_.log)
        options_.log(
            fmt::format("store keeper process {} ended ({}) while the server runs; another is started{}", pid,
                        endText(status), at > Clock::now() ? " in a moment" : ""));
    restartAt_ = at;
    return true;
}

int StoreKeeper::msUntilRestart() const {
    if (!restartAt_) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*restartAt_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

void StoreKeeper::restartIfDue() {
    if (!restartAt_ || Clock::now() < *restartAt_) return;
    try {
        start(false);
    } catch (const std::exception& e) {
        // No socket pair for it now: tried again after the gap, the server goes on without one.
        if (options_.log) options_.log(e.what());
        restartAt_ = Clock::now() + options_.restartGap;
    }
}

void StoreKeeper::stop(std::chrono::milliseconds limit) {
    restartAt_.reset();
    if (pid_ < 0) return;
    // End-of-file for the keeper; its own end closes when it has closed the store and ends.
    ::shutdown(channel_.get(), SHUT_WR);
    pollfd p{channel_.get(), POLLIN, 0};
    const auto deadline = Clock::now() + limit;
    bool gone = false;
    while (!gone) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char ignored[16];
        const ssize_t got = ::recv(channel_.get(), ignored, sizeof ignored, MSG_DONTWAIT);
        gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (!gone) {
        if (options_.log)
            options_.log(fmt::format("store keeper process {} did not end in time; killed", pid_));
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (gone && options_.log)
        options_.log(
            fmt::format("store keeper process {} ended after the nodes ({})", pid_, endText(status)));
    pid_ = -1;
    channel_.reset();
}

}  // namespace karvel::host
