// karvel serve with one password check at a time: callers who log in together take turns, a node
// killed in the middle of its check gives its turn back, and a caller whose login time runs out
// while waiting is let go. What is observed is what the operator sees: karvel who's "queue" and
// "check", the callers' screens and the log. The real binary on loopback, each case bounded.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/account_store.h"
#include "data/credentials.h"
#include "data/node_claim.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/tmux_session.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;

// One turn for the whole server; every caller comes from this machine, so none is limited per
// address.
const std::string oneAtATime = "password_checks = 1\nexempt_loopback = true\n";

// A check of this cost holds its turn long enough to be seen (and stopped) from outside: many
// passes over 64 MiB, as a caller's own login spends one pass or two.
const host::PasswordCost slowCheck{16, 64U << 20};
const host::PasswordCost shortCheck{3, 64U << 20};

void addCaller(const ServeProcess& server, const std::string& name, const std::string& password,
               const host::PasswordCost& cost) {
    host::AccountStore store(server.dir() / "karvel.db");
    store.create(name, 10, 0, host::today());
    store.setPasswordHash(name, host::hashPassword(password, cost));
}

// What each held node is doing, by node number, as karvel who reads it.
std::map<int, std::string> doings(const ServeProcess& server) {
    std::map<int, std::string> out;
    for (const auto& status : host::NodeClaim::heldNodes(server.dir())) out[status.node] = status.doing;
    return out;
}

std::string doingOf(const ServeProcess& server, int node) {
    const auto all = doings(server);
    const auto it = all.find(node);
    return it == all.end() ? "" : it->second;
}

// Calls in and gets as far as the password prompt of `name`, on the node the greeting names (0:
// any node).
std::unique_ptr<TelnetClient> atPasswordPrompt(const ServeProcess& server, const std::string& name,
                                               int node) {
    auto caller = std::make_unique<TelnetClient>(server.port());
    if (node > 0) {
        EXPECT_TRUE(caller->waitFor(fmt::format("Karvel BBS, node {}.", node))) << caller->plainSinceMark();
    }
    EXPECT_TRUE(caller->waitFor("Your name: ")) << caller->plainSinceMark();
    caller->type(name + "\r");
    EXPECT_TRUE(caller->waitFor("Password: ")) << caller->plainSinceMark();
    caller->mark();
    return caller;
}

constexpr std::string_view toldToWait = "Other callers' passwords are being checked first.";
constexpr std::string_view loggedIn = "Press Enter to go on";

TEST(ServePasswordTurns, CallersWhoLogInTogetherAreCheckedOneAtATime) {
    constexpr int callers = 4;
    ServeProcess server(testName(), callers, oneAtATime);
    std::vector<std::unique_ptr<TelnetClient>> lines;
    for (int i = 1; i <= callers; ++i) {
        const std::string name = fmt::format("Caller {}", i);
        addCaller(server, name, fmt::format("password-{}", i), shortCheck);
        lines.push_back(atPasswordPrompt(server, name, i));
    }
    for (int i = 1; i <= callers; ++i) lines[i - 1]->type(fmt::format("password-{}\r", i));

    // Watch every node until each caller is in, counting the checks seen running side by side.
    int mostAtOnce = 0, queueSightings = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto allIn = [&] {
        for (auto& line : lines)
            if (line->plainSinceMark().find(loggedIn) == std::string::npos) return false;
        return true;
    };
    while (!allIn() && std::chrono::steady_clock::now() < deadline) {
        int checking = 0;
        for (const auto& [node, doing] : doings(server)) {
            checking += doing == "check";
            queueSightings += doing == "queue";
        }
        mostAtOnce = std::max(mostAtOnce, checking);
        for (auto& line : lines) line->pump(1);
    }
    for (auto& line : lines)
        EXPECT_NE(line->plainSinceMark().find(loggedIn), std::string::npos) << line->plainSinceMark();
    EXPECT_EQ(mostAtOnce, 1) << "checks ran side by side";
    EXPECT_GT(queueSightings, 0) << "nobody was seen waiting for a turn";
    int told = 0;
    for (auto& line : lines) told += line->plainSinceMark().find(toldToWait) != std::string::npos;
    EXPECT_GE(told, 1);
    // Waiting is no event for the log: every caller simply logged in.
    for (auto& line : lines) line->type("\r");
    EXPECT_TRUE(eventually([&] { return countIn(server.log(), "Login from") == callers; })) << server.log();
    const std::string log = server.log();
    EXPECT_EQ(countIn(log, "password check"), 0) << log;
}

// Holds node 1 in the middle of its check: started, seen as "check", then stopped there.
pid_t stopInTheCheck(const ServeProcess& server, TelnetClient& holder, const std::string& password) {
    holder.type(password + "\r");
    EXPECT_TRUE(eventually([&] { return doingOf(server, 1) == "check"; }, 30s)) << doingOf(server, 1);
    const pid_t pid = server.nodeProcess(1);
    EXPECT_GT(pid, 0);
    if (pid > 0) ::kill(pid, SIGSTOP);
    return pid;
}

