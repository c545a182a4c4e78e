// The game's free functions reach the installed host; print and logLine format type-safely.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "host/host_services.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

// Calls the game's free functions inside ScriptedHost::run and then checks what they left on the
// host object: screen cells, log lines, the account and the returned flag. The functions are given
// no host, so the tests call them only while run is in progress. Values set on the host before run
// are what the functions see, and changes made inside remain readable after it.
struct FormatCase {
    const char* format;
    std::int32_t value;
    const char* expected;
};

// GoogleTest finds this by argument type and uses it to describe a failing case by its format and
// value.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.format << " " << c.value;
}

class PrintFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PrintFormat, ShowsTheFullSignedValue) {
    ScriptedHost host;
    const auto& c = GetParam();
    host.run([&] {
        moveCursor(1, 1);
        print(c.format, c.value);
    });
    // Reads as many cells as the expected text has, padding included: "%3i" with 75 must fill
    // three cells with " 75".
    EXPECT_EQ(host.screen.text(1, 1, static_cast<int>(std::strlen(c.expected))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, PrintFormat,
    ::testing::Values(FormatCase{"%i", 7, "7"}, FormatCase{"%i", 40000, "40000"}, FormatCase{"%i", -5, "-5"},
                      FormatCase{"%2i", 1, " 1"}, FormatCase{"%2i", 0, " 0"}, FormatCase{"%3i", 75, " 75"},
                      FormatCase{"%3i", 100, "100"}, FormatCase{"%ld", 32768, "32768"},
                      FormatCase{"%ld", -700, "-700"}, FormatCase{"%ld", INT32_MIN, "-2147483648"},
                      FormatCase{"%ld", INT32_MAX, "2147483647"}, FormatCase{"%3i%%", 98, " 98%"}));

TEST(Print, FormatsStringsAndPercent) {
    ScriptedHost host;
    host.run([] {
        moveCursor(1, 2);
        print("Return to %s ! 100%%", "Test BBS");
    });
    EXPECT_EQ(host.screen.text(1, 2, 23), "Return to Test BBS ! 10");
    // The full text is 25 characters long, so the 23 cells above stop after "10" and these two
    // hold the rest, showing that "%%" came out as one percent sign.
    EXPECT_EQ(host.screen.text(24, 2, 2), "0%");
}

TEST(LogLine, FormatsAndRecordsOneLine) {
    ScriptedHost host;
    host.run([] { logLine(0, "Karvel %s : User wins %ld Kb (%s)", "1.1", std::int32_t{40000}, "Poker"); });
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0], "Karvel 1.1 : User wins 40000 Kb (Poker)");
}

TEST(ReturnToHost, UnwindsFromAnyDepth) {
    ScriptedHost host;
    bool after = false;
    const bool returned = host.run([&] {
        // The nested lambda puts a second frame between the call and run; were only that frame
        // left, the next line would set after.
        [&] { returnToHost(); }();
        after = true;
    });
    EXPECT_TRUE(returned);
    EXPECT_TRUE(host.returned);
    EXPECT_FALSE(after);
}

TEST(HostData, IsTheInstalledHostsOwn) {
    ScriptedHost host;
    host.account.timeCounter = 15;
    host.run([] {
        // The account is changed through what userAccount() returns, and the check after run
        // proves that it was the host's own account, not a copy.
        userAccount().kbCounter += 100;
        EXPECT_EQ(minutesLeft(), 45);
        EXPECT_EQ(hostConfig().systemName, "Test BBS");
        EXPECT_EQ(levelLimits().size(), 2u);
        EXPECT_EQ(systemPath().back(), '/');
        EXPECT_EQ(nodeNumber(), 1);
    });
    EXPECT_EQ(host.account.kbCounter, 100);
}

}  // namespace
}  // namespace karvel::test
