// The status panel on row 4 and its limit bars, and finding the caller's level limits.
#include <gtest/gtest.h>

#include <string>

#include "game/status_panel.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

// Builds the expected bar: ten glyphs, the first `filled` of them solid. Each glyph takes several
// bytes in UTF-8 but one screen column, so bar(7) covers ten columns whatever its byte length.
std::string bar(int filled) {
    std::string out;
    for (int i = 0; i < 10; ++i) out += i < filled ? "▓" : "░";
    return out;
}

TEST(StatusPanel, LineAsTheCallerReadsIt) {
    ScriptedHost host;
    // The counter holds what is used up, and the panel shows limit minus counter: 60 - 15 = 45
    // minutes, 1000 - 200 = 800 kilobytes.
    host.account.timeCounter = 15;  // 45 of 60 minutes left
    host.account.kbCounter = 200;   // 800 of 1000 kilobytes left
    host.run([] {
        moveCursor(1, 4);
        print("stale text from the shoe table that must go ......................... end!");
        drawStatusPanel();
    });
    EXPECT_EQ(host.checkpoints, 1);
    // The expected text fills all 80 columns: bars at 20 to 29 and 52 to 61, percentages from 30
    // and 62, amounts from 36 and 68. The last five blanks matter, since they show that the old
    // text is erased up to the right edge.
    EXPECT_EQ(host.screen.text(1, 4, 80), "  User Info : Time " + bar(7) + "  75% (45 Min)     Kb " + bar(8) +
                                              "  80% (800 Kb)" + std::string(5, ' '));
    EXPECT_EQ(host.screen.attribute(3, 4), 0x07);
    EXPECT_EQ(host.screen.attribute(8, 4), 0x0F);   // I of Info
    EXPECT_EQ(host.screen.attribute(15, 4), 0x0F);  // T of Time
    EXPECT_EQ(host.screen.attribute(16, 4), 0x07);
    for (int col = 20; col <= 29; ++col) EXPECT_EQ(host.screen.attribute(col, 4), 0x07);
    EXPECT_EQ(host.screen.attribute(32, 4), 0x07);  // the percentage
    EXPECT_EQ(host.screen.attribute(37, 4), 0x0F);  // 45
    EXPECT_EQ(host.screen.attribute(40, 4), 0x0F);  // M
    EXPECT_EQ(host.screen.attribute(41, 4), 0x07);
    EXPECT_EQ(host.screen.attribute(49, 4), 0x0F);  // K of Kb
    EXPECT_EQ(host.screen.attribute(69, 4), 0x0F);  // 800
    EXPECT_EQ(host.screen.attribute(73, 4), 0x0F);  // K
    EXPECT_EQ(host.screen.attribute(74, 4), 0x07);
}

// Remembers row 4 as it stood when the game asked the host for a checkpoint.
class CheckpointWatchingHost : public ScriptedHost {
  public:
    // Flushes first so that text the game has already printed is on the screen when the row is
    // copied, then hands over to the base class so that its own checkpoint handling still runs.
    void hostCheckpoint() override {
        flush();
        rowAtCheckpoint.push_back(screen.rowText(4));
        ScriptedHost::hostCheckpoint();
    }
    std::vector<std::string> rowAtCheckpoint;
};

TEST(StatusPanel, CheckpointComesBeforeAnythingIsDrawn) {
    CheckpointWatchingHost host;
    host.run([] {
        moveCursor(1, 4);
        print("the row as it was");
        drawStatusPanel();
    });
    // An assertion that ends the test, because the next line indexes element 0.
    ASSERT_EQ(host.rowAtCheckpoint.size(), 1u);
    // The 17 characters printed plus 63 blanks make up the 80 columns, so nothing of the panel was
    // on the row yet.
    EXPECT_EQ(host.rowAtCheckpoint[0], "the row as it was" + std::string(63, ' '));
    EXPECT_NE(host.screen.rowText(4).find("User Info :"), std::string::npos);
}

// One call of drawLimitBar and its result. Cells and percentage are each cut down, not rounded: 45
// of 60 is 7.5 cells and gives 7, 59 of 60 is 98.3 percent and gives 98.
struct BarCase {
    std::int32_t value;
    std::int32_t limit;
    int cells;
    std::int32_t percent;
};
// GoogleTest finds this by argument lookup and uses it to show the parameter in its messages, in
// place of a dump of the struct's bytes.
void PrintTo(const BarCase& c, std::ostream* out) {
    *out << c.value << " of " << c.limit;
}
class LimitBar : public testing::TestWithParam<BarCase> {};

TEST_P(LimitBar, CellsAndPercentage) {
    const BarCase c = GetParam();
    ScriptedHost host;
    // Starts at a value no case expects, so a 0 must come from the call.
    std::int32_t percent = -1;
    host.run([&] {
        moveCursor(20, 4);
        percent = drawLimitBar(c.value, c.limit);
    });
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(host.screen.text(20, 4, 10), bar(c.cells));
    EXPECT_EQ(host.screen.cursorCol(), 30);  // always ten cells
}

