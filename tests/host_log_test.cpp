// The host log: the exact line, and appending from several writers.
#include "data/host_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace karvel::bbs {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostLog, LineHoldsDateTimeNodeCallerAndText) {
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 22;
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 9;
    EXPECT_EQ(formatLogLine(when, 3, "Alice", "Karvel 1.1 : User wins 21 Min (Small Street)"),
              "2026-12-22 07:05:09  node 3  Alice  Karvel 1.1 : User wins 21 Min (Small Street)\n");
    // Control bytes cannot split an entry; CP437 becomes readable UTF-8.
    EXPECT_EQ(formatLogLine(when, 1, "Bob", "a\nb\r\x1b[0m \x03 \xC4"),
              "2026-12-22 07:05:09  node 1  Bob  a b  [0m   \xE2\x94\x80\n");
}

TEST(HostLog, AppendsToWhatIsThereAcrossWriters) {
    const test::TempFolder folder("log-test");
    const auto file = folder / "karvel.log";
    { std::ofstream(file) << "earlier line\n"; }
    {
        HostLog first(file);
        HostLog second(file);
        first.write(1, "Alice", "one");
        second.write(2, "Bob", "two");
        first.write(1, "Alice", "three");
        // Written at once: a reader sees the lines while the log is still open.
        const std::string now = contents(file);
        EXPECT_NE(now.find("node 1  Alice  three\n"), std::string::npos) << now;
    }
    std::istringstream lines(contents(file));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "earlier line");
    EXPECT_TRUE(all[1].ends_with("  node 1  Alice  one"));
    EXPECT_TRUE(all[2].ends_with("  node 2  Bob  two"));
    EXPECT_TRUE(all[3].ends_with("  node 1  Alice  three"));
}

TEST(HostLog, ALogRenamedAwayIsFollowedByANewOneAtTheNextLine) {
    // What logrotate does: rename the log, tell nobody.
    const test::TempFolder folder("log-rotate-test");
    const auto file = folder / "karvel.log";
    HostLog log(file);
    log.write(1, "Alice", "before");
    std::filesystem::rename(file, folder / "karvel.log.1");
    log.write(1, "Alice", "after");
    EXPECT_TRUE(contents(folder / "karvel.log.1").ends_with("  node 1  Alice  before\n"));
    const std::string fresh = contents(file);
    EXPECT_TRUE(fresh.ends_with("  node 1  Alice  after\n")) << fresh;
    EXPECT_EQ(fresh.find("before"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(HostLog, UnopenableFileIsNamed) {
    const test::TempFolder folder("log-test");
    const auto file = folder / "karvel.log";
    std::filesystem::create_directories(file);  // a folder where the file should be
    try {
        HostLog log(file);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(file.string() + ": cannot be opened")) << e.what();
    }
}

}  // namespace
}  // namespace karvel::bbs
