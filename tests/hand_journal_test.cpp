// The node session's hand journal over a real store in a temporary folder, a scripted line and a
// virtual clock: every stake is in the store before the hand goes on, every settlement with its
// payout, hands left open are forfeited and logged; a refused save ends the visit; the clock
// never cuts a hand in play; and the line cut after each of its calls in turn, or the store
// failing at each of its saves, never leaves counters, journal, log and node record apart.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include "data/abandoned_hands.h"
#include "data/node_claim.h"
#include "lifecycle/entry.h"
#include "session/node_session.h"
#include "support/screen_model.h"
#include "support/timed_connection.h"

namespace karvel::host {
namespace {

constexpr std::int64_t minute = 60'000;

// The caller's line: input at virtual times, waits on the input moving the clock; it can be cut
// after its n-th call (flush or receive), as a caller who hangs up at that moment.
using test::TimedConnection;

// The keys of a visit that plays a Time hand of 5 minutes and a Kb hand of 50 Kb, then leaves.
void scriptTwoHands(TimedConnection& line, std::int64_t t) {
    line.at(t + 10, "\r");        // no instructions
    line.at(t + 20, "\r");        // the menu: Time
    line.at(t + 30, "5\r");       // the stake
    line.at(t + 40, "\x1b[D\r");  // the hold cursor round to DEAL
    line.at(t + 50, "y");         // play again
    line.at(t + 60, "\x1b[D\r");  // the menu: from Replay Last Bet to Kb
    line.at(t + 70, "50\r");      // the stake
    line.at(t + 80, "\r");        // DEAL
    line.at(t + 90, "n");         // and leave
}

class HandJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        dir = std::filesystem::temp_directory_path() / ("karvel-journal-test-" + std::to_string(device()));
        std::filesystem::create_directories(dir);
        open();
    }
    void TearDown() override {
        store.reset();
        log.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    virtual void open() {
        store = std::make_unique<AccountStore>(dir / "karvel.db");
        log = std::make_unique<HostLog>(dir / "karvel.log");
        store->create("Alice", 10, 0, today());
    }

    VisitEnd visit(GameEntry entry, std::vector<std::string> values = {}) {
        std::srand(7);  // the same cards every run
        NodeSession session(NodeSessionSetup{
            .connection = line,
            .charset = Charset::Utf8,
            .ansi = true,
            .node = 2,
            .callerName = "Alice",
            .callerOrigin = {},
            .wayIn = "telnet",
            .store = *store,
            .config = config,
            .log = *log,
            .systemPath = dir.string() + "/",
            .clock = SessionClock{[this] { return now; }, [this](std::int32_t ms) { now += ms; }},
            .timing = {},
            .outsideMinutes = {},
            .onSaved =
                [this](const UserAccount& saved, const UserAccount&, std::int64_t) {
                    lastSaved = saved;
                    if (afterSave) afterSave();
                },
        });
        if (beforeRun) beforeRun();
        return session.run(entry, values);
    }

    std::vector<std::string> logLines() {
        std::ifstream in(dir / "karvel.log");
        std::vector<std::string> lines;
        for (std::string text; std::getline(in, text);) lines.push_back(text);
        return lines;
    }
    long countText(const std::string& text) {
        long n = 0;
        for (const auto& l : logLines()) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    long countLines(const std::string& pattern) {
        const std::regex re(pattern);
        long n = 0;
        for (const auto& l : logLines()) n += std::regex_search(l, re) ? 1 : 0;
        return n;
    }

    // Counters, journal, log and node record tell one story: what the counters hold is the
    // stakes less the payouts (no online time passes in these visits), every hand the journal
    // holds is settled or forfeited with one log line for each, and the node is empty again.
    void expectAccountsAgree(const std::string& context, std::int64_t minutesOnline = 0) {
        const auto record = store->find("Alice");
        ASSERT_TRUE(record) << context;
        std::int64_t time = 0, kb = 0;
        long settled = 0, forfeited = 0;
        for (const HandRecord& hand : store->hands()) {
            (hand.kind == WagerKind::Kb ? kb : time) += hand.stake - hand.payout;
            EXPECT_NE(hand.state, HandState::Open) << context << ", hand " << hand.id;
            settled += hand.state == HandState::Settled;
            forfeited += hand.state == HandState::Forfeited;
            EXPECT_EQ(hand.node, 2) << context;
            EXPECT_EQ(hand.wayIn, "telnet") << context;
        }
        EXPECT_EQ(record->account.timeCounter, time + minutesOnline) << context;
        EXPECT_EQ(record->account.kbCounter, kb) << context;
        EXPECT_EQ(countLines(R"(node 2  Alice  Karvel 1\.1 : User (wins|loses) )"), settled) << context;
        EXPECT_EQ(
            countLines(
                R"(node 2  Alice  Karvel 1\.1 : hand not finished, stake of [0-9]+ (Min|Kb) forfeited$)"),
            forfeited)
            << context;
        std::ifstream node(dir / "TAVREN.ON", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(node)), std::istreambuf_iterator<char>());
        if (bytes.size() >= 62) {
            EXPECT_EQ(bytes.substr(31, 31), std::string(31, '\0')) << context;
        }
    }

    std::filesystem::path dir;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<HostLog> log;
    Config config;
    std::int64_t now = 1'000'000;
    TimedConnection line{now};
    UserAccount lastSaved{};
    std::function<void()> beforeRun;
    std::function<void()> afterSave;
};

TEST_F(HandJournal, AWholeVisitJournalsBothHandsWithTheirPayouts) {
    scriptTwoHands(line, now);
    ASSERT_EQ(visit(&extensionMain, {"30", "200", "1"}), VisitEnd::Returned) << line.screen.dump();
    const auto hands = store->hands();
    ASSERT_EQ(hands.size(), 2u) << line.screen.dump();
    EXPECT_EQ(hands[0].kind, WagerKind::Time);
    EXPECT_EQ(hands[0].stake, 5);
    EXPECT_EQ(hands[1].kind, WagerKind::Kb);
    EXPECT_EQ(hands[1].stake, 50);
    for (const auto& hand : hands) {
        EXPECT_EQ(hand.state, HandState::Settled);
        EXPECT_EQ(hand.caller, "Alice");
        EXPECT_EQ(hand.payout % hand.stake, 0);  // rank × stake
    }
    // The payouts in the journal are those the log reports.
    const std::string unit[] = {"Min", "Kb"};
    for (int i = 0; i < 2; ++i) {
        const auto& h = hands[static_cast<std::size_t>(i)];
        const std::string expected =
            h.payout == 0 ? "User loses " + std::to_string(h.stake) + " " + unit[i]
                          : "User wins " + std::to_string(h.payout) + " " + unit[i] + " (" + h.rank + ")";
        EXPECT_EQ(countText(expected), 1) << expected;
    }
    expectAccountsAgree("a whole visit");
}

// A stake, then a wait for a key; the key ("w" or "l") settles the hand won or lost.
[[noreturn]] void kbHandSettledByKey(int, const std::vector<std::string>&) {
    userAccount().kbCounter += 50;
    print("Stake of 50 Kb taken.");
    if (waitForKeys("wl") == 'w') {
        userAccount().kbCounter -= 100;
        logLine(0, "Karvel 1.1 : User wins 100 Kb (Pair)");
    } else {
        logLine(0, "Karvel 1.1 : User loses 50 Kb");
    }
    moveCursor(10, 5);
    setAttribute(0x1E);
    waitForKeys("q");
    returnToHost();
}

TEST_F(HandJournal, TheClockWaitsForTheHandInPlayThenEndsTheVisitAtTheNextWait) {
    config.levels = {{10, 3, 1000}};
    line.at(now + 5 * minute, "w");  // long after the time ran out, at the hold prompt say
    EXPECT_EQ(visit(&kbHandSettledByKey), VisitEnd::TimeUp) << line.screen.dump();
    const auto hands = store->hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, HandState::Settled);
    EXPECT_EQ(hands[0].payout, 100);
    EXPECT_EQ(store->find("Alice")->account.kbCounter, -50);
    EXPECT_EQ(countLines("User wins 100 Kb \\(Pair\\)$"), 1);
    EXPECT_EQ(countLines("time for today used up; visit ended$"), 1);
    EXPECT_NE(line.screen.rowText(21).find("Your time for today is used up. Goodbye!"), std::string::npos);
    // The caller was told on the bottom row while the hand was still in play.
    ASSERT_EQ(line.bottomRowAtInput.size(), 1u);
    EXPECT_NE(line.bottomRowAtInput[0].find(
                  "Your time for today is up: this hand is played out, then the visit ends."),
              std::string::npos)
        << line.bottomRowAtInput[0];
}