// Values above the limit stop at 10 cells and 100 percent; negative values and limits of zero or
// less give an empty bar. -30 of -60 would be 50 percent by plain division, yet 0 is expected. Two
// billion times 100 does not fit in 32 bits, so the last case catches a percentage computed in
// that width.
INSTANTIATE_TEST_SUITE_P(StatusPanel, LimitBar,
                         testing::Values(BarCase{45, 60, 7, 75}, BarCase{59, 60, 9, 98},
                                         BarCase{6, 60, 1, 10}, BarCase{5, 60, 0, 8}, BarCase{1, 60, 0, 1},
                                         BarCase{60, 60, 10, 100}, BarCase{150, 60, 10, 100},
                                         BarCase{0, 60, 0, 0}, BarCase{-40, 60, 0, 0}, BarCase{30, 0, 0, 0},
                                         BarCase{30, -60, 0, 0}, BarCase{-30, -60, 0, 0},
                                         BarCase{2'000'000'000, 7, 10, 100}));

// The cap applies to bar and percentage but not to the amount in brackets: 60 + 30 shows as 90
// minutes at 100 percent, and 1000 - 1250 as -250 at 0 percent.
TEST(StatusPanel, AboveTheLimitAndBelowZero) {
    ScriptedHost host;
    host.account.timeCounter = -30;  // 90 of 60 minutes after winnings
    host.account.kbCounter = 1250;   // 250 beyond the day's downloads
    host.run([] { drawStatusPanel(); });
    EXPECT_EQ(host.screen.text(20, 4, 10), bar(10));
    EXPECT_EQ(host.screen.text(30, 4, 6), " 100% ");
    EXPECT_EQ(host.screen.text(36, 4, 8), "(90 Min)");
    EXPECT_EQ(host.screen.text(52, 4, 10), bar(0));
    EXPECT_EQ(host.screen.text(62, 4, 6), "   0% ");
    EXPECT_EQ(host.screen.text(68, 4, 9), "(-250 Kb)");
}

TEST(StatusPanel, NoMinutesLeftAndALongAmount) {
    ScriptedHost host;
    host.account.timeCounter = 60;
    // 1000 + 123456 gives 124456.
    host.account.kbCounter = -123456;
    host.run([] { drawStatusPanel(); });
    EXPECT_EQ(host.screen.text(20, 4, 10), bar(0));
    EXPECT_EQ(host.screen.text(30, 4, 14), "   0% (0 Min) ");
    // The amount runs on to the right as far as it needs.
    EXPECT_EQ(host.screen.text(62, 4, 19), " 100% (124456 Kb)  ");
}

TEST(StatusPanel, LevelWithoutEntryShowsEmptyBars) {
    ScriptedHost host;
    host.account.securityLevel = 7;
    host.account.kbCounter = 10;
    host.run([] { drawStatusPanel(); });
    // Without limits the amounts are zero minus the counters, hence -10 Kb. "(0 Min)" is one
    // column shorter than "(45 Min)", yet Kb still starts at column 49.
    EXPECT_EQ(host.screen.text(15, 4, 28), "Time " + bar(0) + "   0% (0 Min)");
    EXPECT_EQ(host.screen.text(49, 4, 27), "Kb " + bar(0) + "   0% (-10 Kb)");
    EXPECT_TRUE(host.log.empty());  // the panel itself reports nothing
}

TEST(FindCallerLimits, FirstEntryOfTheLevelInTableOrder) {
    ScriptedHost host;
    // Fields are level, minutes, kilobytes. Level 20 appears twice with different limits, so the
    // result tells which entry was taken.
    host.limits = {{5, 30, 100}, {20, 120, 5000}, {20, 90, 700}};
    host.account.securityLevel = 20;
    LevelLimits found;
    host.run([&] { found = findCallerLimits(); });
    EXPECT_EQ(found.level, 20);
    EXPECT_EQ(found.dailyMinutes, 120);
    EXPECT_EQ(found.dailyKb, 5000);
    EXPECT_TRUE(host.log.empty());
}

TEST(FindCallerLimits, NoEntryGivesZeroLimitsAndOneLogLine) {
    ScriptedHost host;
    host.account.securityLevel = 7;
    // Filled with ones so that the zeros checked below must come from the call.
    LevelLimits found{1, 1, 1};
    host.run([&] { found = findCallerLimits(); });
    EXPECT_EQ(found.level, 7);
    EXPECT_EQ(found.dailyMinutes, 0);
    EXPECT_EQ(found.dailyKb, 0);
    // Comparing the whole vector also fails on a second log line.
    EXPECT_EQ(host.log,
              std::vector<std::string>{"Karvel 1.1 : no limits for security level 7; stakes refused"});
}

}  // namespace
}  // namespace karvel::test
