// The server's parent process. It waits in poll on the listener, a signalfd, the pipe on which
// nodes report failed logins and the channels of the nodes asking for password-check turns, so it
// costs nothing while callers play; everything a node does happens in the node's own process.
#include "server/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "codec/host_port.h"
#include "data/node_claim.h"
#include "data/node_record.h"
#include "data/store_writes.h"
#include "host/node_file.h"
#include "server/admission.h"
#include "server/login_failures.h"
#include "server/node_processes.h"
#include "server/parent_guards.h"
#include "server/password_turns.h"
#include "server/store_keeper.h"
#include "server/system_limits.h"
#include "server/turning_away.h"
#include "server/web_node.h"
#include "session/peer_name.h"

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText() {
    return std::strerror(errno);
}

// The errno behind an exception, or 0 when it carries none.
int errorOf(const std::exception& e) {
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    return system != nullptr ? system->code().value() : 0;
}

// The sooner of two poll time-outs, -1 standing for none.
int earliest(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// The listener table as the parent holds it: one bound socket per way in, in the table's order.
struct OpenWayIn {
    WayIn wayIn;
    Listener listener;
};

// Descriptors the parent keeps in reserve: one call taken off a listener to be refused, or a
// caller's admission (its node's lock file, the node file) when the caller took the last free one.
constexpr int reservedDescriptors = 4;

class Parent {
  public:
    Parent(const ServerOptions& options)
        : options_(options), fileLimit_(raiseOpenFileLimit()), lock_(options.dataDir) {
        for (const WayIn& way : options.waysIn) {
            if (way.webPage) {
                webWay_ = way;
                web_.emplace(
                    way.address, *way.webPage, [this](const std::string& text) { log(0, text); }, &reserve_,
                    [this](const std::string& peer, const LimitReached& why) {
                        turningAway_.noteLimit(peer, why);
                    });
            } else {
                waysIn_.push_back(OpenWayIn{way, Listener(way.address)});
            }
        }
        config_ = options.loadConfig();
        passwordTurns_.setLimit(config_.passwordChecks);
        if (!options.keptStore.empty()) writesAddress_ = newWritesAddress();
        if (!options.keptStore.empty())
            keeper_.emplace(StoreKeeper::Options{.storeFile = options.keptStore,
                                                 .writesAddress = writesAddress_,
                                                 .inChild =
                                                     [this] {
                                                         closeInherited();
                                                         ::close(failures_.reportFd());
                                                     },
                                                 .log = [this](const std::string& text) { log(0, text); },
                                                 .restartGap = std::chrono::seconds(1)});
    }

    int run() {
        log(0, fmt::format("listening on {}, {} nodes", listeningText(), config_.nodeCount));
        logOpenFileLimit();
        nodes_.clearStaleRecords(config_.nodeCount);
        startKeeper();
        if (web_)
            log(0, fmt::format("web page on {}", ListenAddress{webWay_->address.host, web_->port()}.text()));
        if (options_.onWaysInListening) options_.onWaysInListening(listeningWaysIn());
        std::vector<pollfd> fds;
        std::vector<WebUpgrade> upgrades;
        while (!stopping_) {
            reserve_.refill();
            fds.assign({{gate_.fd(), POLLIN, 0}, {failures_.readFd(), POLLIN, 0}});
            for (const auto& open : waysIn_) fds.push_back({open.listener.fd(), POLLIN, 0});
            const std::size_t webFirst = fds.size();
            if (web_) web_->addPollFds(fds);
            const std::size_t turnsAt = fds.size();
            fds.push_back({passwordTurns_.fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), pollTimeoutMs()) < 0 && errno != EINTR)
                throw ServerError("poll: " + errnoText());
            turningAway_.logDue();
            if ((fds[0].revents & POLLIN) != 0) readSignals();
            if (keeper_ && !stopping_) keeper_->restartIfDue();
            if ((fds[1].revents & POLLIN) != 0) failures_.readReports(Clock::now());
            if ((fds[turnsAt].revents & POLLIN) != 0) passwordTurns_.handle();
            for (std::size_t i = 0; i < waysIn_.size(); ++i)
                if (!stopping_ && (fds[2 + i].revents & POLLIN) != 0) acceptCaller(waysIn_[i]);
            if (!stopping_ && web_) {
                web_->handle(fds, webFirst, config_, telnetPort(), upgrades);
                for (auto& upgrade : upgrades) acceptWebCaller(upgrade);
                upgrades.clear();
            }
        }
        shutDown();
        return 0;
    }

  private:
    void log(std::uint16_t node, const std::string& text) {
        if (options_.log) options_.log(node, text);
    }

    // The port the web page names for telnet callers: the telnet listener's, or the default.
    std::uint16_t telnetPort() const {
        for (const auto& open : waysIn_)
            if (open.wayIn.kind == "telnet") return open.listener.port();
        return 23;
    }

    // Every way in with its real port, in the table's order (the web page's last, as it comes).
    std::vector<ListeningWayIn> listeningWaysIn() const {
        std::vector<ListeningWayIn> out;
        for (const auto& open : waysIn_)
            out.push_back({open.wayIn.kind, ListenAddress{open.wayIn.address.host, open.listener.port()}});
        if (web_) out.push_back({webWay_->kind, ListenAddress{webWay_->address.host, web_->port()}});
        return out;
    }

    // "127.0.0.1:2323" for telnet alone; every way in named once there are several.
    std::string listeningText() const {
        if (waysIn_.size() == 1)
            return ListenAddress{waysIn_[0].wayIn.address.host, waysIn_[0].listener.port()}.text();
        std::string text;
        for (const auto& open : waysIn_)
            text += fmt::format("{}{} ({})", text.empty() ? "" : ", ",
                                ListenAddress{open.wayIn.address.host, open.listener.port()}.text(),
                                open.wayIn.kind);
        return text;
    }

    // Once: the descriptors there are for callers. The parent holds one for each caller it talks to
    // itself (a web request being read) and, for a moment, a few for each caller it takes in.
    void logOpenFileLimit() {
        const long long spare = fileLimit_.now - descriptorsInUse();
        const std::string raised =
            fileLimit_.now != fileLimit_.was ? fmt::format(" (raised from {})", fileLimit_.was) : "";
        log(0, fmt::format("open-file limit {}{}: {} descriptors to spare for callers", fileLimit_.now,
                           raised, std::max<long long>(spare, 0)));
    }

    // The poll's time-out: the nearest of the next turned-away count, the web requests' deadline and
    // a store keeper's restart.
    int pollTimeoutMs() const {
        const int keeper = keeper_ ? keeper_->msUntilRestart() : -1;
        return earliest(earliest(turningAway_.msUntilDue(), web_ ? web_->timeoutMs() : -1), keeper);
    }

    void readSignals() {
        for (int signal = gate_.next(); signal != 0; signal = gate_.next()) {
            switch (signal) {
                case SIGCHLD:
                    reap(false);
                    break;
                case SIGHUP:
                    reload();
                    break;
                case SIGTERM:
                case SIGINT:
                    stopping_ = true;
                    break;
                default:
                    break;
            }
        }
    }

    void reload() {
        try {
            Config fresh = options_.loadConfig();
            // The listeners are bound once, at the start.
            if (fresh.listenHost != config_.listenHost || fresh.listenPort != config_.listenPort ||
                fresh.sshListen != config_.sshListen || fresh.rloginListen != config_.rloginListen ||
                fresh.webListen != config_.webListen)
                log(0, "karvel.toml names other addresses to listen on: they are taken at the next start");
            config_ = std::move(fresh);
            passwordTurns_.setLimit(config_.passwordChecks);
            log(0, fmt::format("configuration re-read: {} nodes for new callers", config_.nodeCount));
        } catch (const std::exception& e) {
            log(0, fmt::format("configuration not re-read, the old one stays: {}", e.what()));
        }
    }

    void acceptCaller(const OpenWayIn& way) {
        AcceptedCall call = acceptCall(way.listener.fd(), SOCK_CLOEXEC, reserve_, allNodesBusyText);
        if (call.refused) turningAway_.noteLimit(peerName(call.addr, nullptr), *call.refused);
        if (call.socket.get() < 0) return;  // turned away, or gone before we took it
        std::string address;
        const std::string peer = peerName(call.addr, &address);
        admit(std::move(call.socket), peer, address, way.wayIn, {}, allNodesBusyText, tooManyFromAddressText);
    }

    // A web caller whose upgrade request the web front read whole: a node like any caller's, turned
    // away in HTTP when there is none for it.
    void acceptWebCaller(WebUpgrade& upgrade) {
        static const std::string busy = plainResponse(503, "Service Unavailable", allNodesBusyText);
        static const std::string tooMany = plainResponse(503, "Service Unavailable", tooManyFromAddressText);
        admit(std::move(upgrade.socket), upgrade.peer, upgrade.address, *webWay_, std::move(upgrade.request),
              busy, tooMany);
    }

    // Gives the caller a node of its own, unless its address holds too many or none is free.
    void admit(Socket socket, const std::string& peer, const std::string& address, const WayIn& way,
               std::string firstBytes, std::string_view busyWords, std::string_view tooManyWords) {
        // Each prompt and each answer to a key leaves as one write, to be shown at once: Nagle's
        // algorithm would hold a small write back until the caller's delayed acknowledgement of
        // the one before (some 40 ms). Every way in (telnet, SSH, rlogin, the web's WebSocket)
        // comes through here.
        const int one = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // What admitting the caller opens has the reserve to draw on, however few descriptors are
        // left: from its claim of a number to its fork.
        std::optional<ReserveGap> gap;
        // A step that failed turns the caller away: a limit of the system is logged as that limit.
        const auto refuse = [&](int error, LimitStep step, const std::string& why) {
            if (const auto limit = limitOf(error, step))
                turningAway_.refuseForLimit(socket, busyWords, peer, *limit);
            else
                turningAway_.turnAway(socket, busyWords, peer, address, why);
        };
        std::optional<NodeClaim> claim;
        const auto claimLowestFree = [&](int count, const std::set<std::uint16_t>& heldHere) {
            gap.emplace(reserve_);
            claim = NodeClaim::claimLowestFree(options_.dataDir, count, heldHere);
            return claim ? std::optional<std::uint16_t>(claim->node()) : std::nullopt;
        };
        Admission admission;
        try {
            admission = decideAdmission(admissionRules(config_), nodes_.held(), address, claimLowestFree);
        } catch (const std::exception& e) {
            refuse(errorOf(e), LimitStep::Open, fmt::format("no node can be claimed: {}", e.what()));
            return;
        }
        if (admission.verdict != Verdict::Admit) {
            const bool tooMany = admission.verdict == Verdict::TooManyFromAddress;
            turningAway_.turnAway(socket, tooMany ? tooManyWords : busyWords, peer, address, admission.why);
            return;
        }
        const std::uint16_t node = admission.node;
        // The number was free, so whatever its record holds was left by a visit that is over.
        if (clearNodeRecord(options_.dataDir, node)) log(node, "stale node record cleared");
        const int failures = failures_.recent(address, Clock::now());
        // The node's end of its turn channel; the parent's copy closes when this returns.
        Socket turnChannel;
        try {
            turnChannel = passwordTurns_.open();
        } catch (const std::exception& e) {
            refuse(errorOf(e), LimitStep::Pipe, fmt::format("cannot start a node ({})", e.what()));
            return;
        }
        // The child keeps its inherited copy of the claim for the whole visit; the parent lets go of
        // its own, so the number is free again the moment the node process ends, however it ends.
        const pid_t pid = nodes_.start(HeldNode{node, address}, [&] {
            return runNode(way, std::move(socket), peer, address, *claim, failures, std::move(firstBytes),
                           std::move(turnChannel));
        });
        if (pid < 0) {
            refuse(errno, LimitStep::Fork, fmt::format("cannot start a node ({})", errnoText()));
            return;
        }
        claim->handOver();
    }

    // In the node's own process: its signals, then the way in's body; the process's exit code.
    int runNode(const WayIn& way, Socket socket, const std::string& peer, const std::string& address,
                NodeClaim& claim, int failures, std::string firstBytes, Socket turnChannel) {
        const std::uint16_t node = claim.node();
        enterNodeProcess(gate_.oldMask());
        closeInherited();
        int code = 1;
        try {
            NodeStart start{std::move(socket),
                            peer,
                            address,
                            node,
                            failures,
                            config_,
                            failures_.reportFd(),
                            way.kind,
                            std::move(firstBytes),
                            &claim,
                            std::move(turnChannel),
                            writesAddress_};
            code = way.body(start);
        } catch (const std::exception& e) {
            log(node, fmt::format("node ended by an error: {}", e.what()));
        } catch (...) {
            log(node, "node ended by an unknown error");
        }
        return code;
    }

    // What a child of the parent (a node, the store keeper) must not hold: the parent's own
    // descriptors, closed straight after the fork.
    void closeInherited() {
        for (const auto& open : waysIn_) ::close(open.listener.fd());
        ::close(gate_.fd());
        ::close(failures_.readFd());
        ::close(lock_.fd());
        if (keeper_) ::close(keeper_->channel());
        reserve_.release();
        if (web_) web_->closeInChild();
        passwordTurns_.closeInChild();
    }

    // The store keeper, before the first caller is taken in. The parent holds no connection to the
    // store here, nor at any fork after: SQLite's own book of the locks a connection holds would be
    // copied into the child with the fork, while the kernel's POSIX locks stay the parent's, and the
    // two processes would each take the other's locks for their own.
    void startKeeper() {
        if (!keeper_) return;
        if (processHoldsOpen(options_.keptStore))
            throw ServerError(fmt::format("{}: the server's parent holds it open; it must not across a fork",
                                          options_.keptStore.string()));
        if (keeper_->start(true))
            log(0, fmt::format("store keeper process {} holds {} open", keeper_->pid(),
                               options_.keptStore.string()));
    }

    // Collects ended children; with `wait`, blocks for each node still running (the store keeper,
    // in a process group of its own, is left to its own stop).
    void reap(bool wait) {
        // Clearing an ended node's record opens its lock file, however few descriptors are left.
        const ReserveGap gap(reserve_);
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(wait ? 0 : -1, &status, wait ? 0 : WNOHANG);
            if (pid <= 0) return;
            if (keeper_ && keeper_->ended(pid, status, stopping_)) continue;
            nodes_.ended(pid, status);
        }
    }

    void shutDown() {
        log(0, fmt::format("shutting down: {} callers are told the system is going down (a hand in play "
                           "has {} s to finish)",
                           nodes_.count(), config_.stopGraceSeconds));
        for (auto& open : waysIn_) open.listener.close();
        if (web_) web_->close();
        nodes_.askAllToStop();
        // A caller at a prompt is let go at once; one with a hand in play has the configured grace
        // to finish it (the node voids it after that), and every node a little more to end.
        const auto waitAndReap = [this](int ms) {
            gate_.waitAndDrain(ms);
            reap(false);
        };
        nodes_.waitUntilNoneOr(Clock::now() + std::chrono::seconds(config_.stopGraceSeconds) +
                                   std::chrono::milliseconds(options_.shutdownGraceMs),
                               waitAndReap);
        nodes_.waitForSavingNodes(waitAndReap);
        nodes_.killLeft();
        reap(true);
        // Last of all, the store keeper: the nodes' closes were none of them the last connection's,
        // and the keeper's close now checkpoints the WAL into the database.
        if (keeper_) keeper_->stop(std::chrono::seconds(10));
        nodes_.clearUnclaimedRecords(config_.nodeCount);
        turningAway_.logAll();
        log(0, "server stopped");
    }

    const ServerOptions& options_;
    OpenFileLimit fileLimit_;
    DescriptorReserve reserve_{reservedDescriptors};
    TurningAway turningAway_{reserve_, [this](const std::string& text) { log(0, text); }};
    FolderLock lock_;
    std::vector<OpenWayIn> waysIn_;
    SignalGate gate_;
    std::optional<WayIn> webWay_;  // the web page's entry of the table, when it has one
    std::optional<WebFront> web_;
    Config config_;
    LoginFailures failures_{std::chrono::seconds(options_.failureWindowSeconds)};
    NodeProcesses nodes_{options_.dataDir,
                         [this](std::uint16_t node, const std::string& text) { log(node, text); }};
    TurnDesk passwordTurns_{1};          // turns at checking a password; its limit is the configuration's
    std::optional<StoreKeeper> keeper_;  // set when a store is to be kept open
    std::string writesAddress_;          // where the keeper takes the nodes' writes ("": none)
    bool stopping_ = false;
};

}  // namespace

void reportLoginFailure(const NodeStart& start) {
    reportLoginFailure(start.failurePipe, start.address);
}

int runServer(const ServerOptions& options) {
    Parent parent(options);
    return parent.run();
}

}  // namespace karvel::host
