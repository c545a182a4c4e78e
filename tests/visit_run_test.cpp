// runVisit, the visit every way in runs: the one table of what each end of a visit means to each
// sort of host, the refusal of a caller already online for every way in, and the caller found or
// made in the store before the line opens.
#include "server/visit_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "data/data_folder.h"
#include "host/host_services.h"
#include "support/fake_terminal.h"
#include "support/temp_folder.h"
#include "term/key_reader.h"

namespace karvel::host {
namespace {

// The little games the visits run: plain functions, as the real entry is.
[[noreturn]] void returnAtOnce(int, const std::vector<std::string>&) {
    returnToHost();
}

[[noreturn]] void readKeysUntilGone(int, const std::vector<std::string>&) {
    resetKeyReader();
    for (;;) readKey();
}

class VisitRun : public ::testing::Test {
  protected:
    VisitHost host(VisitHostKind kind) {
        return VisitHost{.kind = kind,
                         .dataDir = temp.path(),
                         .store = store,
                         .log = log,
                         .config = config,
                         .systemPath = temp.path().string() + "/",
                         .entry = &returnAtOnce,
                         .values = values,
                         .serverClaim = kind == VisitHostKind::Server ? &*serverNode : nullptr,
                         .serverNode = 3,
                         .line = &line,
                         .peer = line.peer()};
    }
    // Runs a visit whose line is the host's, counting the line's openings.
    VisitOutcome visit(const VisitHost& on, VisitCaller caller) {
        return runVisit(on, std::move(caller), [this, &on](VisitCaller&, const ClaimedVisit& claimed) {
            opened.push_back(claimed);
            return on.line;
        });
    }
    std::string logText() const {
        std::ifstream in(temp / logFileName);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempFolder temp{"visit-run-test"};
    AccountStore store{temp / storeFileName};
    HostLog log{temp / logFileName};
    Config config;
    std::vector<std::string> values;
    std::optional<NodeClaim> serverNode = NodeClaim::claim(temp.path(), 3);
    test::FakeTerminal line{Charset::Cp437};
    std::vector<ClaimedVisit> opened;
};

// Every VisitEnd has one rule: a visit's end never goes unsaid, nor is said two ways.
TEST_F(VisitRun, EveryEndHasExactlyOneRule) {
    const VisitEnd ends[] = {VisitEnd::Returned, VisitEnd::TimeUp,  VisitEnd::Inactive,
                             VisitEnd::Dropped,  VisitEnd::Refused, VisitEnd::NotSaved};
    std::set<VisitEnd> ruled;
    for (const auto& rule : visitEndRules()) EXPECT_TRUE(ruled.insert(rule.end).second) << "a second rule";
    EXPECT_EQ(ruled.size(), std::size(ends));
    for (const VisitEnd end : ends) EXPECT_EQ(visitEndRule(end).end, end) << visitEndName(end);
}

// The ends a visit reaches here, under each sort of host: what runVisit hands back is the end's
// rule, its words filled in.
TEST_F(VisitRun, EachHostGetsTheWordsAndExitStatusOfTheEndItsVisitReached) {
    store.create("Alice", 10, 0, today());
    const struct {
        VisitHostKind kind;
        GameEntry game;
        bool noTimeLeft;
        VisitEnd end;
        std::string said;
    } cases[] = {
        {VisitHostKind::Console, &returnAtOnce, false, VisitEnd::Returned, ""},
        {VisitHostKind::Console, &readKeysUntilGone, false, VisitEnd::Dropped,
         "the visit ended: the terminal went away"},
        {VisitHostKind::Console, &returnAtOnce, true, VisitEnd::Refused, ""},
        {VisitHostKind::Door, &returnAtOnce, false, VisitEnd::Returned, ""},
        {VisitHostKind::Door, &readKeysUntilGone, false, VisitEnd::Dropped, ""},
        {VisitHostKind::Door, &returnAtOnce, true, VisitEnd::Refused, ""},
        {VisitHostKind::Server, &returnAtOnce, false, VisitEnd::Returned, ""},
        {VisitHostKind::Server, &readKeysUntilGone, false, VisitEnd::Dropped, ""},
        {VisitHostKind::Server, &returnAtOnce, true, VisitEnd::Refused, ""},
    };
    for (const auto& c : cases) {
        store.saveCounters("Alice", UserAccount{10, c.noTimeLeft ? 60 : 0, 0, 0}, today());
        test::FakeTerminal caller(Charset::Cp437);  // hangs up once it waits for a key
        VisitHost on = host(c.kind);
        on.entry = c.game;
        on.line = &caller;
        const VisitOutcome outcome = visit(on, {.name = "Alice", .wayIn = "local"});
        ASSERT_TRUE(outcome.end) << visitEndName(c.end);
        EXPECT_EQ(*outcome.end, c.end);
        EXPECT_EQ(outcome.said, c.said) << visitEndName(c.end);
        EXPECT_EQ(outcome.exitStatus, 0) << visitEndName(c.end);
        EXPECT_TRUE(outcome.refusal.empty());
    }
    EXPECT_EQ(opened.size(), std::size(cases));
}

// A caller already on another node, by whichever way they come in now: a server's node says it
// on the line in the login's words and logs it; karvel play and karvel door hand back the claim's
// words to end with (exit status 1). The line is never opened, and a caller new to the store is
// not made.
TEST_F(VisitRun, EveryWayInRefusesACallerAlreadyOnlineInTheSameWords) {
    const struct {
        std::string wayIn;
        VisitHostKind kind;
        std::string origin;
        std::string said;     // on the caller's line
        std::string refusal;  // handed back
        std::string logged;   // in the log, "" for none
        int exitStatus;
    } cases[] = {
        {"telnet", VisitHostKind::Server, "", "Quinn is on another node already. Goodbye.",
         "Quinn is on another node already.", "Quinn  Second login refused from test:1: already online", 0},
        {"web", VisitHostKind::Server, "", "Quinn is on another node already. Goodbye.",
         "Quinn is on another node already.", "Quinn  Second login refused from test:1: already online", 0},
        {"ssh", VisitHostKind::Server, "", "Quinn is on another node already. Goodbye.",
         "Quinn is on another node already.", "Quinn  Second login refused from test:1: already online", 0},
        {"rlogin", VisitHostKind::Server, "ALPHA", "Quinn is on another node already. Goodbye.",
         "Quinn is on another node already.",
         "[ALPHA]Quinn  Second login refused from test:1: already online", 0},
        {"door", VisitHostKind::Door, "ALPHA", "", "Quinn is on another node already.", "", 1},
        {"local", VisitHostKind::Console, "", "", "Quinn is on another node already.", "", 1},
    };
    for (const auto& c : cases) {
        const auto held = OnlineMarker::claim(temp / onlineFolderName, callerKey("quinn", c.origin));
        ASSERT_TRUE(held);
        test::FakeTerminal caller(Charset::Cp437);
        VisitHost on = host(c.kind);
        on.line = &caller;
        const std::string logBefore = logText();
        const VisitOutcome outcome =
            visit(on, {.name = "Quinn", .origin = c.origin, .wayIn = c.wayIn, .make = NewCaller{10}});
        EXPECT_FALSE(outcome.end) << c.wayIn;
        EXPECT_EQ(outcome.refusal, c.refusal) << c.wayIn;
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.wayIn;
        if (c.said.empty())
            EXPECT_EQ(caller.sent, "") << c.wayIn;
        else
            EXPECT_NE(caller.screen.dump().find(c.said), std::string::npos)
                << c.wayIn << caller.screen.dump();
        const std::string logged = logText().substr(logBefore.size());
        if (c.logged.empty())
            EXPECT_EQ(logged, "") << c.wayIn;
        else
            EXPECT_NE(logged.find("node 3  " + c.logged + "\n"), std::string::npos) << c.wayIn << logged;
        EXPECT_FALSE(store.find("Quinn", c.origin)) << c.wayIn;
    }
    EXPECT_TRUE(opened.empty());
}

// The caller is in the store before the line opens: made at the level given and said to be new,
// and where the level stands (a door's BBS sets it) a stored caller's level is set to it.
TEST_F(VisitRun, TheCallerIsFoundOrMadeBeforeTheLineOpens) {
    store.create("Known", 10, 0, today(), "BBS");
    const struct {
        std::string name;
        NewCaller make;
        bool made;
        int level;
    } cases[] = {
        {"Fresh", {30, false}, true, 30},
        {"Known", {30, false}, false, 10},
        {"Known", {30, true}, false, 30},
    };
    for (const auto& c : cases) {
        opened.clear();
        visit(host(VisitHostKind::Door), {.name = c.name, .origin = "BBS", .wayIn = "door", .make = c.make});
        ASSERT_EQ(opened.size(), 1U) << c.name;
        EXPECT_EQ(opened[0].made, c.made) << c.name;
        EXPECT_GE(opened[0].node, 1) << c.name;
        const auto record = store.find(c.name, "BBS");
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->account.securityLevel, c.level) << c.name;
    }
}

}  // namespace
}  // namespace karvel::host
