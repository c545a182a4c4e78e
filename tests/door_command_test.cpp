// karvel door end to end: the real binary started as a BBS starts a door (under a terminal of its
// own, with an inherited socket plain or telnet, over pipes), a caller playing through the screen
// model in CP437, and what the store, the log, the node file and MODUSER.DAT hold afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "data/account_store.h"
#include "data/moduser.h"
#include "data/node_claim.h"
#include "support/caller_script.h"
#include "support/door_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;
using host::Charset;

bool exitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// DOOR32.SYS for caller Zed at `level` (10: 60 minutes and 1000 Kb a day), node 3, 50 minutes left.
std::string door32(int commType, const std::string& handle, int emulation = 1, int level = 10) {
    return std::to_string(commType) + "\r\n" + handle +
           "\r\n38400\r\nSynchronet 3.21e\r\n12\r\nZed Real\r\nZed\r\n" + std::to_string(level) +
           "\r\n50\r\n" + std::to_string(emulation) + "\r\n3\r\n";
}

// DOOR.SYS (52 lines) for the same caller, alias on line 36.
std::string doorSys() {
    std::string text;
    for (int line = 1; line <= 52; ++line) {
        std::string field;
        switch (line) {
            case 1:
                field = "COM0:";
                break;
            case 4:
                field = "3";
                break;
            case 10:
                field = "Zed Real";
                break;
            case 14:
                field = "NEVERSTORE";
                break;
            case 15:
                field = "10";
                break;
            case 18:
                field = "3000";
                break;
            case 19:
                field = "50";
                break;
            case 20:
                field = "GR";
                break;
            case 30:
                field = "120";
                break;
            case 31:
                field = "5000";
                break;
            case 36:
                field = "Zed";
                break;
            default:
                field = "0";
                break;
        }
        text += field + "\r\n";
    }
    return text;
}

// What the result line (row 21) said of the hand: the counter's change, stake less payout.
struct Outcome {
    bool ok = false;
    int charged = 0;
};
Outcome readOutcome(const ScreenModel& screen, int stake, const std::string& unit) {
    const std::string row = screen.rowText(21);
    std::smatch m;
    if (std::regex_search(row, m, std::regex("You lost ([0-9]+) " + unit + "!")) && std::stoi(m[1]) == stake)
        return {true, stake};
    if (std::regex_search(row, m, std::regex("You've won ([0-9]+) " + unit + "\\.")))
        return {true, stake - std::stoi(m[1])};
    return {};
}

struct Visit {
    Outcome kb, minutes;
};

// From the title to leaving: a Kb hand of 50, a Time hand of 5, then no more.
void playBothHands(TelnetClient& client, Visit& visit) {
    CallerScript script(client);
    ASSERT_TRUE(script.toMenu()) << script.failure;
    ASSERT_TRUE(script.playHand(1, "50")) << script.failure;
    visit.kb = readOutcome(client.screen, 50, "Kb");
    ASSERT_TRUE(visit.kb.ok) << client.screen.dump();
    ASSERT_TRUE(script.playAgain(true)) << script.failure;
    // The menu opens on Last Bet: three to the right is Time.
    ASSERT_TRUE(script.playHand(3, "5")) << script.failure;
    visit.minutes = readOutcome(client.screen, 5, "Min");
    ASSERT_TRUE(visit.minutes.ok) << client.screen.dump();
    // The hand table as a CP437 caller sees it: the box corners are PC glyphs, sent as single bytes.
    EXPECT_EQ(client.screen.glyph(1, 5), U'┌') << client.screen.dump();
    EXPECT_NE(client.data.find('\xDA'), std::string::npos);
    EXPECT_EQ(client.data.find("\xE2\x94\x8C"), std::string::npos);
    client.mark();
    client.type("n");
}

