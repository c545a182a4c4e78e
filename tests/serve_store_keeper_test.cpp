// karvel serve's store keeper end to end: the one child beside the nodes that holds the account
// store open, so that a node's close is never the last connection's (no checkpoint, the -wal file
// stays) until the server stops and the keeper, last of all, checkpoints the WAL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "data/account_store.h"
#include "data/credentials.h"
#include "data/store_writes.h"
#include "server/server.h"
#include "server/store_keeper.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/temp_folder.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files process `pid` holds open, as their paths.
std::vector<fs::path> openFiles(pid_t pid) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        std::error_code linkError;
        const auto target = fs::read_symlink(fd.path(), linkError);
        if (!linkError) files.push_back(target);
    }
    return files;
}

bool holds(pid_t pid, const fs::path& file) {
    const auto wanted = fs::weakly_canonical(file);
    for (const auto& f : openFiles(pid))
        if (f == wanted) return true;
    return false;
}

// Whether `pid` holds anything in `folder` (a node's lock file, the node activity file).
bool holdsAnythingIn(pid_t pid, const fs::path& folder) {
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    for (const auto& f : openFiles(pid))
        if (f.string().starts_with(prefix)) return true;
    return false;
}

// The one store keeper of a running server, once there is exactly one; -1 otherwise.
pid_t theKeeper(const ServeProcess& server) {
    pid_t found = -1;
    eventually([&] {
        const auto keepers = server.storeKeepers();
        if (keepers.size() != 1) return false;
        found = keepers[0];
        return holds(found, server.dir() / "karvel.db");
    });
    return found;
}

// A caller registers, plays one Kb hand of 50 and declines another (which ends the visit), or
// with `stay` sits at the question; the Kb counter the store must hold for it then.
int playAKbHand(ServeProcess& server, CallerScript& script, const std::string& name, bool stay = false) {
    EXPECT_TRUE(script.registerAs(name, name + "-password")) << script.failure;
    EXPECT_TRUE(script.toMenu()) << script.failure;
    EXPECT_TRUE(script.playHand(1, "50")) << script.failure;
    if (!stay) {
        EXPECT_TRUE(script.playAgain(false)) << script.failure;
    }
    std::smatch m;
    const std::string log = server.log();
    const std::regex played(name + "  Karvel 1.1 : User (loses 50 Kb|wins ([0-9]+) Kb)");
    if (!std::regex_search(log, m, played)) {
        ADD_FAILURE() << "no hand of " << name << " in the log:\n" << log;
        return -1;
    }
    return m[2].matched ? 50 - std::stoi(m[2]) : 50;
}

int kbCounterOf(const fs::path& dir, const std::string& name) {
    host::AccountStore store(dir / "karvel.db");
    const auto record = store.find(name);
    return record ? record->account.kbCounter : -1;
}

TEST(ServeStoreKeeper, OneKeeperHoldsTheStoreOpenSoThatAVisitsCloseIsNotTheLast) {
    ServeProcess server(testName());
    const pid_t keeper = theKeeper(server);
    ASSERT_GT(keeper, 0) << "children: " << server.children().size();
    EXPECT_TRUE(server.nodes().empty());
    // It holds the store with its WAL and WAL index, and nothing of a node.
    EXPECT_TRUE(holds(keeper, server.dir() / "karvel.db-wal"));
    EXPECT_TRUE(holds(keeper, server.dir() / "karvel.db-shm"));
    EXPECT_FALSE(holdsAnythingIn(keeper, server.dir() / "nodes"));
    EXPECT_FALSE(holds(keeper, server.dir() / "TAVREN.ON"));
    EXPECT_FALSE(holds(keeper, server.dir() / "serve.lock"));
    EXPECT_EQ(countIn(server.log(), fmt::format("store keeper process {} holds", keeper)), 1) << server.log();

    int kb = -1;
    {
        TelnetClient client(server.port());
        CallerScript script(client);
        kb = playAKbHand(server, script, "Kip");
        // The caller's node is a node; the keeper is not one, and is still the only keeper.
        EXPECT_EQ(server.nodes().size(), 1u);
        EXPECT_EQ(server.storeKeepers(), std::vector<pid_t>{keeper});
        client.hangUp();
    }
    ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    // The node's close found the keeper's connection open: no checkpoint, and the WAL stays.
    EXPECT_TRUE(fs::exists(server.dir() / "karvel.db-wal"));
    EXPECT_GT(fs::file_size(server.dir() / "karvel.db-wal"), 0u);
    EXPECT_EQ(kbCounterOf(server.dir(), "Kip"), kb);
    EXPECT_EQ(server.storeKeepers(), std::vector<pid_t>{keeper});
}

