// karvel backup through the binary: a copy taken while twenty callers play opens, passes SQLite's
// integrity check and holds every hand settled before it began; the copy is one file of the
// owner's only; what is at the target and is not a plain file is refused and left as it was, and
// a store that fails its check gives no copy.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/account_store.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

// Input comes from /dev/null so that the command can never sit waiting on the test's terminal.
ShellResult backup(const fs::path& data, const fs::path& file) {
    return shell(std::string(KARVEL_BINARY) + " backup --data " + quoted(data.string()) + " " +
                 quoted(file.string()) + " </dev/null");
}

// The settled hands of a store: id to payout.
std::map<std::int64_t, std::int32_t> settledHands(const fs::path& store) {
    // Opens a connection of its own on each call, so a poll sees whatever has been committed by
    // then.
    std::map<std::int64_t, std::int32_t> settled;
    host::Database db(store, true);
    host::Statement st(db, "SELECT id, payout FROM hands WHERE state = 'settled'");
    while (st.step()) settled[st.integer(0)] = static_cast<std::int32_t>(st.integer(1));
    return settled;
}

std::string integrityOf(const fs::path& file) {
    host::Database db(file, true);
    // SQLite answers with the single row "ok" or with a row for each problem. The rows are joined,
    // so any problem makes the result differ from "ok".
    host::Statement st(db, "PRAGMA integrity_check");
    std::string verdict;
    while (st.step()) verdict += st.text(0);
    return verdict;
}

TEST(Backup, ACopyTakenWhileTwentyCallersPlayHoldsEveryHandSettledBeforeIt) {
    constexpr int players = 20;
    // All the callers come from this machine, so without the exemption they would be held to the
    // share of one address. The nodes are two more than the players need.
    ServeProcess server(testName(), players + 2, "exempt_loopback = true\n");
    const fs::path store = server.dir() / "karvel.db";
    std::atomic<bool> stop{false};
    // Callers that have registered and reached the menu. The copy waits for all of them, which is
    // why it must hold twenty callers.
    std::atomic<int> atTable{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int i = 0; i < players; ++i)
        threads.emplace_back([&, i] {
            TelnetClient client(server.port());
            CallerScript script(client);
            const std::string name = "Player " + std::to_string(i + 1);
            // The steps stop at the first that fails, and a caller that fails here plays no hand.
            bool ok = script.registerAs(name, "player-password") && script.toMenu();
            if (ok) ++atTable;
            // The first hand picks Kb and types the stake; the rest replay it as Last Bet.
            for (bool first = true; ok && !stop; first = false)
                ok = (first ? script.playHand(1, "10") : script.playHand(0, "")) && script.playAgain(true);
            // Several threads may fail at once, hence the lock. The test itself reads the list
            // only after joining them.
            if (!ok) {
                const std::lock_guard<std::mutex> hold(failuresLock);
                failures.push_back(name + ": " + script.failure);
            }
        });
    // Has to run before the first ASSERT: that would leave the test with threads still joinable,
    // and destroying such a thread ends the process. Each player finishes the hand it is in before
    // it sees the stop.
    const auto stopPlayers = [&] {
        stop = true;
        for (auto& t : threads) t.join();
    };
    // Every caller in and a few hands settled, and then the copy, with the hands going on.
    const bool playing = eventually([&] { return atTable == players && settledHands(store).size() >= 30; },
                                    std::chrono::seconds(120));
    // Read before the backup starts, so each of these hands must be in the copy. Hands settled
    // later may be in it or not, and are not checked.
    const auto before = settledHands(store);
    // Lies beside the server's folder, not in it, so the test removes it itself at the end.
    const fs::path copy = server.dir().string() + "-copy.db";
    const ShellResult made = backup(server.dir(), copy);
    // Wants as many further hands as there are players: with 30 settled before, at least 50. A
    // backup that kept the callers locked out would run into the time limit.
    const bool wentOn = eventually([&] { return settledHands(store).size() >= before.size() + players; },
                                   std::chrono::seconds(120));
    stopPlayers();
    // Comes first because a caller's own failure explains more than the missing hands it leads to.
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(playing) << settledHands(store).size() << " hands settled";
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(wentOn) << "the callers stopped playing during the backup";
    EXPECT_EQ(made.output.substr(0, made.output.find(" backed up to ")), "karvel: " + store.string());

    // Checked before the copy is first opened, since opening a database in WAL mode can itself
    // create that file.
    EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
    EXPECT_EQ(integrityOf(copy), "ok");
    const auto inCopy = settledHands(copy);
    for (const auto& [id, payout] : before) {
        const auto found = inCopy.find(id);
        ASSERT_NE(found, inCopy.end()) << "hand " << id << " is not in the copy";
        EXPECT_EQ(found->second, payout) << "hand " << id;
    }
    // All twenty callers, and the copy stands alone, the owner's only.
    host::Database opened(copy, true);
    host::Statement callers(opened, "SELECT count(*) FROM callers");
    ASSERT_TRUE(callers.step());
    EXPECT_EQ(callers.integer(0), players);
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    fs::remove(copy);
}