// What every visit leaves: the counters as the screen said, the log's hands, an empty node record.
void checkAfterVisit(const DoorProcess& door, const Visit& visit, const std::string& tag, int level = 10) {
    host::AccountStore store(door.dataDir() / "karvel.db");
    const auto record = store.find("Zed", tag);
    ASSERT_TRUE(record) << "no caller Zed from " << tag;
    EXPECT_FALSE(record->passwordHash);
    EXPECT_EQ(record->account.securityLevel, level);
    EXPECT_EQ(record->account.kbCounter, visit.kb.charged);
    // The online minutes accrue on top of the stake's net; a visit of these few keys takes under
    // one minute or so.
    EXPECT_GE(record->account.timeCounter, visit.minutes.charged);
    EXPECT_LE(record->account.timeCounter, visit.minutes.charged + 1);
    // The journal: both hands settled, from the door on node 3, with the stakes and the payouts the
    // screen showed.
    const auto hands = store.hands();
    ASSERT_EQ(hands.size(), 2u);
    for (const auto& hand : hands) {
        EXPECT_EQ(hand.state, host::HandState::Settled);
        EXPECT_EQ(hand.wayIn, "door");
        EXPECT_EQ(hand.node, 3);
        EXPECT_EQ(hand.origin, tag);
    }
    const bool kbFirst = hands[0].kind == WagerKind::Kb;
    const auto& kbHand = hands[kbFirst ? 0 : 1];
    const auto& timeHand = hands[kbFirst ? 1 : 0];
    EXPECT_EQ(kbHand.stake, 50);
    EXPECT_EQ(kbHand.stake - kbHand.payout, visit.kb.charged);
    EXPECT_EQ(timeHand.kind, WagerKind::Time);
    EXPECT_EQ(timeHand.stake, 5);
    EXPECT_EQ(timeHand.stake - timeHand.payout, visit.minutes.charged);
    const std::string log = door.log();
    EXPECT_NE(log.find("node 3  [" + tag + "]Zed  door visit from " + tag), std::string::npos) << log;
    EXPECT_EQ(countIn(log, "[" + tag + "]Zed  Karvel 1.1 : User "), 2) << log;
    EXPECT_NE(log.find(visit.kb.charged == 50 ? "User loses 50 Kb" : "User wins"), std::string::npos) << log;
    // DOOR.SYS's password line is never kept anywhere.
    EXPECT_EQ(log.find("NEVERSTORE"), std::string::npos);
    EXPECT_EQ(fileText(door.dataDir() / "karvel.db").find("NEVERSTORE"), std::string::npos);
    EXPECT_EQ(fileText(door.dataDir() / "karvel.db-wal").find("NEVERSTORE"), std::string::npos);
    const std::string nodes = door.nodeFile();
    EXPECT_GE(nodes.size(), 3u * 31u);
    EXPECT_TRUE(allZero(nodes));
}

TEST(Door, UnderATerminalWithTermPc3ACallerPlaysAKbAndATimeHand) {
    DoorProcess door(testName(), DoorWay::Terminal);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "0"), {});
    // The caller's Ctrl-C is a key like any other: it must not end the door.
    ASSERT_TRUE(client.waitFor("instructions")) << client.plainSinceMark();
    client.type("\x03");
    Visit visit;
    playBothHands(client, visit);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkAfterVisit(door, visit, "Synchronet");
    // The terminal's mode was given back on the way out: the reset went out last.
    EXPECT_TRUE(eventually([&] {
        client.pump(20);
        return client.data.find("\x1b[0m\x1b[?25h") != std::string::npos;
    }));
}

// The Enter that chose the door at the BBS leaves a byte on the terminal: it must not answer the
// game's first prompt.
TEST(Door, AKeyTypedBeforeTheDoorBeganDoesNotAnswerTheFirstPrompt) {
    for (const std::string ahead : {"\r", "\r\n", "\n"}) {
        DoorProcess door(testName(), DoorWay::Terminal);
        TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
        door.typeAhead(ahead);
        door.start("DOOR32.SYS", door32(0, "0"), {});
        ASSERT_TRUE(client.waitFor("Do you want to see the instructions [y,N]?")) << client.plainSinceMark();
        // The title comes on a screen cleared once.
        EXPECT_EQ(countIn(client.data.substr(0, client.data.find("instructions")), "\x1b[2J"), 1);
        client.mark();
        client.type("y");  // the prompt is still waiting: this shows the instructions
        EXPECT_TRUE(client.waitFor("Multiplication Rates")) << client.screen.dump();
        client.hangUp();
        EXPECT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    }
}

// A BBS that runs its doors on a pseudo-terminal gives them that terminal as standard error too:
// what went wrong must not reach the caller there with the data folder's paths in it. The caller
// reads a plain sentence, the operator the reason in the log; with standard error elsewhere it
// still goes there as well.
TEST(Door, UnderATerminalThatIsAlsoStandardErrorTheCallerSeesNoPath) {
    for (const DoorWay way : {DoorWay::TerminalAll, DoorWay::Terminal}) {
        DoorProcess door(testName(), way);
        std::ofstream(door.dataDir() / "karvel.toml", std::ios::app) << "\n[callers]\nnodes = four\n";
        TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
        door.start("DOOR32.SYS", door32(0, "0"), {});
        EXPECT_TRUE(client.waitFor("Karvel cannot start: ask the system operator."))
            << client.plainSinceMark();
        client.type("\r");  // read: the door goes at once rather than after its 10 seconds
        const int status = door.wait(20000);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        client.waitForClose(5000);
        // Everything the caller's terminal got, until the line closed.
        EXPECT_EQ(client.data.find(door.dir().string()), std::string::npos) << client.data;
        EXPECT_EQ(client.data.find("karvel.toml"), std::string::npos) << client.data;
        const std::string log = door.log();
        EXPECT_NE(log.find("door ended: " + (door.dataDir() / "karvel.toml").string() + ":"),
                  std::string::npos)
            << log;
        if (way == DoorWay::Terminal) {
            EXPECT_NE(door.stderrText().find("karvel.toml"), std::string::npos) << door.stderrText();
        }
    }
}

