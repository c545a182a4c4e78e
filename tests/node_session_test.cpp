// The node session over a scripted connection and a virtual clock: keys reach the game in order
// (translated keys through the hook), idle calls wait on the input, the caller's record is
// written as it changes, and each way a visit can end.
#include "session/node_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include "game/status_panel.h"
#include "lifecycle/entry.h"
#include "lifecycle/idle.h"
#include "lifecycle/node_activity.h"
#include "support/node_record.h"
#include "support/screen_model.h"
#include "support/temp_folder.h"
#include "term/key_reader.h"

namespace karvel::host {
namespace {

// In milliseconds, the unit of the virtual clock, so script times read as minutes plus a rest: 3 *
// minute + 30'000 is three and a half minutes.
constexpr std::int64_t minute = 60'000;

// A caller's line: input chunks arrive at virtual times; waits on the input move the clock.
class FakeConnection : public Connection {
  public:
    // Shares the fixture's clock by reference: a wait here is seen at once by the session, which
    // reads the same variable through its SessionClock. The variable must outlive the connection.
    explicit FakeConnection(std::int64_t& now) : now_(now) {}

    // Chunks must be added in time order, because receive looks at the front of the queue alone;
    // an earlier chunk added behind a later one would wait for it.
    void at(std::int64_t ms, std::string bytes) { script_.push_back({ms, std::move(bytes), false}); }
    // A drop is a chunk without bytes in the same queue, so input scripted before it is still
    // delivered first.
    void dropAt(std::int64_t ms) { script_.push_back({ms, {}, true}); }

    void send(std::string_view bytes) override {
        // The same bytes are kept twice: raw for texts that need only have been sent, and through
        // the screen model for what is left standing after later output.
        sent += bytes;
        screen.feed(bytes);
    }
    // Fails only after receive has come to the drop in the script; until then the session cannot
    // learn of it here.
    bool flush() override { return !dropped_; }
    // Hands out at most one chunk per call, so a key sequence scripted as two chunks really takes
    // two reads. True means the line is still up, not that bytes came; false is a lost line, on
    // this call and every later one.
    bool receive(std::string& in, int timeoutMs) override {
        // Noted before anything can return, so polls with a timeout of 0 and calls on a dropped
        // line are counted too.
        waits.push_back(timeoutMs);
        if (dropped_) return false;
        // With the clock at 1000 and a timeout of 250, a chunk due at 1250 is delivered now, while
        // one due at 1251 is left and the clock goes to 1250.
        if (!script_.empty() && script_.front().atMs <= now_ + timeoutMs) {
            // The clock jumps only as far as the chunk's time, not the whole timeout. A chunk
            // already overdue leaves the clock alone, as time must not run backwards.
            now_ = std::max(now_, script_.front().atMs);
            Chunk chunk = script_.front();
            script_.pop_front();
            if (chunk.drop) {
                dropped_ = true;
                return false;
            }
            in += chunk.bytes;
            // Taken before the session has acted on these bytes, so a message that the key itself
            // clears is still caught.
            messageLineAtInput.push_back(screen.rowText(21));
            return true;
        }
        // Nothing came in time, so the whole wait passes. A timeout of 0 leaves the clock still: a
        // loop that only polled would never reach its next chunk.
        now_ += timeoutMs;
        return true;
    }
    int waitFd() const override { return -1; }
    std::string peer() const override { return "fake:1"; }

    std::string sent;
    test::ScreenModel screen;
    std::vector<int> waits;
    std::vector<std::string> messageLineAtInput;  // row 21 as the caller saw it when typing

