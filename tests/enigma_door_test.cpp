// Karvel as a door of a real ENiGMA½ BBS: callers register over telnet, open Karvel from the
// doors menu (DOOR32.SYS and DOOR.SYS over io: stdio, DOOR32.SYS over io: socket with
// --connect), play a hand and are back at ENiGMA's menus; and a line dropped mid-hand ends the
// door and forfeits the stake once. ENiGMA½ starts Karvel exactly as docs/doors.md's table says,
// and Karvel runs with the karvel.toml it makes itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "data/account_store.h"
#include "support/caller_script.h"
#include "support/enigma_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;

struct Caller {
    std::string name, realName, email;
};
const Caller sysop{"Ada Sysop", "Ada Lovelace", "ada@example.org"};
const Caller member{"Bob Member", "Robert Brown", "bob@example.org"};
const std::string password = "Sesame7x";

// One step of ENiGMA's screens: wait for `text`, then type `keys`.
::testing::AssertionResult step(TelnetClient& client, const std::string& text, const std::string& keys) {
    if (!client.waitFor(text, 20000))
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" in: " << client.plainSinceMark() << "\nscreen:\n"
               << client.screen.dump();
    client.mark();
    client.type(keys);
    return ::testing::AssertionSuccess();
}

// From the login matrix through ENiGMA's new user application to its main menu. Every field is
// typed once its form shows what was typed before, since the form checks fields as they are left.
void registerAt(TelnetClient& client, const Caller& caller) {
    ASSERT_TRUE(step(client, "apply", "\x1b[B"));  // the matrix: login, apply, log off
    ASSERT_TRUE(step(client, "aPPLY", "\r"));
    ASSERT_TRUE(step(client, "keyboard", " "));  // the warning about terminals, then any key
    ASSERT_TRUE(step(client, "NEW USER APPLICATION", caller.name + "\r"));
    ASSERT_TRUE(step(client, caller.name, caller.realName + "\r"));
    ASSERT_TRUE(step(client, caller.realName, "19800101\r"));
    ASSERT_TRUE(step(client, "01/01", "F\r"));
    ASSERT_TRUE(step(client, "F", "London\r"));
    ASSERT_TRUE(step(client, "London", "\r"));  // affiliations: none
    client.mark();
    client.type(caller.email + "\r");
    ASSERT_TRUE(step(client, caller.email, "\r"));  // web page: none
    client.mark();
    client.type(password + "\r");
    ASSERT_TRUE(step(client, "********", password + "\r"));
    ASSERT_TRUE(step(client, "cancel", "\r"));  // apply
    ASSERT_TRUE(step(client, "Main Menu", ""));
}

// What one hand did to the Kb counter, as the result line (row 21) says.
int kbChargedOnScreen(const ScreenModel& screen, int stake) {
    const std::string row = screen.rowText(21);
    std::smatch m;
    if (std::regex_search(row, m, std::regex("You lost ([0-9]+) Kb!")) && std::stoi(m[1]) == stake)
        return stake;
    if (std::regex_search(row, m, std::regex("You've won ([0-9]+) Kb\\."))) return stake - std::stoi(m[1]);
    ADD_FAILURE() << "no result on row 21:\n" << screen.dump();
    return -1;
}

// From ENiGMA's main menu to the doors menu and into Karvel by the entry's command.
void openKarvel(TelnetClient& client, const std::string& command) {
    client.mark();
    client.type("D\r");
    ASSERT_TRUE(step(client, "Doors Menu", command + "\r"));
}

// In Karvel: one Kb hand of 50, then leave, back at ENiGMA's doors menu and from there at its
// main menu. `charged` is what the screen said the hand cost.
void playAHandAndLeave(TelnetClient& client, int& charged) {
    CallerScript script(client);
    ASSERT_TRUE(script.toMenu()) << script.failure;
    ASSERT_TRUE(script.playHand(1, "50")) << script.failure;  // the menu opens on Time: Kb is next
    charged = kbChargedOnScreen(client.screen, 50);
    client.mark();
    client.type("n");  // no more: the door ends
    ASSERT_TRUE(step(client, "Doors Menu", "Q\r")) << "not back at the BBS after the door";
    ASSERT_TRUE(step(client, "Main Menu", ""));
}

