// The safe write on its own: links planted at the target, at a temporary name and anywhere else in
// the folder are never written through; a folder anyone may write to is refused unless it is
// sticky; an existing file is kept when asked; a failed write leaves nothing behind.
#include "data/safe_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

// Returns a set because a directory is listed in no fixed order. Hidden names and links are listed
// too, so comparing the whole set shows up a forgotten temporary file whatever it is called.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read back at once.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

class SafeWrite : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, and the two paths below are made
    // from this folder, so it has to stay first.
    TempFolder temp{"safe-write-test"};
    fs::path dir = temp.path();
    fs::path precious = temp / "precious";  // what a planted link points at
    void SetUp() override {
        writeText(precious, "keep me");
        fs::permissions(precious, fs::perms::owner_read | fs::perms::owner_write);
    }
};

// Opening the target for writing would follow the link and overwrite the precious file. The link
// itself must give way to a regular file.
TEST_F(SafeWrite, ALinkAtTheTargetIsReplacedAndItsTargetLeftAlone) {
    fs::create_directory(dir / "out");
    fs::create_symlink(precious, dir / "out" / "report.html");
    host::writeFileSafely(dir / "out" / "report.html", "the report");
    EXPECT_EQ(fileText(precious), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "report.html"));
    EXPECT_EQ(fileText(dir / "out" / "report.html"), "the report");
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"report.html"}));
}

TEST_F(SafeWrite, LinksAtTheNamesATemporaryFileOnceHadAreNeverOpened) {
    fs::create_directory(dir / "out");
    // The last name carries this process's own number, which is the one a temporary name built
    // from it would have, as the write runs inside the test process.
    const std::set<std::string> planted{"report.html.tmp", ".report.html.tmp",
                                        ".report.html." + std::to_string(::getpid())};
    for (const auto& name : planted) fs::create_symlink(precious, dir / "out" / name);
    host::writeFileSafely(dir / "out" / "report.html", "the report");
    EXPECT_EQ(fileText(precious), "keep me");
    EXPECT_EQ(fileText(dir / "out" / "report.html"), "the report");
    std::set<std::string> expected = planted;
    expected.insert("report.html");
    EXPECT_EQ(namesIn(dir / "out"), expected);  // the links are still there, and no temporary file
}

TEST_F(SafeWrite, AFolderAnyoneMayWriteIsRefusedUnlessItIsSticky) {
    struct Case {
        fs::perms mode;
        bool written;
    };
    const auto all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    // In octal the modes are 0700, 0770, 0777, 0703 and 01777. Write permission for the group is
    // accepted; write permission for others is not, even without read permission, unless the
    // sticky bit is set.
    const Case cases[] = {
        {fs::perms::owner_all, true},
        {fs::perms::owner_all | fs::perms::group_all, true},
        {all, false},
        {fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec, false},
        {all | fs::perms::sticky_bit, true},
    };
    for (const Case& c : cases) {
        const fs::path folder = dir / "shared";
        fs::create_directory(folder);
        // Set separately because the mode of a newly created folder is cut down by the umask,
        // which could take away the very bits under test.
        fs::permissions(folder, c.mode);
        // The mode as a plain number, so that the failure messages can print it in octal.
        const auto shown = static_cast<unsigned>(c.mode);
        // Both ways out check the expectation, so a write that should have been refused fails as
        // surely as a refusal that should have been a write.
        try {
            host::writeFileSafely(folder / "bulletin.ans", "news");
            EXPECT_TRUE(c.written) << std::oct << shown;
            EXPECT_EQ(fileText(folder / "bulletin.ans"), "news");
        } catch (const host::SafeWriteError& e) {
            EXPECT_FALSE(c.written) << std::oct << shown << ": " << e.what();
            EXPECT_TRUE(
                std::string(e.what()).starts_with(folder.string() + ": the folder is writable by every user"))
                << e.what();
            EXPECT_TRUE(namesIn(folder).empty());
        }
        fs::permissions(folder, fs::perms::owner_all);
        // The next case uses the same folder name and must start from an empty folder.
        fs::remove_all(folder);
    }
}

TEST_F(SafeWrite, AnExistingFileOrLinkIsKeptWhenAskedAndAModeIsSetWhateverTheUmask) {
    fs::create_symlink(precious, dir / "key");
    // The link counts as the existing entry, so it is neither replaced nor followed to the file
    // behind it.
    EXPECT_THROW(host::writeFileSafely(dir / "key", "new key", {.keepExisting = true}),
                 host::SafeWriteExists);
    EXPECT_TRUE(fs::is_symlink(dir / "key"));
    EXPECT_EQ(fileText(precious), "keep me");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"key", "precious"}));

    // An umask of 0 takes no bits away, so the 0600 found below can only come from the requested
    // mode.
    const mode_t old = ::umask(0);
    host::writeFileSafely(dir / "open", "x", {.mode = 0600, .exactMode = false});
    ::umask(077);
    // Under umask 077 a file created with 0640 would end up as 0600, so exactMode has to get past
    // the umask. The name is free, so keepExisting does not stop the write.
    host::writeFileSafely(dir / "private", "y", {.mode = 0640, .exactMode = true, .keepExisting = true});
    ::umask(old);
    // The umask belongs to the whole process and is already restored here, before the first ASSERT
    // that could leave the test early.
    struct stat info {};
    ASSERT_EQ(::stat((dir / "open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(fileText(dir / "private"), "y");
}

// Two failures at different points: the target name is taken by a folder, and the parent folder
// does not exist.
TEST_F(SafeWrite, AWriteThatFailsNamesTheFileAndLeavesNothingBehind) {
    fs::create_directory(dir / "report.html");  // a folder where the file should go
    try {
        host::writeFileSafely(dir / "report.html", "the report");
        FAIL() << "no error";
    } catch (const host::SafeWriteError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with((dir / "report.html").string() + ": cannot replace it"))
            << e.what();
    }
    // The blocking folder is still there, and no temporary file lies beside it.
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"report.html", "precious"}));
    try {
        host::writeFileSafely(dir / "gone" / "report.html", "the report");
        FAIL() << "no error";
    } catch (const host::SafeWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("report.html: cannot write it: its folder cannot be opened"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace karvel::test