  private:
    struct Chunk {
        std::int64_t atMs;
        std::string bytes;
        bool drop;
    };
    std::int64_t& now_;
    std::deque<Chunk> script_;
    bool dropped_ = false;
};

// What the little games below saw; they are plain functions, as the real entry is.
std::vector<int> keysRead;
// A plain function cannot reach the fixture, so SetUp leaves the store here for a game to look
// into while its visit is still running.
AccountStore* storeSeen = nullptr;
// Starts at -1 so that a game that never got as far as looking cannot be taken for one that found
// a counter of 0.
std::int32_t timeCounterSeen = -1;

// Reads keys until q, which ends the visit and is not recorded itself. The key hook is installed
// first because translated keys, such as the arrows, reach the game through it.
[[noreturn]] void readKeysUntilQ(int, const std::vector<std::string>&) {
    resetKeyReader();
    installKeyHook(keyHookHandler);
    selectIdleRoutine(1);
    for (;;) {
        const KeyCode key = readKey();
        if (key == 'q') returnToHost();
        keysRead.push_back(key);
    }
}

// Puts text in the node's record before reading keys, so a record found empty afterwards was
// emptied and not merely never written.
[[noreturn]] void markNodeThenReadKeys(int argc, const std::vector<std::string>& args) {
    writeNodeActivity("Using Karvel 1.1");
    readKeysUntilQ(argc, args);
}

[[noreturn]] void stakeThenFail(int, const std::vector<std::string>&) {
    userAccount().timeCounter += 7;
    // This host call is what gets the changed counter written; the lookup on the next line must
    // come after it to find the 7 minutes in the store.
    print("Stake taken.");
    timeCounterSeen = storeSeen->find("Alice")->account.timeCounter;
    // Thrown out of the game instead of returning to the host, so the visit has no ordinary end at
    // which the counter could still be saved.
    throw std::runtime_error("the game broke");
}

// The limits the game's own lookup found for the caller.
LevelLimits limitsSeen{};

// Reads no key, so its visit needs no script on the line.
[[noreturn]] void lookUpLimits(int, const std::vector<std::string>&) {
    limitsSeen = findCallerLimits();
    returnToHost();
}

class NodeSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        store = std::make_unique<AccountStore>(dir / "karvel.db");
        log = std::make_unique<HostLog>(dir / "karvel.log");
        // Alice starts each test at level 10; tests that need another level or used minutes change
        // her account before the visit.
        store->create("Alice", 10, 0, today());
        keysRead.clear();
        storeSeen = store.get();
        timeCounterSeen = -1;
    }
    // The store and the log are still alive at this point, since members are destroyed after
    // TearDown.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Each call makes a new session over the same line, store and clock, so a second visit in one
    // test goes on from the first one's time and counters.
    VisitEnd visit(GameEntry entry, std::vector<std::string> values = {}) {
        NodeSession session(NodeSessionSetup{
            .connection = line,
            .charset = Charset::Utf8,
            .ansi = true,
            .node = 2,
            .callerName = "Alice",
            .store = *store,
            .config = config,
            .log = *log,
            .systemPath = dir.string() + "/",
            .clock = SessionClock{[this] { return now; }, [this](std::int32_t ms) { now += ms; }},
            .timing = {},
            .outsideMinutes = {},
            .onSaved =
                [this](const UserAccount& saved, const UserAccount&, std::int64_t) {
                    // Pairs the virtual time with the counter just saved, which lets a test check
                    // when a save happened and not only its final value.
                    saves.push_back({now, saved.timeCounter});
                },
        });
        return session.run(entry, values);
    }

    std::vector<std::string> logLines() {
        std::ifstream in(dir / "karvel.log");
        std::vector<std::string> lines;
        for (std::string text; std::getline(in, text);) lines.push_back(text);
        return lines;
    }

    test::TempFolder temp{"session-test"};
    std::filesystem::path dir = temp.path();
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<HostLog> log;
    Config config;
    // Declared before the line that refers to it. It does not start at 0, so tests give their
    // script times relative to now.
    std::int64_t now = 1'000'000;
    FakeConnection line{now};
    struct Save {
        std::int64_t at;
        std::int32_t timeCounter;
    };
    std::vector<Save> saves;  // every save of the visit: when, and the time counter the store holds
};

