// Wagers and limits: the standing checks, the stake prompts with every message in order, Last
// Bet, and what an accepted stake does to the caller's account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/main_menu.h"
#include "game/screens.h"
#include "game/status_panel.h"
#include "game/wagers.h"
#include "lifecycle/entry.h"
#include "lifecycle/visit.h"
#include "support/message_line.h"
#include "support/scripted_host.h"

namespace karvel::test {
namespace {

// A message as the caller reads it during its pause: where it starts and what it says.
struct Shown {
    int column;
    std::string text;
    // Equality covers column and text, so comparing whole vectors of these checks wording,
    // position and order of the messages at once.
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << s.column << ":\"" << s.text << "\"";
}

// Samples the message line at each pause, after the base class has handled the delay. A message
// that is never paused on leaves no entry, and entries pile up until a test clears them.
class MessageWatchingHost : public ScriptedHost {
  public:
    void delayMs(std::int32_t ms) override {
        ScriptedHost::delayMs(ms);
        const MessageLine line = messageLine(screen);
        shown.push_back({line.column, line.text});
        pauses.push_back(ms);
    }
    // Both lists grow together: the message at an index was paused on for the milliseconds at the
    // same index in pauses.
    std::vector<Shown> shown;
    std::vector<std::int32_t> pauses;
};

const Shown brokenBank{14, "You have broken the Bank. Please, come back tomorrow!"};
const Shown broke{15, "You are broke! Come back tomorrow with more money :)"};
const Shown notEnoughMin{26, "You don't have enough Min left!"};
const Shown notEnoughKb{26, "You don't have enough Kb left!"};
const Shown freePlay{22, "Hehe... Don't dare to play for Free! ;-)"};
// The largest stake is what is left less the five reserved minutes: with 6 left it is 1.
Shown lastFive(int largest) {
    return {12, "You can't bet your last 5 Mins. (Maximum Bet is " + std::to_string(largest) + " Min)"};
}
// Last Bet words the same rule without the full stop after "Mins" and starts it at column 16, so
// the two texts can't share one helper.
Shown lastFiveReplay(int largest) {
    return {16, "You can't bet your last 5 Mins (Maximum Bet is " + std::to_string(largest) + " Min)"};
}
// The figure is printed as it is set, so a maximum of zero reads "0 Min".
Shown minuteMaximum(int most) {
    return {28, "Maximum amount is " + std::to_string(most) + " Min!"};
}
Shown kbMaximum(int most) {
    return {28, "Maximum amount is " + std::to_string(most) + " Kb!"};
}

// The table screen with a caller whose standing is taken as the menu starts.
class Wagers : public testing::Test {
  protected:
    // Takes what should be left and turns it into the account's counters, which hold what is used:
    // 45 of 60 minutes left is a counter of 15, and 2000 of 1000 Kb left is -1000. The limits 60
    // and 1000 are fixed here and must agree with the level entry that findCallerLimits finds.
    void start(std::int32_t timeLeft, std::int32_t kbLeft, std::int32_t maxMin = 10,
               std::int32_t maxKb = 1000) {
        // After the resets the last bet is 0 Kb and the menu stands on Time. A test that wants
        // other values has to set them after calling start.
        resetWagers();
        resetMainMenu();
        maximumWageMin = maxMin;
        maximumWageKb = maxKb;
        host.account.timeCounter = 60 - timeLeft;
        host.account.kbCounter = 1000 - kbLeft;
        host.run([] {
            callerLimits = findCallerLimits();
            drawTableScreen();
            takeCallerStanding();
        });
    }
    MessageWatchingHost host;
};

// Counters of 15 and 200 must come back as 45 and 800 left, which also pins the limits that start
// relies on.
TEST_F(Wagers, StandingIsTakenFromTheHostAndTheLevelEntry) {
    start(45, 800);
    EXPECT_EQ(standing.timeLeft, 45);
    EXPECT_EQ(standing.kbLeft, 800);
    EXPECT_EQ(standing.timeLimit, 60);
    EXPECT_EQ(standing.kbLimit, 1000);
}

struct StandingCase {
    WagerKind kind;
    std::int32_t left;
    std::int16_t limit;
    bool passes;
    // Null where the standing passes and no message may appear.
    const Shown* message;
};
// The bank is broken from twice the limit on: 120 of 60 is refused, 119 passes. Being broke means
// 5 minutes or less, but 0 Kb or less, since kilobytes have no reserve. With a limit of 0 and 0
// left both rules fit, and the broken bank is the one named; -1 of 0 is below twice the limit and
// so is broke.
const StandingCase standingCases[] = {
    {WagerKind::Time, 120, 60, false, &brokenBank},  {WagerKind::Time, 119, 60, true, nullptr},
    {WagerKind::Time, 6, 60, true, nullptr},         {WagerKind::Time, 5, 60, false, &broke},
    {WagerKind::Time, -3, 60, false, &broke},        {WagerKind::Time, 0, 0, false, &brokenBank},
    {WagerKind::Kb, 2000, 1000, false, &brokenBank}, {WagerKind::Kb, 1, 1000, true, nullptr},
    {WagerKind::Kb, 0, 1000, false, &broke},         {WagerKind::Kb, -50, 1000, false, &broke},
    {WagerKind::Kb, 0, 0, false, &brokenBank},       {WagerKind::Kb, -1, 0, false, &broke},
};

TEST_F(Wagers, DailyStanding) {
    for (const StandingCase& c : standingCases) {
        host.shown.clear();
        // The standing is written directly, past the account. Minutes and kilobytes get the same
        // figures, so the kind alone decides which rule applies.
        standing = CallerStanding{c.left, c.left, c.limit, c.limit};
        bool passed = false;
        host.run([&] { passed = checkDailyStanding(c.kind); });
        EXPECT_EQ(passed, c.passes) << c.left << " of " << c.limit;
        if (c.message != nullptr) {
            EXPECT_EQ(host.shown, std::vector<Shown>{*c.message}) << c.left << " of " << c.limit;
        } else {
            EXPECT_TRUE(host.shown.empty());
        }
    }
}

struct TimeStakeCase {
    const char* typed;
    // What is shown before a stake of 1 is taken; empty when the first entry is already accepted.
    std::vector<Shown> messages;
};
// GoogleTest calls this to print the parameter, so a failing case is named by what was typed.
void PrintTo(const TimeStakeCase& c, std::ostream* out) {
    *out << '"' << c.typed << '"';
}

// With 6 minutes left and a maximum of 10, only 1 can be staked.
class TimeLeftSix : public testing::TestWithParam<TimeStakeCase> {};

// The typed text is entered first, then 1 as the answer to the prompt that follows a refusal. For
// the case "1" the first entry is taken and the second stays unread. The counter going from 54 to
// 55 shows that a refused amount costs nothing.
TEST_P(TimeLeftSix, MessagesInOrderThenTheStakeOfOne) {
    const TimeStakeCase c = GetParam();
    MessageWatchingHost host;
    resetWagers();
    resetMainMenu();
    maximumWageMin = 10;
    host.account.timeCounter = 54;
    std::optional<Stake> stake;
    host.type(c.typed);
    host.type("\r1\r");
    host.run([&] {
        callerLimits = findCallerLimits();
        drawTableScreen();
        // Must run before askTimeWager, which tests the amount against this standing and not
        // against the account.
        takeCallerStanding();
        stake = askTimeWager();
    });
    EXPECT_EQ(host.shown, c.messages) << c.typed;
    EXPECT_EQ(host.pauses, std::vector<std::int32_t>(c.messages.size(), 1000));
    ASSERT_TRUE(stake.has_value());
    EXPECT_EQ(stake->amount, 1);
    EXPECT_EQ(stake->kind, WagerKind::Time);
    EXPECT_EQ(host.account.timeCounter, 55);
}

// With 6 left, 2 to 6 would cut into the last five minutes, 7 to 10 are more than is left, and 11
// upwards breaks the maximum, which is named first. Nothing typed and letters both count as 0.
INSTANTIATE_TEST_SUITE_P(
    Wagers, TimeLeftSix,
    testing::Values(TimeStakeCase{"", {freePlay}}, TimeStakeCase{"1", {}}, TimeStakeCase{"2", {lastFive(1)}},
                    TimeStakeCase{"5", {lastFive(1)}}, TimeStakeCase{"6", {lastFive(1)}},
                    TimeStakeCase{"7", {notEnoughMin}}, TimeStakeCase{"10", {notEnoughMin}},
                    TimeStakeCase{"11", {minuteMaximum(10)}}, TimeStakeCase{"0", {freePlay}},
                    TimeStakeCase{"abc", {freePlay}}, TimeStakeCase{"9999", {minuteMaximum(10)}}));

TEST_F(Wagers, TimePromptFieldAndAcceptedStake) {
    start(45, 800);
    host.type("7\r");
    std::optional<Stake> stake;
    host.run([&] { stake = askTimeWager(); });
    ASSERT_TRUE(stake.has_value());
    EXPECT_EQ(stake->amount, 7);
    EXPECT_EQ(stake->kind, WagerKind::Time);
    EXPECT_EQ(host.account.timeCounter, 15 + 7);
    EXPECT_EQ(host.account.kbCounter, 200);
    EXPECT_EQ(LastBet.amount, 7);
    EXPECT_EQ(LastBet.kind, WagerKind::Time);
    EXPECT_EQ(menuSelection, LastBetItem);
    EXPECT_TRUE(host.shown.empty());
    // The prompt replaced the menu line; the amount was typed from column 62, in cyan.
    EXPECT_EQ(host.screen.text(1, 18, 62),
              std::string(18, ' ') + "For how many Min would you like to gamble? 7");
    // The first letter of the prompt is bright white and the rest light grey.
    EXPECT_EQ(host.screen.attribute(19, 18), 0x0F);
    EXPECT_EQ(host.screen.attribute(20, 18), 0x07);
    EXPECT_EQ(host.screen.attribute(62, 18), 0x03);
    EXPECT_EQ(host.screen.text(63, 18, 18), std::string(18, ' '));
}

TEST_F(Wagers, RefusedAmountBringsThePromptBackOnAClearedRow) {
    start(45, 800);
    host.type("25\r3\r");
    std::optional<Stake> stake;
    host.run([&] { stake = askTimeWager(); });
    EXPECT_EQ(host.shown, std::vector<Shown>{minuteMaximum(10)});
    ASSERT_TRUE(stake.has_value());
    EXPECT_EQ(stake->amount, 3);
    // The blank after the 3 matters: without clearing the row, the 5 of the refused 25 would still
    // stand in column 63.
    EXPECT_EQ(host.screen.text(62, 18, 3), "3  ");
    EXPECT_EQ(host.account.timeCounter, 18);
}

TEST_F(Wagers, KbStakes) {
    struct Case {
        const char* typed;
        std::vector<Shown> messages;
    };
    const Case cases[] = {
        {"800", {}},  // everything that is left: kilobytes keep no reserve
        {"801", {notEnoughKb}},
        {"1001", {kbMaximum(1000)}},
        {"0", {freePlay}},
    };
    for (const Case& c : cases) {
        // Each case starts afresh, because the accepted 800 of the one before has used up the
        // day's kilobytes: 200 + 800 = 1000.
        start(45, 800);
        host.shown.clear();
        host.type(std::string(c.typed) + "\r");
        // A refused amount brings the prompt back, so those cases need a second answer; the
        // accepted one must not get it.
        if (!c.messages.empty()) host.type("800\r");
        std::optional<Stake> stake;
        host.run([&] { stake = askKbWager(); });
        EXPECT_EQ(host.shown, c.messages) << c.typed;
        ASSERT_TRUE(stake.has_value());
        EXPECT_EQ(stake->amount, 800);
        EXPECT_EQ(stake->kind, WagerKind::Kb);
        EXPECT_EQ(host.account.kbCounter, 1000);
        EXPECT_EQ(host.account.timeCounter, 15);
        EXPECT_EQ(LastBet.amount, 800);
        EXPECT_EQ(LastBet.kind, WagerKind::Kb);
        EXPECT_EQ(menuSelection, LastBetItem);
    }
    EXPECT_EQ(host.screen.text(19, 18, 42), "For how many Kb would you like to gamble? ");
}

TEST_F(Wagers, KbFieldTakesFiveDigits) {
    // The maximum is raised to 100000 so that 12345 fails on the 800 left. Had all six digits been
    // read, 123456 would have broken the maximum and shown a different message.
    start(45, 800, 10, 100000);
    host.type("123456\r");
    host.type("5\r");
    std::optional<Stake> stake;
    host.run([&] { stake = askKbWager(); });
    // 12345 is more than is left; the sixth digit never reached the field.
    EXPECT_EQ(host.shown, std::vector<Shown>{notEnoughKb});
    ASSERT_TRUE(stake.has_value());
    EXPECT_EQ(stake->amount, 5);
}

TEST_F(Wagers, MaximumOfZeroGoesBackToTheMenuWithoutAPrompt) {
    // No keys are scripted, so a prompt would find nothing to read. The negative maximum is
    // refused like zero and shown unchanged as -5.
    start(45, 800, 0, -5);
    std::optional<Stake> minutes, kilobytes;
    const std::string menuLine = host.screen.rowText(18);
    host.run([&] {
        minutes = askTimeWager();
        kilobytes = askKbWager();
    });
    EXPECT_FALSE(minutes.has_value());
    EXPECT_FALSE(kilobytes.has_value());
    EXPECT_EQ(host.shown, (std::vector<Shown>{minuteMaximum(0), kbMaximum(-5)}));
    EXPECT_EQ(host.pauses, (std::vector<std::int32_t>{1000, 1000}));
    EXPECT_EQ(host.screen.rowText(18), menuLine);
    EXPECT_EQ(host.account.timeCounter, 15);
    EXPECT_EQ(host.account.kbCounter, 200);
    // Nothing was staked: the last bet and the menu's selection stay as they were.
    EXPECT_EQ(LastBet.amount, 0);
    EXPECT_EQ(LastBet.kind, WagerKind::Kb);
    // This Time is the menu item the reset selects, not the wager kind.
    EXPECT_EQ(menuSelection, Time);
}

struct ReplayCase {
    LastBetRecord last;
    std::int32_t timeLeft;
    std::int32_t kbLeft;
    std::vector<Shown> messages;
    bool accepted;
};
// Minutes keep the reserve here too: a bet of 7 with 12 left leaves exactly 5 and passes, with 10
// left it may be 5 at most, and with 6 left there is not enough. A bet of 0 against -20 Kb is
// reported as not enough before it is reported as free play. The rows with -20 and 2000 Kb left
// also show that replaying does not check the daily standing; that is a separate call to
// checkDailyStanding.
const ReplayCase replayCases[] = {
    {{0, WagerKind::Kb}, 45, 800, {freePlay}, false},  // the start of a visit
    {{0, WagerKind::Kb}, 45, -20, {notEnoughKb}, false},
    {{900, WagerKind::Kb}, 45, 800, {notEnoughKb}, false},
    {{1200, WagerKind::Kb}, 45, 2000, {kbMaximum(1000)}, false},
    // Above both what is left and the maximum: Last Bet in Kb names only its first broken rule,
    // in minutes every rule that applies (and not having enough applies only within the maximum).
    {{1200, WagerKind::Kb}, 45, 800, {notEnoughKb}, false},
    {{12, WagerKind::Time}, 8, 800, {minuteMaximum(10)}, false},
    {{500, WagerKind::Kb}, 45, 800, {}, true},
    {{800, WagerKind::Kb}, 45, 800, {}, true},
    {{7, WagerKind::Time}, 10, 800, {lastFiveReplay(5)}, false},
    {{7, WagerKind::Time}, 6, 800, {notEnoughMin}, false},
    {{7, WagerKind::Time}, 12, 800, {}, true},
    {{12, WagerKind::Time}, 40, 800, {minuteMaximum(10)}, false},
};

TEST_F(Wagers, ReplayLastBet) {
    for (const ReplayCase& c : replayCases) {
        start(c.timeLeft, c.kbLeft);
        host.shown.clear();
        // Set after start, whose reset would otherwise put the record back to 0 Kb.
        LastBet = c.last;
        menuSelection = LastBetItem;
        const std::string menuLine = host.screen.rowText(18);
        std::optional<Stake> stake;
        host.run([&] { stake = replayLastBet(); });
        const bool kb = c.last.kind == WagerKind::Kb;
        EXPECT_EQ(host.shown, c.messages) << c.last.amount;
        EXPECT_EQ(stake.has_value(), c.accepted) << c.last.amount;
        // Only an accepted bet is charged, and only in its own unit: 500 Kb with 800 left takes
        // the counter from 200 to 700, while a refusal leaves it at 200.
        EXPECT_EQ(host.account.kbCounter, 1000 - c.kbLeft + (c.accepted && kb ? c.last.amount : 0));
        EXPECT_EQ(host.account.timeCounter, 60 - c.timeLeft + (c.accepted && !kb ? c.last.amount : 0));
        if (stake) {
            EXPECT_EQ(stake->amount, c.last.amount);
            EXPECT_EQ(stake->kind, c.last.kind);
        }
        // No prompt, and the record of the last bet is left as it was.
        EXPECT_EQ(host.screen.rowText(18), menuLine);
        EXPECT_EQ(LastBet.amount, c.last.amount);
        EXPECT_EQ(LastBet.kind, c.last.kind);
        EXPECT_EQ(menuSelection, LastBetItem);
    }
}

// Tells the standing and the account apart. Judged on the account there would be 1 minute left and
// 8 would be refused; judged on the standing of 45 it passes.
TEST_F(Wagers, StandingStaysAsTakenWhileTheCallerSitsAtThePrompt) {
    start(45, 800);
    host.type("8\r");
    host.run([&] {
        userAccount().timeCounter = 59;  // the host's clock ran on; the stake is still tested on 45
        askTimeWager();
    });
    EXPECT_TRUE(host.shown.empty());
    // The stake is added to the counter as it is now, 59 + 8, and not to the 15 it held when the
    // standing was taken.
    EXPECT_EQ(host.account.timeCounter, 67);
}

}  // namespace
}  // namespace karvel::test
