// The login dialogue, as a caller at a terminal goes through it: registering, logging in, failing,
// the one-node-per-account rule, the character set choice, and what is never shown or written.
#include "server/login.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/fake_terminal.h"
#include "support/process_stats.h"
#include "support/shell.h"
#include "support/temp_folder.h"

namespace karvel::host {
namespace {

namespace fs = std::filesystem;
using test::FakeTerminal;
using test::fileText;

struct Login : ::testing::Test {
    test::TempFolder temp{"login-test"};
    fs::path folder = temp.path();
    std::optional<AccountStore> store;
    std::optional<HostLog> log;
    LoginPolicy policy;
    std::vector<int> sleeps;
    int failuresReported = 0;

    void SetUp() override {
        store.emplace(folder / "karvel.db");
        log.emplace(folder / "karvel.log");
        policy.systemName = "Test BBS";
        policy.node = 2;
        policy.onlineFolder = folder / "online";
        policy.cost = PasswordCost::minimal();
        policy.idleTimeoutMs = 3000;
        policy.waitMs = [this](int ms) {
            sleeps.push_back(ms);
            return true;
        };
        policy.onFailure = [this] { ++failuresReported; };
    }
    void TearDown() override {
        store.reset();
        log.reset();
    }

    void addCaller(const std::string& name, const std::string& password) {
        store->create(name, 10, 0, today());
        store->setPasswordHash(name, hashPassword(password, PasswordCost::minimal()));
    }
    static std::unique_ptr<FakeTerminal> terminal(std::vector<std::string> chunks,
                                                  Charset charset = Charset::Utf8) {
        auto t = std::make_unique<FakeTerminal>(charset);
        t->pacedByPrompts = true;
        for (auto& c : chunks) t->type(c);
        return t;
    }
    LoginResult login(FakeTerminal& t, Charset detected = Charset::Utf8) {
        return runLogin(t, *store, &*log, policy, detected, "detected", "");
    }
};

TEST_F(Login, NewCallerRegistersWithAHiddenPasswordStoredOnlyAsArgon2id) {
    auto t = terminal({"alice  smith\r", "y", "sesame-street\r", "sesame-street\r", "\r"});
    const auto result = login(*t);
    ASSERT_EQ(result.end, LoginEnd::LoggedIn) << t->screen.dump();
    EXPECT_TRUE(result.registered);
    EXPECT_EQ(result.name, "alice smith");
    const auto record = store->find("Alice Smith");
    ASSERT_TRUE(record && record->passwordHash);
    EXPECT_TRUE(record->passwordHash->starts_with("$argon2id$"));
    EXPECT_TRUE(verifyPassword(*record->passwordHash, "sesame-street"));
    EXPECT_EQ(record->account.securityLevel, policy.defaultLevel);
    // The caller saw stars, and the password went nowhere: not on the wire, not in the log.
    EXPECT_NE(t->screen.dump().find("Type it again: *************"), std::string::npos) << t->screen.dump();
    EXPECT_EQ(t->sent.find("sesame"), std::string::npos);
    const std::string logText = fileText(folder / "karvel.log");
    EXPECT_NE(logText.find("New caller registered from test:1"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("sesame"), std::string::npos);
}

// A caller typing key by key: each prompt leaves in one write together with the end of the line
// before it, so that no small write waits behind another for the caller's acknowledgement.
TEST_F(Login, EachPromptLeavesInOneWriteWithTheEndOfTheLineBeforeIt) {
    addCaller("Bob", "bobs-password");
    std::vector<std::string> keys;
    for (const char c : std::string("Bob\rbobs-password\r\r")) keys.emplace_back(1, c);
    auto t = terminal({});
    t->pacedByPrompts = false;
    for (const auto& k : keys) t->type(k);
    ASSERT_EQ(login(*t).end, LoginEnd::LoggedIn) << t->screen.dump();
    const auto& w = t->writes;
    const auto writeWith = [&](std::string_view text) {
        const auto found = std::find_if(
            w.begin(), w.end(), [&](const std::string& one) { return one.find(text) != std::string::npos; });
        return found == w.end() ? std::string("(none)") : *found;
    };
    // The greeting and the first prompt; the Enter after the name and the password prompt; the
    // character set's sample and its question (the Enter after the password went before the check).
    EXPECT_EQ(writeWith("Karvel 1.1 on"), "\r\nKarvel 1.1 on Test BBS, node 2.\r\n\r\nYour name: ");
    EXPECT_EQ(writeWith("Password: "), "\r\nPassword: ");
    const std::string charset = writeWith("Character set");
    EXPECT_TRUE(charset.starts_with("\r\nCharacter set UTF-8")) << charset;
    EXPECT_TRUE(charset.ends_with("Press Enter to go on, or C for CP437: ")) << charset;
    // The name's letters are echoed as they come, one write each.
    EXPECT_EQ(std::count(w.begin(), w.end(), "B") + std::count(w.begin(), w.end(), "o") +
                  std::count(w.begin(), w.end(), "b"),
              3);
}

TEST_F(Login, RegistrationInsistsOnLongEnoughMatchingPasswords) {
    auto t = terminal(
        {"Bob\r", "Y", "short\r", "longenough1\r", "longenough2\r", "longenough1\r", "longenough1\r", "\r"});
    const auto result = login(*t);
    ASSERT_EQ(result.end, LoginEnd::LoggedIn) << t->screen.dump();
    const std::string screen = t->screen.dump();
    EXPECT_NE(screen.find("That is shorter than 8 characters."), std::string::npos) << screen;
    EXPECT_NE(screen.find("The two did not match."), std::string::npos) << screen;
    EXPECT_TRUE(verifyPassword(*store->find("bob")->passwordHash, "longenough1"));
}

TEST_F(Login, DecliningRegistrationAsksForTheNameAgain) {
    addCaller("Carol", "carolpass");
    auto t = terminal({"Karol\r", "n", "Carol\r", "carolpass\r", "\r"});
    const auto result = login(*t);
    ASSERT_EQ(result.end, LoginEnd::LoggedIn) << t->screen.dump();
    EXPECT_FALSE(result.registered);
    EXPECT_EQ(result.name, "Carol");
    EXPECT_FALSE(store->find("Karol"));
}

TEST_F(Login, ThreeWrongPasswordsEndTheConnectionAndAreSlowedDown) {
    addCaller("Dave", "the-right-one");
    auto t = terminal(
        {"dave\r", "guess1\r", "dave\r", "guess2\r", "dave\r", "guess3\r", "dave\r", "the-right-one\r"});
    const auto result = login(*t);
    EXPECT_EQ(result.end, LoginEnd::TooManyFailures);
    EXPECT_EQ(result.failures, 3);
    EXPECT_EQ(failuresReported, 3);
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000, 2000}));
    EXPECT_NE(t->screen.dump().find("Too many failed attempts. Goodbye."), std::string::npos);
    const std::string logText = fileText(folder / "karvel.log");
    EXPECT_NE(logText.find("Failed login from test:1"), std::string::npos);
    EXPECT_EQ(logText.find("guess"), std::string::npos);
}