TEST_F(NodeSessionTest, KeysReachTheGameInOrderWithTranslatedKeysThroughTheHook) {
    const std::int64_t t = now;
    line.at(t + 10, "\x1bOA");   // SS3 Up
    line.at(t + 20, "\x1b[");    // ESC [ B, split across two reads ...
    line.at(t + 23, "B");        // ... a few milliseconds apart
    line.at(t + 40, "\x1b[1~");  // Home
    line.at(t + 60, "\x1b[3~");  // Del
    line.at(t + 100, "\x1b");    // a lone Escape ...
    line.at(t + 900, "x");       // ... long before the next key
    // The tail comes 50 ms after the Escape and still makes one key, keyLeft; the one below comes
    // after 400 ms and gives keyEscape, '[' and 'C'. The limit for joining them must stay between
    // those two gaps.
    line.at(t + 2000, "\x1b");   // SS3 Left, its bytes 50 ms apart
    line.at(t + 2050, "OD");
    line.at(t + 3000, "\x1b");  // a tail that comes too late is plain keys
    line.at(t + 3400, "[C");
    // In UTF-8 the byte E4 opens a longer character, but q cannot continue one. The byte is
    // expected by itself as a signed value: 228 - 256 = -28.
    line.at(t + 4000,
            "\xE4"
            "q");
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::Returned);
    const std::vector<int> expected{keyUp,   keyDown,   keyHome, keyDel, keyEscape, 'x',
                                    keyLeft, keyEscape, '[',     'C',    -28};
    EXPECT_EQ(keysRead, expected);
}

TEST_F(NodeSessionTest, IdleCallsWaitOnTheInputAndPollsDoNot) {
    line.at(now + 5000, "q");
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::Returned);
    // The visit is set up with default timing too, so this one's idleWaitMs is the value the
    // session used.
    const SessionTiming timing;
    const auto idleWaits = std::count(line.waits.begin(), line.waits.end(), timing.idleWaitMs);
    const auto looks = std::count(line.waits.begin(), line.waits.end(), 0);
    // Five seconds at the prompt: about 20 idle waits, each with one look by pollKey.
    EXPECT_GE(idleWaits, 19);
    EXPECT_LE(idleWaits, 22);
    EXPECT_LE(looks, 3 * idleWaits);
    // Idle waits and polls must account for every call; a wait of another length would show up
    // here as a difference.
    EXPECT_EQ(line.waits.size(), static_cast<std::size_t>(idleWaits + looks));
}

TEST_F(NodeSessionTest, InterruptsAnswerAsOnASystemWithoutOs2) {
    struct Probe {
        // A static member gives the visit a plain function to run while keeping it inside the
        // test.
        [[noreturn]] static void run(int, const std::vector<std::string>&) {
            RegisterBlock in, out;
            in.ax = 0x4010;
            softwareInterrupt(0x2F, in, out);
            // The key list carries the registers out to the test. Both values are expected back
            // just as they went in.
            keysRead.push_back(out.ax);
            in.ax = 0x6400;
            in.cx = 0x636C;
            softwareInterrupt(0x21, in, out);
            keysRead.push_back(out.cx);
            returnToHost();
        }
    };
    EXPECT_EQ(visit(&Probe::run), VisitEnd::Returned);
    EXPECT_EQ(keysRead, (std::vector<int>{0x4010, 0x636C}));
    EXPECT_TRUE(std::all_of(line.waits.begin(), line.waits.end(), [](int w) { return w == 0; }));
}

TEST_F(NodeSessionTest, OnlineTimeAccruesMinuteByMinuteIntoTheStore) {
    // The last half minute is not a full one and is not counted, hence 3.
    line.at(now + 3 * minute + 30'000, "q");
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::Returned);
    EXPECT_EQ(store->find("Alice")->account.timeCounter, 3);
}

[[noreturn]] void stakeAtTheFirstKeyThenReadKeys(int argc, const std::vector<std::string>& args) {
    resetKeyReader();
    (void)readKey();
    // The first key has only been waited for; the stake is taken after it, on top of the minutes
    // counted during that wait.
    userAccount().timeCounter += 2;
    print("Stake taken.");
    readKeysUntilQ(argc, args);
}

