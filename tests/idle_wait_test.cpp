// How long an idle node sleeps: each wait on the caller lasts until the session's next duty (the
// next minute of online time, the inactivity warning and end, a held sequence's window) and no
// longer, the caller sees the same notices at the same moments whatever the cap, and a key or a
// hang-up during a long wait is answered at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "lifecycle/entry.h"
#include "lifecycle/idle.h"
#include "session/node_session.h"
#include "support/process_stats.h"
#include "support/screen_model.h"
#include "support/socket_line.h"
#include "support/temp_folder.h"
#include "support/timed_connection.h"
#include "support/waiting.h"
#include "term/key_reader.h"

namespace karvel::host {
namespace {

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t visitStart = 1'000'000;  // the virtual clock as a visit begins
const std::vector<std::string> gameValues{"30", "200", "1"};

// A game whose idle routine does nothing: only the poll guard keeps its key wait from spinning.
[[noreturn]] void pollWithoutIdleUntilQ(int, const std::vector<std::string>&) {
    resetKeyReader();
    installKeyHook(keyHookHandler);
    selectIdleRoutine(5);
    for (;;)
        if (readKey() == 'q') returnToHost();
}

// Rows 21 (the message line) and 24 (the notices) after every send that changed them, with the
// virtual moment the caller saw it.
class NoticeConnection : public test::TimedConnection {
  public:
    explicit NoticeConnection(std::int64_t& now) : TimedConnection(now), clock_(now) {}
    struct Shown {
        std::int64_t atMs;
        std::string messageLine, noticeLine;
        bool operator==(const Shown&) const = default;
    };
    void send(std::string_view bytes) override {
        TimedConnection::send(bytes);
        Shown now{clock_, screen.rowText(21), screen.rowText(24)};
        if (shown.empty() || shown.back().messageLine != now.messageLine ||
            shown.back().noticeLine != now.noticeLine)
            shown.push_back(std::move(now));
    }
    // The moment `text` first appeared on `row`, relative to the visit's start; -1 if never.
    std::int64_t firstShown(int row, std::string_view text) const {
        for (const Shown& s : shown)
            if ((row == 21 ? s.messageLine : s.noticeLine).find(text) != std::string::npos)
                return s.atMs - visitStart;
        return -1;
    }
    std::vector<Shown> shown;

  private:
    const std::int64_t& clock_;
};

class IdleWait : public ::testing::Test {
  protected:
    void SetUp() override {
        store = std::make_unique<AccountStore>(dir / "karvel.db");
        log = std::make_unique<HostLog>(dir / "karvel.log");
        store->create("Alice", 10, 0, today());
    }

    // The title's pause passes in no time; the clock otherwise moves only as waits run out.
    VisitEnd visit(Connection& connection, const SessionTiming& timing, GameEntry game = &extensionMain) {
        NodeSession session(NodeSessionSetup{
            .connection = connection,
            .node = 3,
            .callerName = "Alice",
            .store = *store,
            .config = config,
            .log = *log,
            .systemPath = dir.string() + "/",
            .clock = SessionClock{[this] { return now; }, [this](std::int32_t ms) { now += ms; }},
            .timing = timing,
        });
        return session.run(game, gameValues);
    }