TEST(ServeStoreKeeper, AKilledKeeperIsLoggedOnceAndAnotherTakesItsPlace) {
    ServeProcess server(testName());
    const pid_t first = theKeeper(server);
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    const std::string line = fmt::format("store keeper process {} ended (killed by signal 9)", first);
    ASSERT_TRUE(eventually([&] { return countIn(server.log(), line) == 1; })) << server.log();
    pid_t second = -1;
    ASSERT_TRUE(eventually([&] {
        second = theKeeper(server);
        return second > 0 && second != first;
    })) << server.log();
    EXPECT_EQ(server.storeKeepers().size(), 1u);
    EXPECT_TRUE(server.nodes().empty());
    EXPECT_EQ(countIn(server.log(), line), 1) << server.log();

    // The new keeper holds the store as the first did: a visit's close leaves the WAL in place.
    TelnetClient client(server.port());
    CallerScript script(client);
    const int kb = playAKbHand(server, script, "Kay");
    client.hangUp();
    ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    EXPECT_TRUE(fs::exists(server.dir() / "karvel.db-wal"));
    EXPECT_EQ(kbCounterOf(server.dir(), "Kay"), kb);
    EXPECT_EQ(server.storeKeepers(), std::vector<pid_t>{second});
}

TEST(ServeStoreKeeper, AtShutdownTheKeeperGoesLastAndLeavesTheStoreCheckpointed) {
    ServeProcess server(testName());
    const pid_t keeper = theKeeper(server);
    ASSERT_GT(keeper, 0);
    // A caller still in the game when the server stops: its node ends its visit on the way out,
    // and the keeper ends after it.
    TelnetClient client(server.port());
    CallerScript script(client);
    const int kb = playAKbHand(server, script, "Kim", true);
    ASSERT_EQ(server.nodes().size(), 1u);
    server.signal(SIGTERM);
    const int status = server.wait(20000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(isStoreKeeper(keeper)) << "the keeper outlived the server";
    const std::string log = server.log();
    EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    const auto visitEnded = log.find("node 1  Kim  visit ended");
    const auto keeperEnded =
        log.find(fmt::format("store keeper process {} ended after the nodes (exit code 0)", keeper));
    ASSERT_NE(visitEnded, std::string::npos) << log;
    ASSERT_NE(keeperEnded, std::string::npos) << log;
    EXPECT_LT(visitEnded, keeperEnded) << log;
    EXPECT_EQ(log.find("  node 1  ", keeperEnded), std::string::npos)
        << "the node went on after the keeper:\n"
        << log;
    // The last connection to close checkpointed the WAL into the database and removed it.
    EXPECT_FALSE(fs::exists(server.dir() / "karvel.db-wal"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((server.dir() / "karvel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
    EXPECT_EQ(kbCounterOf(server.dir(), "Kim"), kb);
}

TEST(ServeStoreKeeper, AtShutdownANodeWaitingForItsSaveIsGivenTheTimeAndNotKilled) {
    // No grace for a hand in play: the nodes' own 5 s are all the grace there is.
    ServeProcess server(testName(), 4, "stop_grace_seconds = 0");
    const pid_t keeper = theKeeper(server);
    ASSERT_GT(keeper, 0);
    TelnetClient client(server.port());
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Sam", "sams-password") && script.toMenu()) << script.failure;
    ASSERT_EQ(server.nodes().size(), 1u);
    const pid_t node = server.nodes()[0];
    // A keeper that takes the node's last save and is slow to make it durable.
    ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
    server.signal(SIGTERM);
    const bool saving = eventually([&] { return host::processIsSaving(node); });
    if (!saving) ::kill(keeper, SIGCONT);
    ASSERT_TRUE(saving) << "the node never waited for the keeper";
    // Past the shutdown's grace of 5 s, the node waiting for its save is still there.
    std::this_thread::sleep_for(6s);
    const bool alive = ::kill(node, 0) == 0;
    ::kill(keeper, SIGCONT);
    EXPECT_TRUE(alive);
    const int status = server.wait(30000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = server.log();
    EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    EXPECT_NE(log.find("Sam  visit ended: the system is going down"), std::string::npos) << log;
}

TEST(ServeStoreKeeper, AParentThatHoldsTheStoreOpenIsRefusedBeforeAnyFork) {
    TempFolder temp{"store-keeper-test"};
    const fs::path store = temp.path() / "karvel.db";
    host::AccountStore held(store);
    held.levels();  // the connection is open now
    host::ServerOptions options;
    options.dataDir = temp.path();
    options.waysIn.push_back({"telnet", {"127.0.0.1", 0}, [](host::NodeStart&) { return 0; }});
    options.loadConfig = [] { return host::Config{}; };
    options.keptStore = store;
    try {
        host::runServer(options);
        ADD_FAILURE() << "the server started with the store open in its parent";
    } catch (const host::ServerError& e) {
        EXPECT_NE(std::string(e.what()).find("holds it open"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(store.string()), std::string::npos) << e.what();
    }
}

// How a crowd loses its lines at once: every caller hangs up, or the server is stopped under them.
enum class Cut { HangUp, Shutdown };

class CrowdCut : public ::testing::TestWithParam<Cut> {};

// Three hundred callers at the menu for more than a minute, cut off at the same moment: every node
// writes its minutes online (which no five-minute save has written yet) as it ends, and every one
// of those writes reaches the store.
TEST_P(CrowdCut, EveryNodeOfThreeHundredCutAtOnceWritesItsMinutesOnline) {
    constexpr int crowd = 300;
    constexpr int loggingIn = 12;  // callers logging in at a time
    ServeProcess server(GetParam() == Cut::HangUp ? "crowd-hang-up" : "crowd-shutdown", crowd,
                        "exempt_loopback = true\ninactivity_minutes = 30");
    const auto name = [](int i) { return fmt::format("Cut {:03}", i); };
    {
        host::AccountStore store(server.dir() / "karvel.db");
        const std::string hash = host::hashPassword("cut-password", host::PasswordCost::minimal());
        for (int i = 0; i < crowd; ++i) {
            store.create(name(i), 10, 0, host::today());
            store.setPasswordHash(name(i), hash);
        }
    }
    std::vector<std::unique_ptr<TelnetClient>> clients(crowd);
    std::vector<std::string> failures(crowd);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < loggingIn; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < crowd; i = next++) {
                try {
                    auto client = std::make_unique<TelnetClient>(server.port());
                    CallerScript script(*client);
                    if (!script.logIn(name(i), "cut-password") || !script.toMenu())
                        failures[i] = script.failure;
                    clients[i] = std::move(client);
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < crowd; ++i) ASSERT_EQ(failures[i], "") << name(i);
    ASSERT_EQ(server.nodes().size(), static_cast<std::size_t>(crowd));
    // Every visit began before this moment: a minute and a second on, each has counted a minute.
    std::this_thread::sleep_for(61s);

    if (GetParam() == Cut::HangUp) {
        for (auto& c : clients) c->hangUp();
        ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }, 120s))
            << server.nodes().size() << " nodes left";
    } else {
        server.signal(SIGTERM);
        const int status = server.wait(120'000);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string log = server.log();
    EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot be recorded"), std::string::npos) << log;
    host::AccountStore store(server.dir() / "karvel.db");
    int short_ = 0;
    std::string first;
    for (int i = 0; i < crowd; ++i) {
        const auto record = store.find(name(i));
        ASSERT_TRUE(record) << name(i);
        if (record->account.timeCounter < 1 && short_++ == 0) first = name(i);
    }
    EXPECT_EQ(short_, 0) << "callers without their minute in the store, first " << first;
}

INSTANTIATE_TEST_SUITE_P(ServeStoreKeeper, CrowdCut, ::testing::Values(Cut::HangUp, Cut::Shutdown),
                         [](const ::testing::TestParamInfo<Cut>& cut) {
                             return cut.param == Cut::HangUp ? "HangUp" : "Shutdown";
                         });

}  // namespace
}  // namespace karvel::test
