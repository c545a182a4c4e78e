// karvel serve against callers who would keep everyone else out, and a server whose parent was
// killed: the real binary on loopback, each case bounded in time.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "data/account_store.h"
#include "data/credentials.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;

// Gone, or ended and waiting for a parent that does not reap it yet (an orphan's new parent).
bool processEnded(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::stringstream s;
    s << in.rdbuf();
    const std::string stat = s.str();
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

void addCaller(const ServeProcess& server, const std::string& name, const std::string& password) {
    host::AccountStore store(server.dir() / "karvel.db");
    store.create(name, 10, 0, host::today());
    store.setPasswordHash(name, host::hashPassword(password, host::PasswordCost::minimal()));
}

TEST(ServeAbuse, AGuesserWhoHangsUpDuringTheWaitAfterAFailureFreesTheNodeAtOnce) {
    ServeProcess server(testName());
    addCaller(server, "Vic", "vic-password");
    // The waits after the failures of one address grow: 1, 1, 2, 4, 8, 16 and 30 seconds. Each
    // guesser hangs up as soon as its guess was refused; its node must not sit the wait out.
    for (int guess = 1; guess <= 7; ++guess) {
        TelnetClient guesser(server.port());
        ASSERT_TRUE(guesser.waitFor("Your name: ")) << guesser.plainSinceMark();
        guesser.mark();
        guesser.type("vic\r");
        ASSERT_TRUE(guesser.waitFor("Password: ")) << guesser.plainSinceMark();
        guesser.type("wrong-guess\r");
        ASSERT_TRUE(eventually([&] { return countIn(server.log(), "Failed login from") == guess; }))
            << server.log();
        guesser.hangUp();
        ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }, 12s))
            << "the node of guess " << guess << " sat out its wait";
    }
    EXPECT_EQ(countIn(server.log(), "ended at the login: caller hung up"), 7) << server.log();
}

TEST(ServeAbuse, OneAddressCannotTakeEveryNode) {
    ServeProcess server(testName());  // 4 nodes, and the default of 2 per address
    TelnetClient a(server.port()), b(server.port());
    ASSERT_TRUE(a.waitFor("Your name: "));
    ASSERT_TRUE(b.waitFor("Your name: "));
    TelnetClient third(server.port());
    EXPECT_TRUE(third.waitFor("Too many calls from your address at once. Please call again later."))
        << third.plainSinceMark();
    EXPECT_TRUE(third.waitForClose());
    TelnetClient elsewhere(server.port(), {.from = "127.0.0.2"});
    EXPECT_TRUE(elsewhere.waitFor("Karvel BBS, node 3.")) << elsewhere.plainSinceMark();
    EXPECT_TRUE(elsewhere.waitFor("Your name: "));
    EXPECT_EQ(countIn(server.log(), "turned away: that address holds 2 nodes already"), 1) << server.log();
}

TEST(ServeAbuse, TheWholeLoginHasADeadlineHoweverSteadilyTheCallerTypes) {
    ServeProcess server(testName(), 4, "login_seconds = 10");
    TelnetClient slow(server.port());
    ASSERT_TRUE(slow.waitFor("Your name: "));
    // A key a second: never idle for long, never done. Bounded at a minute.
    for (int second = 0; second < 60 && !slow.closed(); ++second) {
        slow.type("x");
        slow.pump(1000);
    }
    EXPECT_TRUE(slow.waitFor("The time for logging in is up. Goodbye.", 1000)) << slow.plainSinceMark();
    EXPECT_TRUE(slow.waitForClose(1000));
    EXPECT_TRUE(eventually([&] {
        return server.log().find("ended at the login: the login took too long") != std::string::npos;
    })) << server.log();
}

// Node processes a test must not leave behind when it fails half-way.
struct Leftovers {
    std::vector<pid_t> pids;
    ~Leftovers() {
        for (pid_t p : pids)
            if (!processEnded(p)) ::kill(p, SIGKILL);
    }
};

TEST(ServeAbuse, AVisitOutlivesItsKilledServerAndKeepsItsNode) {
    ServeProcess first(testName());
    TelnetClient a(first.port());
    CallerScript sa(a);
    ASSERT_TRUE(sa.registerAs("Orla", "orla-password") && sa.toMenu()) << sa.failure;
    ASSERT_TRUE(eventually([&] { return first.nodeFile().find_first_not_of('\0') != std::string::npos; }));
    Leftovers orphans{first.nodes()};
    ASSERT_EQ(orphans.pids.size(), 1u);
    const std::string record1 = first.nodeFile().substr(0, 31);

    first.signal(SIGKILL);
    ASSERT_NE(first.wait(10000), -1);
    ServeProcess second(ServeProcess::ExistingFolder{first.dir()});
    TelnetClient b(second.port());
    EXPECT_TRUE(b.waitFor("Karvel BBS, node 2.")) << b.plainSinceMark();
    EXPECT_EQ(second.nodeFile().substr(0, 31), record1) << "the live visit's record was touched";
    EXPECT_EQ(countIn(second.log(), "node 1 is still in use by a visit that outlived an earlier server"), 1)
        << second.log();

    // The first caller plays on and leaves as usual, and its node process ends.
    ASSERT_TRUE(sa.playHand(0, "5")) << sa.failure;
    ASSERT_TRUE(sa.playAgain(false)) << sa.failure;
    EXPECT_TRUE(eventually([&] { return processEnded(orphans.pids[0]); }));
    // Its number is free again.
    TelnetClient c(second.port());
    EXPECT_TRUE(c.waitFor("Karvel BBS, node 1.")) << c.plainSinceMark();
}

}  // namespace
}  // namespace karvel::test