TEST(Door, WithAnInheritedPlainSocketTheNetLandsInModuser) {
    DoorProcess door(testName(), DoorWay::Socket);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(2, "{fd}"), {"--moduser"});
    Visit visit;
    playBothHands(client, visit);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkAfterVisit(door, visit, "Synchronet");
    // The log names the inherited socket and the caller at its far end.
    EXPECT_TRUE(std::regex_search(door.log(), std::regex("door visit from Synchronet .*, on socket [0-9]+ "
                                                         "\\(127\\.0\\.0\\.1:[0-9]+\\)")))
        << door.log();
    EXPECT_EQ(fileText(door.nodeDir() / "MODUSER.DAT"), std::to_string(-visit.kb.charged * 1024) +
                                                            "\n\n\n\n\n\n\n\n" +
                                                            std::to_string(-visit.minutes.charged) + "\n");
    // The socket is still the BBS's: what it sends now reaches the caller.
    const std::string back = "Back at the BBS.\r\n";
    ASSERT_EQ(::send(door.bbsSocket(), back.data(), back.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(client.waitFor("Back at the BBS.")) << client.plainSinceMark();
}

TEST(Door, WithTelnetOnTheSocketNothingIsNegotiatedAndKeysArriveClean) {
    DoorProcess door(testName(), DoorWay::Socket);
    TelnetClient client(door.port(), {.terminalType = "ansi", .shows = Charset::Cp437, .telnet = true});
    door.start("DOOR32.SYS", door32(2, "{fd}"), {"--telnet", "--bbs", "MYS"});
    // A request the BBS answered long ago, sent again: the door must stay silent about it.
    client.sendRaw("\xFF\xFD\x01\xFF\xFB\x18");
    Visit visit;
    playBothHands(client, visit);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkAfterVisit(door, visit, "MYS");
    EXPECT_EQ(client.iacCommands, 0) << "the door negotiated";
    EXPECT_EQ(client.protocolErrors, 0);
    EXPECT_FALSE(std::filesystem::exists(door.nodeDir() / "MODUSER.DAT"));
}

// ENiGMA's socket I/O: the BBS listens, the door connects; its DOOR32.SYS names no handle (-1).
// Level 30, an ENiGMA member, plays on level 20's limits (the highest entry at or below 30).
TEST(Door, ConnectingToTheBbsThatListensACallerAtLevel30Plays) {
    DoorProcess door(testName(), DoorWay::Connect);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(2, "-1", 1, 30), {});
    Visit visit;
    playBothHands(client, visit);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkAfterVisit(door, visit, "Synchronet", 30);
    EXPECT_TRUE(std::regex_search(door.log(), std::regex("level 30, .* on socket [0-9]+ "
                                                         "\\(127\\.0\\.0\\.1:[0-9]+\\)")))
        << door.log();
}

// The status panel shows the day's minutes as a share of the level's: 120 for level 20's entry.
TEST(Door, ALevelBetweenEntriesShowsTheLimitsOfTheEntryBelowIt) {
    DoorProcess door(testName(), DoorWay::Pipes);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "0", 1, 50), {});
    CallerScript script(client);
    ASSERT_TRUE(script.toMenu()) << script.failure;
    // 50 minutes left at the BBS of level 20's 120 a day, and its 5000 Kb.
    const std::string panel = client.screen.rowText(4);
    EXPECT_NE(panel.find("41% (50 Min)"), std::string::npos) << panel;
    EXPECT_NE(panel.find("100% (5000 Kb)"), std::string::npos) << panel;
    client.hangUp();
    EXPECT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    EXPECT_NE(door.log().find("level 50,"), std::string::npos) << door.log();
    EXPECT_EQ(door.log().find("visit refused"), std::string::npos) << door.log();
}