TEST_F(Login, FailuresFromTheSameAddressEarlierMakeTheWaitLonger) {
    const struct {
        int recent;
        int delay;
    } table[] = {{0, 1000}, {1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 16000}, {6, 30000}, {40, 30000}};
    for (const auto& row : table) EXPECT_EQ(failureDelayMs(row.recent + 1), row.delay) << row.recent;

    addCaller("Erin", "erin-password");
    policy.recentFailures = 5;
    auto t = terminal({"erin\r", "wrong\r"});
    login(*t);
    EXPECT_EQ(sleeps, (std::vector<int>{16000}));
}

// A clock that moves only when it is read: a wait that runs its time out shows as the clock having
// gone that far, without a test that waits.
struct SteppingClock {
    std::int64_t now = 0;
    std::int64_t step = 1;
    std::function<std::int64_t()> fn() {
        return [this] { return now += step; };
    }
};

TEST_F(Login, AGuesserWhoHangsUpDuringTheWaitEndsTheDialogueAtOnce) {
    addCaller("Erin", "erin-password");
    policy.recentFailures = 40;  // a 30-second wait
    policy.waitMs = nullptr;     // the real wait, on the connection
    SteppingClock clock;
    policy.nowMs = clock.fn();
    auto t = terminal({"erin\r", "wrong\r"});  // then the line drops
    const auto result = login(*t);
    EXPECT_EQ(result.end, LoginEnd::Gone);
    EXPECT_EQ(failuresReported, 1) << "the failure still counts for the address";
    EXPECT_LT(clock.now, 30'000) << "the wait outlasted the caller";
}

TEST(WaitUnlessGone, EndsWhenTheCallerHangsUpAndOtherwiseRunsItsTime) {
    SteppingClock clock{.now = 0, .step = 1000};
    FakeTerminal gone(Charset::Utf8);  // nothing to type: hangs up at the first look
    EXPECT_FALSE(waitUnlessGone(gone, 600'000, clock.fn()));
    EXPECT_LT(clock.now, 600'000);

    clock.now = 0;
    FakeTerminal quiet(Charset::Utf8);
    quiet.hangUpWhenDone = false;
    quiet.type("typed during the wait");
    EXPECT_TRUE(waitUnlessGone(quiet, 5'000, clock.fn()));
    EXPECT_GE(clock.now, 5'000);
    // What was typed meanwhile is gone with the wait.
    std::string left;
    ASSERT_TRUE(quiet.receive(left, 0));
    EXPECT_EQ(left, "");
}

// A caller who types one key every 50 seconds: never idle long enough for the idle limit.
struct Trickle : FakeTerminal {
    Trickle(SteppingClock& c) : FakeTerminal(Charset::Utf8), clock(c) {}
    bool receive(std::string& in, int timeoutMs) override {
        clock.now += 50'000;
        return FakeTerminal::receive(in, timeoutMs);
    }
    SteppingClock& clock;
};

TEST_F(Login, TheWholeLoginHasADeadlineHoweverSteadilyTheCallerTypes) {
    SteppingClock clock;
    policy.nowMs = clock.fn();
    policy.idleTimeoutMs = 120'000;
    policy.deadlineMs = 180'000;
    Trickle t(clock);
    for (int i = 0; i < 20; ++i) t.type("x");
    const auto result = runLogin(t, *store, &*log, policy, Charset::Utf8, "detected", "");
    EXPECT_EQ(result.end, LoginEnd::TooSlow);
    EXPECT_FALSE(t.gone) << "the caller was still typing";
    EXPECT_LE(clock.now, 240'000);
    EXPECT_NE(t.screen.dump().find("The time for logging in is up. Goodbye."), std::string::npos)
        << t.screen.dump();
}

// A terminal that notes, whenever the dialogue waits for it, how many descriptors this process
// holds on the store's files.
struct StoreWatcher : FakeTerminal {
    explicit StoreWatcher(fs::path f) : FakeTerminal(Charset::Utf8), file(std::move(f)) {
        pacedByPrompts = true;
    }
    bool receive(std::string& in, int timeoutMs) override {
        held.push_back(test::descriptorsOn(file));
        return FakeTerminal::receive(in, timeoutMs);
    }
    fs::path file;
    std::vector<int> held;
};

TEST_F(Login, EveryWaitForTheCallerIsSpentWithTheStoreClosed) {
    addCaller("Gina", "gina-password");
    policy.waitMs = [this](int ms) {
        sleeps.push_back(test::descriptorsOn(folder / "karvel.db"));
        return ms > 0;
    };
    StoreWatcher t(folder / "karvel.db");
    for (const char* typed : {"gina\r", "wrong-one\r", "gina\r", "gina-password\r", "c", "\r"}) t.type(typed);
    const auto result = runLogin(t, *store, &*log, policy, Charset::Utf8, "detected", "");
    ASSERT_EQ(result.end, LoginEnd::LoggedIn) << t.screen.dump();
    // The failed password's pause, too, and every prompt after the store was read or written.
    EXPECT_EQ(sleeps, std::vector<int>{0});
    ASSERT_GE(t.held.size(), 6u);
    EXPECT_EQ(std::count(t.held.begin(), t.held.end(), 0), static_cast<long>(t.held.size()));
    // Reopened whenever it is needed: the switched character set was saved.
    EXPECT_EQ(store->find("gina")->charset, std::optional<std::string>("cp437"));
}

TEST_F(Login, ASecondLoginOfTheSameAccountIsRefusedWhileTheFirstIsOn) {
    addCaller("Frank", "frank-password");
    auto first = OnlineMarker::claim(policy.onlineFolder, "frank");
    ASSERT_TRUE(first);
    auto t = terminal({"FRANK\r", "frank-password\r"});
    const auto refused = login(*t);
    EXPECT_NE(refused.end, LoginEnd::LoggedIn);
    EXPECT_NE(t->screen.dump().find("Frank is on another node already."), std::string::npos)
        << t->screen.dump();
    first.reset();  // the first visit ends
    auto again = terminal({"frank\r", "frank-password\r", "\r"});
    const auto result = login(*again);
    EXPECT_EQ(result.end, LoginEnd::LoggedIn);
    EXPECT_TRUE(result.marker);
    EXPECT_FALSE(OnlineMarker::claim(policy.onlineFolder, "Frank")) << "the mark is held for the visit";
}

TEST_F(Login, TheCharsetCanBeSwitchedAndTheChoiceIsRemembered) {
    addCaller("Gina", "gina-password");
    // Detected as UTF-8, but the terminal draws CP437: the sample shows mojibake, the caller
    // presses C and sees boxes.
    auto t = terminal({"gina\r", "gina-password\r", "c", "\r"}, Charset::Cp437);
    auto result = login(*t, Charset::Utf8);
    ASSERT_EQ(result.end, LoginEnd::LoggedIn);
    EXPECT_EQ(result.charset, Charset::Cp437);
    EXPECT_EQ(store->find("gina")->charset, "cp437");
    const std::string screen = t->screen.dump();
    EXPECT_NE(screen.find("Character set CP437, your choice. Boxes and shades: ┌──┐ ░▒▓█"), std::string::npos)
        << screen;

    result.marker.reset();  // the first visit ends

    // Next time the saved choice wins over what the probe says, and is not asked for again.
    auto next = terminal({"gina\r", "gina-password\r", "\r"}, Charset::Cp437);
    const auto second = login(*next, Charset::Utf8);
    EXPECT_EQ(second.charset, Charset::Cp437);
    EXPECT_NE(next->screen.dump().find("Character set CP437, your saved choice."), std::string::npos);
}

TEST_F(Login, KeepingTheDetectedCharsetStoresNothing) {
    addCaller("Hank", "hank-password");
    auto t = terminal({"hank\r", "hank-password\r", "\r"});
    EXPECT_EQ(login(*t).charset, Charset::Utf8);
    EXPECT_FALSE(store->find("hank")->charset);
}

TEST_F(Login, AnAccountWithoutPasswordCannotBeTakenOverTheNetwork) {
    store->create("Sysop Jim", 100, 0, today());
    auto t = terminal({"sysop jim\r", "anything-at-all\r"});
    const auto result = login(*t);
    EXPECT_NE(result.end, LoginEnd::LoggedIn);
    EXPECT_NE(t->screen.dump().find("no password for callers from outside"), std::string::npos);
}

TEST_F(Login, ACallerWhoHangsUpOrGoesQuietEndsTheDialogue) {
    auto gone = terminal({"ivy\r", "y", "half"});
    EXPECT_EQ(login(*gone).end, LoginEnd::Gone);
    EXPECT_FALSE(store->find("ivy"));

    policy.idleTimeoutMs = 50;
    auto quiet = terminal({});
    quiet->hangUpWhenDone = false;
    EXPECT_EQ(login(*quiet).end, LoginEnd::TimedOut);
    EXPECT_NE(quiet->screen.dump().find("No key for a while. Goodbye."), std::string::npos);
}

TEST_F(Login, CursorKeysAtANamePromptAreNotTakenAsLetters) {
    addCaller("Jo", "jo-password");
    auto t = terminal({"\x1b[AJ\x1bOBo\r", "jo-password\r", "\r"});
    const auto result = login(*t);
    EXPECT_EQ(result.end, LoginEnd::LoggedIn) << t->screen.dump();
}

// A registration the store cannot write: the new caller is told in the words of a refused save,
// no account is left behind, and the log says why. Two faults: a store whose inserts of callers
// are refused (a trigger that fails as a full disk would), and a store on a file system that is
// really full (a small tmpfs, where the test may mount one).
TEST_F(Login, ARegistrationTheStoreCannotWriteIsToldToTheCallerAndLeavesNoAccount) {
    const std::string words = "The system cannot record your registration; please try again later.";
    const auto expectToldAndNothingKept = [&](AccountStore& into, const fs::path& logFile) {
        auto t = terminal({"Nora New\r", "y", "nora-password\r", "nora-password\r", "\r"});
        const auto result = runLogin(*t, into, &*log, policy, Charset::Utf8, "detected", "");
        EXPECT_EQ(result.end, LoginEnd::NotRecorded) << t->screen.dump();
        EXPECT_NE(t->screen.dump().find(words), std::string::npos) << t->screen.dump();
        EXPECT_EQ(t->screen.dump().find("taken just now"), std::string::npos) << t->screen.dump();
        EXPECT_FALSE(into.find("Nora New").has_value());
        const std::string logText = fileText(logFile);
        EXPECT_NE(logText.find("Nora New  registration from test:1 not recorded: "), std::string::npos)
            << logText;
    };
    store->database().exec(
        "CREATE TRIGGER refuse_callers BEFORE INSERT ON callers BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    expectToldAndNothingKept(*store, folder / "karvel.log");

    const fs::path small = folder / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=200k") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    {
        AccountStore full(small / "karvel.db");
        full.create("Early Bird", 10, 0, today());  // the store is made and works
        {
            std::ofstream filler(small / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size())) {
            }
        }
        expectToldAndNothingKept(full, folder / "karvel.log");
        EXPECT_TRUE(full.find("Early Bird").has_value());
    }
}

TEST(Names, RulesAndTidying) {
    EXPECT_EQ(tidyName("  Ann   Lee  "), "Ann Lee");
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"Al", true},
        {"O'Brien", true},
        {"Ann-Marie Lee", true},
        {"R2.D2_x", true},
        {"A", false},
        {"2pac", false},
        {"semi;colon", false},
        {"slash/name", false},
        {"new", false},
        {"SysOp", false},
        {"abcdefghijklmnopqrstuvwx", true},
        {"abcdefghijklmnopqrstuvwxy", false},
        {"tab\tname", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!loginNameProblem(c.name).has_value(), c.ok) << c.name;
}

TEST(Names, ReservedNamesAreKnownWhateverBlanksPunctuationOrCaseArePutIn) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"Sysop.", true}, {"S y s o p", true},  {"sys-op", true},  {"S.Y.S.O.P.", true}, {"N e w", true},
        {"new.", true},   {"Sysop Jim", false}, {"Newton", false}, {"Sysops", false},
    };
    for (const auto& c : cases) {
        const auto problem = loginNameProblem(c.name);
        EXPECT_EQ(problem && *problem == "That name is reserved.", c.reserved)
            << c.name << ": " << problem.value_or("no problem");
    }
}

TEST_F(Login, AReservedNameWithBlanksOrAFullStopCannotBeRegistered) {
    for (const std::string typed : {"S y s o p", "Sysop."}) {
        auto t = terminal({typed + "\r"});
        const auto result = login(*t);
        EXPECT_NE(t->screen.dump().find("That name is reserved."), std::string::npos) << t->screen.dump();
        EXPECT_EQ(t->screen.dump().find("Register as a new caller"), std::string::npos) << t->screen.dump();
        EXPECT_NE(result.end, LoginEnd::LoggedIn);
    }
    EXPECT_TRUE(store->list().empty());
}

TEST(Passwords, HashesAreSaltedAndVerifyOnlyTheirPassword) {
    const auto a = hashPassword("correct horse", PasswordCost::minimal());
    const auto b = hashPassword("correct horse", PasswordCost::minimal());
    EXPECT_NE(a, b);
    EXPECT_TRUE(verifyPassword(a, "correct horse"));
    EXPECT_TRUE(verifyPassword(b, "correct horse"));
    EXPECT_FALSE(verifyPassword(a, "correct horsf"));
    EXPECT_FALSE(verifyPassword("not a hash", "correct horse"));
}

}  // namespace
}  // namespace karvel::host
