// The data folder as a host opens it: what a new folder is made with (modes whatever the umask),
// the warning for a folder open to other users, a store file without tables refused, and the
// open hands of dead visits forfeited at the start.
#include "data/data_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include "support/temp_folder.h"

#include <fstream>
#include <random>

#include "data/node_claim.h"
#include "data/online_mark.h"

namespace karvel::host {
namespace {

namespace fs = std::filesystem;

// Gives the nine permission bits, following links. A failed stat gives 07777, which no masked mode
// can equal, so a missing file fails a comparison rather than passing by chance.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 07777;
    return info.st_mode & 0777;
}

// A file that cannot be opened reads as an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names a data folder that does not exist yet, so that openDataFolder has to make it, and clears
// the umask for the length of each test. The umask belongs to the whole process, which is why
// TearDown puts the old one back.
class DataFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        data = dir / "data";
        oldMask = ::umask(0);  // the widest umask: nothing is taken away from what is asked for
    }
    void TearDown() override {
        ::umask(oldMask);
        std::error_code ignored;
    }
    test::TempFolder temp{"folder-test"};
    // Initialised from `temp`, so it must stay declared after it.
    std::filesystem::path dir = temp.path();
    std::filesystem::path data;
    mode_t oldMask = 0;
};

// With a umask of 0 the modes found are exactly those asked for when each file was made. The store
// and the log are used once and closed before their modes are read.
TEST_F(DataFolderTest, ANewFolderAndItsFilesAreThisUsersOnly) {
    {
        auto folder = openDataFolder(data, true);
        EXPECT_TRUE(folder.warnings.empty());
        folder.store->create("Alice", 10, 0, today());
        folder.log->write(1, "Alice", "hello");
    }
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(data / "karvel.db"), 0600u);
    EXPECT_EQ(modeOf(data / "karvel.log"), 0600u);
    EXPECT_EQ(modeOf(data / onlineFolderName), 0700u);
    EXPECT_EQ(modeOf(data / nodeLockFolderName), 0700u);
    auto claim = NodeClaim::claim(data, 1);
    ASSERT_TRUE(claim);
    EXPECT_EQ(modeOf(data / nodeLockFolderName / "1.lock"), 0600u);
    auto mark = OnlineMarker::claim(data / onlineFolderName, "A");
    ASSERT_TRUE(mark);
    // 61 is the hexadecimal code of 'a', not of 'A' (41): the mark's file is named after the
    // lower-case form of the name.
    EXPECT_EQ(modeOf(data / onlineFolderName / "61.online"), 0600u);
}

// A link left where the default karvel.toml goes is neither followed nor replaced: the file it
// points at is not made, and the start stops at the link.
TEST_F(DataFolderTest, TheDefaultConfigIsNeverWrittenThroughALink) {
    fs::create_directories(data);
    // Mode 0700, so that the link is the only thing out of order in this folder.
    fs::permissions(data, fs::perms::owner_all);
    fs::create_symlink(dir / "elsewhere.toml", data / "karvel.toml");
    EXPECT_ANY_THROW(openDataFolder(data, true));
    // The link dangles, so writing through it would have created this file. The next check uses
    // is_symlink because exists would follow the link and say false.
    EXPECT_FALSE(fs::exists(dir / "elsewhere.toml"));
    EXPECT_TRUE(fs::is_symlink(data / "karvel.toml"));
}
TEST_F(DataFolderTest, AFolderOpenToOthersIsWarnedAboutInTheLog) {
    // This makes the folder with its files; the result is dropped at once, so everything is closed
    // again before the mode is changed.
    openDataFolder(data, true);
    // 0700 with read and search for group and others adds up to the 0755 that the warning names.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const auto folder = openDataFolder(data, false);
    const std::string warning =
        data.string() +
        ": the data folder is open to other users (mode 0755); \"chmod 700\" it, as it "
        "holds the callers' password hashes";
    ASSERT_EQ(folder.warnings.size(), 1u);
    EXPECT_EQ(folder.warnings[0], warning);
    const std::string log = fileText(data / "karvel.log");
    // Only the end of the log is compared, as the text before the node on that line is not fixed
    // here. The warning must be the last thing written.
    EXPECT_TRUE(log.ends_with("node 0  -  " + warning + "\n")) << log;
}

TEST_F(DataFolderTest, AnEmptiedStoreIsRefusedNamingTheFile) {
    {
        auto folder = openDataFolder(data, true);
        folder.store->create("Alice", 10, 0, today());
    }
    // Without these, SQLite could not bring the tables back from its write-ahead log. Removing a
    // file that is already gone is no error.
    fs::remove(data / "karvel.db-wal");
    fs::remove(data / "karvel.db-shm");
    std::ofstream(data / "karvel.db", std::ios::trunc) << "";
    // Permission to create makes no difference: an empty file that is already there must not be
    // filled with new tables.
    for (bool create : {false, true}) {
        try {
            openDataFolder(data, create);
            ADD_FAILURE() << "an empty store was opened";
        } catch (const StoreError& e) {
            EXPECT_EQ(std::string(e.what()),
                      (data / "karvel.db").string() +
                          ": has no Karvel tables; restore it from a backup or remove it");
        }
    }
    // Neither refused opening may have written to the file.
    EXPECT_EQ(fs::file_size(data / "karvel.db"), 0u);
}

TEST_F(DataFolderTest, OpenHandsOfDeadVisitsAreForfeitedAtTheStart) {
    {
        auto folder = openDataFolder(data, true);
        folder.store->create("Bob", 10, 0, today(), "DOORS");
        // Two visits end with an open hand of 7 minutes each, on nodes 2 and 3, and neither is
        // settled.
        for (std::uint16_t node : {2, 3})
            folder.store->saveChanges(
                "Bob", "DOORS",
                {.time = 7,
                 .kb = 0,
                 .flags = 0,
                 .day = today(),
                 .open = CounterChange::Opening{
                     .kind = WagerKind::Time, .stake = 7, .node = node, .wayIn = "door"}});
    }
    // The claim must be held across the next opening: it is what tells node 3's live visit from
    // node 2's dead one.
    auto live = NodeClaim::claim(data, 3);  // node 3's visit is still running
    ASSERT_TRUE(live);
    const auto folder = openDataFolder(data, false);
    const auto hands = folder.store->hands();
    ASSERT_EQ(hands.size(), 2u);
    EXPECT_EQ(hands[0].state, HandState::Forfeited);
    EXPECT_EQ(hands[1].state, HandState::Open);
    // 7 + 7 = 14: forfeiting the hand on node 2 neither gives its stake back nor charges it a
    // second time.
    EXPECT_EQ(folder.store->find("Bob", "DOORS")->account.timeCounter, 14);  // stakes stay taken
    const std::string log = fileText(data / "karvel.log");
    EXPECT_NE(log.find("  node 2  [DOORS]Bob  Karvel 1.1 : hand not finished, stake of 7 Min forfeited\n"),
              std::string::npos)
        << log;
    // The hand left open must not be mentioned in the log at all.
    EXPECT_EQ(log.find("node 3"), std::string::npos) << log;
}

}  // namespace
}  // namespace karvel::host
