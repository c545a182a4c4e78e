// The host log: the exact line, and appending from several writers.
#include "data/host_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace karvel::host {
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

TEST(HostLog, AnOutsideValueIsQuotedUpToItsLimitAndALongerOneIsCutAndMarked) {
    const struct {
        std::string value;
        std::size_t limit;
        std::string quoted;
    } cases[] = {
        {"", 8, ""},
        {"xterm", 8, "xterm"},
        {"12345678", 8, "12345678"},
        {"123456789", 8, "12345678...(9 bytes)"},
        {std::string(60000, 'A'), 4, "AAAA...(60000 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(loggedValue(c.value, c.limit), c.quoted) << c.value.size();
    EXPECT_EQ(loggedValue(std::string(60000, 'u')), std::string(maxLoggedValue, 'u') + "...(60000 bytes)");
}

// However long the caller or the text an entry is given, its line stays short: a caller sending a
// 60,000-byte name gets a line of about a hundred bytes per try, not one of 60 kB.
TEST(HostLog, NoEntryMakesALineLongerThanItsBound) {
    std::tm when{};
    const std::string huge(60000, 'x');
    const std::string line = formatLogLine(when, 1, huge, "Failed SSH login as \"" + huge + "\"");
    EXPECT_LT(line.size(), maxLoggedCaller + maxLoggedText + 100) << line.size();
    EXPECT_NE(line.find("...(60000 bytes)  Failed SSH login as"), std::string::npos);
    EXPECT_TRUE(line.ends_with("...(60022 bytes)\n")) << line.substr(line.size() - 40);
}

// Names are kept in CP437 and every tool shows them the one way the log does: no byte 0x80..0x9F
// comes out raw (0x9B would be an 8-bit CSI to some terminals) and none becomes a C1 control.
TEST(HostLog, EveryByteOfANameIsShownAsItsCp437GlyphOrABlank) {
    EXPECT_EQ(operatorText("M\x81ller \x9B[2J"), "M\u00FCller \u00A2[2J");
    EXPECT_EQ(operatorText("a\x1B[31mb\x7F"), "a [31mb ");
    for (int byte = 0; byte < 256; ++byte) {
        const std::string shown = operatorText(std::string(1, static_cast<char>(byte)));
        char32_t point = static_cast<unsigned char>(shown[0]);
        if (point >= 0xE0)
            point = ((point & 0x0F) << 12) | ((static_cast<unsigned char>(shown[1]) & 0x3F) << 6) |
                    (static_cast<unsigned char>(shown[2]) & 0x3F);
        else if (point >= 0xC0)
            point = ((point & 0x1F) << 6) | (static_cast<unsigned char>(shown[1]) & 0x3F);
        EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point < 0xA0)) << "byte " << byte;
        // And the operator's UTF-8 spelling finds the stored byte again.
        if (byte >= 0x80) {
            EXPECT_EQ(nameFromOperator(shown), std::string(1, static_cast<char>(byte))) << "byte " << byte;
        }
    }
    EXPECT_EQ(nameFromOperator("M\u00FCller"), "M\x81ller");
    EXPECT_EQ(nameFromOperator("Ada"), "Ada");
    EXPECT_EQ(nameFromOperator("\xFF not UTF-8"), "\xFF not UTF-8");
    EXPECT_EQ(nameFromOperator("\u4E2D"), "\u4E2D");  // no CP437 form: as typed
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
}  // namespace karvel::host