// Leaves the cursor and a colour where a screen of the game would, waits through the notices,
// then writes one more character there.
[[noreturn]] void writeAfterTwoKeys(int, const std::vector<std::string>&) {
    moveCursor(10, 5);
    setAttribute(0x1E);
    waitForKeys("x");
    waitForKeys("x");
    print("Z");
    waitForKeys("q");
    returnToHost();
}

TEST_F(HandJournal, NoticesOfTimeLeftGoOnTheBottomRowAndPutCursorAndColourBack) {
    config.levels = {{10, 7, 1000}};
    line.at(now + 2 * minute + 30'000, "x");  // 5 minutes left since 2:00: the five-minute notice
    line.at(now + 6 * minute + 30'000, "x");  // 1 minute left since 6:00: the one-minute notice
    line.at(now + 6 * minute + 31'000, "q");
    EXPECT_EQ(visit(&writeAfterTwoKeys), VisitEnd::Returned) << line.screen.dump();
    ASSERT_EQ(line.bottomRowAtInput.size(), 3u);
    EXPECT_NE(line.bottomRowAtInput[0].find("5 minutes of your time left today."), std::string::npos)
        << line.bottomRowAtInput[0];
    EXPECT_NE(line.bottomRowAtInput[1].find("1 minute of your time left today."), std::string::npos)
        << line.bottomRowAtInput[1];
    EXPECT_EQ(line.screen.attribute(40, 24), 0x0E);
    EXPECT_EQ(line.screen.glyph(80, 24), U' ');  // the last cell is never written
    // The character the game wrote after the notices landed where it left the cursor, in its colour.
    EXPECT_EQ(line.screen.glyph(10, 5), U'Z');
    EXPECT_EQ(line.screen.attribute(10, 5), 0x1E);
    EXPECT_EQ(line.screen.cursorCol(), 11);
    EXPECT_EQ(line.screen.cursorRow(), 5);
    EXPECT_EQ(countText("left today"), 0);  // notices are for the caller, not the log
}

TEST_F(HandJournal, InactivityDuringAHandEndsTheVisitAtOnceAndForfeitsTheStake) {
    config.inactivityMinutes = 3;
    EXPECT_EQ(visit(&kbHandSettledByKey), VisitEnd::Inactive);
    const auto hands = store->hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, HandState::Forfeited);
    EXPECT_EQ(store->find("Alice")->account.kbCounter, 50);  // the stake stays taken
    EXPECT_EQ(countLines("node 2  Alice  Karvel 1.1 : hand not finished, stake of 50 Kb forfeited$"), 1);
    expectAccountsAgree("inactive", 3);
}

TEST_F(HandJournal, AnOperatorsResetDuringTheVisitStandsAndTheVisitsChangesAddToIt) {
    store->saveCounters("Alice", UserAccount{10, 20, 500, 0}, today());
    line.at(now + 100, "w");
    struct ResetMidHand {
        static AccountStore*& storeRef() {
            static AccountStore* s = nullptr;
            return s;
        }
        [[noreturn]] static void run(int argc, const std::vector<std::string>& args) {
            userAccount().kbCounter += 50;
            print("Stake taken.");
            // Once the stake is in, the operator resets the day (karvel accounts reset).
            storeRef()->resetCounters("Alice", today());
            kbHandSettledByKey(argc, args);
        }
    };
    ResetMidHand::storeRef() = store.get();
    line.at(now + 200, "q");
    EXPECT_EQ(visit(&ResetMidHand::run), VisitEnd::Returned);
    // 500 + 50 staked, reset to 0, then 50 more and 100 back: the reset stands.
    const auto record = store->find("Alice");
    EXPECT_EQ(record->account.kbCounter, 0 + 50 - 100);
    EXPECT_EQ(record->account.timeCounter, 0);  // the 20 minutes used before the reset stay given back
}

// Stands between the game and the session, counting the game's host calls; from the call after
// the k-th on, the caller's line is cut.
struct CountingHost final : HostServices {
    static inline HostServices* session = nullptr;
    static inline TimedConnection* line = nullptr;
    static inline long calls = 0;
    static inline long cutAfter = -1;  // -1: never

    HostServices& next() {
        if (++calls > cutAfter && cutAfter >= 0) line->cutNow();
        return *session;
    }
    void print(std::string_view text) override { next().print(text); }
    void putChar(char c) override { next().putChar(c); }
    void moveCursor(int col, int row) override { next().moveCursor(col, row); }
    void setAttribute(int attr) override { next().setAttribute(attr); }
    void setColour(int colour) override { next().setColour(colour); }
    void clearToEndOfLine() override { next().clearToEndOfLine(); }
    std::uint8_t pollKey() override { return next().pollKey(); }
    char waitForKeys(std::string_view keys) override { return next().waitForKeys(keys); }
    void inputLine(char* buffer, int maxLength, int mode) override {
        next().inputLine(buffer, maxLength, mode);
    }
    void installKeyHook(KeyHook handler) override { next().installKeyHook(handler); }
    void delayMs(std::int32_t ms) override { next().delayMs(ms); }
    void logLine(int level, std::string_view text) override { next().logLine(level, text); }
    std::int16_t minutesLeft() override { return next().minutesLeft(); }
    void hostCheckpoint() override { next().hostCheckpoint(); }
    [[noreturn]] void returnToHost() override {
        next().returnToHost();
        std::abort();  // the session's own throws; never reached
    }
    void softwareInterrupt(int number, const RegisterBlock& in, RegisterBlock& out) override {
        next().softwareInterrupt(number, in, out);
    }
    UserAccount& userAccount() override { return next().userAccount(); }
    std::span<const LevelLimits> levelLimits() override { return next().levelLimits(); }
    const HostConfig& hostConfig() override { return next().hostConfig(); }
    std::uint16_t nodeNumber() override { return next().nodeNumber(); }
    std::string systemPath() override { return next().systemPath(); }

    [[noreturn]] static void game(int argc, const std::vector<std::string>& args) {
        session = &currentHost();
        CountingHost counting;
        installHost(&counting);
        extensionMain(argc, args);
    }
};

// Every host call of the two-hand visit in turn is the last before the line drops. The calls are
// dealt out over ten cases that run side by side, each taking every tenth one, so that together
// they still cut after every call.
constexpr long cutShards = 10;

class HandJournalCut : public HandJournal, public ::testing::WithParamInterface<long> {};

TEST_P(HandJournalCut, ALineCutAfterAnyHostCallLeavesCountersJournalLogAndNodeRecordInAgreement) {
    scriptTwoHands(line, now);
    CountingHost::line = &line;
    CountingHost::calls = 0;
    CountingHost::cutAfter = -1;
    ASSERT_EQ(visit(&CountingHost::game, {"30", "200", "1"}), VisitEnd::Returned);
    const long calls = CountingHost::calls;
    ASSERT_GT(calls, 100);
    RecordProperty("host_calls", static_cast<int>(calls));
    long dropped = 0, runs = 0;
    for (long k = GetParam(); k < calls; k += cutShards) {
        TearDown();
        SetUp();
        now = 1'000'000;
        line.~TimedConnection();
        new (&line) TimedConnection(now);
        scriptTwoHands(line, now);
        CountingHost::calls = 0;
        CountingHost::cutAfter = k;
        const VisitEnd end = visit(&CountingHost::game, {"30", "200", "1"});
        ++runs;
        dropped += end == VisitEnd::Dropped;
        expectAccountsAgree("cut after host call " + std::to_string(k) + " of " + std::to_string(calls));
        if (HasFailure()) break;
    }
    EXPECT_GT(dropped, runs / 2);
}

INSTANTIATE_TEST_SUITE_P(EveryTenthCall, HandJournalCut, ::testing::Range(0L, cutShards));

// The store refuses the k-th write of the visit, for every k: the visit ends at once with the
// words for the caller and one log line, and the store holds the last good save.
TEST_F(HandJournal, ARefusedSaveEndsTheVisitAndTheStoreKeepsTheLastGoodSave) {
    struct Commits {
        static int& left() {
            static int n = 0;
            return n;
        }
        static int hook(void*) { return --left() < 0 ? 1 : 0; }
    };
    for (int k = 0;; ++k) {
        TearDown();
        SetUp();
        now = 1'000'000;
        line.~TimedConnection();
        new (&line) TimedConnection(now);
        scriptTwoHands(line, now);
        lastSaved = store->find("Alice")->account;
        beforeRun = [this, k] {
            Commits::left() = k;
            sqlite3_commit_hook(store->database().handle(), &Commits::hook, nullptr);
        };
        const VisitEnd end = visit(&extensionMain, {"30", "200", "1"});
        sqlite3_commit_hook(store->database().handle(), nullptr, nullptr);
        const std::string context = "write " + std::to_string(k) + " refused";
        if (Commits::left() >= 0) {
            // No write was refused: the visit writes k times (the start, two stakes, two
            // settlements, the end at least).
            EXPECT_EQ(end, VisitEnd::Returned);
            EXPECT_GE(k, 6);
            break;
        }
        // The last write, after the game has returned, cannot end the visit any more.
        if (end != VisitEnd::Returned) {
            ASSERT_EQ(end, VisitEnd::NotSaved) << context;
        }
        const auto record = store->find("Alice")->account;
        EXPECT_EQ(record.timeCounter, lastSaved.timeCounter) << context;
        EXPECT_EQ(record.kbCounter, lastSaved.kbCounter) << context;
        EXPECT_EQ(countLines("node 2  Alice  the game cannot be recorded, visit ended: .*karvel.db: "), 1)
            << context;
        const std::string words = "The system cannot record your game; please try again later.";
        if (end == VisitEnd::NotSaved) {
            EXPECT_NE(line.screen.dump().find(words), std::string::npos) << context << "\n"
                                                                         << line.screen.dump();
        }
        // A hand the store could not close is closed by the next start on the folder.
        forfeitAbandonedHands(*store, *log, dir);
        expectAccountsAgree(context);
        if (HasFailure()) break;
    }
}

TEST_F(HandJournal, AHandAKilledVisitLeftOpenIsForfeitedByTheNextStart) {
    const auto open = [this](std::uint16_t node) {
        store->saveChanges("Alice", "",
                           {.time = 0,
                            .kb = 30,
                            .flags = 0,
                            .day = today(),
                            .open = CounterChange::Opening{
                                .kind = WagerKind::Kb, .stake = 30, .node = node, .wayIn = "local"}});
    };
    open(1);
    open(3);
    auto live = NodeClaim::claim(dir, 3);  // node 3's visit is alive
    ASSERT_TRUE(live);
    EXPECT_EQ(forfeitAbandonedHands(*store, *log, dir), 1);
    auto hands = store->hands();
    EXPECT_EQ(hands[0].state, HandState::Forfeited);
    EXPECT_EQ(hands[1].state, HandState::Open);
    EXPECT_EQ(countLines("node 1  Alice  Karvel 1.1 : hand not finished, stake of 30 Kb forfeited$"), 1);
    // A visit starting on node 3 holds that node: the open hand there is a dead visit's.
    line.at(now + 10, "l");
    line.at(now + 20, "q");
    ASSERT_EQ(visit(&kbHandSettledByKey), VisitEnd::Returned);
    EXPECT_EQ(store->hands()[1].state, HandState::Open);  // ours is node 2
    live.reset();
    EXPECT_EQ(forfeitAbandonedHands(*store, *log, dir), 1);
    EXPECT_EQ(countLines("node 3  Alice  Karvel 1.1 : hand not finished, stake of 30 Kb forfeited$"), 1);
    EXPECT_EQ(forfeitAbandonedHands(*store, *log, dir), 0);
}

TEST_F(HandJournal, AnUnwritableNodeFileIsLoggedOncePerVisit) {
    std::filesystem::create_directories(dir / "TAVREN.ON");  // a folder where the file should be
    line.at(now + 10, "l");
    line.at(now + 20, "q");
    ASSERT_EQ(visit(&kbHandSettledByKey), VisitEnd::Returned);
    EXPECT_EQ(
        countLines(
            "node 2  Alice  " + (dir / "TAVREN.ON").string() +
            ": cannot be written \\(Is a directory\\); other programs will not see this node's activity$"),
        1);
}

TEST_F(HandJournal, TheNodeFileIsMadeForThisUserOnly) {
    const mode_t old = ::umask(0);
    line.at(now + 10, "l");
    line.at(now + 20, "q");
    ASSERT_EQ(visit(&kbHandSettledByKey), VisitEnd::Returned);
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "TAVREN.ON").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, static_cast<off_t>(config.nodeCount) * 31);
}

