// A crowd of telnet callers on one karvel serve, the figures printed against their aims:
//   1. set-up: accounts made in the store beforehand, the server started, every caller logged in
//      over loopback (a few logins in flight at a time) until it stands at the main menu;
//   2. idle: the CPU of the whole server (parent and every node) while nobody types, and the
//      proportional set size (PSS) per node and in all;
//   3. typing: some of the callers press cursor keys at the menu, key to first byte of the answer;
//   4. hang-up: every caller hangs up at the same moment (a router's reset does this): the time
//      until every node has ended, the CPU of the server meanwhile, the peak of runnable processes,
//      and the callers whose minutes online did not all reach the store (saves lost);
//   5. logins: a fresh server, many callers sending their passwords at once, the memory it grows by.
// Before the crowd, a few callers one at a time give the time from the connection to the title
// screen, with a password hash of the least cost so that the hash does not hide the dialogue's own.
// Every caller is one non-blocking socket driven from one epoll loop in this process.
//   bench_crowd [--callers N] [--typing N] [--idle-seconds S] [--typing-seconds S]
//               [--logins N] [--in-flight N] [--title-callers N]
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "data/account_store.h"
#include "data/credentials.h"
#include "data/data_folder.h"
#include "support/process_stats.h"
#include "support/serve_process.h"
#include "support/telnet_client.h"
#include "support/temp_folder.h"

namespace {

using namespace karvel;
using namespace karvel::test;
using Clock = std::chrono::steady_clock;

constexpr const char* password = "crowd-password";
constexpr double mib = 1024.0;  // KiB in a MiB

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted = true;
}

void checkInterrupted() {
    if (interrupted) throw std::runtime_error("interrupted");
}

struct Options {
    int callers = 5000;
    int typing = 50;
    int idleSeconds = 30;
    int typingSeconds = 10;
    int logins = 0;  // 0: as many as the password-check bound allows (see main)
    int inFlight = 16;
    int titleCallers = 20;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    const std::map<std::string, int*> numbers{
        {"--callers", &o.callers},
        {"--typing", &o.typing},
        {"--idle-seconds", &o.idleSeconds},
        {"--typing-seconds", &o.typingSeconds},
        {"--logins", &o.logins},
        {"--in-flight", &o.inFlight},
        {"--title-callers", &o.titleCallers},
    };
    for (int i = 1; i < argc; ++i) {
        const auto found = numbers.find(argv[i]);
        if (found == numbers.end() || i + 1 == argc)
            throw std::runtime_error(fmt::format("unknown or incomplete argument {}", argv[i]));
        *found->second = std::atoi(argv[++i]);
        if (*found->second < 0) throw std::runtime_error(fmt::format("{} wants a count", argv[i - 1]));
    }
    if (o.callers < 1 || o.inFlight < 1) throw std::runtime_error("--callers and --in-flight want 1 or more");
    o.typing = std::min(o.typing, o.callers);
    return o;
}

std::string callerName(int i) {
    return fmt::format("Crowd {:05}", i);
}

// The callers of the title phase, whose accounts are outside the crowd's numbers.
constexpr int titleCallerBase = 90000;