// A level below the table: refused with words the caller can read until they press a key, and
// nothing of the caller kept in the store.
TEST(Door, ALevelBelowTheTableIsRefusedUntilAKeyAndTheStoreStaysAsItWas) {
    DoorProcess door(testName(), DoorWay::Terminal);
    {
        host::AccountStore store(door.dataDir() / "karvel.db");
        store.create("Amy", 10, 0, "2026-01-01", "Synchronet");
    }
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "0", 1, 5), {});
    ASSERT_TRUE(client.waitFor("has no daily limits")) << client.plainSinceMark();
    EXPECT_NE(client.screen.dump().find("Your security level (5) has no daily limits on this system."),
              std::string::npos)
        << client.screen.dump();
    // Still there a while later: the door waits for the caller.
    client.pump(500);
    EXPECT_EQ(door.wait(0), -1) << "the door ended before the caller could read its refusal";
    client.type("x");
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    host::AccountStore store(door.dataDir() / "karvel.db");
    EXPECT_FALSE(store.find("Zed", "Synchronet"));
    EXPECT_EQ(store.list().size(), 1u);
    EXPECT_EQ(store.hands().size(), 0u);
    EXPECT_EQ(door.log().find("made the door caller"), std::string::npos) << door.log();
    EXPECT_NE(door.log().find("security level 5 is below the level table's lowest level (10)"),
              std::string::npos)
        << door.log();
}

TEST(Door, OverPlainPipesWithDoorSys) {
    DoorProcess door(testName(), DoorWay::Pipes);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR.SYS", doorSys(), {"--bbs", "PIPE"});
    Visit visit;
    playBothHands(client, visit);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkAfterVisit(door, visit, "PIPE");
    // DOOR.SYS's Kb figures go to the log only.
    EXPECT_NE(door.log().find("BBS Kb today 120 of 5000"), std::string::npos) << door.log();
}

TEST(Door, Utf8GoesOutOnlyWhenAsked) {
    DoorProcess door(testName(), DoorWay::Pipes);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Utf8, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "0"), {"--utf8"});
    CallerScript script(client);
    ASSERT_TRUE(script.toMenu()) << script.failure;
    EXPECT_NE(client.data.find("\xE2\x94"), std::string::npos);  // box glyphs as UTF-8
    EXPECT_EQ(client.data.find('\xDA'), std::string::npos);      // and no CP437 corner byte
    client.hangUp();
    EXPECT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
}

// To the menu, a Kb stake of 50 taken, the cards being dealt.
void stakeAndStopMidDeal(TelnetClient& client) {
    CallerScript script(client);
    ASSERT_TRUE(script.toMenu()) << script.failure;
    client.mark();
    client.type("6\r");
    ASSERT_TRUE(client.waitFor("gamble?")) << client.plainSinceMark();
    client.mark();
    client.type("50\r");
    ASSERT_TRUE(eventually([&] {
        client.pump(20);
        for (int col = 1; col <= 80; ++col)
            if (client.screen.glyph(col, 6) == U'┌') return true;
        return false;
    })) << client.screen.dump();
}

void checkDroppedMidHand(const DoorProcess& door, const std::string& tag) {
    host::AccountStore store(door.dataDir() / "karvel.db");
    const auto record = store.find("Zed", tag);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account.kbCounter, 50);  // the accepted stake, charged once
    EXPECT_TRUE(allZero(door.nodeFile()));
    EXPECT_EQ(countIn(door.log(), "lost; visit ended"), 1) << door.log();
    EXPECT_EQ(countIn(door.log(), "Karvel 1.1 : hand not finished, stake of 50 Kb forfeited"), 1)
        << door.log();
    const auto hands = store.hands();
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, host::HandState::Forfeited);
    EXPECT_EQ(hands[0].wayIn, "door");
}

TEST(Door, TheCallerHangingUpOnTheTerminalMidHandIsADroppedLine) {
    DoorProcess door(testName(), DoorWay::Terminal);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "0"), {});
    stakeAndStopMidDeal(client);
    if (HasFatalFailure()) return;
    client.hangUp();  // the BBS closes the door's terminal: SIGHUP and end of input
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkDroppedMidHand(door, "Synchronet");
}

// The BBS's hang-up signals mid-hand on a socket (0: the caller's end closes instead).
class DroppedOnASocket : public ::testing::TestWithParam<int> {};

