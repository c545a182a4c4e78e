// Idle release: which routine each operating-system number selects, and the interrupts and
// registers it raises before every poll of the key reader.
#include <gtest/gtest.h>

#include <vector>

#include "lifecycle/idle.h"
#include "support/scripted_host.h"
#include "term/key_reader.h"

namespace karvel::test {
namespace {

// Records the interrupts raised while readKey waits for a scripted key and compares them with the
// list expected for the selected number. selectIdleRoutine sets the shared idleRoutine, and the
// key reader also keeps state between calls, so the tests that read keys reset the reader and
// select a routine before reading. The host counts polls and tags its recorded interrupts with a
// poll index, which ties a call to the poll it came before.
struct Raised {
    int number;
    std::uint16_t ax, bx, cx, dx;
};

struct IdleCase {
    int operatingSystem;
    std::vector<Raised> beforeEachPoll;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << "operating system " << c.operatingSystem;
}

class SelectedRoutine : public ::testing::TestWithParam<IdleCase> {};

TEST_P(SelectedRoutine, RaisesItsInterruptsBeforeEveryPoll) {
    const auto& c = GetParam();
    ScriptedHost host;
    resetKeyReader();
    selectIdleRoutine(c.operatingSystem);
    host.type("x", 2);  // some twenty polls of waiting
    KeyCode key = 0;
    host.run([&] { key = readKey(); });
    EXPECT_EQ(key, 'x');
    // A key found at once would prove little about repeated polls, so the wait must have lasted.
    ASSERT_GT(host.polls, 10u);
    const std::size_t perPoll = c.beforeEachPoll.size();
    // Must hold before the loop pairs calls with polls: with three interrupts per poll, 20 polls
    // need exactly 60 records. The modulo below also relies on perPoll not being zero, so a
    // routine that raises nothing can't be a row here.
    ASSERT_EQ(host.interrupts.size(), host.polls * perPoll);
    for (std::size_t i = 0; i < host.interrupts.size(); ++i) {
        const auto& got = host.interrupts[i];
        const auto& want = c.beforeEachPoll[i % perPoll];
        // Polls count from 0. With three interrupts per poll, call 7 belongs to poll 2 (7 / 3) and
        // must match entry 1 (7 % 3).
        EXPECT_EQ(got.poll, i / perPoll) << "call " << i;
        EXPECT_EQ(got.number, want.number) << "call " << i;
        EXPECT_EQ(got.in.ax, want.ax) << "call " << i;
        EXPECT_EQ(got.in.bx, want.bx) << "call " << i;
        EXPECT_EQ(got.in.cx, want.cx) << "call " << i;
        EXPECT_EQ(got.in.dx, want.dx) << "call " << i;
    }
}

const std::vector<Raised> dos{{0x28, 0, 0, 0, 0}};
const std::vector<Raised> timeSlice{{0x2F, 0x1680, 0, 0, 0}};
// The order of the entries counts, since calls are matched to them by position.
const std::vector<Raised> desqview{{0x15, 0x101A, 0, 0, 0}, {0x15, 0x1000, 0, 0, 0}, {0x15, 0x1025, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(Numbers, SelectedRoutine,
                         ::testing::Values(IdleCase{0, dos}, IdleCase{1, timeSlice},
                                           IdleCase{2, {{0x38, 0x0703, 0x0003, 0, 0}}},
                                           IdleCase{3, {{0xF4, 0, 0, 0, 0}}}, IdleCase{4, desqview},
                                           // Only the low 8 bits count.
                                           IdleCase{256, dos}, IdleCase{257, timeSlice},
                                           IdleCase{260, desqview}));

TEST(SelectIdleRoutine, NumbersAboveFourSelectARoutineThatDoesNothing) {
    // The low byte decides here too: -1 and 32767 give 255, 1000 gives 232 (1000 - 3 * 256), and
    // -32768 + 5 gives 5, all above 4.
    for (int n : {5, 255, -1, 1000, 32767, -32768 + 5}) {
        // A new host for each number, so polls and interrupts from the previous one are not
        // counted.
        ScriptedHost host;
        resetKeyReader();
        selectIdleRoutine(n);
        host.type("k", 1);
        KeyCode key = 0;
        host.run([&] { key = readKey(); });
        EXPECT_EQ(key, 'k') << n;
        // Shows that the reader did wait; without this, an empty interrupt list could just mean
        // that no polling took place.
        EXPECT_GT(host.polls, 5u) << n;
        EXPECT_TRUE(host.interrupts.empty()) << n;
        EXPECT_EQ(idleRoutine, idleNothing) << n;
    }
}

TEST(SelectIdleRoutine, MapsTheLowByteToTheRoutines) {
    // The index is the low byte that selects the routine, so the order matters.
    const IdleRoutine routines[] = {idleDos, idleTimeSlice, idleInt38, idleIntF4, idleDesqview};
    // With -1 the numbers run from -256 to -252, whose low bytes are still 0 to 4: -253 must
    // select entry 3.
    for (int high : {0, 1, 7, -1})
        for (int n = 0; n < 5; ++n) {
            selectIdleRoutine(high * 256 + n);
            EXPECT_EQ(idleRoutine, routines[n]) << high * 256 + n;
        }
}

}  // namespace
}  // namespace karvel::test
