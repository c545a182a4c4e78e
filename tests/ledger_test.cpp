// The visit's ledger without a connection or a store: a table of visits, each a list of counter
// changes, game log lines and saves, with what every save writes (the stake a hand opened, the
// settlement matched to its hand, the counters' changes) and the hands left open at the end.
#include "session/ledger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace karvel::host {
namespace {

// The store as the ledger sees it: it adds every change to its counters and numbers the hands it
// opens 1, 2, 3, ...
struct StoreStandIn {
    std::int32_t time = 0;
    std::int32_t kb = 0;
    std::int64_t hands = 0;
    SavedCounters take(const CounterChange& change) {
        time += change.time;
        kb += change.kb;
        SavedCounters stored{.time = time, .kb = kb};
        if (change.open) stored.openedHand = ++hands;
        return stored;
    }
};

enum class Then {
    Save,        // an ordinary host call's save
    ForceSave,   // the save at the start and the end of a visit
    RefuseSave,  // the store refuses the save
    GiveBack,    // the shutdown voids the open hands: the store gives every stake back
};

struct Opened {
    WagerKind kind;
    std::int32_t stake;
};

struct Settled {
    std::int64_t hand;
    std::int32_t payout;
};

// What one save writes.
struct Written {
    std::int32_t time;
    std::int32_t kb;
    std::optional<Opened> open{};
    std::optional<Settled> settle{};
};

struct Step {
    std::int32_t time = 0;  // what the game adds to the time counter: a stake, or less a payout
    std::int32_t kb = 0;
    int minutes = 0;  // minutes online that pass
    std::string logged{};
    Then then = Then::Save;
    std::optional<Written> writes{};  // nothing: the save writes nothing
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::int32_t> leftOpen{};  // the stakes of the hands handed over at the end
    // Whether a hand is in play at the end; nothing: whether any is handed over.
    std::optional<bool> inPlay{};
};

constexpr const char* winsPair = "Karvel 1.1 : User wins 100 Kb (Pair)";
constexpr const char* losesKb = "Karvel 1.1 : User loses 50 Kb";
constexpr const char* winsMinutes = "Karvel 1.1 : User wins 10 Min (Pair)";

const Case cases[] = {
    {"a Time stake opens a Time hand",
     {{.time = 5, .writes = Written{5, 0, Opened{WagerKind::Time, 5}}}},
     {5}},
    {"a Kb stake opens a Kb hand", {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}}}, {50}},
    {"a win settles the open hand with its payout",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.kb = -100, .logged = winsPair, .writes = Written{0, -100, {}, Settled{1, 100}}}}},
    {"a loss settles the open hand with no payout",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.logged = losesKb, .writes = Written{0, 0, {}, Settled{1, 0}}}}},
    {"two hands in a row are two hands",
     {{.time = 5, .writes = Written{5, 0, Opened{WagerKind::Time, 5}}},
      {.time = -10, .logged = winsMinutes, .writes = Written{-10, 0, {}, Settled{1, 10}}},
      {.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.logged = losesKb, .writes = Written{0, 0, {}, Settled{2, 0}}}}},
    {"a replayed last bet taken with the payout settles the hand, then opens the next",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.kb = -100 + 50,
       .logged = winsPair,
       .writes = Written{0, -50, Opened{WagerKind::Kb, 50}, Settled{1, 100}}}},
     {50}},
    {"a Kb payout beside a Time stake: the payout goes to the Kb counter only",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.time = 3,
       .kb = -100,
       .logged = winsPair,
       .writes = Written{3, -100, Opened{WagerKind::Time, 3}, Settled{1, 100}}}},
     {3}},
    {"minutes online beside a Time payout open no stake",
     {{.time = 5, .writes = Written{5, 0, Opened{WagerKind::Time, 5}}},
      {.time = -10, .minutes = 2, .logged = winsMinutes, .writes = Written{-8, 0, {}, Settled{1, 10}}}}},
    {"minutes online beside a stake are not part of it",
     {{.time = 7, .minutes = 3, .writes = Written{10, 0, Opened{WagerKind::Time, 7}}}},
     {7}},
    {"minutes online wait for the fifth, then are written with no hand",
     {{.minutes = 4},
      {.minutes = 1, .writes = Written{5, 0}},
      {.minutes = 4},
      {.minutes = 1, .writes = Written{5, 0}}}},
    {"a forced save writes even one minute online",
     {{.minutes = 1, .then = Then::ForceSave, .writes = Written{1, 0}},
      {.then = Then::ForceSave, .writes = Written{0, 0}}}},
    {"both counters rising at once open a Time hand",
     {{.time = 3, .kb = 50, .writes = Written{3, 50, Opened{WagerKind::Time, 3}}}},
     {3}},
    {"a settlement line with no hand open is passed over",
     {{.logged = winsPair}, {.logged = losesKb, .then = Then::ForceSave, .writes = Written{0, 0}}}},
    {"a stake left open at the end is handed over to be forfeited",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.minutes = 1, .then = Then::ForceSave, .writes = Written{1, 0}}},
     {50}},
    {"a hand voided at shutdown: its stake is back and the next save writes only what came after",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.then = Then::GiveBack},
      {.then = Then::ForceSave, .writes = Written{0, 0}},
      {.time = 4, .writes = Written{4, 0, Opened{WagerKind::Time, 4}}}},
     {4}},
    {"a refused save: nothing is written after it, and no hand is handed over",
     {{.kb = 50, .writes = Written{0, 50, Opened{WagerKind::Kb, 50}}},
      {.kb = -100, .logged = winsPair, .then = Then::RefuseSave},
      {.kb = 50, .then = Then::ForceSave},
      {.minutes = 5}},
     {},
     true},
};