// The data folder on a tiny file system that fills up: the first save that cannot be written
// ends the visit, and the store keeps what it had.
class FullDisk : public HandJournal {
  protected:
    void open() override {
        mountPoint = dir / "small";
        std::filesystem::create_directories(mountPoint);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=200k") != 0) {
            mounted = false;
            return;
        }
        mounted = true;
        dir = mountPoint;
        HandJournal::open();
    }
    // Takes what is left of the file system.
    void fill() {
        std::ofstream filler(dir / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    void TearDown() override {
        store.reset();
        log.reset();
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(mountPoint.parent_path(), ignored);
    }
    std::filesystem::path mountPoint;
    bool mounted = false;
};

TEST_F(FullDisk, AFullDiskEndsTheVisitBeforeAnotherStakeIsTaken) {
    if (!mounted) GTEST_SKIP() << "mounting a tmpfs was refused here";
    scriptTwoHands(line, now);
    // The disk fills up once the first stake is in the store.
    afterSave = [this] {
        if (lastSaved.timeCounter > 0 && !std::filesystem::exists(dir / "filler")) fill();
    };
    const VisitEnd end = visit(&extensionMain, {"30", "200", "1"});
    EXPECT_EQ(end, VisitEnd::NotSaved) << line.screen.dump();
    EXPECT_NE(line.screen.rowText(21).find("The system cannot record your game; please try again later."),
              std::string::npos)
        << line.screen.dump();
    // The store holds the stake and the hand it opened, and nothing after: no Kb hand began.
    store.reset();
    std::filesystem::remove(dir / "filler");
    store = std::make_unique<AccountStore>(dir / "karvel.db");
    EXPECT_EQ(store->find("Alice")->account.timeCounter, 5);
    EXPECT_EQ(store->find("Alice")->account.kbCounter, 0);
    const auto hands = store->hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].stake, 5);
    EXPECT_EQ(hands[0].state, HandState::Open);  // for the next start to forfeit
    EXPECT_EQ(line.screen.dump().find("Kb would you like"), std::string::npos);
}

}  // namespace
}  // namespace karvel::host