TEST_P(DroppedOnASocket, MidHandLeavesTheSocketToTheBbs) {
    DoorProcess door("dropped-" + std::to_string(GetParam()), DoorWay::Socket);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(2, "{fd}"), {"--moduser"});
    stakeAndStopMidDeal(client);
    if (HasFatalFailure()) return;
    if (GetParam() == 0)
        client.hangUp();
    else
        door.signal(GetParam());
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    checkDroppedMidHand(door, "Synchronet");
    EXPECT_EQ(fileText(door.nodeDir() / "MODUSER.DAT"), "-51200\n\n\n\n\n\n\n\n0\n");
    if (GetParam() == 0) return;
    // Neither closed nor shut down under the BBS: the line still carries the BBS's bytes.
    const std::string back = "Back at the BBS.\r\n";
    ASSERT_EQ(::send(door.bbsSocket(), back.data(), back.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(client.waitFor("Back at the BBS.")) << client.plainSinceMark();
}

INSTANTIATE_TEST_SUITE_P(Door, DroppedOnASocket, ::testing::Values(SIGHUP, SIGTERM, 0));

TEST(Door, ACallerWithoutAnsiGetsTheGamesWarningAndNothingElse) {
    DoorProcess door(testName(), DoorWay::Pipes);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "-1", 0), {});
    ASSERT_TRUE(client.waitFor("This PEX needs ANSi")) << client.plainSinceMark();
    client.mark();
    client.type("\r");  // the game's own "press Enter", then straight back to the BBS
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    host::AccountStore store(door.dataDir() / "karvel.db");
    const auto record = store.find("Zed", "Synchronet");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account.kbCounter, 0);
    EXPECT_EQ(record->account.timeCounter, 0);
    EXPECT_EQ(door.log().find("Karvel 1.1 : User"), std::string::npos);
    EXPECT_TRUE(allZero(door.nodeFile()));
}

TEST(Door, ANodeAboveTheConfiguredCountIsServedAndLoggedOnce) {
    DoorProcess door(testName(), DoorWay::Pipes);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    std::string drop = door32(0, "0", 0);
    drop.replace(drop.rfind("3\r\n"), 3, "9\r\n");
    door.start("DOOR32.SYS", drop, {});
    ASSERT_TRUE(client.waitFor("This PEX needs ANSi")) << client.plainSinceMark();
    client.type("\r");
    ASSERT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
    const std::string log = door.log();
    EXPECT_EQ(countIn(log, "node 9 is above the configured node count of 4; counted as 9 for this visit"), 1)
        << log;
    EXPECT_NE(log.find("node 9  [Synchronet]Zed  door visit from Synchronet"), std::string::npos) << log;
}

// Drop files that name no node: DORINFOn.DEF's n, CHAIN.TXT's SBBSNNUM, and --node over both.
TEST(Door, TheNodeComesFromTheFileNameTheEnvironmentOrTheCommandLine) {
    const std::string dorInfo = "BBS\nSy\nOp\nCOM0\n38400 BAUD,N,8,1\n0\nZed\n\nX\n0\n10\n30\n";
    const std::string chain =
        fileText(std::filesystem::path(KARVEL_SOURCE_DIR) / "tests/fixtures/dropfiles/talisman/chain.txt");
    struct Case {
        const char* file;
        std::string text;
        const char* sbbsnnum;
        std::vector<std::string> args;
        std::string logged;
        std::string nodeFrom;    // what the log says the node came from
        bool node1Held = false;  // another live visit holds node 1
    };
    const Case cases[] = {
        {"DORINFO2.DEF",
         dorInfo,
         nullptr,
         {},
         "node 2  [BBS]Zed  door visit from BBS (",
         "the name DORINFO2.DEF"},
        {"chain.txt",
         chain,
         "5",
         {},
         "node 5  [Talisman Board]Kim  door visit from Talisman Board (",
         "SBBSNNUM"},
        {"chain.txt",
         chain,
         nullptr,
         {},
         "node 1  [Talisman Board]Kim  door visit",
         "a free node (chain.txt names none)"},
        {"DORINFO2.DEF", dorInfo, "5", {"--node", "7"}, "node 7  [BBS]Zed  door visit", "--node"},
        {"DORINFO1.DEF",
         dorInfo,
         nullptr,
         {},
         "node 1  [BBS]Zed  door visit",
         "a free node (DORINFO1.DEF names none)"},
        {"DORINFO1.DEF",
         dorInfo,
         nullptr,
         {},
         "node 2  [BBS]Zed  door visit",
         "a free node (DORINFO1.DEF names none)",
         true},
    };
    for (const auto& c : cases) {
        if (c.sbbsnnum != nullptr) ::setenv("SBBSNNUM", c.sbbsnnum, 1);
        DoorProcess door(testName(), DoorWay::Pipes);
        std::optional<host::NodeClaim> held;
        if (c.node1Held) held = host::NodeClaim::claim(door.dataDir(), 1);
        TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
        door.start(c.file, c.text, c.args);
        ::unsetenv("SBBSNNUM");
        // No ANSI, or a level without limits: either way the visit ends at the next key. The key
        // goes once the door shows which, since what arrives before its first prompt is dropped.
        for (int i = 0; i < 400 && !client.shows("needs ANSi") && !client.shows("has no daily limits"); ++i)
            client.pump(50);
        client.type("\r");
        EXPECT_TRUE(exitedWith(door.wait(20000), 0)) << c.file << door.stderrText();
        EXPECT_NE(door.log().find(c.logged), std::string::npos) << c.file << "\n" << door.log();
        EXPECT_NE(door.log().find("; node from " + c.nodeFrom + "\n"), std::string::npos) << c.file << "\n"
                                                                                          << door.log();
    }
}

