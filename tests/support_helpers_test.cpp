// The tests' own helpers where a fault would hide others: the temporary folder (fresh, named, gone
// afterwards, kept when a forked child ends) and the node record reader (offset, short files).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/node_record.h"
#include "support/temp_folder.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, FreshNamedFolderRemovedWithItsContents) {
    fs::path kept;
    {
        const TempFolder a("helper-check");
        const TempFolder b("helper-check");
        kept = a.path();
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_directory(a.path()));
        EXPECT_TRUE(fs::is_empty(a.path()));
        EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
        EXPECT_TRUE(a.path().filename().string().starts_with("karvel-helper-check-")) << a.path();
        fs::create_directories(a / "nested" / "deeper");
        std::ofstream(a / "nested" / "file") << "x";
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, AForkedChildLeavesTheParentsFolder) {
    const TempFolder folder("helper-check");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fs::path own;
        {
            const TempFolder childsOwn("helper-child");
            own = childsOwn.path();
        }
        if (fs::exists(own)) ::_exit(2);  // the child's own folder still goes
        // What a child that unwinds would run on the copy of the parent's folder it inherited.
        const fs::path parents = folder.path();
        folder.~TempFolder();
        ::_exit(fs::is_directory(parents) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_directory(folder.path()));
}

TEST(NodeRecord, ReadsTheRecordOfTheNodeAsked) {
    const TempFolder folder("helper-check");
    EXPECT_EQ(nodeRecord(folder.path()), std::nullopt) << "no file";
    const std::string first = recordOf("Using Karvel 1.1");
    const std::string second = recordOf("Node two, a text longer than a record holds");
    ASSERT_EQ(first.size(), 31u);
    ASSERT_EQ(second, std::string("Node two, a text longer than a") + '\0');
    std::ofstream(folder / "TAVREN.ON", std::ios::binary) << first << second << std::string(10, 'z');
    EXPECT_EQ(nodeRecord(folder.path()), first);
    EXPECT_EQ(nodeRecord(folder.path(), 2), second);
    EXPECT_EQ(nodeRecord(folder.path(), 3), std::nullopt) << "only 10 bytes of node 3";
}

}  // namespace
}  // namespace karvel::test
