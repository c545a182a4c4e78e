// MODUSER.DAT: the visit's net as Synchronet reads it (Kb × 1024 on line 1, minutes on line 9,
// nothing else), the minutes merely spent online kept out of it, and the file replaced whole.
#include "data/moduser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "data/account_store.h"
#include "data/host_log.h"
#include "session/node_session.h"
#include "support/shell.h"
#include "support/temp_folder.h"
#include "support/timed_connection.h"

namespace karvel::test {
namespace {

using host::VisitNet;

TEST(ModuserNet, IsWhatTheGameTookAndGaveWithoutTheTimeOnline) {
    struct Case {
        const char* what;
        UserAccount atStart, now;
        std::int64_t online;
        VisitNet net;
    };
    const Case cases[] = {
        {"nothing played", {10, 7, 30, 0}, {10, 7, 30, 0}, 0, {0, 0}},
        {"only time online", {10, 7, 30, 0}, {10, 12, 30, 0}, 5, {0, 0}},
        {"a Time stake of 5 lost", {10, 0, 0, 0}, {10, 8, 0, 0}, 3, {-5, 0}},
        {"5 staked, 12 paid", {10, 20, 0, 0}, {10, 15, 0, 0}, 2, {7, 0}},
        {"a Kb stake of 50 lost", {10, 0, 100, 0}, {10, 1, 150, 0}, 1, {0, -50}},
        {"50 Kb staked, 150 paid", {10, 0, 100, 0}, {10, 0, 0, 0}, 0, {0, 100}},
    };
    for (const auto& c : cases) {
        const VisitNet net = host::visitNet(c.now, c.atStart, c.online);
        EXPECT_EQ(net.minutes, c.net.minutes) << c.what;
        EXPECT_EQ(net.kb, c.net.kb) << c.what;
    }
}

TEST(ModuserText, HoldsBytesOnLineOneMinutesOnLineNineAndNothingElse) {
    EXPECT_EQ(host::moduserText({.minutes = -5, .kb = 100}), "102400\n\n\n\n\n\n\n\n-5\n");
    EXPECT_EQ(host::moduserText({.minutes = 0, .kb = 0}), "0\n\n\n\n\n\n\n\n0\n");
    // The BBS reads an int: a net beyond it is held at its edge, never wrapped to the other sign.
    EXPECT_EQ(host::moduserText({.minutes = 7, .kb = 5'000'000}), "2147483647\n\n\n\n\n\n\n\n7\n");
    EXPECT_EQ(host::moduserText({.minutes = 7, .kb = -5'000'000}), "-2147483647\n\n\n\n\n\n\n\n7\n");
}

class ModuserFile : public ::testing::Test {
  protected:
    void SetUp() override {}
    void TearDown() override { std::filesystem::permissions(dir, std::filesystem::perms::owner_all); }
    test::TempFolder temp{"moduser-test"};
    std::filesystem::path dir = temp.path();
};

TEST_F(ModuserFile, IsReplacedWholeAndLeavesNoTemporaryFile) {
    host::writeModuser(dir, {.minutes = 3, .kb = -1});
    host::writeModuser(dir, {.minutes = -2, .kb = 4});
    EXPECT_EQ(fileText(dir / "MODUSER.DAT"), "4096\n\n\n\n\n\n\n\n-2\n");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(ModuserFile, AFolderThatCannotBeWrittenIsAnErrorNamingTheFile) {
    if (::geteuid() == 0) {
        // root writes anywhere: a folder that is not there stands in for one that cannot be written.
        try {
            host::writeModuser(dir / "gone", {});
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(
                std::string(e.what()).find((dir / "gone" / "MODUSER.DAT").string() + ": cannot write it"),
                std::string::npos)
                << e.what();
        }
        return;
    }
    std::filesystem::permissions(dir,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(host::writeModuser(dir, {}), std::runtime_error);
}

// The old temporary name was the guessable .MODUSER.DAT.<pid>: a link planted there by anyone who
// may write the drop folder had the file it points at overwritten with the write-back.
TEST_F(ModuserFile, ALinkPlantedAtTheOldTemporaryNameLeavesItsTargetAlone) {
    const std::filesystem::path precious = dir / "secret";
    { std::ofstream(precious, std::ios::binary) << "the sysop's own"; }
    ::chmod(precious.c_str(), 0600);
    const auto planted = dir / (".MODUSER.DAT." + std::to_string(::getpid()));
    std::filesystem::create_symlink(precious, planted);
    host::writeModuser(dir, {.minutes = 4, .kb = 0});
    EXPECT_EQ(fileText(precious), "the sysop's own");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(fileText(dir / "MODUSER.DAT"), "0\n\n\n\n\n\n\n\n4\n");
}

// A line that takes nothing and gives nothing: the fake game below needs no keys.
class SilentLine : public host::Connection {
  public:
    void send(std::string_view) override {}
    bool flush() override { return true; }
    bool receive(std::string&, int) override { return true; }
    int waitFd() const override { return -1; }
    std::string peer() const override { return "nowhere"; }
};

std::int64_t fakeNow = 0;
std::int16_t minutesLeftSeen = 0;

// Stakes 5 minutes, sits for 3, is paid 12 and charged a 50 Kb stake, sits another minute and a half.
void stakeSitAndWin(int, const std::vector<std::string>&) {
    HostServices& host = currentHost();
    host.userAccount().timeCounter += 5;
    host.hostCheckpoint();
    fakeNow += 3 * 60'000;
    host.hostCheckpoint();
    minutesLeftSeen = host.minutesLeft();
    host.userAccount().timeCounter -= 12;
    host.userAccount().kbCounter += 50;
    host.hostCheckpoint();
    fakeNow += 90'000;
    host.print("still here");
}

// A door visit for Zed of TAG (50 minutes left at the BBS) under the virtual clock fakeNow, with
// the store and log beside MODUSER.DAT, which is written at every save as `karvel door` writes it.
struct DoorVisit {
    explicit DoorVisit(const std::filesystem::path& folder) : dir(folder) {
        store.create("Zed", 10, 0, host::today(), "TAG");
    }
    host::VisitEnd run(host::Connection& line, host::GameEntry game) {
        host::NodeSession session(host::NodeSessionSetup{
            .connection = line,
            .charset = host::Charset::Cp437,
            .ansi = true,
            .node = 3,
            .callerName = "Zed",
            .callerOrigin = "TAG",
            .store = store,
            .config = config,
            .log = log,
            .systemPath = dir.string() + "/",
            .clock = host::SessionClock{[] { return fakeNow; }, [](std::int32_t ms) { fakeNow += ms; }},
            .timing = {},
            .outsideMinutes = 50,
            .onSaved =
                [this](const UserAccount& now, const UserAccount& atStart, std::int64_t minutesOnline) {
                    host::writeModuser(dir, host::visitNet(now, atStart, minutesOnline));
                    written.push_back(fileText(dir / "MODUSER.DAT"));
                },
        });
        return session.run(game, {});
    }

    std::filesystem::path dir;
    host::AccountStore store{dir / "karvel.db"};
    host::HostLog log{dir / "karvel.log"};
    const host::Config config;
    std::vector<std::string> written;  // every MODUSER.DAT of the visit, in turn
};

TEST_F(ModuserFile, ADoorVisitWritesTheGamesNetAtEverySaveAndNotTheTimeOnline) {
    DoorVisit visit(dir);
    SilentLine line;
    fakeNow = 1'000'000;
    visit.run(line, &stakeSitAndWin);
    // 5 staked and 3 spent: the BBS's 50 minutes are down to 42, tighter than the level's 60 - 8.
    EXPECT_EQ(minutesLeftSeen, 42);
    const auto& written = visit.written;
    ASSERT_GE(written.size(), 3u);
    // The stake alone, saved before the time passed.
    EXPECT_NE(std::find(written.begin(), written.end(), "0\n\n\n\n\n\n\n\n-5\n"), written.end());
    // Paid 12 for a stake of 5 and charged 50 Kb; the 4 whole minutes online are the BBS's own.
    EXPECT_EQ(fileText(dir / "MODUSER.DAT"), "-51200\n\n\n\n\n\n\n\n7\n");
    EXPECT_EQ(visit.store.find("Zed", "TAG")->account.timeCounter, 5 + 4 - 12);
}

// Stakes 5 minutes, then waits at the menu until a key comes; Escape takes the caller back.
void stakeThenWaitForEscape(int, const std::vector<std::string>&) {
    HostServices& host = currentHost();
    host.userAccount().timeCounter += 5;
    host.hostCheckpoint();
    while (host.pollKey() != 0x1B) {
    }
}

TEST_F(ModuserFile, AVisitEndingJustBeforeAMinuteBoundaryGivesBackNoMinuteTheStoreDidNotCount) {
    DoorVisit visit(dir);
    fakeNow = 1'000'000;
    // A lone Escape 50 ms before the first minute is up: the session waits out the escape
    // window for the rest of a cursor key, past the minute, and the game returns at once.
    TimedConnection line(fakeNow);
    line.at(fakeNow + 60'000 - 50, "\x1b");
    ASSERT_EQ(visit.run(line, &stakeThenWaitForEscape), host::VisitEnd::Returned);
    ASSERT_GT(fakeNow, 1'000'000 + 60'000);  // the visit did run into its second minute
    // No whole minute was counted online, so the BBS is told of the lost stake and nothing else.
    EXPECT_EQ(visit.store.find("Zed", "TAG")->account.timeCounter, 5);
    EXPECT_EQ(fileText(dir / "MODUSER.DAT"), "0\n\n\n\n\n\n\n\n-5\n");
}

}  // namespace
}  // namespace karvel::test