struct Way {
    std::string command;   // the doors menu's entry (tests/enigma/configure.js)
    std::string dropFile;  // the file ENiGMA writes, as the log names it
    bool terminal;         // the door's line is the pseudo-terminal ENiGMA starts it under
};

void PrintTo(const Way& way, std::ostream* os) {
    *os << way.command << " (" << way.dropFile << ")";
}

class UnderEnigma : public ::testing::TestWithParam<Way> {};

TEST_P(UnderEnigma, TheSysopAndThenAMemberRegisterPlayAHandAndAreBackAtTheMenu) {
    const Way& way = GetParam();
    EnigmaProcess bbs(way.command);
    int charged[2] = {0, 0};
    const Caller* callers[2] = {&sysop, &member};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(callers[i]->name);
        TelnetClient client(bbs.port(), {.terminalType = "xterm"});
        registerAt(client, *callers[i]);
        if (HasFatalFailure()) return;
        openKarvel(client, way.command);
        if (HasFatalFailure()) return;
        playAHandAndLeave(client, charged[i]);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return bbs.doors().empty(); })) << "the door did not end";
        client.hangUp();
    }
    // Both doors ended of themselves with status 0 (under the sanitizers: nothing leaked either),
    // io: socket too, where ENiGMA sends SIGHUP as soon as the door's socket closes.
    ASSERT_TRUE(eventually([&] { return bbs.doorExits().size() == 2; })) << bbs.output();
    for (const auto& exit : bbs.doorExits()) {
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(exit.signal, 0);
    }

    host::AccountStore store(bbs.karvelData() / "karvel.db");
    const int levels[2] = {100, 30};  // ENiGMA's sysop and a member of its "users" group
    for (int i = 0; i < 2; ++i) {
        const auto record = store.find(callers[i]->name, "ENIG");
        ASSERT_TRUE(record) << "no caller " << callers[i]->name << " from ENIG";
        EXPECT_EQ(record->account.securityLevel, levels[i]);
        EXPECT_EQ(record->account.kbCounter, charged[i]);
    }
    const auto hands = store.hands();
    ASSERT_EQ(hands.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(hands[i].caller, callers[i]->name);
        EXPECT_EQ(hands[i].origin, "ENIG");
        EXPECT_EQ(hands[i].wayIn, "door");
        EXPECT_EQ(hands[i].state, host::HandState::Settled);
        EXPECT_EQ(hands[i].kind, WagerKind::Kb);
        EXPECT_EQ(hands[i].stake - hands[i].payout, charged[i]);
    }
    const std::string log = fileText(bbs.karvelData() / "karvel.log");
    for (const Caller* caller : callers) {
        const std::regex visit("\\[ENIG\\]" + caller->name + "  door visit from ENIG \\([^)]*/" +
                               way.dropFile + "\\), level [0-9]+[^\n]*");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, visit)) << log;
        EXPECT_EQ(m.str().find("on terminal") != std::string::npos, way.terminal) << m.str();
    }
    EXPECT_EQ(countIn(log, "Karvel 1.1 : User "), 2) << log;
    for (const Caller* caller : callers)
        EXPECT_EQ(countIn(log, "[ENIG]" + caller->name + "  visit ended: declined to play again"), 1) << log;
    EXPECT_TRUE(allZero(fileText(bbs.karvelData() / "TAVREN.ON")));
}

INSTANTIATE_TEST_SUITE_P(Enigma, UnderEnigma,
                         ::testing::Values(Way{"K32", "door32.sys", true}, Way{"KDS", "DOOR.SYS", true},
                                           Way{"KSO", "door32.sys", false}),
                         [](const auto& test) { return test.param.command; });