TEST_F(NodeSessionTest, MinutesOnlineAreWrittenFiveAtATimeOrWithTheNextStake) {
    // Twelve and a half minutes pass without a key, so the inactivity limit has to lie well beyond
    // that.
    config.inactivityMinutes = 60;
    const std::int64_t start = now;
    // Saves are due at 300 and 600 seconds with 5 and 10 minutes; the visit ends at 750 seconds,
    // where the 2 minutes not yet written bring the counter to 12.
    line.at(start + 12 * minute + 30'000, "q");
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::Returned);
    // The start; at the menu, the fifth and the tenth minute, each as it is counted; the end.
    std::vector<std::pair<std::int64_t, std::int32_t>> seen;
    for (const Save& s : saves) seen.push_back({(s.at - start) / 1000, s.timeCounter});
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::int64_t, std::int32_t>>{{0, 0}, {300, 5}, {600, 10}, {750, 12}}));
    EXPECT_EQ(store->find("Alice")->account.timeCounter, 12);

    // A stake after three quiet minutes is written with them at once.
    store->resetCounters("Alice", today());
    // Without this the first visit's saves would stand in front, and saves[1] would not be the
    // stake.
    saves.clear();
    const std::int64_t again = now;
    line.at(again + 3 * minute + 30'000, "x");
    line.at(again + 4 * minute, "q");
    EXPECT_EQ(visit(&stakeAtTheFirstKeyThenReadKeys), VisitEnd::Returned);
    ASSERT_GE(saves.size(), 2u);  // the start, then the stake
    // The key comes at 3:30, or 210 seconds. The save then holds 3 minutes online and 2 staked; by
    // the end at 4:00 a fourth minute makes it 6.
    EXPECT_EQ((saves[1].at - again) / 1000, 210);
    EXPECT_EQ(saves[1].timeCounter, 3 + 2);
    EXPECT_EQ(store->find("Alice")->account.timeCounter, 4 + 2);
}

TEST_F(NodeSessionTest, UsedUpTimeEndsTheVisitWithAGoodbye) {
    // Level 10 gets 2 minutes a day. No key is scripted, so only the time limit can end this
    // visit.
    config.levels = {{10, 2, 100}};
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::TimeUp);
    EXPECT_EQ(store->find("Alice")->account.timeCounter, 2);
    EXPECT_NE(line.screen.rowText(21).find("Your time for today is used up. Goodbye!"), std::string::npos)
        << line.screen.dump();
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("node 2  Alice  time for today used up; visit ended")) << lines[0];
}

TEST_F(NodeSessionTest, NoTimeLeftRefusesTheVisit) {
    // The account already has 60 minutes used, which must be no less than the default daily limit
    // for level 10.
    store->saveCounters("Alice", UserAccount{10, 60, 0, 0}, today());
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::Refused);
    EXPECT_NE(line.sent.find("You have used all your time for today."), std::string::npos);
}

// The game matches levels exactly; the session lends it the entry that applies, under the
// caller's own level.
TEST_F(NodeSessionTest, TheGameGetsTheEntryOfTheHighestLevelAtOrBelowTheCallers) {
    // The rows are out of order on purpose of the check: for level 30 the last row that fits is
    // 10, yet 12 must win. Level 11 gets the numbers of 10 but keeps 11 as its level.
    config.levels = {{5, 20, 200}, {12, 90, 900}, {10, 45, 450}};
    const struct {
        std::uint16_t level;
        LevelLimits seen;
    } cases[] = {{10, {10, 45, 450}}, {11, {11, 45, 450}}, {30, {30, 90, 900}}, {5, {5, 20, 200}}};
    for (const auto& c : cases) {
        store->setLevel("Alice", c.level);
        // Cleared so that a visit that never made the lookup cannot pass on the previous case's
        // limits.
        limitsSeen = {};
        EXPECT_EQ(visit(&lookUpLimits), VisitEnd::Returned) << c.level;
        EXPECT_EQ(limitsSeen.level, c.seen.level);
        EXPECT_EQ(limitsSeen.dailyMinutes, c.seen.dailyMinutes) << c.level;
        EXPECT_EQ(limitsSeen.dailyKb, c.seen.dailyKb) << c.level;
    }
}