TEST(ServePasswordTurns, ANodeKilledInTheMiddleOfItsCheckGivesTheTurnToTheNext) {
    ServeProcess server(testName(), 4, oneAtATime);
    addCaller(server, "Holder", "holder-password", slowCheck);
    addCaller(server, "Next", "next-password", shortCheck);
    auto holder = atPasswordPrompt(server, "Holder", 1);
    auto next = atPasswordPrompt(server, "Next", 2);

    const pid_t holderPid = stopInTheCheck(server, *holder, "holder-password");
    ASSERT_GT(holderPid, 0);
    // Still "check" with the process stopped: node 1 holds the turn, whatever the hash's pace.
    ASSERT_EQ(doingOf(server, 1), "check") << "the check ended before it could be stopped";
    next->type("next-password\r");
    ASSERT_TRUE(next->waitFor(toldToWait)) << next->plainSinceMark();
    ASSERT_TRUE(eventually([&] { return doingOf(server, 2) == "queue"; })) << doingOf(server, 2);
    const ShellResult who =
        shell(std::string(KARVEL_BINARY) + " who --data " + quoted(server.dir().string()));
    EXPECT_NE(who.output.find("queue"), std::string::npos) << who.output;
    EXPECT_NE(who.output.find("check"), std::string::npos) << who.output;

    ::kill(holderPid, SIGKILL);
    EXPECT_TRUE(next->waitFor(loggedIn, 30'000)) << next->plainSinceMark();
    EXPECT_TRUE(holder->waitForClose());
    EXPECT_TRUE(eventually([&] { return server.log().find("killed by signal 9") != std::string::npos; }))
        << server.log();
}

TEST(ServePasswordTurns, ACallerWhoseLoginTimeRunsOutWhileWaitingIsLetGoAndLeavesTheLine) {
    ServeProcess server(testName(), 4, oneAtATime + "login_seconds = 10\n");
    addCaller(server, "Holder", "holder-password", slowCheck);
    addCaller(server, "Waiter", "waiter-password", shortCheck);
    addCaller(server, "Later", "later-password", shortCheck);
    auto holder = atPasswordPrompt(server, "Holder", 1);
    const pid_t holderPid = stopInTheCheck(server, *holder, "holder-password");
    ASSERT_GT(holderPid, 0);
    ASSERT_EQ(doingOf(server, 1), "check") << "the check ended before it could be stopped";

    auto waiter = atPasswordPrompt(server, "Waiter", 2);
    waiter->type("waiter-password\r");
    ASSERT_TRUE(waiter->waitFor(toldToWait)) << waiter->plainSinceMark();
    EXPECT_TRUE(waiter->waitFor("The time for logging in is up. Goodbye.", 30'000))
        << waiter->plainSinceMark();
    EXPECT_TRUE(waiter->waitForClose());
    EXPECT_TRUE(eventually([&] {
        return server.log().find(
                   "ended at the login: the login took too long while waiting for a password check") !=
               std::string::npos;
    })) << server.log();

    // The one who came later gets the turn the killed holder leaves: nobody is left in line before it.
    auto later = atPasswordPrompt(server, "Later", 0);
    later->type("later-password\r");
    ASSERT_TRUE(later->waitFor(toldToWait)) << later->plainSinceMark();
    ::kill(holderPid, SIGKILL);
    EXPECT_TRUE(later->waitFor(loggedIn, 30'000)) << later->plainSinceMark();
}

TEST(ServePasswordTurns, AnSshPasswordWaitsItsTurnInsideTheAuthentication) {
    if (shell("which tmux ssh sshpass | wc -l").output.find('3') == std::string::npos)
        GTEST_SKIP() << "tmux, ssh or sshpass missing";
    ServeProcess server(testName(), 4, oneAtATime, {"--ssh", "127.0.0.1:0"});
    ASSERT_NE(server.sshPort(), 0) << server.output;
    addCaller(server, "Holder", "holder-password", slowCheck);
    addCaller(server, "Sam Shell", "sam-password", shortCheck);
    auto holder = atPasswordPrompt(server, "Holder", 1);
    const pid_t holderPid = stopInTheCheck(server, *holder, "holder-password");
    ASSERT_GT(holderPid, 0);
    ASSERT_EQ(doingOf(server, 1), "check") << "the check ended before it could be stopped";

    Tmux t(std::filesystem::temp_directory_path(),
           "sshpass -p sam-password ssh -F /dev/null -tt -o StrictHostKeyChecking=no -o "
           "UserKnownHostsFile=/dev/null "
           "-o LogLevel=ERROR -o IdentitiesOnly=yes -o IdentityAgent=none -o PubkeyAuthentication=no -p " +
               std::to_string(server.sshPort()) + " 'Sam Shell'@127.0.0.1; echo ssh-exit=$?; sleep 30");
    ASSERT_TRUE(eventually([&] { return doingOf(server, 2) == "queue"; }, 30s)) << doingOf(server, 2);
    ::kill(holderPid, SIGKILL);
    ASSERT_SHOWN(t, "Press Enter to go on, or C for");  // the character-set question after the login
    t.keys("Enter");
    ASSERT_SHOWN(t, "instructions");
    EXPECT_NE(server.log().find("Sam Shell  Login from"), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("Failed SSH login"), std::string::npos) << server.log();
}

}  // namespace
}  // namespace karvel::test
