// The /proc readings the crowd benchmark weighs a server with: the process tree (children of any
// thread, grandchildren), CPU ticks against getrusage (a command name with blanks and a
// parenthesis too), run time over every thread, PSS that grows with touched memory, the open-file limit; and
// the telnet caller on an adopted non-blocking socket, which must tell "nothing yet" from a hang-up.
#include "support/process_stats.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

bool contains(const std::vector<pid_t>& pids, pid_t p) {
    return std::find(pids.begin(), pids.end(), p) != pids.end();
}

// A child that waits until its pipe closes; with `grandchild`, it first forks one that does too and
// writes its pid back. Killed and reaped when done.
struct WaitingChild {
    explicit WaitingChild(bool grandchild) {
        if (::pipe(hold) != 0 || ::pipe(report) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(hold[1]);
            pid_t forked = 0;
            if (grandchild) {
                forked = ::fork();
                if (forked == 0) {
                    char c;
                    while (::read(hold[0], &c, 1) > 0) {
                    }
                    ::_exit(0);
                }
            }
            (void)!::write(report[1], &forked, sizeof forked);
            char c;
            while (::read(hold[0], &c, 1) > 0) {
            }
            if (forked > 0) ::waitpid(forked, nullptr, 0);
            ::_exit(0);
        }
        ::close(hold[0]);
        ::close(report[1]);
        if (::read(report[0], &below, sizeof below) != sizeof below) below = 0;
    }
    ~WaitingChild() {
        ::close(hold[1]);  // both end on end of file
        ::close(report[0]);
        ::waitpid(pid, nullptr, 0);
    }
    int hold[2]{}, report[2]{};
    pid_t pid = -1, below = 0;
};

TEST(ProcessTree, HoldsChildrenAndTheirChildren) {
    WaitingChild child(true);
    ASSERT_GT(child.below, 0);
    const auto tree = processTree(::getpid());
    EXPECT_EQ(tree.front(), ::getpid());
    EXPECT_TRUE(contains(tree, child.pid));
    EXPECT_TRUE(contains(tree, child.below));
    EXPECT_TRUE(contains(childrenOf(::getpid()), child.pid));
    EXPECT_FALSE(contains(childrenOf(::getpid()), child.below));
}

TEST(ProcessTree, FindsAChildForkedByAnotherThread) {
    // While the thread that forked it lives, the kernel lists the child under that thread only.
    std::unique_ptr<WaitingChild> child;
    bool found = false, inTree = false;
    std::thread([&] {
        child = std::make_unique<WaitingChild>(false);
        found = contains(childrenOf(::getpid()), child->pid);
        inTree = contains(processTree(::getpid()), child->pid);
    }).join();
    EXPECT_TRUE(found);
    EXPECT_TRUE(inTree);
}

long long rusageTicks() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    const double seconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    return static_cast<long long>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// Whether the kernel shows the process sleeping: the field after the command name's closing
// parenthesis.
bool asleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

void burnCpu() {
    // Until getrusage has counted a fifth of a second of this process's time.
    volatile unsigned long sink = 0;
    const long long until = rusageTicks() + ::sysconf(_SC_CLK_TCK) / 5;
    while (rusageTicks() < until)
        for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long>(i);
}

TEST(CpuTicks, AgreeWithGetrusageWhateverTheCommandName) {
    char name[17]{};
    ::prctl(PR_GET_NAME, name);
    for (const char* shown : {"plain", "a) 1 2 3 4 5 6"}) {
        ::prctl(PR_SET_NAME, shown);
        burnCpu();
        const long long before = rusageTicks();
        const long long ticks = cpuTicks(::getpid());
        const long long after = rusageTicks();
        // The kernel's two counts round differently: a tick either way.
        EXPECT_GE(ticks, before - 1) << shown;
        EXPECT_LE(ticks, after + 1) << shown;
    }
    ::prctl(PR_SET_NAME, name);
}

TEST(RunNanoseconds, CountEveryLivingThread) {
    // A second thread runs a fifth of a second of its own and stays alive while the process is
    // read: a reading of the main thread alone would see next to none of it.
    const long long before = runNanoseconds(::getpid());
    std::atomic<bool> burned{false}, release{false};
    std::thread worker([&] {
        timespec own{};
        volatile unsigned long sink = 0;
        do {
            for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long>(i);
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        } while (own.tv_sec == 0 && own.tv_nsec < 200'000'000);
        burned = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(eventually([&] { return burned.load(); }, std::chrono::seconds(60)));
    const long long ran = runNanoseconds(::getpid()) - before;
    release = true;
    worker.join();
    EXPECT_GE(ran, 200'000'000);
}

TEST(ProcessSums, CountEveryPidTheListNamesAndNothingForAGoneOne) {
    // The list is read of a child asleep on its pipe, whose counts stand still; this process's own
    // would move between one reading and the next.
    WaitingChild child(false);
    ASSERT_TRUE(eventually([&] { return asleep(child.pid); }, std::chrono::seconds(10)));
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::vector<pid_t> twice{child.pid, child.pid, gone};
    EXPECT_EQ(runNanoseconds(twice), 2 * runNanoseconds(child.pid));
    EXPECT_EQ(cpuTicks(twice), 2 * cpuTicks(child.pid));
    EXPECT_EQ(runNanoseconds(gone), 0);
}

TEST(Pss, GrowsWithTouchedMemoryAndIsMinusOneForAGoneProcess) {
    const long before = pssKb(::getpid());
    ASSERT_GT(before, 0);
    std::vector<char> block(32 << 20);
    std::memset(block.data(), 1, block.size());
    EXPECT_GE(pssKb(::getpid()), before + 30 * 1024);

    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    EXPECT_EQ(pssKb(gone), -1);
    EXPECT_EQ(cpuTicks(gone), 0);
}

TEST(Limits, OpenFilesIsTheSoftLimitAndMemoryIsAvailable) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlimit lowered{files.rlim_cur - 1, files.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(openFileLimit(::getpid()), static_cast<long>(files.rlim_cur - 1));
    ::setrlimit(RLIMIT_NOFILE, &files);
    EXPECT_GT(memAvailableKb(), 0);
}

TEST(AdoptedTelnetClient, TellsNothingYetFromAHangUpAndAnswersNegotiation) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    TelnetClient client(TelnetClient::Adopt{pair[0]});
    EXPECT_TRUE(client.readAvailable());  // nothing there yet
    EXPECT_FALSE(client.closed());

    const char doTerminalType[] = {'\xFF', '\xFD', '\x18'};  // IAC DO TERMINAL-TYPE
    ASSERT_EQ(::write(pair[1], doTerminalType, sizeof doTerminalType), 3);
    ASSERT_EQ(::write(pair[1], "Your name: ", 11), 11);
    ASSERT_TRUE(eventually([&] {
        client.readAvailable();
        return client.shows("Your name: ");
    }));
    char answer[16];
    ASSERT_TRUE(eventually([&] { return ::recv(pair[1], answer, sizeof answer, MSG_PEEK) >= 3; }));
    ASSERT_EQ(::read(pair[1], answer, 3), 3);
    EXPECT_EQ(std::string(answer, 3), std::string("\xFF\xFB\x18"));  // IAC WILL TERMINAL-TYPE

    ::close(pair[1]);
    EXPECT_TRUE(eventually([&] { return !client.readAvailable(); }));
    EXPECT_TRUE(client.closed());
}

}  // namespace
}  // namespace karvel::test
