// The turned-away log lines: the first caller from an address in full, the rest counted, one
// summing-up line per address a minute, over time points a test hands in.
#include "server/turn_away_log.h"

#include <gtest/gtest.h>

namespace karvel::host {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(TurnAwayLog, TheFirstIsLoggedTheRestAreCountedIntoOneLineAMinute) {
    TurnAwayLog log;
    const auto t0 = TurnAwayLog::Clock::time_point{} + 1h;
    EXPECT_FALSE(log.nextDue());
    EXPECT_TRUE(log.note("10.0.0.9", t0));
    for (int i = 1; i <= 12; ++i) EXPECT_FALSE(log.note("10.0.0.9", t0 + i * 4s)) << i;
    // Another address is logged in full on its own.
    EXPECT_TRUE(log.note("10.0.0.7", t0 + 30s));
    ASSERT_TRUE(log.nextDue());
    EXPECT_EQ(*log.nextDue(), t0 + 60s);
    EXPECT_EQ(log.due(t0 + 59s), Lines{});
    EXPECT_EQ(log.due(t0 + 60s), Lines{"callers from 10.0.0.9 turned away 12 more times in the last minute"});
    // An address that keeps calling is not logged in full again, only counted, a line a minute.
    EXPECT_FALSE(log.note("10.0.0.9", t0 + 61s));
    EXPECT_EQ(log.due(t0 + 89s), Lines{});  // 10.0.0.7's quiet minute ends at t0 + 90 s
    EXPECT_EQ(log.due(t0 + 90s), Lines{});
    EXPECT_EQ(log.due(t0 + 120s), Lines{"callers from 10.0.0.9 turned away 1 more time in the last minute"});
    // A quiet minute ends the count: the next caller from there is logged in full.
    EXPECT_TRUE(log.note("10.0.0.7", t0 + 121s));
    EXPECT_EQ(log.due(t0 + 180s), Lines{});
    EXPECT_TRUE(log.note("10.0.0.9", t0 + 181s));
}

TEST(TurnAwayLog, FlushSumsUpWhatIsStillCounted) {
    TurnAwayLog log(10s);
    const auto t0 = TurnAwayLog::Clock::time_point{} + 1h;
    EXPECT_TRUE(log.note("a", t0));
    EXPECT_FALSE(log.note("a", t0 + 1s));
    EXPECT_FALSE(log.note("a", t0 + 2s));
    EXPECT_TRUE(log.note("b", t0 + 3s));
    EXPECT_EQ(log.flush(), Lines{"callers from a turned away 2 more times in the last minute"});
    EXPECT_FALSE(log.nextDue());
    EXPECT_TRUE(log.note("a", t0 + 4s));
}

TEST(TurnAwayLog, ALimitOfTheSystemIsOneLineAMinuteWhateverTheAddresses) {
    TurnAwayLog log;
    const auto t0 = TurnAwayLog::Clock::time_point{} + 1h;
    const std::string files = "the server's open-file limit (40) is reached";
    const std::string processes = "the system's limit on processes is reached";
    EXPECT_TRUE(log.noteLimit("open-file limit", files, t0));
    EXPECT_FALSE(log.noteLimit("open-file limit", files, t0 + 1s));
    EXPECT_FALSE(log.noteLimit("open-file limit", files, t0 + 2s));
    // Another limit has a line of its own, and an address its own count.
    EXPECT_TRUE(log.noteLimit("processes", processes, t0 + 3s));
    EXPECT_TRUE(log.note("10.0.0.9", t0 + 4s));
    EXPECT_EQ(
        log.due(t0 + 60s),
        Lines{"callers turned away 2 more times in the last minute: the server's open-file limit (40) is "
              "reached"});
    EXPECT_FALSE(log.noteLimit("processes", processes, t0 + 61s));
    EXPECT_EQ(log.flush(),
              Lines{"callers turned away 1 more time in the last minute: the system's limit on processes is "
                    "reached"});
}

}  // namespace
}  // namespace karvel::host