// A failing case is named, not dumped as bytes.
void PrintTo(const Case& visit, std::ostream* out) {
    *out << visit.name;
}

class LedgerCases : public ::testing::TestWithParam<Case> {};

void expectWritten(const CounterChange& change, const Written& want) {
    EXPECT_EQ(change.time, want.time);
    EXPECT_EQ(change.kb, want.kb);
    EXPECT_EQ(change.flags, ansiFlag);
    EXPECT_EQ(change.day, "2026-12-25");
    ASSERT_EQ(change.open.has_value(), want.open.has_value());
    if (want.open) {
        EXPECT_EQ(change.open->kind, want.open->kind);
        EXPECT_EQ(change.open->stake, want.open->stake);
        EXPECT_EQ(change.open->node, 3);
        EXPECT_EQ(change.open->wayIn, "telnet");
    }
    ASSERT_EQ(change.settle.has_value(), want.settle.has_value());
    if (want.settle) {
        EXPECT_EQ(change.settle->hand, want.settle->hand);
        EXPECT_EQ(change.settle->payout, want.settle->payout);
    }
}

TEST_P(LedgerCases, EverySaveWritesWhatTheCountersSay) {
    const Case& visit = GetParam();
    const UserAccount start{.securityLevel = 10, .timeCounter = 20, .kbCounter = 100, .flags = ansiFlag};
    StoreStandIn store{.time = start.timeCounter, .kb = start.kbCounter};
    Ledger ledger(start, "2026-12-25", 3, "telnet");
    UserAccount account = start;
    int number = 0;
    for (const Step& step : visit.steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        account.timeCounter += step.time;
        account.kbCounter += step.kb;
        for (int m = 0; m < step.minutes; ++m) ledger.countMinute(account);
        if (!step.logged.empty()) ledger.noteLogLine(step.logged);
        if (step.then == Then::GiveBack) {
            for (const OpenHand& hand : ledger.closeOpenHands()) ledger.givenBack(account, hand);
            store = {.time = account.timeCounter, .kb = account.kbCounter, .hands = store.hands};
            EXPECT_FALSE(ledger.handInPlay());
            continue;
        }
        const auto change = ledger.changeToSave(account, step.then == Then::ForceSave);
        if (step.then == Then::RefuseSave) {
            ASSERT_TRUE(change.has_value());
            ledger.refuse();
            continue;
        }
        ASSERT_EQ(change.has_value(), step.writes.has_value());
        if (!change) continue;
        expectWritten(*change, *step.writes);
        ledger.saved(account, *change, store.take(*change));
        EXPECT_EQ(account.timeCounter, store.time);
        EXPECT_EQ(account.kbCounter, store.kb);
        EXPECT_EQ(ledger.lastSaved().timeCounter, store.time);
    }
    EXPECT_EQ(ledger.handInPlay(), visit.inPlay.value_or(!visit.leftOpen.empty()));
    std::vector<std::int32_t> handed;
    for (const OpenHand& hand : ledger.closeOpenHands()) handed.push_back(hand.stake);
    EXPECT_EQ(handed, visit.leftOpen);
    EXPECT_FALSE(ledger.handInPlay());
}

INSTANTIATE_TEST_SUITE_P(Visits, LedgerCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             std::string name;
                             bool wordStart = true;
                             for (const char* c = row.param.name; *c != '\0'; ++c) {
                                 const auto byte = static_cast<unsigned char>(*c);
                                 if (std::isalnum(byte) != 0)
                                     name += static_cast<char>(wordStart ? std::toupper(byte) : byte);
                                 wordStart = *c == ' ';
                             }
                             return name;
                         });

// A change the store's figures hold besides the visit's own (an operator's `karvel accounts
// reset` meanwhile): the counters follow the store, and the start moves with them, so the visit's
// own minutes and stakes since the start stay what they were.
TEST(Ledger, TheStartFollowsWhatTheStoreHoldsBesidesTheVisitsOwnChanges) {
    const UserAccount start{.securityLevel = 10, .timeCounter = 20, .kbCounter = 100, .flags = ansiFlag};
    Ledger ledger(start, "2026-12-25", 3, "telnet");
    UserAccount account = start;
    account.timeCounter += 5;
    const auto change = ledger.changeToSave(account, false);
    ASSERT_TRUE(change);
    ledger.saved(account, *change, SavedCounters{.time = 5, .kb = 0, .openedHand = 1});  // reset to 0
    EXPECT_EQ(account.timeCounter, 5);
    EXPECT_EQ(account.kbCounter, 0);
    EXPECT_EQ(ledger.atStart().timeCounter, 0);
    EXPECT_EQ(ledger.atStart().kbCounter, 0);
    EXPECT_EQ(account.timeCounter - ledger.atStart().timeCounter, 5);
    EXPECT_TRUE(ledger.handInPlay());
}

// The terminal's ANSI flag is the caller's record too: a change of it alone is written at once.
TEST(Ledger, AChangedFlagIsWrittenWithoutAForce) {
    const UserAccount start{.securityLevel = 10, .timeCounter = 20, .kbCounter = 100, .flags = 0};
    Ledger ledger(start, "2026-12-25", 3, "telnet");
    UserAccount account = start;
    EXPECT_FALSE(ledger.changeToSave(account, false));
    account.flags |= ansiFlag;
    const auto change = ledger.changeToSave(account, false);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->flags, ansiFlag);
    EXPECT_FALSE(change->open);
}

}  // namespace
}  // namespace karvel::host
