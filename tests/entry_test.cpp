// Whole visits through the entry: the command-line rules, the usage and no-ANSI ways out, the start
// log line, the play loop's transitions, and the node record on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cards/shoe.h"
#include "game/wagers.h"
#include "lifecycle/entry.h"
#include "lifecycle/idle.h"
#include "lifecycle/visit.h"
#include "support/node_record.h"
#include "support/scripted_host.h"
#include "term/key_reader.h"

namespace karvel::test {
namespace {

const std::string playingRecord = recordOf("Using Karvel 1.1");
const std::string emptyRecord = recordOf("");
const std::string banner = "Karvel 1.1 ── Five-card draw poker by Orvanth";

// Keys for the way through a visit. The instructions are declined with "n"; "4" moves the menu
// highlight left from Time to Quit.
constexpr const char* declineInstructions = "n";
constexpr const char* chooseQuit = "4\r";

class Visit : public ::testing::Test {
  protected:
    std::filesystem::path nodeFile() const { return host.path / "TAVREN.ON"; }
    std::string nodeFileBytes() const {
        std::ifstream in(nodeFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // This node's record (node 1).
    std::optional<std::string> ownRecord() const { return nodeRecord(host.path); }
    int cardsInShoe() const {
        int n = 0;
        for (const auto& copy : deckTable.flag)
            for (const auto& suit : copy)
                for (auto flag : suit) n += flag;
        return n;
    }
    // The row reads exactly this from column 1, and nothing follows it.
    ::testing::AssertionResult rowStartsWith(int row, const std::string& text) const {
        int cells = 0;
        for (unsigned char b : text) cells += (b & 0xC0) != 0x80;
        std::string expected = text + std::string(static_cast<std::size_t>(80 - cells), ' ');
        const std::string got = host.screen.rowText(row);
        if (got == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "row " << row << " reads \"" << got << "\"";
    }
    // Keys of one hand: stake 5 minutes at the menu's Time, hold nothing, DEAL (left of HOLD 1).
    void typeOneHand() { host.type("\r5\r4\r"); }
    ScriptedHost host;
};

struct CommandLine {
    const char* name;
    std::vector<std::string> values;
    std::int32_t minutes, kilobytes;
    std::int16_t system;
    IdleRoutine routine;  // what the visit's key reader runs before every poll
};

void PrintTo(const CommandLine& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineValues : public Visit, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(CommandLineValues, SetTheMaximaAndTheIdleRoutine) {
    const auto& c = GetParam();
    maximumWageMin = -99;  // left over from another visit
    idleRoutine = idleInt38;
    host.type(declineInstructions);
    host.type(chooseQuit);
    ASSERT_TRUE(host.runVisit(c.values)) << host.screen.dump();
    EXPECT_EQ(maximumWageMin, c.minutes);
    EXPECT_EQ(maximumWageKb, c.kilobytes);
    EXPECT_EQ(operatingSystem, c.system);
    EXPECT_EQ(idleRoutine, c.routine);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CommandLineValues,
    ::testing::Values(CommandLine{"Example", {"30", "200", "1"}, 30, 200, 1, idleTimeSlice},
                      CommandLine{"None", {}, 10, 1000, 1, idleTimeSlice},
                      CommandLine{"OneIsIgnored", {"30"}, 10, 1000, 1, idleTimeSlice},
                      CommandLine{"TwoAreIgnored", {"30", "200"}, 10, 1000, 1, idleTimeSlice},
                      CommandLine{"TwoIgnoredEvenWithAnIdleNumber", {"5", "0"}, 10, 1000, 1, idleTimeSlice},
                      CommandLine{"Letters", {"abc", "xyz", "q"}, 0, 0, 0, idleDos},
                      CommandLine{"LeadingDigits", {"12abc", "7 8", "3rd"}, 12, 7, 3, idleIntF4},
                      CommandLine{"BlanksAndSigns", {"  +40", " -5", "-1"}, 40, -5, -1, idleNothing},
                      CommandLine{"NoRangeTest", {"0", "99999", "257"}, 0, 99999, 257, idleTimeSlice},
                      CommandLine{"LowByteCounts", {"1", "1", "516"}, 1, 1, 516, idleDesqview},
                      CommandLine{"TooLargeForTheField",
                                  {"99999999999", "-99999999999", "70000"},
                                  2147483647,
                                  -2147483647 - 1,
                                  32767,
                                  idleNothing}),
    [](const auto& param) { return std::string(param.param.name); });

// The polls of a visit, each with the idle interrupts raised just before it (the presence test of
// the node record is no idle call and is left out).
std::vector<std::vector<std::pair<int, std::uint16_t>>> idleCallsBeforeEachPoll(const ScriptedHost& host) {
    std::vector<std::vector<std::pair<int, std::uint16_t>>> perPoll(host.polls);
    for (const auto& call : host.interrupts) {
        if (call.number == 0x2F && call.in.ax == 0x4010) continue;
        if (call.poll < perPoll.size()) perPoll[call.poll].emplace_back(call.number, call.in.ax);
    }
    return perPoll;
}

TEST_F(Visit, OperatingSystemNumberSelectsTheIdleRoutineForEveryPoll) {
    struct Case {
        std::vector<std::string> values;
        std::vector<std::pair<int, std::uint16_t>> beforeEachPoll;
    };
    const Case cases[] = {
        {{"30", "200", "0"}, {{0x28, 0}}},
        {{}, {{0x2F, 0x1680}}},  // the default routine
        {{"30", "200", "4"}, {{0x15, 0x101A}, {0x15, 0x1000}, {0x15, 0x1025}}},
    };
    for (const auto& c : cases) {
        ScriptedHost visit;
        visit.type(declineInstructions);
        visit.type(chooseQuit, 400);  // past the title screen, after some hundreds of waiting polls
        ASSERT_TRUE(visit.runVisit(c.values)) << visit.screen.dump();
        ASSERT_GT(visit.polls, 100u);
        const auto perPoll = idleCallsBeforeEachPoll(visit);
        for (std::size_t poll = 0; poll < perPoll.size(); ++poll)
            ASSERT_EQ(perPoll[poll], c.beforeEachPoll) << "poll " << poll << " of " << c.values.size();
    }
}

TEST_F(Visit, FourValuesShowTheUsageScreen) {
    EXPECT_FALSE(host.runVisit({"30", "200", "1", "extra"}));  // waits at the Enter prompt
    const auto& s = host.screen;
    EXPECT_TRUE(rowStartsWith(2, banner));
    EXPECT_EQ(s.attribute(1, 2), 0x0F);
    EXPECT_EQ(s.attribute(11, 2), 0x07);
    EXPECT_EQ(s.attribute(15, 2), 0x0F) << "the credit line";
    EXPECT_NE(s.glyph(15, 2), U' ');
    EXPECT_EQ(s.rowText(3), std::string(80, ' '));
    EXPECT_TRUE(rowStartsWith(4, "Warning! The Sysop installed this PEX incorrect."));
    EXPECT_EQ(s.attribute(1, 4), 0x07);
    EXPECT_TRUE(
        rowStartsWith(5, "Syntax : KARVEL <MAXIMUM WAGE IN MIN> <MAXIMUM WAGE IN KB> <OPERATING SYSTEM>"));
    EXPECT_TRUE(rowStartsWith(6, "Example : KARVEL 30 200 1"));
    EXPECT_EQ(s.rowText(7), std::string(80, ' '));
    EXPECT_TRUE(rowStartsWith(8, "Recommended Maximum Values : 1000 Min and 10000 Kb"));
    EXPECT_TRUE(rowStartsWith(9, "See KARVEL.DOC for the Operating System settings."));
    EXPECT_TRUE(rowStartsWith(11, "Press [ENTER] to continue."));
    EXPECT_EQ(s.attribute(6, 11), 0x07);
    EXPECT_EQ(s.attribute(8, 11), 0x0F);
    EXPECT_EQ(s.attribute(12, 11), 0x0F);
    EXPECT_EQ(s.attribute(13, 11), 0x07);
    EXPECT_EQ(s.cursorCol(), 27);
    EXPECT_EQ(s.cursorRow(), 11);
    EXPECT_EQ(host.hook, &keyHookHandler) << "the hook is registered on every path";
}

TEST_F(Visit, UsageScreenClearsAfterEnterAndTouchesNothing) {
    host.type("x\r");
    EXPECT_TRUE(host.runVisit({"1", "2", "3", "4", "5"}));
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(host.screen.rowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(host.screen.cursorRow(), 1);
    EXPECT_FALSE(std::filesystem::exists(nodeFile()));
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.checkpoints, 0);
    EXPECT_TRUE(host.interrupts.empty()) << "no node record, no OS/2 test";
}

TEST_F(Visit, TerminalWithoutAnsiIsWarnedAndSentBack) {
    host.account.flags = 0;
    host.run([] {
        moveCursor(5, 10);
        print("left over from the host's menu");
    });
    EXPECT_FALSE(host.runVisit({"30", "200", "1"}));
    const auto& s = host.screen;
    EXPECT_EQ(s.rowText(10), std::string(80, ' ')) << "the screen was cleared first";
    EXPECT_TRUE(rowStartsWith(2, banner));
    EXPECT_TRUE(rowStartsWith(4, "Warning! This PEX needs ANSi for complete funcionality."));
    EXPECT_TRUE(rowStartsWith(5, "Press [ENTER] to continue."));
    EXPECT_EQ(host.checkpoints, 0);

    host.type("\r");
    EXPECT_TRUE(host.runVisit({"30", "200", "1"}));
    EXPECT_EQ(host.screen.cursorCol(), 1) << "the Enter goes back to the caller";
    EXPECT_EQ(host.screen.cursorRow(), 5);
    EXPECT_EQ(host.checkpoints, 1);
    EXPECT_FALSE(std::filesystem::exists(nodeFile()));
    EXPECT_TRUE(host.log.empty());
}

TEST_F(Visit, StartIsLoggedOnceAndTheRecordSaysPlaying) {
    host.config.nodeCount = 3;
    host.type(declineInstructions);
    EXPECT_FALSE(host.runVisit({"30", "200", "1"}));  // waits at the main menu
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0], "Karvel 1.1 - Orvanth");
    EXPECT_EQ(nodeFileBytes(), playingRecord + emptyRecord + emptyRecord);
    EXPECT_EQ(host.hook, &keyHookHandler);
}

// Records the order of the host calls that matter to start-up and the ways out, with what the node
// record and the idle routine were at the moment of each.
class RecordingHost : public ScriptedHost {
  public:
    std::vector<std::string> calls;
    std::vector<int> logLevels;
    std::string recordAtLog = "not logged";
    std::string recordAtLastCheckpoint = "no checkpoint";
    IdleRoutine routineAtPresenceTest = nullptr;
    IdleRoutine routineAtLog = nullptr;

    std::string ownRecordNow() const { return nodeRecord(path).value_or("no file"); }
    void print(std::string_view text) override {
        calls.push_back(text == "\f" ? "form feed" : "output");
        ScriptedHost::print(text);
    }
    void putChar(char c) override {
        calls.push_back("output");
        ScriptedHost::putChar(c);
    }
    void moveCursor(int col, int row) override {
        calls.push_back("output");
        ScriptedHost::moveCursor(col, row);
    }
    void setAttribute(int attr) override {
        calls.push_back("output");
        ScriptedHost::setAttribute(attr);
    }
    void clearToEndOfLine() override {
        calls.push_back("output");
        ScriptedHost::clearToEndOfLine();
    }
    void installKeyHook(KeyHook handler) override {
        calls.push_back("key hook");
        ScriptedHost::installKeyHook(handler);
    }
    void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) override {
        if (number == 0x2F && in.ax == 0x4010) {  // writeNodeActivity's OS/2 test
            calls.push_back("node record");
            routineAtPresenceTest = idleRoutine;
        }
        ScriptedHost::softwareInterrupt(number, in, out);
    }
    void logLine(int level, std::string_view text) override {
        calls.push_back("log");
        logLevels.push_back(level);
        recordAtLog = ownRecordNow();
        routineAtLog = idleRoutine;
        ScriptedHost::logLine(level, text);
    }
    void hostCheckpoint() override {
        calls.push_back("checkpoint");
        recordAtLastCheckpoint = ownRecordNow();
        ScriptedHost::hostCheckpoint();
    }
    [[noreturn]] void returnToHost() override {
        calls.push_back("return");
        ScriptedHost::returnToHost();
    }
    bool has(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<std::string> last(std::size_t n) const {
        return {calls.end() - static_cast<std::ptrdiff_t>(std::min(n, calls.size())), calls.end()};
    }
};

TEST(StartUp, HookClearRecordIdleRoutineThenTheLogLineAtLevel0) {
    RecordingHost host;
    idleRoutine = idleNothing;  // left over from another visit
    host.type(declineInstructions);
    EXPECT_FALSE(host.runVisit({"30", "200", "0"}));  // waits at the main menu
    ASSERT_GE(host.calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(host.calls.begin(), host.calls.begin() + 4),
              (std::vector<std::string>{"key hook", "form feed", "node record", "log"}));
    EXPECT_EQ(host.calls[4], "output") << "the title screen comes after the log line";
    EXPECT_EQ(host.routineAtPresenceTest, idleNothing) << "the routine is selected after the record";
    EXPECT_EQ(host.routineAtLog, idleDos) << "and before the log line";
    EXPECT_EQ(host.recordAtLog, playingRecord);
    EXPECT_EQ(host.logLevels, std::vector<int>{0});
    EXPECT_EQ(host.log, std::vector<std::string>{"Karvel 1.1 - Orvanth"});
}

struct WayOut {
    const char* name;
    std::vector<std::string> values;
    std::uint32_t flags;
    std::vector<std::string> keys;
    std::vector<std::string> lastCalls;             // the host calls that end the visit
    std::optional<std::string> recordAtCheckpoint;  // this node's record then; none: no checkpoint
    int cursorCol, cursorRow;
};

void PrintTo(const WayOut& w, std::ostream* os) {
    *os << w.name;
}

class WaysOut : public ::testing::TestWithParam<WayOut> {};

// After play has begun the record is emptied, then the checkpoint, then the host; the no-ANSI way
// checkpoints without touching the record; the usage way does neither.
TEST_P(WaysOut, EndInTheirOrder) {
    const auto& w = GetParam();
    RecordingHost host;
    host.account.flags = w.flags;
    for (const auto& keys : w.keys) host.type(keys);
    ASSERT_TRUE(host.runVisit(w.values)) << host.screen.dump();
    EXPECT_EQ(host.last(w.lastCalls.size()), w.lastCalls);
    if (w.recordAtCheckpoint)
        EXPECT_EQ(host.recordAtLastCheckpoint, *w.recordAtCheckpoint);
    else
        EXPECT_FALSE(host.has("checkpoint"));
    EXPECT_EQ(host.screen.cursorCol(), w.cursorCol);
    EXPECT_EQ(host.screen.cursorRow(), w.cursorRow);
}

INSTANTIATE_TEST_SUITE_P(
    All, WaysOut,
    ::testing::Values(
        WayOut{
            "Usage", {"30", "200", "1", "4"}, ansiFlag, {"\r"}, {"form feed", "return"}, std::nullopt, 1, 1},
        WayOut{"NoAnsi", {"30", "200", "1"}, 0, {"\r"}, {"output", "checkpoint", "return"}, "no file", 1, 5},
        WayOut{"Quit",
               {"30", "200", "1"},
               ansiFlag,
               {declineInstructions, chooseQuit},
               {"output", "node record", "checkpoint", "return"},
               emptyRecord,
               1,
               1},
        WayOut{"EscapeAtTheMenu",
               {"30", "200", "1"},
               ansiFlag,
               {declineInstructions, "\x1b"},
               {"output", "node record", "checkpoint", "return"},
               emptyRecord,
               1,
               3},
        WayOut{"DecliningToPlayAgain",
               {"30", "200", "1"},
               ansiFlag,
               {declineInstructions, "\r5\r4\r", "n"},
               {"output", "node record", "checkpoint", "return"},
               emptyRecord,
               1,
               1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Visit, QuitWipesTheScreenAndEmptiesTheRecord) {
    host.type(declineInstructions);
    host.type(chooseQuit);
    ASSERT_TRUE(host.runVisit({"30", "200", "1"}));
    EXPECT_EQ(ownRecord(), emptyRecord);
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(host.screen.rowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(host.screen.cursorCol(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 1);
    EXPECT_GE(host.checkpoints, 1);
    EXPECT_EQ(host.log.size(), 1u) << "nothing is logged on the way out";
}

TEST_F(Visit, EscapeAtTheMenuLeavesWithTheCursorOnRow3) {
    host.type(declineInstructions);
    host.type("\x1b");  // nothing follows: a lone Escape
    ASSERT_TRUE(host.runVisit({"30", "200", "1"}));
    EXPECT_EQ(ownRecord(), emptyRecord);
    EXPECT_EQ(host.screen.cursorCol(), 1);
    EXPECT_EQ(host.screen.cursorRow(), 3);
    EXPECT_EQ(host.screen.rowText(18), std::string(80, ' '));
    EXPECT_EQ(host.log.size(), 1u);
}

TEST_F(Visit, DecliningToPlayAgainLeaves) {
    for (const char* no : {"n", "N"}) {
        ScriptedHost visit;
        visit.type(declineInstructions);
        visit.type("\r5\r4\r");  // a hand of 5 minutes, nothing held
        visit.type("x");         // ignored at the prompt
        visit.type(no);
        ASSERT_TRUE(visit.runVisit({"30", "200", "1"})) << visit.screen.dump();
        EXPECT_EQ(nodeRecord(visit.path), emptyRecord) << no;
        EXPECT_EQ(visit.screen.cursorRow(), 1);
        EXPECT_EQ(visit.screen.rowText(18), std::string(80, ' '));
        ASSERT_EQ(visit.log.size(), 2u) << "the start and the hand";
        EXPECT_EQ(cardsInShoe(), 94) << "five dealt and five replaced, no refill after the hand";
    }
}

TEST_F(Visit, PlayAgainPromptWaitsAfterItsFinalBlank) {
    host.type(declineInstructions);
    typeOneHand();
    EXPECT_FALSE(host.runVisit({"30", "200", "1"}));
    EXPECT_EQ(host.screen.text(23, 18, 36), "Would you like to play again [Y,n]? ");
    EXPECT_EQ(host.screen.attribute(23, 18), 0x0F);
    EXPECT_EQ(host.screen.attribute(24, 18), 0x07);
    EXPECT_EQ(host.screen.attribute(53, 18), 0x0F) << "the Y";
    EXPECT_EQ(host.screen.text(1, 18, 22), std::string(22, ' '));
    EXPECT_EQ(host.screen.cursorCol(), 59);
    EXPECT_EQ(host.screen.cursorRow(), 18);
}

TEST_F(Visit, YesOrEnterStartsANewPassWithAFullShoe) {
    for (const char* yes : {"y", "Y", "\r"}) {
        ScriptedHost visit;
        visit.type(declineInstructions);
        visit.type("\r5\r4\r");
        visit.type(yes);
        visit.type("66\r");  // after a stake the menu opens on Last Bet: two to the right is Quit
        ASSERT_TRUE(visit.runVisit({"30", "200", "1"})) << visit.screen.dump();
        EXPECT_EQ(cardsInShoe(), 104) << "refilled for the new pass";
        EXPECT_EQ(visit.log.size(), 2u);
        EXPECT_EQ(nodeRecord(visit.path), emptyRecord);
    }
}

TEST_F(Visit, RefusedStakeGoesBackToTheMenuOfTheSamePass) {
    // Maxima of 0 are accepted from the command line; no stake can pass them, and the caller must
    // still get back to the menu rather than be held at a prompt.
    host.type(declineInstructions);
    host.type("\r");     // Time: refused at once
    host.type("6\r");    // Kb: refused at once
    host.type("666\r");  // from Kb three to the right is Quit
    ASSERT_TRUE(host.runVisit({"0", "0", "1"})) << host.screen.dump();
    EXPECT_EQ(host.account.timeCounter, 0);
    EXPECT_EQ(host.account.kbCounter, 0);
    EXPECT_EQ(host.log.size(), 1u) << "no hand was played";
    EXPECT_EQ(ownRecord(), emptyRecord);
    // No new pass: the shoe was filled once, at the start.
    std::size_t refills = 0;
    for (std::size_t at = host.printed.find("huffling"); at != std::string::npos;
         at = host.printed.find("huffling", at + 1))
        ++refills;
    EXPECT_EQ(refills, 1u);
}

TEST_F(Visit, QuickTutorStartsANewPass) {
    host.type(declineInstructions);
    host.type("666\r");         // Quick Tutor
    host.type("\x1b", 20'000);  // leave the tutor; a lone Escape
    host.type("6\r", 40'000);   // the menu is still on Quick Tutor: Quit is to its right
    ASSERT_TRUE(host.runVisit({"30", "200", "1"})) << host.screen.dump();
    std::size_t refills = 0;
    for (std::size_t at = host.printed.find("huffling"); at != std::string::npos;
         at = host.printed.find("huffling", at + 1))
        ++refills;
    EXPECT_EQ(refills, 2u);
    EXPECT_EQ(ownRecord(), emptyRecord);
}

TEST_F(Visit, SecurityLevelWithoutLimitsCannotStakeAnything) {
    host.account.securityLevel = 99;  // no entry in the level table
    host.type(declineInstructions);
    host.type("6\r5\r");  // Kb, 5 kilobytes: the daily kilobytes of a known level would allow it
    host.type("\x1b", 30'000);
    ASSERT_TRUE(host.runVisit({"30", "200", "1"})) << host.screen.dump();
    EXPECT_EQ(host.account.timeCounter, 0);
    EXPECT_EQ(host.account.kbCounter, 0);
    EXPECT_EQ(cardsInShoe(), 104) << "no card was dealt";
    EXPECT_EQ(ownRecord(), emptyRecord);
}

// The level's entry is looked up once per visit, not once per pass: the missing entry is logged once
// even when the Quick Tutor starts a second pass.
TEST_F(Visit, MissingLimitsAreLoggedOncePerVisit) {
    host.account.securityLevel = 99;
    host.type(declineInstructions);
    host.type("666\r");         // Quick Tutor
    host.type("\x1b", 20'000);  // leave the tutor: a new pass
    host.type("44\r", 40'000);  // Kb, refused
    host.type("\x1b", 60'000);
    ASSERT_TRUE(host.runVisit({"30", "200", "1"})) << host.screen.dump();
    std::size_t refills = 0;
    for (std::size_t at = host.printed.find("huffling"); at != std::string::npos;
         at = host.printed.find("huffling", at + 1))
        ++refills;
    ASSERT_EQ(refills, 2u);
    ASSERT_EQ(host.log.size(), 2u);
    EXPECT_EQ(host.log[0], "Karvel 1.1 - Orvanth");
    EXPECT_NE(host.log[1].find("99"), std::string::npos) << host.log[1];
    EXPECT_EQ(host.account.kbCounter, 0);
}

// The message line at each pause of a refusal.
class MessageHost : public ScriptedHost {
  public:
    std::vector<std::string> messages;
    void delayMs(std::int32_t ms) override {
        ScriptedHost::delayMs(ms);
        if (ms == 1000) messages.push_back(screen.rowText(21));
    }
};

// Last Bet starts as 0 kilobytes: with the kilobytes spent and minutes to spare, its standing check
// is the kilobytes' one and refuses it as broke.
TEST(LastBetItem, IsCheckedAgainstTheStandingOfItsOwnKind) {
    MessageHost host;
    host.account.kbCounter = 1000;  // the level's whole daily kilobytes
    host.type(declineInstructions);
    host.type("66\r");          // Time, Kb, Last Bet
    host.type("\x1b", 30'000);  // then leave from the menu
    ASSERT_TRUE(host.runVisit({"30", "200", "1"})) << host.screen.dump();
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("You are broke!"), std::string::npos) << host.messages[0];
    EXPECT_EQ(host.account.kbCounter, 1000);
}

TEST_F(Visit, EveryVisitStartsAfresh) {
    host.type(declineInstructions);
    typeOneHand();
    host.type("n");
    ASSERT_TRUE(host.runVisit({"30", "200", "1"}));
    hookKeyPending = true;  // as if a key were left over
    hand.held = {true, true, true, true, true};
    LastBet = {7, WagerKind::Time};

    ScriptedHost next;
    next.type(declineInstructions);
    next.type(chooseQuit);
    ASSERT_TRUE(next.runVisit({"30", "200", "1"})) << next.screen.dump();
    EXPECT_FALSE(hookKeyPending);
    EXPECT_EQ(hand.held, (std::array<bool, 5>{}));
    EXPECT_EQ(LastBet.amount, 0);
    EXPECT_EQ(LastBet.kind, WagerKind::Kb);
}

}  // namespace
}  // namespace karvel::test