TEST(Door, ANodeHeldByAnotherLiveVisitIsRefused) {
    DoorProcess door(testName(), DoorWay::Pipes);
    auto held = host::NodeClaim::claim(door.dataDir(), 3);
    ASSERT_TRUE(held);
    TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
    door.start("DOOR32.SYS", door32(0, "0"), {});
    EXPECT_TRUE(client.waitFor("Node 3 is in use by another visit.")) << client.plainSinceMark();
    client.type("\r");  // read: back to the BBS
    ASSERT_TRUE(exitedWith(door.wait(20000), 1));
    EXPECT_NE(door.stderrText().find("karvel: Node 3 is in use by another visit."), std::string::npos)
        << door.stderrText();
    host::AccountStore store(door.dataDir() / "karvel.db");
    EXPECT_FALSE(store.find("Zed", "Synchronet"));
}

// A drop file the door cannot use: one line on standard error, exit 2, one plain line to the
// caller, nothing in the data folder.
TEST(DoorRefusal, ABrokenDropFileIsNamedWithItsLineAndNothingIsWritten) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("karvel-door-refusal-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::string text;
        std::string says;
    };
    std::string huge(3 * 1024 * 1024, 'x');
    const Case cases[] = {
        {"DOOR32.SYS", "2\r\n5\r\n38400\r\nBBS\r\n1\r\nR\r\nH\r\n10\r\n30\r\n1\r\n0\r\n",
         "DOOR32.SYS:11: the node number 0 is not in 1..65535"},
        {"door.sys", "COM0:\r\n", "door.sys:2: missing: DOOR.SYS has at least 20 lines, this one has 1"},
        {"DORINFO1.DEF", "B\nS\nO\nCOM0\n38400\n0\nAl\n\nX\n1\nhigh\n30\n",
         "DORINFO1.DEF:11: the security level \"high\""},
        {"CHAIN.TXT", huge, "CHAIN.TXT:1: larger than 64 KiB"},
        {"DOOR32.SYS", std::string("2\n5\n\x01\x02\x03\n"), "DOOR32.SYS:3: control byte 0x01"},
    };
    for (const auto& c : cases) {
        const auto drop = dir / "node" / c.name;
        std::filesystem::remove_all(dir / "node");
        std::filesystem::create_directories(dir / "node");
        std::ofstream(drop, std::ios::binary) << c.text;
        const auto data = dir / "data";
        const ShellResult r =
            shell("(" + std::string(KARVEL_BINARY) + " door --data " + quoted(data.string()) + " " +
                  quoted(drop.string()) + " </dev/null >" + quoted((dir / "out").string()) + " 2>" +
                  quoted((dir / "err").string()) + ")");
        EXPECT_EQ(r.status, 2) << c.name;
        const std::string err = fileText(dir / "err");
        EXPECT_TRUE(err.starts_with("karvel: " + (dir / "node").string() + "/" + c.says)) << err;
        EXPECT_TRUE(err.ends_with("\n")) << err;
        EXPECT_EQ(countIn(err, "\n"), 1) << err;
        EXPECT_EQ(fileText(dir / "out"), "Karvel cannot start: ask the system operator.\r\n");
        EXPECT_FALSE(std::filesystem::exists(data)) << c.name;
    }
    const ShellResult missing =
        shell("(" + std::string(KARVEL_BINARY) + " door --data " + quoted((dir / "data").string()) + " " +
              quoted((dir / "none/DOOR32.SYS").string()) + " </dev/null >/dev/null)");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("none/DOOR32.SYS: cannot read it: No such file or directory"),
              std::string::npos)
        << missing.output;
    std::filesystem::remove_all(dir);
}

TEST(DoorRefusal, FormatNamesTheLayoutOfAFileWithAnotherName) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("karvel-door-format-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "caller.dat";
    std::ofstream(file) << "1\nJo\nJo R\n\n30\nM\n0\nd\n80\n24\nhigh\n\n\n1\n\n600\n";
    const auto run = [&](const std::string& format) {
        return shell("(" + std::string(KARVEL_BINARY) + " door --data " + quoted((dir / "data").string()) +
                     " " + format + quoted(file.string()) + " </dev/null >/dev/null)");
    };
    ShellResult r = run("");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("caller.dat: not a drop file name"), std::string::npos) << r.output;
    r = run("--format chaintxt ");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("caller.dat:11: the security level \"high\" is not a number"), std::string::npos)
        << r.output;
    r = run("--format pcboard ");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("--format pcboard: not one of door32, doorsys, dorinfo, chaintxt"),
              std::string::npos)
        << r.output;
    std::filesystem::remove_all(dir);
}