// An epoll instance, closed when done.
class Epoll {
  public:
    Epoll() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    }
    ~Epoll() { ::close(fd_); }
    Epoll(const Epoll&) = delete;
    Epoll& operator=(const Epoll&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Where a caller stands in the dialogue from the connection to the main menu.
enum class Stage { Idle, Name, Password, HeldPassword, Charset, Title, Menu, AtMenu, Failed };

const char* stageName(Stage s) {
    static const std::map<Stage, const char*> names{
        {Stage::Idle, "not called"},
        {Stage::Name, "waiting for the name prompt"},
        {Stage::Password, "waiting for the password prompt"},
        {Stage::HeldPassword, "holding the password"},
        {Stage::Charset, "waiting for the character set prompt"},
        {Stage::Title, "waiting for the title screen"},
        {Stage::Menu, "waiting for the main menu"},
        {Stage::AtMenu, "at the main menu"},
        {Stage::Failed, "failed"},
    };
    return names.at(s);
}

struct Caller {
    int index = 0;
    std::unique_ptr<TelnetClient> client;
    Stage stage = Stage::Idle;
    bool holdPassword = false;  // stop at the password prompt until told to send it
    Clock::time_point deadline{};
    std::string failure;
    // While typing: when the last key went, and whether its answer is still awaited.
    Clock::time_point sent{};
    // From the call to the menu.
    Clock::time_point called{}, atTitle{}, atMenu{};
    bool waiting = false;
    std::size_t bytesSeen = 0;
};

// Every caller of one server, their sockets on one epoll instance.
class Crowd {
  public:
    Crowd(std::uint16_t port, int count, int firstIndex = 0)
        : port_(port), callers_(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i) callers_[static_cast<std::size_t>(i)].index = firstIndex + i;
    }

    std::vector<Caller>& callers() { return callers_; }
    Caller& operator[](std::size_t i) { return callers_[i]; }

    // Opens the caller's connection (non-blocking) and sets it on its way to the menu.
    void call(Caller& c, std::chrono::seconds allowed) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        c.client = std::make_unique<TelnetClient>(TelnetClient::Adopt{fd});
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
            fail(c, std::string("connect: ") + std::strerror(errno));
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = static_cast<std::uint32_t>(&c - callers_.data());
        if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, fd, &event) != 0)
            throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
        c.stage = Stage::Name;
        c.called = Clock::now();
        c.deadline = c.called + allowed;
    }

    // Sends a held password.
    void sendPassword(Caller& c) {
        c.client->mark();
        c.client->type(std::string(password) + "\r");
        c.stage = Stage::Charset;
    }

    // Waits up to timeoutMs for sockets to turn readable, reads them and moves their callers on.
    // `onReadable` sees each caller that had something, at the moment epoll said so, first.
    template <typename OnReadable>
    void poll(int timeoutMs, OnReadable onReadable) {
        checkInterrupted();
        epoll_event events[256];
        const int n = ::epoll_wait(epoll_.fd(), events, 256, timeoutMs);
        if (n < 0 && errno != EINTR)
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        const auto seen = Clock::now();
        for (int i = 0; i < n; ++i) {
            Caller& c = callers_[events[i].data.u32];
            onReadable(c, seen);
            if (!c.client->readAvailable()) {
                if (c.stage != Stage::Failed) fail(c, "the server hung up");
                continue;
            }
            advance(c);
        }
        const auto now = Clock::now();
        if (now - lastDeadlineCheck_ > std::chrono::milliseconds(250)) {
            lastDeadlineCheck_ = now;
            for (auto& c : callers_)
                if (inDialogue(c) && now > c.deadline) fail(c, "no answer in time");
        }
    }
    void poll(int timeoutMs) {
        poll(timeoutMs, [](Caller&, Clock::time_point) {});
    }

    static bool inDialogue(const Caller& c) {
        return c.stage != Stage::Idle && c.stage != Stage::AtMenu && c.stage != Stage::Failed &&
               c.stage != Stage::HeldPassword;
    }

    int failures() const {
        return static_cast<int>(std::count_if(callers_.begin(), callers_.end(),
                                              [](const Caller& c) { return c.stage == Stage::Failed; }));
    }
    const Caller* firstFailure() const {
        for (const auto& c : callers_)
            if (c.stage == Stage::Failed) return &c;
        return nullptr;
    }

    // Hangs every caller up.
    void hangUp() {
        for (auto& c : callers_) c.client.reset();
    }

  private:
    void fail(Caller& c, const std::string& why) {
        c.failure = fmt::format("{} ({}): {}; since the last step: {}", callerName(c.index),
                                stageName(c.stage), why, c.client ? c.client->plainSinceMark() : "");
        c.stage = Stage::Failed;
        if (c.client) {
            ::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, c.client->fd(), nullptr);
            c.client.reset();
        }
    }

    // Answers what the screen asks for, as a caller would.
    void advance(Caller& c) {
        TelnetClient& t = *c.client;
        const auto step = [&](const char* text, const std::string& keys, Stage next) {
            if (!t.shows(text)) return false;
            t.mark();
            if (!keys.empty()) t.type(keys);
            c.stage = next;
            return true;
        };
        switch (c.stage) {
            case Stage::Name:
                step("Your name: ", callerName(c.index) + "\r", Stage::Password);
                break;
            case Stage::Password:
                if (c.holdPassword)
                    step("Password: ", "", Stage::HeldPassword);
                else
                    step("Password: ", std::string(password) + "\r", Stage::Charset);
                break;
            case Stage::Charset: {
                // "Press Enter to go on, or C for UTF-8: " (or CP437).
                const std::string plain = t.plainSinceMark();
                if (plain.find("or C for UTF-8: ") != std::string::npos ||
                    plain.find("or C for CP437: ") != std::string::npos) {
                    t.mark();
                    t.type("\r");
                    c.stage = Stage::Title;
                }
                break;
            }
            case Stage::Title:
                if (step("instructions", "n", Stage::Menu)) c.atTitle = Clock::now();
                break;
            case Stage::Menu:
                if (step("Quit", "", Stage::AtMenu)) c.atMenu = Clock::now();
                break;
            default:
                break;
        }
    }

    std::uint16_t port_;
    Epoll epoll_;
    std::vector<Caller> callers_;
    Clock::time_point lastDeadlineCheck_ = Clock::now();
};

