// karvel serve end to end: the real binary, a libtelnet caller on loopback, the whole way from
// the first byte to the hang-up, and what faults leave behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "data/account_store.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

using namespace std::chrono_literals;
using host::Charset;

std::optional<host::CallerRecord> caller(const ServeProcess& server, const std::string& name) {
    host::AccountStore store(server.dir() / "karvel.db");
    return store.find(name);
}

// Cells of one row that hold a given glyph.
int glyphsOnRow(const ScreenModel& screen, int row, char32_t glyph) {
    int n = 0;
    for (int col = 1; col <= 80; ++col) n += screen.glyph(col, row) == glyph;
    return n;
}

// Cells of the card frames (rows 6..13) that hold a given glyph.
int glyphsOnTable(const ScreenModel& screen, char32_t glyph) {
    int n = 0;
    for (int row = 6; row <= 13; ++row)
        for (int col = 1; col <= 80; ++col) n += screen.glyph(col, row) == glyph;
    return n;
}

TEST(Serve, AUtf8CallerRegistersPlaysAWholeHandAndQuits) {
    ServeProcess server(testName());
    TelnetClient client(server.port(), {.terminalType = "xterm-256color", .shows = Charset::Utf8});
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Uma Utf", "uma-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    ASSERT_TRUE(script.playHand(0, "5")) << script.failure;

    // The table screen as the caller sees it: the table's frame, five card frames and the shoe
    // drawn in box glyphs, the status line with its bars, the button bar.
    EXPECT_EQ(client.screen.glyph(1, 5), U'┌') << client.screen.dump();
    EXPECT_EQ(client.screen.glyph(79, 16), U'┘');
    EXPECT_EQ(glyphsOnRow(client.screen, 6, U'┌'), 6);
    EXPECT_NE(client.screen.rowText(4).find("User Info : Time ▓"), std::string::npos);
    EXPECT_NE(client.screen.rowText(15).find("▌DEAL▐"), std::string::npos);

    ASSERT_TRUE(script.playAgain(false)) << script.failure;
    // Nothing of the telnet protocol leaked into what the caller got: every command parsed, and
    // a UTF-8 stream never holds 0xFF.
    EXPECT_EQ(client.protocolErrors, 0);
    EXPECT_GT(client.iacCommands, 0);
    EXPECT_EQ(client.data.find('\xFF'), std::string::npos);

    const std::string log = server.log();
    EXPECT_NE(log.find("terminal \"xterm-256color\", ANSI yes, UTF-8 from your terminal type"),
              std::string::npos)
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("node 1  Uma Utf  Karvel 1.1 : User (loses 5 Min|wins [0-9]+ Min)")))
        << log;
    EXPECT_TRUE(eventually([&] { return allZero(server.nodeFile()); }));
}

TEST(Serve, ACp437CallerGetsPcGlyphBytesAndAKbHandIsKeptInTheStore) {
    ServeProcess server(testName());
    TelnetClient client(server.port(), {.terminalType = "syncterm", .shows = Charset::Cp437});
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Cyd", "cyd-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    ASSERT_TRUE(script.playHand(1, "50")) << script.failure;
    EXPECT_EQ(glyphsOnRow(client.screen, 6, U'┌'), 6) << client.screen.dump();
    EXPECT_NE(client.screen.rowText(15).find("▌DEAL▐"), std::string::npos);
    ASSERT_TRUE(script.playAgain(false)) << script.failure;

    // The box corner went out as the one CP437 byte 0xDA, and no UTF-8 box glyph was sent.
    EXPECT_NE(client.data.find('\xDA'), std::string::npos);
    EXPECT_EQ(client.data.find("\xE2\x94\x8C"), std::string::npos);
    EXPECT_EQ(client.protocolErrors, 0);

    const std::string log = server.log();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex("Cyd  Karvel 1.1 : User (loses 50 Kb|wins ([0-9]+) Kb)")))
        << log;
    const int net = m[2].matched ? 50 - std::stoi(m[2]) : 50;
    EXPECT_EQ(caller(server, "Cyd")->account.kbCounter, net);
}

TEST(Serve, ARawTcpClientIsServedWithoutTelnet) {
    ServeProcess server(testName());
    TelnetClient client(server.port(), {.terminalType = "", .shows = Charset::Utf8, .telnet = false});
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Rae", "rae-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    // Past the opening offers, no telnet byte and no CR NUL reaches a client that never answered.
    const std::string afterOffers = client.wire.substr(18);
    EXPECT_EQ(afterOffers.find('\xFF'), std::string::npos);
    EXPECT_EQ(afterOffers.find(std::string("\r\0", 2)), std::string::npos);
    EXPECT_NE(server.log().find("raw TCP"), std::string::npos) << server.log();
}

TEST(Serve, FloodsOfGarbageAndBrokenTelnetDoNotBreakTheNode) {
    ServeProcess server(testName());
    TelnetClient client(server.port());
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Gus", "gus-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int burst = 0; burst < 200; ++burst) {
        std::string junk(512, '\0');
        for (auto& c : junk) c = static_cast<char>(byte(random));
        for (std::size_t i = 0; i < junk.size(); i += 7) junk[i] = '\xFF';  // IAC everywhere
        client.sendRaw(junk);
        client.pump(0);
    }
    client.sendRaw("\xFF\xFA\x18" + std::string(40000, 'x'));  // a subnegotiation that never ends
    client.sendRaw("\xFF\xF0");
    // The node is alive and still answers the caller (whatever the garbage chose on the menu).
    client.mark();
    client.type("\x1b");
    EXPECT_TRUE(eventually([&] {
        client.pump(50);
        return !client.plainSinceMark().empty() || client.closed();
    }));
    client.hangUp();
    ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    const std::string log = server.log();
    EXPECT_EQ(log.find("killed by signal"), std::string::npos) << log;
    EXPECT_EQ(log.find("ended: exit code"), std::string::npos) << log;
    EXPECT_TRUE(allZero(server.nodeFile()));
}