TEST(DoorRefusal, AFolderIsSearchedDoor32First) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("karvel-door-folder-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "node");
    const auto run = [&] {
        return shell("(" + std::string(KARVEL_BINARY) + " door --data " + quoted((dir / "data").string()) +
                     " " + quoted((dir / "node").string()) + " </dev/null >/dev/null)");
    };
    ShellResult r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("no DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT in this folder"),
              std::string::npos)
        << r.output;
    // Both broken, each its own way: the fault reported is DOOR32.SYS's.
    std::ofstream(dir / "node" / "DOOR.SYS") << "COM0:\r\n";
    std::ofstream(dir / "node" / "door32.sys") << "9\r\n";
    r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("door32.sys:2: missing: DOOR32.SYS has at least 11 lines"), std::string::npos)
        << r.output;
    std::filesystem::remove_all(dir);
}

// Command lines a BBS got wrong: each said in plain words, naming the option, exit 2 or (for a
// BBS that is not there) 1, and nothing made.
TEST(DoorRefusal, AnEmptyOrWrongOptionValueIsNamedInPlainWords) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("karvel-door-options-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A port nobody listens on: one just given back by the system.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string closedPort = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ::close(probe);
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const std::string empty =
        " is empty (did the BBS leave its substitution empty, or cut the command line short?)";
    const Case cases[] = {
        {"--socket ''", 2, "--socket: the socket descriptor" + empty},
        {"--node ''", 2, "--node: the node number" + empty},
        {"--bbs ''", 2, "--bbs: the BBS tag" + empty},
        {"--connect ''", 2, "--connect: the HOST:PORT to connect to" + empty},
        {"--data ''", 2, "--data: the data folder" + empty},
        {"--format ''", 2, "--format: the drop file format" + empty},
        {"--socket x7", 2, "--socket: \"x7\" is not a socket descriptor (a whole number from 0 to 1000000)"},
        {"--node 0", 2, "--node: \"0\" is not a node number (a whole number from 1 to 65535)"},
        {"--connect localhost", 2,
         "--connect: \"localhost\" is not HOST:PORT or [IPv6]:PORT with a port from 1 to 65535"},
        {"--connect " + closedPort, 1, "--connect " + closedPort + ": cannot connect: Connection refused"},
        {"--connect no-such-host.invalid:23", 1,
         "--connect no-such-host.invalid:23: cannot find the address"},
    };
    std::ofstream(dir / "DOOR32.SYS") << door32(2, "-1");
    for (const auto& c : cases) {
        const ShellResult r =
            shell("(" + std::string(KARVEL_BINARY) + " door --data " + quoted((dir / "data").string()) + " " +
                  c.args + " " + quoted((dir / "DOOR32.SYS").string()) + " </dev/null >/dev/null)");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with("karvel: " + c.says)) << c.args << "\n" << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "data")) << c.args;
    }
    std::filesystem::remove_all(dir);
}