// This process's soft open-file limit set for a while, so that a child started meanwhile
// inherits it; put back when done.
class SoftFileLimit {
  public:
    explicit SoftFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftFileLimit() { restore(); }
    SoftFileLimit(const SoftFileLimit&) = delete;
    SoftFileLimit& operator=(const SoftFileLimit&) = delete;
    void restore() {
        if (restored_) return;
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        restored_ = true;
    }

  private:
    rlimit saved_{};
    bool restored_ = false;
};

// The server with its crowd, started with the open-file limit this program was given (not the
// one it raised for its own sockets), so that the server has to see to its own. On the way out, callers hang
// up first, then the nodes are given a bounded while to end, then any left are killed while the server (their
// parent) still holds their process ids, and only then the server is stopped.
class CrowdServer {
  public:
    CrowdServer(const std::filesystem::path& dir, rlim_t startLimit)
        : startLimit_(startLimit), server_(ServeProcess::ExistingFolder{dir}) {
        startLimit_.restore();
    }
    ~CrowdServer() { stop(); }
    CrowdServer(const CrowdServer&) = delete;
    CrowdServer& operator=(const CrowdServer&) = delete;

    ServeProcess& process() { return server_; }
    Crowd& crowd(int count, int firstIndex = 0) {
        crowd_ = std::make_unique<Crowd>(server_.port(), count, firstIndex);
        return *crowd_;
    }
    // The server's processes now: the parent first.
    std::vector<pid_t> processes() const { return processTree(server_.pid()); }
    // The node processes (the store keeper is counted with the processes, not among the nodes).
    std::vector<pid_t> nodes() const { return server_.nodes(); }

    void stop() {
        if (crowd_) crowd_->hangUp();
        crowd_.reset();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!nodes().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (pid_t node : nodes()) ::kill(node, SIGKILL);
    }

  private:
    SoftFileLimit startLimit_;
    ServeProcess server_;
    std::unique_ptr<Crowd> crowd_;
};

// Logs callers [0, count) in, at most `inFlight` of them in the dialogue at once.
void logIn(Crowd& crowd, int count, int inFlight) {
    std::size_t next = 0;
    const auto busy = [&] {
        return std::count_if(crowd.callers().begin(), crowd.callers().end(),
                             [](const Caller& c) { return Crowd::inDialogue(c); });
    };
    for (;;) {
        long inDialogue = busy();
        while (inDialogue < inFlight && next < static_cast<std::size_t>(count)) {
            crowd.call(crowd[next++], std::chrono::seconds(120));
            ++inDialogue;
        }
        if (inDialogue == 0 && next == static_cast<std::size_t>(count)) return;
        crowd.poll(50);
    }
}

// Keeps every socket read for `seconds`: nobody types.
void idleFor(Crowd& crowd, std::chrono::duration<double> seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
    for (auto now = Clock::now(); now < end; now = Clock::now())
        crowd.poll(static_cast<int>(std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count())));
}

