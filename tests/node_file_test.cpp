// The node activity file's one module: each node's record at its offset, the file made at its one
// mode whatever the umask, a file already there left as it is, and a record read or emptied without
// touching the others.
#include "host/node_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "data/node_record.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel {
namespace {

TEST(NodeFileModule, EachNodesRecordFollowsTheOneBeforeIt) {
    struct Row {
        std::uint16_t node;
        off_t offset;
    };
    for (const Row row : {Row{1, 0}, Row{2, 31}, Row{3, 62}, Row{65535, 65534 * 31}})
        EXPECT_EQ(nodeRecordOffset(row.node), row.offset) << row.node;
}

mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 0777;
}

// The widest umask takes nothing from the mode, the narrowest would leave the owner unable to write;
// the file is made at its own mode either way.
TEST(NodeFileModule, TheFileIsMadeAtItsModeWhateverTheUmask) {
    for (const mode_t mask : {0000, 0022, 0077, 0277}) {
        test::TempFolder folder("node-file");
        const auto file = folder / nodeActivityFileName;
        const mode_t old = ::umask(mask);
        const bool made = createNodeFile(file.c_str(), 3);
        ::umask(old);
        ASSERT_TRUE(made) << mask;
        EXPECT_EQ(modeOf(file), 0600u) << mask;
        EXPECT_EQ(test::fileText(file), std::string(3 * 31, '\0')) << mask;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
            << "no temporary file is left beside it";
    }
}

TEST(NodeFileModule, AFileAlreadyThereIsLeftAsItIs) {
    test::TempFolder folder("node-file");
    const auto file = folder / nodeActivityFileName;
    std::ofstream(file, std::ios::binary) << "another node's record";
    EXPECT_TRUE(createNodeFile(file.c_str(), 4));
    EXPECT_EQ(test::fileText(file), "another node's record");
}

TEST(NodeFileModule, AFolderThatIsNotThereMakesNoFile) {
    test::TempFolder folder("node-file");
    EXPECT_FALSE(createNodeFile((folder / "missing" / nodeActivityFileName).c_str(), 2));
    EXPECT_LT(openNodeFile((folder / "missing" / nodeActivityFileName).c_str()), 0);
}

TEST(NodeFileModule, EmptyingOneRecordLeavesTheOthers) {
    test::TempFolder folder("node-file");
    const auto file = folder / nodeActivityFileName;
    const std::string one(31, '1'), two(31, '2'), three(31, '3');
    std::ofstream(file, std::ios::binary) << one << two << three;
    EXPECT_TRUE(host::emptyNodeRecord(file.c_str(), 2));
    EXPECT_EQ(test::fileText(file), one + std::string(31, '\0') + three);
    EXPECT_FALSE(host::emptyNodeRecord(file.c_str(), 2)) << "an empty record is not emptied again";
    EXPECT_FALSE(host::emptyNodeRecord(file.c_str(), 4)) << "a record past the end stays absent";
    EXPECT_EQ(std::filesystem::file_size(file), 93u);
    EXPECT_EQ(host::nodesWithRecords(file), (std::vector<std::uint16_t>{1, 3}));
}

TEST(NodeFileModule, ARecordIsReadAsFarAsTheFileHoldsIt) {
    test::TempFolder folder("node-file");
    const auto file = folder / nodeActivityFileName;
    EXPECT_FALSE(host::readNodeRecord(file, 1)) << "no file";
    const std::string one = std::string("Using Karvel 1.1") + std::string(15, '\0');
    std::ofstream(file, std::ios::binary) << one << "cut";
    EXPECT_EQ(host::readNodeRecord(file, 1), one);
    EXPECT_EQ(host::readNodeRecord(file, 2), "cut");
    EXPECT_EQ(host::readNodeRecord(file, 3), "");
}

}  // namespace
}  // namespace karvel
