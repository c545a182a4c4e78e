// Turns at checking passwords between a server's parent and its nodes, in one process: the desk
// serves its channels on a thread of its own, as the parent's loop would, and the nodes' side and
// the login dialogue ask it through real socket pairs.
#include "server/password_turns.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/account_store.h"
#include "data/host_log.h"
#include "server/login.h"
#include "support/fake_terminal.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

using test::FakeTerminal;

// What one node told karvel who, in order.
class Statuses {
  public:
    std::function<void(const char*)> recorder() {
        return [this](const char* doing) {
            std::lock_guard lock(mutex_);
            seen_.emplace_back(doing);
        };
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool saw(const std::string& doing) const {
        const auto all = seen();
        return std::find(all.begin(), all.end(), doing) != all.end();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// A desk whose channels are all opened before its thread starts; the thread is the only one that
// touches it from then on, until the fixture stops it.
struct Desk {
    TurnDesk desk;
    std::thread server;
    int stop[2] = {-1, -1};

    explicit Desk(int limit) : desk(limit) { EXPECT_EQ(::pipe(stop), 0); }
    void start() {
        server = std::thread([this] {
            for (;;) {
                pollfd p[2] = {{desk.fd(), POLLIN, 0}, {stop[0], POLLIN, 0}};
                ::poll(p, 2, -1);
                if (p[1].revents != 0) return;
                if (p[0].revents != 0) desk.handle();
            }
        });
    }
    ~Desk() {
        if (server.joinable()) {
            [[maybe_unused]] const auto n = ::write(stop[1], "x", 1);
            server.join();
        }
        ::close(stop[0]);
        ::close(stop[1]);
    }
};

// A caller's line that is there and silent: the waits below end only by the turns or their time.
struct SilentLine : FakeTerminal {
    SilentLine() : FakeTerminal(Charset::Utf8) { hangUpWhenDone = false; }
};

TEST(PasswordTurns, AClosedChannelGivesItsTurnToTheNextInLine) {
    Desk desk(1);
    Statuses aSaw, bSaw, cSaw;
    NodeTurns a(desk.desk.open(), aSaw.recorder());
    NodeTurns b(desk.desk.open(), bSaw.recorder());
    NodeTurns c(desk.desk.open(), cSaw.recorder());
    desk.start();
    SilentLine lineA, lineB, lineC;

    ASSERT_EQ(a.take(lineA, 10'000, {}), TurnWait::Granted);
    EXPECT_EQ(aSaw.seen(), std::vector<std::string>{"check"});
    bool bToldToWait = false;
    auto bTurn =
        std::async(std::launch::async, [&] { return b.take(lineB, 30'000, [&] { bToldToWait = true; }); });
    // B is told to wait (and says so to karvel who) while A holds the only turn...
    for (int i = 0; i < 1500 && !bSaw.saw("queue"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(bSaw.saw("queue"));
    auto cTurn = std::async(std::launch::async, [&] { return c.take(lineC, 30'000, {}); });
    for (int i = 0; i < 1500 && !cSaw.saw("queue"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(cSaw.saw("queue"));
    // ... and gets it when A's end closes without a word, as when A's process is killed.
    a.close();
    ASSERT_EQ(bTurn.get(), TurnWait::Granted);
    EXPECT_TRUE(bToldToWait);
    EXPECT_EQ(bSaw.seen(), (std::vector<std::string>{"queue", "check"}));
    // C, who asked after B, still waits: one turn at a time.
    EXPECT_EQ(cTurn.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    b.giveBack();
    ASSERT_EQ(cTurn.get(), TurnWait::Granted);
    EXPECT_EQ(bSaw.seen(), (std::vector<std::string>{"queue", "check", "login"}));
}

TEST(PasswordTurns, ATurnThatDoesNotComeInTimeEndsTheWaitAndLeavesTheLine) {
    Desk desk(1);
    Statuses saw;
    NodeTurns holder(desk.desk.open(), {});
    NodeTurns waiter(desk.desk.open(), saw.recorder());
    NodeTurns later(desk.desk.open(), {});
    desk.start();
    SilentLine line;
    ASSERT_EQ(holder.take(line, 10'000, {}), TurnWait::Granted);
    EXPECT_EQ(waiter.take(line, 200, {}), TurnWait::TimedOut);
    EXPECT_TRUE(saw.saw("queue"));
    // Had the waiter kept its place, the holder's turn would go to it and `later` would wait on.
    holder.giveBack();
    EXPECT_EQ(later.take(line, 20'000, {}), TurnWait::Granted);
}

TEST(PasswordTurns, ANodeThatDiesWhileWaitingLeavesTheLine) {
    Desk desk(1);
    NodeTurns holder(desk.desk.open(), {});
    Socket dying = desk.desk.open();  // a node's end, spoken to by hand
    NodeTurns later(desk.desk.open(), {});
    desk.start();
    SilentLine line;
    ASSERT_EQ(holder.take(line, 10'000, {}), TurnWait::Granted);
    ASSERT_EQ(::send(dying.get(), "A", 1, 0), 1);
    char answer = 0;
    ASSERT_EQ(::recv(dying.get(), &answer, 1, 0), 1);
    EXPECT_EQ(answer, 'W');  // told to wait: the only turn is taken
    dying.reset();           // the process ends, its end closes with it
    holder.giveBack();
    // Had the dead node kept its place, the turn would go to it and `later` would wait on.
    EXPECT_EQ(later.take(line, 20'000, {}), TurnWait::Granted);
}

TEST(PasswordTurns, ACallerWhoHangsUpWhileWaitingEndsTheWait) {
    Desk desk(1);
    NodeTurns holder(desk.desk.open(), {});
    NodeTurns waiter(desk.desk.open(), {});
    desk.start();
    SilentLine line;
    ASSERT_EQ(holder.take(line, 10'000, {}), TurnWait::Granted);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);  // the caller's side is gone: the watched descriptor hangs up
    EXPECT_EQ(waiter.takeWatching(sv[0], 20'000, {}), TurnWait::Gone);
    ::close(sv[0]);
}

TEST(PasswordTurns, WithoutAChannelTheTurnIsThereAtOnce) {
    NodeTurns none(Socket{}, {});
    SilentLine line;
    EXPECT_EQ(none.take(line, 0, {}), TurnWait::Granted);
    // A channel whose desk is gone: nobody keeps a line, so nobody waits in one.
    std::optional<TurnDesk> desk(std::in_place, 1);
    NodeTurns orphan(desk->open(), {});
    desk.reset();
    EXPECT_EQ(orphan.take(line, 20'000, {}), TurnWait::Granted);
}

struct LoginWaiting : ::testing::Test {
    test::TempFolder temp{"password-turns-test"};
    std::optional<AccountStore> store;
    std::optional<HostLog> log;
    LoginPolicy policy;

    void SetUp() override {
        store.emplace(temp / "karvel.db");
        log.emplace(temp / "karvel.log");
        policy.systemName = "Test BBS";
        policy.onlineFolder = temp / "online";
        policy.cost = PasswordCost::minimal();
        policy.waitMs = [](int) { return true; };
        store->create("Pat", 10, 0, today());
        store->setPasswordHash("Pat", hashPassword("pat-password", PasswordCost::minimal()));
    }
    void TearDown() override {
        store.reset();
        log.reset();
    }
};

TEST_F(LoginWaiting, TheIdleLimitEndsAWaitForATurnAsItEndsAPrompt) {
    Desk desk(1);
    NodeTurns holder(desk.desk.open(), {});
    NodeTurns mine(desk.desk.open(), {});
    NodeTurns later(desk.desk.open(), {});
    desk.start();
    SilentLine other;
    ASSERT_EQ(holder.take(other, 10'000, {}), TurnWait::Granted);

    FakeTerminal t(Charset::Utf8);
    t.pacedByPrompts = true;
    t.hangUpWhenDone = false;
    t.type("pat\r");
    t.type("pat-password\r");
    policy.idleTimeoutMs = 300;
    policy.turns = &mine;
    const LoginResult result = runLogin(t, *store, &*log, policy, Charset::Utf8, "detected", "");
    EXPECT_EQ(result.end, LoginEnd::TimedOut);
    EXPECT_TRUE(result.endedWaiting);
    const std::string screen = t.screen.dump();
    EXPECT_NE(screen.find("Other callers' passwords are being checked first. One moment, please..."),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("No key for a while. Goodbye."), std::string::npos) << screen;
    // The wait was no failed password.
    EXPECT_EQ(result.failures, 0);
    holder.giveBack();
    EXPECT_EQ(later.take(other, 20'000, {}), TurnWait::Granted);
}

TEST_F(LoginWaiting, TheLoginsDeadlineEndsAWaitThatWouldOutlastIt) {
    Desk desk(1);
    NodeTurns holder(desk.desk.open(), {});
    NodeTurns mine(desk.desk.open(), {});
    desk.start();
    SilentLine other;
    ASSERT_EQ(holder.take(other, 10'000, {}), TurnWait::Granted);

    FakeTerminal t(Charset::Utf8);
    t.pacedByPrompts = true;
    t.hangUpWhenDone = false;
    t.type("pat\r");
    t.type("pat-password\r");
    policy.idleTimeoutMs = 60'000;
    policy.deadlineMs = 400;
    policy.turns = &mine;
    const LoginResult result = runLogin(t, *store, &*log, policy, Charset::Utf8, "detected", "");
    EXPECT_EQ(result.end, LoginEnd::TooSlow);
    EXPECT_TRUE(result.endedWaiting);
    EXPECT_NE(t.screen.dump().find("The time for logging in is up. Goodbye."), std::string::npos)
        << t.screen.dump();
}

TEST_F(LoginWaiting, AGrantedTurnIsGivenBackAfterTheCheckWhateverItsOutcome) {
    Desk desk(1);
    Statuses saw;
    NodeTurns mine(desk.desk.open(), saw.recorder());
    NodeTurns later(desk.desk.open(), {});
    desk.start();
    FakeTerminal t(Charset::Utf8);
    t.pacedByPrompts = true;
    t.type("pat\r");
    t.type("wrong-password\r");
    t.type("pat\r");
    t.type("pat-password\r");
    t.type("\r");
    policy.turns = &mine;
    const LoginResult result = runLogin(t, *store, &*log, policy, Charset::Utf8, "detected", "");
    EXPECT_EQ(result.end, LoginEnd::LoggedIn) << t.screen.dump();
    EXPECT_FALSE(result.endedWaiting);
    EXPECT_EQ(saw.seen(), (std::vector<std::string>{"check", "login", "check", "login"}));
    // Nothing was told to wait, so nothing was said about it.
    EXPECT_EQ(t.screen.dump().find("being checked first"), std::string::npos);
    SilentLine other;
    EXPECT_EQ(later.take(other, 20'000, {}), TurnWait::Granted);
}

}  // namespace
}  // namespace karvel::host