// A line on standard error as a phase begins, so that a long run shows where it is (and a profiler
// can be started on the phase it is meant for).
void progress(const std::string& what) {
    std::fprintf(stderr, "bench_crowd: %s\n", what.c_str());
    std::fflush(stderr);
}

// This process's VmHWM in KiB.
long peakRssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

struct Row {
    std::string figure, measured, aim;
    std::optional<bool> met{};
};

void printRows(const std::vector<Row>& rows) {
    std::printf("%-58s %16s   %-36s %s\n", "figure", "measured", "aim", "");
    for (const auto& r : rows)
        std::printf("%-58s %16s   %-36s %s\n", r.figure.c_str(), r.measured.c_str(), r.aim.c_str(),
                    !r.met   ? ""
                    : *r.met ? "met"
                             : "not met");
}

// utime + stime + cutime + cstime of `pid` in clock ticks: its own CPU and that of the children it
// has reaped, so that nodes which end inside a window are still counted; 0 for a process that is gone.
long long ticksWithReaped(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() < 15) return 0;
    return std::stoll(f[11]) + std::stoll(f[12]) + std::stoll(f[13]) + std::stoll(f[14]);
}

// The runnable scheduling entities of the whole machine now (the fourth field of /proc/loadavg,
// before its slash), this program's sampling thread among them.
int runnableNow() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c, running;
    in >> a >> b >> c >> running;
    return std::atoi(running.c_str());
}

void writeSetup(const std::filesystem::path& dir, int nodes) {
    // Loopback callers are not held to the per-address limit; nobody is timed out for idling.
    writeConfig(dir, nodes, "inactivity_minutes = 1440\nexempt_loopback = true\nlogin_seconds = 600");
}

}  // namespace