// A refusal stays on the caller's screen until a key, or ten seconds without one.
TEST_F(NodeSessionTest, ARefusalIsHeldUntilAKeyOrTenSeconds) {
    const struct {
        const char* why;
        std::uint16_t level;
        std::int32_t usedMinutes;
        std::int64_t keyAfterMs;  // 0: no key
        std::int64_t heldMs;
        const char* says;
    } cases[] = {
        {"below the table, no key", 3, 0, 0, 10'000, "Your security level (3) has no daily limits"},
        {"below the table, a key", 3, 0, 2'500, 2'500, "Your security level (3) has no daily limits"},
        {"no time left, no key", 10, 60, 0, 10'000, "You have used all your time for today."},
        {"no time left, a key", 10, 60, 400, 400, "You have used all your time for today."},
    };
    for (const auto& c : cases) {
        store->saveCounters("Alice", UserAccount{c.level, c.usedMinutes, 0, 0}, today());
        store->setLevel("Alice", c.level);
        // A fresh line for each case, as the fixture's would keep earlier screens. The clock runs
        // on, so the time held is measured from start.
        FakeConnection refused{now};
        const std::int64_t start = now;
        if (c.keyAfterMs > 0) refused.at(start + c.keyAfterMs, "x");
        NodeSession session(NodeSessionSetup{
            .connection = refused,
            .node = 2,
            .callerName = "Alice",
            .store = *store,
            .config = config,
            .log = *log,
            .systemPath = dir.string() + "/",
            .clock = SessionClock{[this] { return now; }, [this](std::int32_t ms) { now += ms; }}});
        EXPECT_EQ(session.run(&readKeysUntilQ, {}), VisitEnd::Refused) << c.why;
        // Exact to the millisecond: a key at 2,500 ends the hold there, and without one it lasts
        // the full 10,000.
        EXPECT_EQ(now - start, c.heldMs) << c.why;
        EXPECT_NE(refused.screen.dump().find(c.says), std::string::npos) << c.why << refused.screen.dump();
        // The game was never entered, and the key that ended the hold was not passed on to it.
        EXPECT_TRUE(keysRead.empty()) << c.why;
    }
}

TEST_F(NodeSessionTest, InactivityWarnsAMinuteBeforeItEndsTheVisit) {
    config.inactivityMinutes = 3;
    const std::int64_t start = now;
    // The warning is due at 2:00, so this key finds it on the screen. Three more minutes count
    // from the key, which puts the end at 5:30.
    line.at(start + 2 * minute + 30'000, "a");  // after the warning: the clock starts again
    EXPECT_EQ(visit(&readKeysUntilQ), VisitEnd::Inactive);
    ASSERT_EQ(line.messageLineAtInput.size(), 1u);
    EXPECT_NE(line.messageLineAtInput[0].find("Are you still there?"), std::string::npos);
    EXPECT_EQ(line.screen.rowText(21).find("Are you still there?"), std::string::npos);  // cleared by the key
    EXPECT_NE(line.screen.rowText(21).find("No key for a long while"), std::string::npos);
    EXPECT_GE(now - start, 5 * minute + 30'000);
    // Waits move the clock in steps, so the end may fall slightly after 5:30, but by less than a
    // second.
    EXPECT_LT(now - start, 5 * minute + 31'000);
    EXPECT_EQ(keysRead, (std::vector<int>{'a'}));
}

TEST_F(NodeSessionTest, DroppedLineEndsTheVisitCleanlyWithOneLogLine) {
    line.at(now + 100, "z");
    line.dropAt(now + 1000);
    EXPECT_EQ(visit(&markNodeThenReadKeys), VisitEnd::Dropped);
    EXPECT_EQ(keysRead, (std::vector<int>{'z'}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("node 2  Alice  connection to fake:1 lost; visit ended")) << lines[0];
    // The node's record no longer says the caller is playing.
    EXPECT_EQ(test::nodeRecord(dir, 2), std::string(31, '\0'));
}

TEST_F(NodeSessionTest, AChangedRecordIsWrittenAtTheNextHostCallAndKeptWhenTheGameBreaks) {
    EXPECT_THROW(visit(&stakeThenFail), std::runtime_error);
    // Seen by the game itself before it threw, so the counter was already stored then and not
    // rescued on the way out.
    EXPECT_EQ(timeCounterSeen, 7);
    EXPECT_EQ(store->find("Alice")->account.timeCounter, 7);
}

TEST_F(NodeSessionTest, PromptsTakeOnlyTheirKeys) {
    struct Prompts {
        [[noreturn]] static void run(int, const std::vector<std::string>&) {
            installKeyHook(keyHookHandler);
            resetKeyReader();
            moveCursor(1, 5);
            // Room for four digits and the closing zero that atoi needs.
            char buffer[5];
            inputLine(buffer, 4, 3);
            keysRead.push_back(std::atoi(buffer));
            keysRead.push_back(waitForKeys("YN\r"));
            keysRead.push_back(waitForKeys("YN\r"));
            keysRead.push_back(hookKeyPending ? 1 : 0);
            returnToHost();
        }
    };
    // The letters and the minus are passed over, 1234 fills the field, 5 and 6 no longer fit, and
    // Enter ends the input.
    line.at(now + 10, "a-12x3456\r");
    // Neither q nor z is in the allowed set; y is taken and comes back as the capital Y.
    line.at(now + 20, "qzy");
    // Two translated keys come before the n. The prompt must swallow both completely: a part left
    // over would show in hookKeyPending, which is expected to be 0.
    line.at(now + 30, "\x1bOA\x1b[2~n");
    EXPECT_EQ(visit(&Prompts::run), VisitEnd::Returned);
    EXPECT_EQ(keysRead, (std::vector<int>{1234, 'Y', 'N', 0}));
    EXPECT_EQ(line.screen.text(1, 5, 5), "1234 ");
}

TEST_F(NodeSessionTest, AWholeHandOfTheGameIsKeptInTheStore) {
    // Title: no instructions; menu: Time; stake 5; hold nothing, cursor to DEAL; then leave.
    line.at(now + 10, "\r");
    line.at(now + 20, "\r");
    line.at(now + 30, "5\r");
    line.at(now + 40, "\x1b[D\r");
    line.at(now + 50, "n");
    EXPECT_EQ(visit(&extensionMain, {"30", "200", "1"}), VisitEnd::Returned);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u) << line.screen.dump();
    EXPECT_TRUE(lines[0].ends_with("Alice  Karvel 1.1 - Orvanth"));
    EXPECT_TRUE(lines[2].ends_with("Alice  visit ended: declined to play again")) << lines[2];
    const auto record = store->find("Alice");
    // The stake was charged; whatever the hand paid came back into the same counter.
    const bool lost = lines[1].ends_with("User loses 5 Min");
    if (lost)
        EXPECT_EQ(record->account.timeCounter, 5);
    else
        EXPECT_LT(record->account.timeCounter, 5) << lines[1];
}

TEST_F(NodeSessionTest, TheLogSaysWhichWayOutTheCallerTook) {
    const struct {
        const char* keys;  // after declining the instructions
        const char* line;
    } ways[] = {{"\x1b", "visit ended: Escape at the menu"},
                {"\x1b[D\r", "visit ended: quit"},
                {"\r5\r\x1b[D\rn", "visit ended: declined to play again"}};
    for (const auto& way : ways) {
        // Each way starts without a log, so the last line and the count below belong to this visit
        // alone. The same HostLog is used throughout and must make its file again.
        std::filesystem::remove(dir / "karvel.log");
        line.at(now + 10, "\r");
        line.at(now + 20, way.keys);
        EXPECT_EQ(visit(&extensionMain, {"30", "200", "1"}), VisitEnd::Returned) << line.screen.dump();
        const auto lines = logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(std::string("Alice  ") + way.line)) << lines.back();
        // However the caller leaves, the end is logged once, not by both the game's way out and
        // the session's.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("visit ended") != std::string::npos; }),
            1);
    }
}

}  // namespace
}  // namespace karvel::host
