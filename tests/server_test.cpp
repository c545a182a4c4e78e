// The server's parent with a stand-in node body, over real loopback sockets: node numbers, busy
// nodes, reaping and record clearing, SIGTERM, SIGHUP, the failure count per address.
#include "server/server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "data/node_claim.h"
#include "lifecycle/node_activity.h"
#include "support/node_record.h"
#include "support/telnet_client.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

namespace fs = std::filesystem;
using test::TelnetClient;
using namespace std::chrono_literals;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeRecord(const fs::path& dir, std::uint16_t node, const std::string& text) {
    const auto file = dir / nodeActivityFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    char record[nodeRecordSize] = {};
    text.copy(record, nodeRecordSize - 1);
    ::pwrite(fd, record, sizeof record, static_cast<off_t>(node - 1) * nodeRecordSize);
    ::close(fd);
}

// The stand-in node: marks its record, greets with its node number, pid and the failures it was
// told of, reports a failure for each 'f', and leaves cleanly on 'q'.
int standInNode(NodeStart& start, const fs::path& dir) {
    TelnetConnection connection(std::move(start.socket), start.peer);
    writeRecord(dir, start.node, "busy " + std::to_string(start.node));
    connection.send(
        fmt::format("node {} pid {} failures {}\r\n", start.node, ::getpid(), start.recentFailures));
    connection.flush();
    std::string in;
    while (connection.receive(in, 1000)) {
        for (char c : in) {
            if (c == 'f') {
                reportLoginFailure(start);
                connection.send("reported\r\n");
                connection.flush();
            }
            if (c == 'q') {
                writeRecord(dir, start.node, "");
                return 0;
            }
        }
        in.clear();
    }
    writeRecord(dir, start.node, "");  // shutdown or hang-up: a clean end
    return 0;
}

struct Greeting {
    int node = 0;
    pid_t pid = 0;
    int failures = -1;
};

Greeting greeting(TelnetClient& client) {
    Greeting g;
    if (!client.waitFor("\r\n", 5000)) return g;
    std::smatch m;
    const std::string text = client.plainSinceMark();
    if (std::regex_search(text, m, std::regex("node ([0-9]+) pid ([0-9]+) failures ([0-9]+)"))) {
        g.node = std::stoi(m[1]);
        g.pid = std::stoi(m[2]);
        g.failures = std::stoi(m[3]);
    }
    return g;
}