    test::TempFolder temp{"idle-wait-test"};
    std::filesystem::path dir = temp.path();
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<HostLog> log;
    Config config;
    std::int64_t now = visitStart;
};

// The caller leaves the title's question at 30.5 s and then sits at the main menu.
constexpr std::int64_t atMenu = 30'500;

TEST_F(IdleWait, EachWaitLastsUntilTheNextDutyAndNoLonger) {
    struct Situation {
        const char* name;
        std::int16_t dailyMinutes;
        int inactivityMinutes;
        GameEntry game;
        std::vector<std::pair<std::int64_t, std::string>> keys;  // after the visit's start
        VisitEnd end;
        std::int64_t endsAt;               // the virtual moment the visit ended, after its start
        std::vector<std::int64_t> wakeAt;  // where the waits were to end, in order, repeats merged
    };
    std::vector<std::int64_t> minutes;
    for (int m = 1; m <= 11; ++m) minutes.push_back(m * minute);
    std::vector<std::int64_t> tenIdleMinutes = minutes;
    tenIdleMinutes.push_back(10 * minute + 15'100);  // the Escape's window
    const Situation situations[] = {
        {"30 minutes left, ten idle minutes at the menu",
         30,
         30,
         &extensionMain,
         {{atMenu, "\r"}, {10 * minute + 15'000, "\x1b"}},
         VisitEnd::Returned,
         10 * minute + 15'100,
         tenIdleMinutes},
        {"3 minutes left",
         3,
         30,
         &extensionMain,
         {{atMenu, "\r"}},
         VisitEnd::TimeUp,
         3 * minute,
         {minute, 2 * minute, 3 * minute}},
        {"inactivity limit 5",
         30,
         5,
         &extensionMain,
         {{atMenu, "\r"}},
         VisitEnd::Inactive,
         atMenu + 5 * minute,
         {minute, 2 * minute, 3 * minute, 4 * minute, atMenu + 4 * minute, 5 * minute, atMenu + 5 * minute}},
        {"an escape held",
         30,
         30,
         &extensionMain,
         {{atMenu, "\r"}, {45'000, "\x1b"}},
         VisitEnd::Returned,
         45'100,
         {minute, 45'100}},
        {"a game without an idle routine, through the poll guard",
         30,
         30,
         &pollWithoutIdleUntilQ,
         {{5 * minute + 30'000, "q"}},
         VisitEnd::Returned,
         5 * minute + 30'000,
         {minute, 2 * minute, 3 * minute, 4 * minute, 5 * minute, 6 * minute}},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        store->saveCounters("Alice", UserAccount{10, 0, 0, 0}, today());
        config.levels = {{10, s.dailyMinutes, 1000}};
        config.inactivityMinutes = s.inactivityMinutes;
        now = visitStart;
        test::TimedConnection line(now);
        for (const auto& [at, bytes] : s.keys) line.at(visitStart + at, bytes);
        EXPECT_EQ(visit(line, uncappedTiming, s.game), s.end) << line.screen.dump();
        EXPECT_EQ(now - visitStart, s.endsAt);

        std::vector<std::int64_t> wakeAt;
        std::size_t sleeps = 0;
        for (const auto& wait : line.waits) {
            if (wait.timeoutMs == 0) continue;  // a look, not a sleep
            ++sleeps;
            const std::int64_t end = wait.atMs + wait.timeoutMs - visitStart;
            if (wakeAt.empty() || wakeAt.back() != end) wakeAt.push_back(end);
        }
        EXPECT_EQ(wakeAt, s.wakeAt);
        // A key may cut a wait short, and the wait after it ends where that one would have.
        EXPECT_LE(sleeps, s.wakeAt.size() + s.keys.size());
        // Looks come with host calls, not in a spin: besides them only the key reader's polls for
        // what follows an Escape, and the poll guard's 2000 before it begins.
        std::size_t looks = 2 * sleeps + 10;
        if (s.game == &pollWithoutIdleUntilQ) looks += 2'001;
        for (const auto& key : s.keys) looks += key.second == "\x1b" ? 1'000 : 0;
        EXPECT_LE(line.waits.size() - sleeps, looks);
    }
}

TEST_F(IdleWait, TheCallerSeesTheSameNoticesAtTheSameMomentsWhateverTheCap) {
    struct Situation {
        const char* name;
        std::int16_t dailyMinutes;
        int inactivityMinutes;
        VisitEnd end;
        int row;  // where the host's words are shown
        std::vector<std::pair<const char*, std::int64_t>> words;
    };
    const Situation situations[] = {
        {"3 minutes left",
         3,
         30,
         VisitEnd::TimeUp,
         24,
         {{"3 minutes of your time left today.", 250}, {"1 minute of your time left today.", 2 * minute}}},
        {"inactivity limit 5",
         30,
         5,
         VisitEnd::Inactive,
         21,
         {{"Are you still there? Press a key, or this visit ends in a minute.", atMenu + 4 * minute},
          {"No key for a long while: this visit ends. Goodbye!", atMenu + 5 * minute}}},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        config.levels = {{10, s.dailyMinutes, 1000}};
        config.inactivityMinutes = s.inactivityMinutes;
        std::vector<NoticeConnection::Shown> seen[2];
        int run = 0;
        for (const SessionTiming& timing : {SessionTiming{}, uncappedTiming}) {
            store->saveCounters("Alice", UserAccount{10, 0, 0, 0}, today());
            now = visitStart;
            NoticeConnection line(now);
            line.at(visitStart + atMenu, "\r");
            EXPECT_EQ(visit(line, timing), s.end);
            for (const auto& [words, at] : s.words) {
                EXPECT_EQ(line.firstShown(s.row, words), at) << words << "\n" << line.screen.dump();
            }
            if (s.end == VisitEnd::TimeUp) {
                EXPECT_NE(line.screen.rowText(21).find("Your time for today is used up. Goodbye!"),
                          std::string::npos);
                const auto at = line.screen.rowText(24).find("1 minute of your time left today.");
                ASSERT_NE(at, std::string::npos);
                EXPECT_EQ(line.screen.attribute(static_cast<int>(at) + 1, 24), 0x0E);  // yellow on black
            }
            seen[run++] = line.shown;
        }
        // The 250 ms cap and no cap at all: the same screens at the same virtual moments.
        EXPECT_EQ(seen[0], seen[1]);
    }
}

// Every wait of the session's socket line and how it ended, in order; a wait that runs out moves
// the virtual clock, which moves no other way but by the title's pause.
class WaitRecord {
  public:
    explicit WaitRecord(std::int64_t& now) : now_(now) {}
    void operator()(int timeoutMs, test::WaitEnd how) {
        const std::lock_guard lock(mutex_);
        if (how == test::WaitEnd::TimedOut) now_ += timeoutMs;
        events_.push_back({timeoutMs, how});
    }
    struct Event {
        int timeoutMs;
        test::WaitEnd how;
    };
    std::vector<Event> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::int64_t& now_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

TEST_F(IdleWait, AKeyOrAHangUpDuringALongWaitIsAnsweredAtOnce) {
    config.levels = {{10, 30, 1000}};
    config.inactivityMinutes = 30;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    WaitRecord waits(now);
    test::SocketLine line(fds[0], [&waits](int ms, test::WaitEnd how) { waits(ms, how); });
    VisitEnd end = VisitEnd::Returned;
    std::thread session([&] { end = visit(line, uncappedTiming); });
    const int caller = fds[1];
    test::ScreenModel screen;
    bool ok = test::readScreenUntil(caller, screen,
                                    [&] { return screen.dump().find("instructions") != std::string::npos; });
    EXPECT_TRUE(ok && ::write(caller, "\r", 1) == 1);
    ok = ok && test::readScreenUntil(
                   caller, screen, [&] { return screen.dump().find("Play for more") != std::string::npos; });
    EXPECT_TRUE(ok) << screen.dump();
    // The session is asleep at the menu (or about to be) until the minute is out, and holds no
    // connection to the store meanwhile.
    EXPECT_TRUE(test::eventually([&] { return test::descriptorsOn(dir / "karvel.db") == 0; }));
    const std::string helpBefore = screen.rowText(21);
    const std::size_t eventsBefore = waits.events().size();
    EXPECT_TRUE(ok && ::write(caller, "\x1b[C", 3) == 3);
    ok = ok && test::readScreenUntil(caller, screen, [&] { return screen.rowText(21) != helpBefore; });
    EXPECT_TRUE(ok) << "the cursor key was not answered\n" << screen.dump();
    const std::size_t eventsAtKey = waits.events().size();
    ::close(caller);  // the caller hangs up during the next long wait
    session.join();
    ::close(fds[0]);

    EXPECT_EQ(end, VisitEnd::Dropped);
    const auto events = waits.events();
    ASSERT_GT(eventsAtKey, eventsBefore);
    // No wait ran out: the key ended the one it came in, and the hang-up the last one.
    EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                             [](const auto& e) { return e.how == test::WaitEnd::TimedOut; }));
    const auto keyWait =
        std::find_if(events.begin() + static_cast<std::ptrdiff_t>(eventsBefore), events.end(),
                     [](const auto& e) { return e.how == test::WaitEnd::Input; });
    ASSERT_NE(keyWait, events.end());
    EXPECT_GT(keyWait->timeoutMs, 50'000);  // a long wait, the minute's end still far off
    EXPECT_EQ(events.back().how, test::WaitEnd::HangUp);
    EXPECT_GT(events.back().timeoutMs, 50'000);
}

}  // namespace
}  // namespace karvel::host