int main(int argc, char** argv) {
    // Filled phase by phase; a run that fails later still shows what the phases before measured.
    std::vector<Row> rows;
    try {
        const Options options = parseOptions(argc, argv);
        struct sigaction interrupt {};
        interrupt.sa_handler = onInterrupt;
        ::sigaction(SIGINT, &interrupt, nullptr);
        ::sigaction(SIGTERM, &interrupt, nullptr);

        // Our own sockets: the soft open-file limit raised to the hard one.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        const rlim_t softBefore = files.rlim_cur;
        files.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
            throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
        if (files.rlim_cur < static_cast<rlim_t>(options.callers) + 64)
            throw std::runtime_error(fmt::format("the open-file limit {} is too low for {} callers",
                                                 files.rlim_cur, options.callers));

        // The server checks at most K passwords at a time across its nodes (karvel.toml's
        // password_checks, left at its default here).
        TempFolder folder("crowd");
        writeSetup(folder.path(), options.callers + options.titleCallers);
        const int loginBound = host::loadConfig(folder / host::configFileName).passwordChecks;
        const int logins = options.logins > 0 ? options.logins : 1000;

        // 1. Set-up: one hash, stored for every account.
        const auto setupStart = Clock::now();
        const int accounts = std::max(options.callers, logins);
        {
            host::AccountStore store(folder / host::storeFileName);
            store.database().exec("PRAGMA synchronous = OFF");
            const std::string hash = host::hashPassword(password);
            const std::string day = host::today();
            for (int i = 0; i < accounts; ++i) {
                store.create(callerName(i), 10, 0, day);
                store.setPasswordHash(callerName(i), hash);
            }
            const std::string quickHash = host::hashPassword(password, host::PasswordCost::minimal());
            for (int i = 0; i < options.titleCallers; ++i) {
                store.create(callerName(titleCallerBase + i), 10, 0, day);
                store.setPasswordHash(callerName(titleCallerBase + i), quickHash);
            }
        }
        const double accountSeconds = std::chrono::duration<double>(Clock::now() - setupStart).count();

        double loginSeconds = 0;
        std::vector<double> loginTimes;  // one caller's, from the call to the menu
        long serverFileLimit = -1;
        {
            CrowdServer server(folder.path(), softBefore);
            serverFileLimit = openFileLimit(server.process().pid());
            // 0. From the connection to the title screen, one caller at a time.
            std::vector<double> titleTimes;
            if (options.titleCallers > 0) {
                progress(fmt::format("title: {} callers one at a time", options.titleCallers));
                Crowd& titles = server.crowd(options.titleCallers, titleCallerBase);
                for (auto& c : titles.callers()) {
                    titles.call(c, std::chrono::seconds(30));
                    while (Crowd::inDialogue(c) && c.stage != Stage::Menu) titles.poll(50);
                    if (c.stage == Stage::Failed) throw std::runtime_error("title phase: " + c.failure);
                    titleTimes.push_back(
                        std::chrono::duration<double, std::milli>(c.atTitle - c.called).count());
                }
                std::sort(titleTimes.begin(), titleTimes.end());
            }
            Crowd& crowd = server.crowd(options.callers);
            {
                // The title phase's callers are gone with their crowd; their nodes end first.
                const auto limit = Clock::now() + std::chrono::seconds(30);
                while (!server.nodes().empty() && Clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!titleTimes.empty()) {
                rows.push_back({fmt::format("connect to title screen, median ({} callers, one at a time)",
                                            titleTimes.size()),
                                fmt::format("{:.1f} ms", percentile(titleTimes, 0.5)), "", std::nullopt});
                rows.push_back({"connect to title screen, max", fmt::format("{:.1f} ms", titleTimes.back()),
                                "", std::nullopt});
            }
            progress(fmt::format("set-up: {} callers logging in, {} at a time", options.callers,
                                 options.inFlight));
            const auto loginStart = Clock::now();
            logIn(crowd, options.callers, options.inFlight);
            loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();
            for (const auto& c : crowd.callers())
                if (c.stage == Stage::AtMenu)
                    loginTimes.push_back(std::chrono::duration<double>(c.atMenu - c.called).count());
            std::sort(loginTimes.begin(), loginTimes.end());
            if (crowd.failures() > 0)
                throw std::runtime_error(fmt::format("{} of {} callers did not reach the menu; first: {}",
                                                     crowd.failures(), options.callers,
                                                     crowd.firstFailure()->failure));
            idleFor(crowd, std::chrono::seconds(2));  // the last screens settle

            // 2. Idle.
            progress(fmt::format("idle: {} callers at the menu, measuring for {} s", options.callers,
                                 options.idleSeconds));
            const auto processes = server.processes();
            std::size_t bytesBefore = 0;
            for (auto& c : crowd.callers()) bytesBefore += c.client->wire.size();
            const long long ticksBefore = cpuTicks(processes);
            const long long runBefore = runNanoseconds(processes);
            const auto idleStart = Clock::now();
            idleFor(crowd, std::chrono::seconds(options.idleSeconds));
            const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
            const long long ticks = cpuTicks(processes) - ticksBefore;
            const double runPercent =
                100.0 * static_cast<double>(runNanoseconds(processes) - runBefore) / 1e9 / idleWall;
            std::size_t bytesAfter = 0;
            for (auto& c : crowd.callers()) bytesAfter += c.client->wire.size();
            const double cpuPercent =
                100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / idleWall;
            const std::vector<pid_t> nodes = server.nodes();
            double pssNodes = 0, pssMax = 0;
            for (pid_t p : nodes) {
                const double k = static_cast<double>(std::max(0L, pssKb(p)));
                pssNodes += k;
                pssMax = std::max(pssMax, k);
            }
            const double pssParent = static_cast<double>(std::max(0L, pssKb(server.process().pid())));
            const double pssMean = nodes.empty() ? 0 : pssNodes / static_cast<double>(nodes.size());
            rows.push_back({fmt::format("CPU, {} callers idle {} s (parent + {} nodes)", options.callers,
                                        options.idleSeconds, nodes.size()),
                            fmt::format("{:.2f} % ({} ticks)", cpuPercent, ticks), "< 5 % of one core",
                            cpuPercent < 5.0});
            // Each process's ticks are rounded down on their own, so many briefly woken nodes can
            // add up to nothing: the schedulers' own count in nanoseconds beside them.
            rows.push_back({"the same from schedstat run time (ns, not rounded)",
                            fmt::format("{:.3f} %", runPercent), "< 5 % of one core", runPercent < 5.0});
            rows.push_back({"bytes sent to idle callers in that window",
                            fmt::format("{}", bytesAfter - bytesBefore), "", std::nullopt});
            rows.push_back({"PSS per node, mean", fmt::format("{:.3f} MiB", pssMean / mib), "< 0.3 MiB",
                            pssMean / mib < 0.3});
            rows.push_back({"PSS per node, max", fmt::format("{:.3f} MiB", pssMax / mib), "", std::nullopt});
            rows.push_back(
                {"PSS of the parent", fmt::format("{:.2f} MiB", pssParent / mib), "", std::nullopt});
            rows.push_back({"PSS in all (parent + nodes)",
                            fmt::format("{:.1f} MiB", (pssNodes + pssParent) / mib), "", std::nullopt});

            // 3. Typing: the first callers press Right and Left in turn, each every 100 ms,
            // spread evenly over the 100 ms.
            std::vector<double> latencies;
            int skipped = 0;
            if (options.typing > 0) {
                progress(fmt::format("typing: {} callers for {} s", options.typing, options.typingSeconds));
                const auto start = Clock::now();
                const auto end = start + std::chrono::seconds(options.typingSeconds);
                const auto period = std::chrono::milliseconds(100);
                std::vector<Clock::time_point> next;
                std::vector<int> pressed(static_cast<std::size_t>(options.typing), 0);
                for (int i = 0; i < options.typing; ++i) next.push_back(start + period * i / options.typing);
                const auto record = [&](Caller& c, Clock::time_point seen) {
                    if (!c.waiting) return;
                    latencies.push_back(std::chrono::duration<double, std::milli>(seen - c.sent).count());
                    c.waiting = false;
                };
                for (auto now = Clock::now(); now < end; now = Clock::now()) {
                    Clock::time_point soonest = end;
                    for (std::size_t i = 0; i < next.size(); ++i) {
                        Caller& c = crowd[i];
                        if (now >= next[i]) {
                            if (c.waiting) {
                                ++skipped;  // the last key is not answered yet
                            } else {
                                c.client->mark();
                                c.client->type(pressed[i]++ % 2 == 0 ? "\x1b[C" : "\x1b[D");
                                c.sent = Clock::now();
                                c.waiting = true;
                            }
                            next[i] += period;
                        }
                        soonest = std::min(soonest, next[i]);
                    }
                    const auto wait =
                        std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
                    crowd.poll(static_cast<int>(std::clamp<long long>(wait, 0, 100)), record);
                }
                idleFor(crowd, std::chrono::milliseconds(500));  // answers still on their way
                for (int i = 0; i < options.typing; ++i)
                    if (crowd[static_cast<std::size_t>(i)].waiting) ++skipped;
                if (crowd.failures() > 0)
                    throw std::runtime_error("a caller was lost while typing: " +
                                             crowd.firstFailure()->failure);
            }
            std::sort(latencies.begin(), latencies.end());
            const double p99 = percentile(latencies, 0.99);
            const std::string typing =
                fmt::format("{} typing 10 keys/s, {} s", options.typing, options.typingSeconds);
            rows.push_back({"key to first byte, p50 (" + typing + ")",
                            fmt::format("{:.3f} ms", percentile(latencies, 0.50)), "", std::nullopt});
            rows.push_back({"key to first byte, p99", fmt::format("{:.3f} ms", p99), "< 2 ms",
                            latencies.empty() ? std::optional<bool>{} : p99 < 2.0});
            rows.push_back({fmt::format("key to first byte, max ({} keys, {} unanswered in 100 ms)",
                                        latencies.size(), skipped),
                            fmt::format("{:.3f} ms", latencies.empty() ? 0.0 : latencies.back()), "",
                            std::nullopt});

            // 4. Hang-up. Every caller is at the menu for more than a minute first, so that each node
            // has minutes online to write at its end that no five-minute save has written yet.
            Clock::time_point lastAtMenu{};
            for (const auto& c : crowd.callers()) lastAtMenu = std::max(lastAtMenu, c.atMenu);
            const auto minuteOnline = lastAtMenu + std::chrono::seconds(61);
            if (Clock::now() < minuteOnline) {
                progress("hang-up: waiting until every caller has been at the menu for a minute");
                idleFor(crowd, minuteOnline - Clock::now());
            }
            progress(fmt::format("hang-up: all {} callers at once", options.callers));
            const pid_t parent = server.process().pid();
            const std::vector<pid_t> keepers = server.process().storeKeepers();
            // The parent's count of its reaped children takes in each node's whole life (its login's
            // password hash too): what the nodes had spent before the cut, in nanoseconds from
            // schedstat, comes off it.
            const long long hangTicksBefore = ticksWithReaped(parent);
            const long long nodesRunBefore = runNanoseconds(server.nodes());
            const long long keeperRunBefore = runNanoseconds(keepers);
            std::atomic<bool> watching{true};
            std::atomic<int> runnablePeak{0};
            std::thread watcher([&] {
                while (watching) {
                    runnablePeak = std::max(runnablePeak.load(), runnableNow());
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            const auto cut = Clock::now();
            crowd.hangUp();
            const auto hangLimit = cut + std::chrono::seconds(600);
            std::size_t left = server.nodes().size();
            while (left > 0 && Clock::now() < hangLimit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                left = server.nodes().size();
            }
            const double hangSeconds = std::chrono::duration<double>(Clock::now() - cut).count();
            watching = false;
            watcher.join();
            const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
            const double hangCpu = static_cast<double>(ticksWithReaped(parent) - hangTicksBefore) / tick -
                                   static_cast<double>(nodesRunBefore) / 1e9 +
                                   static_cast<double>(runNanoseconds(keepers) - keeperRunBefore) / 1e9;
            // A caller's minutes reached the store when it holds at least the whole minutes that
            // surely passed between the menu and the cut (the node counts from a little earlier).
            int lost = 0;
            {
                host::Database store(folder / host::storeFileName, true);
                host::Statement read(store,
                                     "SELECT time_counter FROM callers WHERE name = ?1 AND origin = ''");
                for (const auto& c : crowd.callers()) {
                    const auto surely =
                        std::chrono::duration_cast<std::chrono::minutes>(cut - c.atMenu).count();
                    read.bind(1, callerName(c.index));
                    if (!read.step() || read.integer(0) < surely) ++lost;
                    read.reset();
                }
            }
            rows.push_back({fmt::format("hang-up of all {} callers: every node ended after", options.callers),
                            left == 0 ? fmt::format("{:.2f} s", hangSeconds)
                                      : fmt::format("{} left at {:.0f} s", left, hangSeconds),
                            "", std::nullopt});
            rows.push_back({"hang-up: callers whose minutes did not all reach the store",
                            fmt::format("{}", lost), "0", lost == 0 && left == 0});
            rows.push_back({"hang-up: CPU of the server (parent, nodes, keeper)",
                            fmt::format("{:.2f} s", hangCpu), "", std::nullopt});
            rows.push_back({"hang-up: peak of runnable processes (whole machine)",
                            fmt::format("{}", runnablePeak.load()), "", std::nullopt});
        }

        // 5. Logins on a fresh server: every caller at the password prompt first, then every
        // password sent in one sweep; the server's PSS and the machine's available memory sampled
        // until they all stand at the menu.
        progress(fmt::format("logins: {} callers at once on a fresh server", logins));
        writeSetup(folder.path(), logins);
        double pssBefore = 0, pssPrompts = 0, loginsSeconds = 0;
        std::atomic<double> pssPeak{0};
        long availableBefore = 0;
        std::atomic<long> availableLowest{0};
        int loginFailures = 0;
        {
            CrowdServer server(folder.path(), softBefore);
            const auto pssSum = [&] {
                double sum = 0;
                for (pid_t p : server.processes()) sum += static_cast<double>(std::max(0L, pssKb(p)));
                return sum;
            };
            pssBefore = pssSum();
            availableBefore = memAvailableKb();
            Crowd& crowd = server.crowd(logins);
            const auto calling = Clock::now();
            for (auto& c : crowd.callers()) {
                c.holdPassword = true;
                crowd.call(c, std::chrono::seconds(300));
            }
            while (std::any_of(crowd.callers().begin(), crowd.callers().end(), Crowd::inDialogue))
                crowd.poll(50);
            const double toPrompts = std::chrono::duration<double>(Clock::now() - calling).count();
            if (crowd.failures() > 0)
                throw std::runtime_error(
                    fmt::format("a caller did not reach the password prompt ({:.1f} s after "
                                "the calls): {}",
                                toPrompts, crowd.firstFailure()->failure));
            progress(fmt::format("logins: all {} at the password prompt {:.1f} s after the calls", logins,
                                 toPrompts));
            pssPrompts = pssSum();
            pssPeak = pssPrompts;
            availableLowest = memAvailableKb();
            std::atomic<bool> sampling{true};
            std::thread sampler([&] {
                while (sampling) {
                    const double now = pssSum();
                    if (now > pssPeak) pssPeak = now;
                    const long available = memAvailableKb();
                    if (available < availableLowest) availableLowest = available;
                }
            });
            const auto start = Clock::now();
            for (auto& c : crowd.callers()) crowd.sendPassword(c);
            try {
                while (std::any_of(crowd.callers().begin(), crowd.callers().end(), Crowd::inDialogue))
                    crowd.poll(50);
            } catch (...) {
                sampling = false;
                sampler.join();
                throw;
            }
            loginsSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            sampling = false;
            sampler.join();
            loginFailures = crowd.failures();
            if (loginFailures > 0)
                std::fprintf(stderr, "bench_crowd: %d callers did not log in; first: %s\n", loginFailures,
                             crowd.firstFailure()->failure.c_str());
        }
        const double growth = pssPeak - pssBefore;
        const double aimMib = loginBound * 64.0 + 512.0;
        const std::string bound = fmt::format("K = {}", loginBound);
        rows.push_back({fmt::format("logins at once: {} callers, all at the menu after", logins),
                        fmt::format("{:.1f} s", loginsSeconds), "", std::nullopt});
        rows.push_back({"server PSS before the callers came", fmt::format("{:.1f} MiB", pssBefore / mib), "",
                        std::nullopt});
        rows.push_back({"server PSS with all at the password prompt",
                        fmt::format("{:.1f} MiB", pssPrompts / mib), "", std::nullopt});
        rows.push_back(
            {"server PSS growth, peak during logins - before", fmt::format("{:.1f} MiB", growth / mib),
             fmt::format("< {:.0f} MiB ({})", aimMib, bound), loginFailures == 0 && growth / mib < aimMib});
        rows.push_back(
            {"MemAvailable drop, lowest during logins (whole machine)",
             fmt::format("{:.1f} MiB", static_cast<double>(availableBefore - availableLowest) / mib), "",
             std::nullopt});
        if (loginFailures > 0)
            rows.push_back({"callers that did not log in", fmt::format("{}", loginFailures), "0", false});

        std::printf("karvel serve with a crowd: %d callers at the menu, logged in %d at a time\n",
                    options.callers, options.inFlight);
        std::printf(
            "set-up: %d accounts in %.1f s (one hash stored for all), %d logins in %.1f s (one login "
            "from the call to the menu: median %.2f s, max %.2f s)\n",
            accounts, accountSeconds, options.callers, loginSeconds, percentile(loginTimes, 0.5),
            loginTimes.empty() ? 0.0 : loginTimes.back());
        std::printf(
            "open files: this program's soft limit raised from %llu to %llu (the hard limit); the "
            "server, started with %llu, runs with %ld (%s)\n",
            static_cast<unsigned long long>(softBefore), static_cast<unsigned long long>(files.rlim_cur),
            static_cast<unsigned long long>(softBefore), serverFileLimit,
            serverFileLimit > static_cast<long>(softBefore) ? "raised by the server itself" : "as inherited");
        std::printf("this program's own peak resident memory: %.0f MiB\n",
                    static_cast<double>(peakRssKb()) / mib);
        std::printf(
            "password checks: at most K = %d at a time across the server (password_checks, its "
            "default: one per core)\n\n",
            loginBound);
        printRows(rows);
        return 0;
    } catch (const std::exception& e) {
        if (!rows.empty()) printRows(rows);
        std::fprintf(stderr, "bench_crowd: %s\n", e.what());
        return 1;
    }
}