// Each writer's drop files, made line for line from its code (see the fixtures' folders), read
// end to end: the caller keyed by the name the BBS knows them by, under its tag, at its level, on
// its node, with its minutes, and the BBS's name on the Quit item where the file names it.
TEST(Door, EveryWritersDropFilesReachTheMenuAsTheBbsMeantThem) {
    struct Case {
        const char* fixture;
        const char* sbbsnnum;  // Synchronet tells a native door its node in the environment
        std::vector<std::string> args;
        std::string name, tag;
        int level, node, minutes;
        std::string returnTo;
    };
    const Case cases[] = {
        // sbbs_t::xtrndat() in xtrn_sec.cpp
        {"synchronet/node3/DOOR32.SYS", "3", {}, "Dark Star", "Synchronet", 50, 3, 46, "Karvel BBS"},
        {"synchronet/node12/DOOR.SYS",
         "12",
         {"--bbs", "SYNC"},
         "Dark Star",
         "SYNC",
         50,
         12,
         46,
         "Karvel BBS"},
        {"synchronet/node12/DORINFOC.DEF",
         nullptr,
         {},
         "DARK STAR",
         "NIGHT OWL BBS",
         50,
         12,
         46,
         "NIGHT OWL BBS"},
        {"synchronet/node3/CHAIN.TXT", "3", {}, "DARK STAR", "Night Owl BBS", 50, 3, 46, "Night Owl BBS"},
        {"synchronet/node3/DOOR.SYS", "3", {"--bbs", "SYNC"}, "Dark Star", "SYNC", 50, 3, 46, "Karvel BBS"},
        {"synchronet/node3/DORINFO1.DEF", "3", {}, "DARK STAR", "NIGHT OWL BBS", 50, 3, 46, "NIGHT OWL BBS"},
        // getDoor32Buffer, getDoorSysBuffer, getDoorInfoDefBuffer in core/dropfile.js
        {"enigma/node12/door32.sys", nullptr, {}, "Dark Star", "Night Owl BBS", 30, 12, 546, "Night Owl BBS"},
        {"enigma/node3/DOOR.SYS", nullptr, {"--bbs", "ENIG"}, "Dark Star", "ENIG", 30, 3, 256, "Karvel BBS"},
        {"enigma/node11/DORINFOa.DEF", nullptr, {}, "Dark", "Night Owl BBS", 30, 11, 546, "Night Owl BBS"},
        // CreateDoor32SysDropFile, create_chain_file, CreateDoorInfoDropFile in bbs/dropfile.cpp
        {"wwiv/node3/DOOR32.SYS", nullptr, {}, "DARK STAR", "WWIV", 11, 3, 46, "Karvel BBS"},
        {"wwiv/node12/CHAIN.TXT", nullptr, {}, "DARK STAR", "Night Owl BBS", 11, 1, 46, "Night Owl BBS"},
        {"wwiv/node12/DORINFO1.DEF", nullptr, {}, "DARK STAR", "Night Owl BBS", 11, 1, 46, "Night Owl BBS"},
        // Write_DOOR32, Write_DOORSYS, Write_DORINFO, Write_CHAINTXT in mystic/bbs_doors.pas (1.10)
        {"mystic/node3/door32.sys", nullptr, {}, "Dark Star", "Mystic", 20, 3, 46, "Karvel BBS"},
        {"mystic/node12/DOOR.SYS", nullptr, {"--bbs", "MYS"}, "Dark Star", "MYS", 20, 12, 46, "Karvel BBS"},
        {"mystic/node12/DORINFO1.DEF", nullptr, {}, "Dark Star", "Night Owl BBS", 20, 1, 46, "Night Owl BBS"},
        {"mystic/node12/CHAIN.TXT", nullptr, {}, "Dark Star", "Night Owl BBS", 20, 1, 46, "Night Owl BBS"},
    };
    const auto fixtures = std::filesystem::path(KARVEL_SOURCE_DIR) / "tests/fixtures/dropfiles";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        if (c.sbbsnnum != nullptr) {
            ::setenv("SBBSNNUM", c.sbbsnnum, 1);
            ::setenv("SBBSCTRL", "/sbbs/ctrl", 1);
        }
        DoorProcess door(testName(), DoorWay::Pipes);
        TelnetClient client(door.port(), {.terminalType = "", .shows = Charset::Cp437, .telnet = false});
        door.start(std::filesystem::path(c.fixture).filename().string(), fileText(fixtures / c.fixture),
                   c.args);
        ::unsetenv("SBBSNNUM");
        ::unsetenv("SBBSCTRL");
        CallerScript script(client);
        if (!script.toMenu()) {
            ADD_FAILURE() << script.failure << door.log();
            continue;
        }
        client.mark();
        client.type("6666");  // from Time to Quit, which says where it goes
        EXPECT_TRUE(client.waitFor("Return to " + c.returnTo + " !")) << client.plainSinceMark();
        EXPECT_NE(client.screen.rowText(21).find("Return to " + c.returnTo + " !"), std::string::npos)
            << client.screen.dump();
        EXPECT_EQ(client.screen.glyph(1, 5), U'┌') << client.screen.dump();  // CP437, one byte a glyph
        EXPECT_NE(client.data.find('\xDA'), std::string::npos);
        client.hangUp();
        EXPECT_TRUE(exitedWith(door.wait(20000), 0)) << door.stderrText();
        const std::string log = door.log();
        EXPECT_NE(
            log.find(fmt::format("node {}  [{}]{}  door visit from {} (", c.node, c.tag, c.name, c.tag)),
            std::string::npos)
            << log;
        EXPECT_NE(log.find(fmt::format("level {}, {} min left at the BBS, ANSI yes", c.level, c.minutes)),
                  std::string::npos)
            << log;
        host::AccountStore store(door.dataDir() / "karvel.db");
        const auto record = store.find(c.name, c.tag);
        EXPECT_EQ(store.list().size(), 1u);
        if (!record) {
            ADD_FAILURE() << "no caller " << c.name << " from " << c.tag << "\n" << log;
            continue;
        }
        EXPECT_EQ(record->account.securityLevel, c.level);
    }
}

}  // namespace
}  // namespace karvel::test