// An ended process that nobody has reaped yet (its new parent may not reap orphans at once).
bool processIsZombie(pid_t pid) {
    const std::string stat = readFile(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A server with the stand-in body, in a process of its own.
struct Server : ::testing::Test {
    test::TempFolder temp{"server-test"};
    std::filesystem::path dir = temp.path();
    pid_t pid = -1;
    std::uint16_t port = 0;

    void SetUp() override { setNodeCount(3); }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Most tests call from one loopback address with more callers than one address may hold.
    int perAddress = 250;
    bool exemptLoopback = false;

    void setNodeCount(int n) { std::ofstream(dir / "node-count") << n; }
    std::string log() const { return readFile(dir / "server.log"); }

    void start() {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            ServerOptions options;
            options.dataDir = dir;
            options.waysIn.push_back(
                {"telnet", {"127.0.0.1", 0}, [this](NodeStart& s) { return standInNode(s, dir); }});
            options.loadConfig = [this] {
                Config config;
                config.nodeCount = static_cast<std::int16_t>(std::stoi(readFile(dir / "node-count")));
                config.nodesPerAddress = perAddress;
                config.exemptLoopback = exemptLoopback;
                return config;
            };
            const auto logFile = dir / "server.log";
            options.log = [logFile](std::uint16_t node, const std::string& text) {
                const std::string line = fmt::format("node {}: {}\n", node, text);
                const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
                ::close(fd);
            };
            options.onWaysInListening = [&](const std::vector<ListeningWayIn>& waysIn) {
                const std::uint16_t p = waysIn.front().address.port;
                [[maybe_unused]] auto n = ::write(pipeFds[1], &p, sizeof p);
            };
            int code = 3;
            try {
                code = runServer(options);
            } catch (...) {
            }
            ::_exit(code);
        }
        ::close(pipeFds[1]);
        ASSERT_EQ(::read(pipeFds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
        ::close(pipeFds[0]);
    }
    int stop() {
        ::kill(pid, SIGTERM);
        int status = -1;
        EXPECT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        pid = -1;
        return status;
    }
    int countInLog(const std::string& what) const {
        const std::string text = log();
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string record(int node) const { return test::nodeRecord(dir, node).value_or(""); }
};

TEST_F(Server, CallersGetTheLowestFreeNodeAndOneTooManyHearsAllNodesBusy) {
    start();
    TelnetClient a(port), b(port), c(port);
    EXPECT_EQ(greeting(a).node, 1);
    EXPECT_EQ(greeting(b).node, 2);
    EXPECT_EQ(greeting(c).node, 3);
    TelnetClient d(port);
    EXPECT_TRUE(d.waitFor("All nodes are busy. Please call again later."));
    EXPECT_TRUE(d.waitForClose());
    // Node 2 leaves; the next caller takes its number, not 4.
    b.type("q");
    ASSERT_TRUE(b.waitForClose());
    ASSERT_TRUE(eventually([&] { return log().find("turned away") != std::string::npos; }));
    Greeting next;
    ASSERT_TRUE(eventually([&] {
        TelnetClient e(port);
        next = greeting(e);
        if (next.node == 0) return false;  // node 2's end not yet reaped: turned away, try again
        e.type("q");
        e.waitForClose();
        return true;
    }));
    EXPECT_EQ(next.node, 2);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Server, ANodeKilledMidVisitHasItsRecordClearedByTheParent) {
    start();
    TelnetClient a(port), b(port);
    const Greeting ga = greeting(a);
    ASSERT_EQ(greeting(b).node, 2);
    ASSERT_GT(ga.pid, 0);
    ASSERT_TRUE(eventually([&] { return record(1).starts_with("busy 1"); }));
    ::kill(ga.pid, SIGKILL);
    EXPECT_TRUE(a.waitForClose());
    ASSERT_TRUE(eventually([&] { return record(1) == std::string(nodeRecordSize, '\0'); }));
    EXPECT_TRUE(eventually([&] {
        return log().find(
                   fmt::format("node 1: node process {} (killed by signal 9) ended without clearing its node "
                               "record; cleared",
                               ga.pid)) != std::string::npos;
    })) << log();
    EXPECT_TRUE(record(2).starts_with("busy 2")) << "the other node's record is left alone";
    EXPECT_EQ(stop(), 0);
}

TEST_F(Server, SigtermTellsEveryCallerAndEndsWithEveryRecordEmpty) {
    start();
    TelnetClient a(port), b(port);
    ASSERT_EQ(greeting(a).node, 1);
    ASSERT_EQ(greeting(b).node, 2);
    ASSERT_TRUE(eventually([&] { return record(2).starts_with("busy 2"); }));
    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (auto* client : {&a, &b}) {
        EXPECT_TRUE(client->waitFor("The system is going down. Goodbye."));
        EXPECT_TRUE(client->waitForClose());
    }
    EXPECT_EQ(readFile(dir / nodeActivityFileName), std::string(2 * nodeRecordSize, '\0'));
    EXPECT_NE(log().find("server stopped"), std::string::npos);
}

TEST_F(Server, SighupReadsTheNodeCountAgainForNewCallers) {
    setNodeCount(1);
    start();
    TelnetClient a(port);
    ASSERT_EQ(greeting(a).node, 1);
    TelnetClient b(port);
    EXPECT_TRUE(b.waitFor("All nodes are busy"));
    setNodeCount(2);
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(
        eventually([&] { return log().find("configuration re-read: 2 nodes") != std::string::npos; }));
    TelnetClient c(port);
    EXPECT_EQ(greeting(c).node, 2);
    // A configuration that cannot be read leaves the one in force.
    std::ofstream(dir / "node-count") << "lots";
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(eventually([&] { return log().find("configuration not re-read") != std::string::npos; }));
    c.type("q");
    ASSERT_TRUE(c.waitForClose());
    ASSERT_TRUE(eventually([&] {
        TelnetClient d(port);
        return greeting(d).node == 2;
    }));
    EXPECT_EQ(stop(), 0);
}

TEST_F(Server, FailedLoginsAreCountedForTheAddressAndHandedToItsNextNode) {
    start();
    {
        TelnetClient a(port);
        ASSERT_EQ(greeting(a).failures, 0);
        a.mark();
        a.type("f");
        ASSERT_TRUE(a.waitFor("reported"));
        a.mark();
        a.type("f");
        ASSERT_TRUE(a.waitFor("reported"));
        a.type("q");
        ASSERT_TRUE(a.waitForClose());
    }
    TelnetClient b(port);
    EXPECT_EQ(greeting(b).failures, 2);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Server, StaleRecordsOfAnEarlierRunAreClearedAtTheStart) {
    writeRecord(dir, 2, "Using Karvel 1.1");
    start();
    EXPECT_TRUE(eventually([&] { return record(2) == std::string(nodeRecordSize, '\0'); }));
    EXPECT_NE(log().find("node 2: stale node record from an earlier run cleared"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Server, ASecondServerOnTheSameDataFolderIsRefused) {
    start();
    ServerOptions options;
    options.dataDir = dir;
    options.waysIn.push_back({"telnet", {"127.0.0.1", 0}, [](NodeStart&) { return 0; }});
    options.loadConfig = [] { return Config{}; };
    try {
        runServer(options);
        ADD_FAILURE() << "a second server started";
    } catch (const ServerError& e) {
        EXPECT_NE(std::string(e.what()).find("another karvel serve is running"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(stop(), 0);
}

TEST_F(Server, OneAddressHoldsAtMostItsShareOfTheNodesAndIsLoggedOnce) {
    setNodeCount(4);
    perAddress = 2;
    start();
    TelnetClient a(port), b(port);
    ASSERT_EQ(greeting(a).node, 1);
    ASSERT_EQ(greeting(b).node, 2);
    // A third call from the same address hears why, and is let go at once.
    for (int i = 0; i < 5; ++i) {
        TelnetClient over(port);
        EXPECT_TRUE(over.waitFor("Too many calls from your address at once. Please call again later."));
        EXPECT_TRUE(over.waitForClose());
    }
    // The nodes it did not get are there for a caller from elsewhere.
    TelnetClient other(port, {.from = "127.0.0.2"});
    EXPECT_EQ(greeting(other).node, 3);
    EXPECT_EQ(countInLog("turned away"), 1) << log();
    EXPECT_EQ(countInLog("caller from 127.0.0.1:"), 1) << log();
    EXPECT_NE(log().find("turned away: that address holds 2 nodes already"), std::string::npos) << log();
    // Once one of its calls ends, the address may call again.
    a.type("q");
    ASSERT_TRUE(a.waitForClose());
    ASSERT_TRUE(eventually([&] {
        TelnetClient again(port);
        const Greeting g = greeting(again);
        if (g.node == 0) return false;  // the ended node not yet reaped
        EXPECT_EQ(g.node, 1);
        again.type("q");
        again.waitForClose();
        return true;
    }));
    // The count of the calls not logged one by one is logged when the server stops.
    EXPECT_EQ(stop(), 0);
    EXPECT_NE(log().find("callers from 127.0.0.1 turned away "), std::string::npos) << log();
}

TEST_F(Server, LoopbackCallersMayTakeEveryNodeOnlyWhenExempted) {
    setNodeCount(3);
    perAddress = 1;
    exemptLoopback = true;
    start();
    TelnetClient a(port), b(port), c(port);
    EXPECT_EQ(greeting(a).node, 1);
    EXPECT_EQ(greeting(b).node, 2);
    EXPECT_EQ(greeting(c).node, 3);
    EXPECT_EQ(countInLog("turned away"), 0) << log();
    EXPECT_EQ(stop(), 0);
}

// Holds node n's claim in a process of its own, as a local visit or a door would.
struct OtherVisit {
    pid_t pid = -1;
    OtherVisit(const fs::path& dir, std::uint16_t node) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            auto claim = NodeClaim::claim(dir, node);
            const char ok = claim ? 'y' : 'n';
            [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = 'n';
        if (::read(ready[0], &ok, 1) != 1 || ok != 'y') end();
        ::close(ready[0]);
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherVisit() { end(); }
};

TEST_F(Server, ANumberHeldByAnotherVisitIsSkippedAndItsRecordLeftAlone) {
    writeRecord(dir, 1, "Using Karvel 1.1");
    writeRecord(dir, 2, "left by a crash");
    OtherVisit visit(dir, 1);
    ASSERT_GT(visit.pid, 0);
    start();
    TelnetClient a(port);
    EXPECT_EQ(greeting(a).node, 2);
    EXPECT_TRUE(record(1).starts_with("Using Karvel 1.1")) << "a live visit's record was cleared";
    EXPECT_EQ(countInLog("node 1: node 1 is still in use by a visit that outlived an earlier server"), 1)
        << log();
    EXPECT_EQ(countInLog("node 2: stale node record from an earlier run cleared"), 1) << log();
    // When that visit ends, its number is free for the next caller, and the record is the server's.
    visit.end();
    TelnetClient b(port);
    EXPECT_EQ(greeting(b).node, 1);
    EXPECT_EQ(countInLog("node 1: stale node record cleared"), 1) << log();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(readFile(dir / nodeActivityFileName), std::string(2 * nodeRecordSize, '\0'));
}

// The server passes over the numbers its own nodes hold without trying them, yet still finds the
// numbers another process holds and takes the lowest one that is truly free.
TEST_F(Server, TheLowestFreeNumberPassesOverItsOwnNodesAndThoseHeldElsewhere) {
    setNodeCount(6);
    OtherVisit two(dir, 2), four(dir, 4);
    ASSERT_GT(two.pid, 0);
    ASSERT_GT(four.pid, 0);
    start();
    TelnetClient a(port), b(port), c(port);
    EXPECT_EQ(greeting(a).node, 1);
    const Greeting gb = greeting(b);
    EXPECT_EQ(gb.node, 3);
    EXPECT_EQ(greeting(c).node, 5);
    // Node 3's caller leaves: once the server has reaped its node, 3 is the lowest free number again.
    b.type("q");
    ASSERT_TRUE(b.waitForClose());
    ASSERT_TRUE(eventually([&] { return ::kill(gb.pid, 0) != 0; }));
    TelnetClient d(port);
    EXPECT_EQ(greeting(d).node, 3);
    // The other process lets go of 2: the server's next caller has it.
    two.end();
    TelnetClient e(port);
    EXPECT_EQ(greeting(e).node, 2);
    TelnetClient f(port);
    EXPECT_EQ(greeting(f).node, 6);
    TelnetClient g(port);
    EXPECT_TRUE(g.waitFor("All nodes are busy. Please call again later."));
    EXPECT_EQ(stop(), 0);
}

// With every node a system may have, the start-up and shutdown sweeps look only at the numbers in
// use: a record left by a crash and the node a caller had, and make no lock file for the rest.
TEST_F(Server, TheSweepsOfTheMostNodesMakeNoLockFilesForNumbersNeverUsed) {
    setNodeCount(32767);
    writeRecord(dir, 30000, "left by a crash");
    start();
    EXPECT_TRUE(eventually([&] { return record(30000) == std::string(nodeRecordSize, '\0'); }));
    {
        TelnetClient a(port);
        ASSERT_EQ(greeting(a).node, 1);
        a.type("q");
        ASSERT_TRUE(a.waitForClose());
    }
    EXPECT_EQ(stop(), 0);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "nodes")) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"1.lock", "30000.lock"}));
    EXPECT_EQ(countInLog("node 30000: stale node record from an earlier run cleared"), 1) << log();
    EXPECT_EQ(fs::file_size(dir / nodeActivityFileName), 30000u * nodeRecordSize);
}

TEST_F(Server, NodesOfAKilledParentKeepTheirNumbersAndEndByThemselves) {
    start();
    TelnetClient a(port);
    const Greeting first = greeting(a);
    ASSERT_EQ(first.node, 1);
    ASSERT_TRUE(eventually([&] { return record(1).starts_with("busy 1"); }));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    start();  // a new server on the same folder
    TelnetClient b(port);
    EXPECT_EQ(greeting(b).node, 2);
    EXPECT_TRUE(record(1).starts_with("busy 1"));
    EXPECT_EQ(countInLog("node 1 is still in use by a visit that outlived an earlier server"), 1) << log();
    // The orphaned node still serves its caller and reports failures without blocking.
    a.mark();
    a.type("f");
    EXPECT_TRUE(a.waitFor("reported"));
    a.type("q");
    EXPECT_TRUE(a.waitForClose());
    EXPECT_TRUE(eventually([&] { return ::kill(first.pid, 0) != 0 || processIsZombie(first.pid); }));
    TelnetClient c(port);
    EXPECT_EQ(greeting(c).node, 1);
    EXPECT_EQ(stop(), 0);
}

TEST(ListenAddress, ParsesHostAndPortAndNamesWhatIsWrong) {
    const struct {
        const char* text;
        const char* host;
        int port;  // -1: refused
    } cases[] = {
        {"127.0.0.1:2323", "127.0.0.1", 2323},
        {"0.0.0.0:23", "0.0.0.0", 23},
        {"[::1]:2323", "::1", 2323},
        {"localhost:0", "localhost", 0},
        {"127.0.0.1", "", -1},
        {":2323", "", -1},
        {"127.0.0.1:65536", "", -1},
        {"127.0.0.1:23x", "", -1},
        {"::1:2323", "", -1},
        {"[::1]2323", "", -1},
        {"127.0.0.1:", "", -1},
        {"127.0.0.1:99999999999", "", -1},
        {"127.0.0.1:-1", "", -1},
    };
    for (const auto& c : cases) {
        if (c.port < 0) {
            EXPECT_THROW(parseListenAddress(c.text), ServerError) << c.text;
            continue;
        }
        const auto address = parseListenAddress(c.text);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
    EXPECT_EQ((ListenAddress{"::1", 23}).text(), "[::1]:23");
}

}  // namespace
}  // namespace karvel::host