TEST(Enigma, ALineDroppedMidHandEndsTheDoorAndForfeitsTheStakeOnce) {
    EnigmaProcess bbs("dropped");
    TelnetClient client(bbs.port(), {.terminalType = "xterm"});
    registerAt(client, sysop);
    if (HasFatalFailure()) return;
    openKarvel(client, "K32");
    if (HasFatalFailure()) return;
    CallerScript script(client);
    ASSERT_TRUE(script.toMenu()) << script.failure;
    client.mark();
    client.type("6\r");
    ASSERT_TRUE(step(client, "gamble?", "50\r"));
    ASSERT_TRUE(step(client, "wish to hold.", "")) << "no cards dealt";
    ASSERT_EQ(bbs.doors().size(), 1u);
    client.hangUp();

    // ENiGMA ends the door of a caller who hung up.
    ASSERT_TRUE(eventually([&] { return bbs.doors().empty(); }, 20s)) << bbs.output();
    // Ended by ENiGMA's hang-up signal, which Karvel takes as a dropped line and leaves with status 0.
    ASSERT_TRUE(eventually([&] { return bbs.doorExits().size() == 1; })) << bbs.output();
    EXPECT_EQ(bbs.doorExits()[0].code, 0) << bbs.output();
    host::AccountStore store(bbs.karvelData() / "karvel.db");
    const auto record = store.find(sysop.name, "ENIG");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account.kbCounter, 50);  // the stake, taken once
    const auto hands = store.hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, host::HandState::Forfeited);
    EXPECT_EQ(hands[0].stake, 50);
    const std::string log = fileText(bbs.karvelData() / "karvel.log");
    EXPECT_EQ(countIn(log, "Karvel 1.1 : hand not finished, stake of 50 Kb forfeited"), 1) << log;
    EXPECT_EQ(countIn(log, "lost; visit ended"), 1) << log;
    EXPECT_TRUE(allZero(fileText(bbs.karvelData() / "TAVREN.ON")));

    // The next visit's look for abandoned hands finds none: the stake is not taken twice.
    TelnetClient again(bbs.port(), {.terminalType = "xterm"});
    ASSERT_TRUE(step(again, "apply", "\r"));  // the matrix opens on login
    ASSERT_TRUE(step(again, "PASSW", sysop.name + "\r"));
    ASSERT_TRUE(step(again, sysop.name, password + "\r"));
    ASSERT_TRUE(step(again, "Main Menu", ""));
    openKarvel(again, "K32");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(step(again, "instructions", "n"));
    ASSERT_TRUE(step(again, "Quit", ""));
    again.hangUp();
    ASSERT_TRUE(eventually([&] { return bbs.doorExits().size() == 2; }, 20s)) << bbs.output();
    host::AccountStore after(bbs.karvelData() / "karvel.db");
    EXPECT_EQ(after.find(sysop.name, "ENIG")->account.kbCounter, 50);
    EXPECT_EQ(after.hands().size(), 1u);
    const std::string logAfter = fileText(bbs.karvelData() / "karvel.log");
    EXPECT_EQ(countIn(logAfter, "stake of 50 Kb forfeited"), 1) << logAfter;
    EXPECT_EQ(countIn(logAfter, "lost; visit ended"), 2) << logAfter;
}

// A missing part of the set-up stops the test with its name instead of skipping it.
TEST(Enigma, AMissingPrerequisiteFailsNamingIt) {
    for (const char* variable : {"KARVEL_ENIGMA_TARBALL", "KARVEL_BUFFERS_TARBALL"}) {
        SCOPED_TRACE(variable);
        const std::string missing = std::string("/nonexistent/") + variable + ".tar.gz";
        ::setenv(variable, missing.c_str(), 1);
        std::string message;
        try {
            EnigmaProcess bbs("missing");
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        ::unsetenv(variable);
        EXPECT_NE(message.find("missing " + missing), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace karvel::test