// A small store of its own, and the targets a backup may meet.
class BackupTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name and the process id keep tests running side by side out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("karvel-backup-" + testName() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        // The store is closed when SetUp returns, so no connection of the test's is open when the
        // backup runs.
        host::AccountStore store(dir / "data" / "karvel.db");
        // Enough callers that the file grows well past the few pages the damage test needs.
        for (int i = 0; i < 300; ++i) store.create("Caller " + std::to_string(i), 10, 0, "2026-01-01");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(BackupTarget, APlainFileThereIsReplacedAndNothingElseIsLeftBeside) {
    const fs::path target = dir / "copy.db";
    // The temporary stream is closed at the end of the statement, so the old file is fully written
    // before the backup meets it.
    std::ofstream(target) << "an older copy";
    const ShellResult r = backup(dir / "data", target);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(integrityOf(target), "ok");
    EXPECT_EQ(host::AccountStore(target).list().size(), 300u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.db", "data"}));
}

TEST_F(BackupTarget, WhatIsThereAndIsNoPlainFileIsRefusedAndLeftAsItWas) {
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "not to be touched";
    struct Case {
        const char* name;
        // Puts the obstacle at the path the backup is then told to write to.
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a link to another file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
        {"a link to nowhere", [&](const fs::path& at) { fs::create_symlink(dir / "nowhere", at); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const Case& c : cases) {
        const fs::path target = dir / "planted";
        // Removing a link removes the link and not what it points to, so the victim outlives each
        // round.
        fs::remove_all(target);
        c.plant(target);
        const ShellResult r = backup(dir / "data", target);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
        EXPECT_EQ(r.output,
                  "karvel: " + target.string() + ": is there and is not a plain file; not replaced\n")
            << c.name;
        EXPECT_EQ(fileText(victim), "not to be touched") << c.name;
        // A backup that wrote through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.name;
        fs::remove_all(target);
    }
}

TEST_F(BackupTarget, NoStoreNoCopy) {
    const ShellResult r = backup(dir / "elsewhere", dir / "copy.db");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "karvel: " + (dir / "elsewhere" / "karvel.db").string() +
                            ": there is no account store there\n");
    EXPECT_FALSE(fs::exists(dir / "copy.db"));
}

TEST_F(BackupTarget, AStoreThatFailsItsCheckGivesNoCopy) {
    // One of the callers table's pages overwritten: the pages copy as they are, the check finds it.
    const fs::path source = dir / "data" / "karvel.db";
    {
        host::Database db(source);
        // Moves what is still in the write-ahead log into the main file. Otherwise newer pages in
        // the log could hide the damage done below.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const auto size = fs::file_size(source);
    // Keeps the damage, which goes two pages before the end, away from the first pages of the
    // file.
    ASSERT_GT(size, 4u * 4096);
    {
        // Opened for reading as well as writing, since writing alone would empty the file.
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        // Lands 100 bytes into the last page but one. For a file of 40960 bytes that is 32868, and
        // the 2000 bytes end at 34868, inside the page that ends at 36864.
        file.seekp(static_cast<std::streamoff>(size - 2 * 4096 + 100));
        const std::string garbage(2000, '\x7f');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const fs::path target = dir / "copy.db";
    const ShellResult r = backup(dir / "data", target);
    EXPECT_EQ(r.status, 1) << r.output;
    // Compares only what stands before the message, as the rest is the check's own wording.
    // Without the message the whole output is compared and the test fails.
    EXPECT_EQ(r.output.substr(0, r.output.find(": the copy fails its integrity check: ")),
              "karvel: " + target.string())
        << r.output;
    EXPECT_FALSE(fs::exists(target));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Neither the copy nor any working file may stay behind after the failure.
    EXPECT_EQ(names, std::vector<std::string>{"data"});
}

}  // namespace
}  // namespace karvel::test