// Register, reach the menu, take a Kb stake of 50 and stop while the cards are being dealt.
void stakeAndStopMidDeal(CallerScript& script) {
    ASSERT_TRUE(script.registerAs("Dee", "dee-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    script.client.mark();
    script.client.type("6\r");
    ASSERT_TRUE(script.client.waitFor("gamble?")) << script.client.plainSinceMark();
    script.client.mark();
    script.client.type("50\r");
    // The first card frame is being drawn: the stake was accepted, the deal is under way.
    ASSERT_TRUE(eventually([&] {
        script.client.pump(20);
        return glyphsOnTable(script.client.screen, U'┌') >= 1;
    }));
}

TEST(Serve, ACallerWhoHangsUpDuringTheDealLeavesAConsistentAccount) {
    ServeProcess server(testName());
    auto client = std::make_unique<TelnetClient>(server.port());
    CallerScript script(*client);
    stakeAndStopMidDeal(script);
    client->hangUp();
    ASSERT_TRUE(eventually([&] { return server.nodes().empty(); }));
    EXPECT_EQ(caller(server, "Dee")->account.kbCounter, 50);  // the accepted stake stays charged
    EXPECT_TRUE(allZero(server.nodeFile()));
    EXPECT_EQ(countIn(server.log(), "lost; visit ended"), 1) << server.log();
    // The account is free again for its next call.
    TelnetClient again(server.port());
    CallerScript next(again);
    EXPECT_TRUE(next.logIn("Dee", "dee-password") && next.toMenu()) << next.failure;
}

TEST(Serve, ANodeKilledMidHandIsClearedByTheServerAndTheAccountStaysConsistent) {
    ServeProcess server(testName());
    TelnetClient client(server.port());
    CallerScript script(client);
    stakeAndStopMidDeal(script);
    ASSERT_TRUE(eventually([&] { return !allZero(server.nodeFile()); }));
    const auto nodes = server.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    ::kill(nodes[0], SIGKILL);
    EXPECT_TRUE(client.waitForClose());
    ASSERT_TRUE(eventually([&] { return allZero(server.nodeFile()); }));
    EXPECT_TRUE(eventually([&] {
        return server.log().find("(killed by signal 9) ended without clearing its node record; cleared") !=
               std::string::npos;
    })) << server.log();
    EXPECT_EQ(caller(server, "Dee")->account.kbCounter, 50);
    TelnetClient again(server.port());
    CallerScript next(again);
    EXPECT_TRUE(next.logIn("Dee", "dee-password") && next.toMenu()) << next.failure;
}

TEST(Serve, SigtermEndsEveryVisitCleanly) {
    ServeProcess server(testName());
    TelnetClient a(server.port()), b(server.port());
    CallerScript sa(a), sb(b);
    ASSERT_TRUE(sa.registerAs("Ann", "ann-password") && sa.toMenu()) << sa.failure;
    ASSERT_TRUE(sb.registerAs("Ben", "ben-password") && sb.toMenu()) << sb.failure;
    server.signal(SIGTERM);
    for (auto* client : {&a, &b}) {
        EXPECT_TRUE(client->waitFor("The system is going down. Goodbye.")) << client->plainSinceMark();
        EXPECT_TRUE(client->waitForClose());
    }
    const int status = server.wait(15000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(allZero(server.nodeFile()));
    const std::string log = server.log();
    EXPECT_EQ(countIn(log, "visit ended: the system is going down"), 2) << log;
    EXPECT_NE(log.find("server stopped"), std::string::npos);
}

TEST(Serve, ATerminalThatDoesNotAnswerTheCursorRequestIsNotAnsi) {
    ServeProcess server(testName());
    TelnetClient client(server.port(),
                        {.terminalType = "dumb", .shows = Charset::Utf8, .answersCursor = false});
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Dumb Dora", "dora-password")) << script.failure;
    // The game, told the terminal has no ANSI, shows its own warning and ends the visit.
    EXPECT_TRUE(client.waitFor("This PEX needs ANSi")) << client.plainSinceMark();
    EXPECT_NE(server.log().find("terminal \"dumb\", ANSI no"), std::string::npos) << server.log();
}

TEST(Serve, TheSameAccountCannotBeOnTwoNodes) {
    ServeProcess server(testName());
    TelnetClient first(server.port());
    CallerScript s1(first);
    ASSERT_TRUE(s1.registerAs("Solo", "solo-password") && s1.toMenu()) << s1.failure;
    TelnetClient second(server.port());
    CallerScript s2(second);
    ASSERT_TRUE(second.waitFor("Your name: "));
    second.mark();
    second.type("solo\r");
    ASSERT_TRUE(second.waitFor("Password: "));
    second.mark();
    second.type("solo-password\r");
    EXPECT_TRUE(second.waitFor("Solo is on another node already.")) << second.plainSinceMark();
}

}  // namespace
}  // namespace karvel::test
