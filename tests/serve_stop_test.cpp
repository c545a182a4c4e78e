// Stopping karvel serve (SIGTERM, as systemctl stop sends it) through the real binary: a caller at
// the menu is let go at once, a caller with a hand in play (by telnet or the web page) is told the
// visit ends after it and plays it out, and a hand the grace does not see finished is void with
// its stake given back; the caller's counters, the hand journal, the report and the log agree. A
// reload (SIGHUP) leaves the listeners as they are. And what the server prints reaches a pipe
// once, whatever its children do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "data/account_store.h"
#include "data/hand_text.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/waiting.h"

namespace karvel::test {
namespace {

host::CallerRecord caller(const ServeProcess& server, const std::string& name) {
    host::AccountStore store(server.dir() / "karvel.db");
    return *store.find(name);
}

std::vector<host::HandRecord> journal(const ServeProcess& server) {
    host::AccountStore store(server.dir() / "karvel.db");
    return store.hands();
}

// Registers, reaches the menu, stakes 50 Kb and waits at the hold prompt: the stake is stored
// with its open hand.
template <typename Script>
void stakeAndWaitToHold(Script& script, const std::string& name) {
    ASSERT_TRUE(script.registerAs(name, name + "-password") && script.toMenu()) << script.failure;
    script.client.mark();
    script.client.type("6\r");
    ASSERT_TRUE(script.client.waitFor("gamble?")) << script.client.plainSinceMark();
    script.client.mark();
    script.client.type("50\r");
    ASSERT_TRUE(script.client.waitFor("wish to hold.")) << script.client.plainSinceMark();
}

constexpr const char* goodbye = "The system is going down. Goodbye.";

TEST(ServeStop, AHandInPlayIsPlayedOutAndACallerAtTheMenuGoesAtOnce) {
    ServeProcess server(testName(), 4, "stop_grace_seconds = 60\n");
    TelnetClient waiting(server.port());
    CallerScript atMenu(waiting);
    ASSERT_TRUE(atMenu.registerAs("Mort", "mort-password") && atMenu.toMenu()) << atMenu.failure;
    TelnetClient playing(server.port());
    CallerScript inHand(playing);
    stakeAndWaitToHold(inHand, "Hana");
    playing.mark();
    waiting.mark();
    server.signal(SIGTERM);

    // The caller at the menu is let go while the other's hand is still open.
    EXPECT_TRUE(waiting.waitFor(goodbye)) << waiting.plainSinceMark();
    EXPECT_TRUE(waiting.waitForClose());
    EXPECT_TRUE(playing.waitFor("The system is going down: this hand is played out, then the visit ends."))
        << playing.plainSinceMark();
    EXPECT_TRUE(eventually([&] { return server.nodes().size() == 1; }));
    ASSERT_EQ(journal(server).size(), 1u);
    EXPECT_EQ(journal(server)[0].state, host::HandState::Open);

    // The hand goes on: the cursor to DEAL, the draw, the settlement, and then the goodbye.
    playing.type("\x1b[D\r");
    EXPECT_TRUE(playing.waitFor(goodbye)) << playing.plainSinceMark();
    EXPECT_TRUE(playing.waitForClose());
    const int status = server.wait(30000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto hands = journal(server);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, host::HandState::Settled);
    EXPECT_EQ(hands[0].caller, "Hana");
    EXPECT_EQ(hands[0].stake, 50);
    EXPECT_EQ(caller(server, "Hana").account.kbCounter, 50 - hands[0].payout);
    EXPECT_EQ(caller(server, "Mort").account.kbCounter, 0);
    const std::string log = server.log();
    const std::string settlement =
        hands[0].payout == 0 ? "Hana  Karvel 1.1 : User loses 50 Kb"
                             : "Hana  Karvel 1.1 : User wins " + std::to_string(hands[0].payout) + " Kb";
    EXPECT_EQ(countIn(log, settlement), 1) << log;
    EXPECT_EQ(countIn(log, "Hana  visit ended: the system is going down"), 1) << log;
    EXPECT_EQ(countIn(log, "Mort  visit ended: the system is going down"), 1) << log;
    EXPECT_EQ(countIn(log, "forfeited"), 0) << log;
    EXPECT_EQ(countIn(log, "given back"), 0) << log;
    EXPECT_EQ(countIn(log, "lost; visit ended"), 0) << log;
    EXPECT_EQ(countIn(log, "did not end in time"), 0) << log;
    EXPECT_TRUE(allZero(server.nodeFile()));
}

TEST(ServeStop, AHandTheGraceDoesNotSeeFinishedIsVoidAndItsStakeGivenBack) {
    ServeProcess server(testName(), 4, "stop_grace_seconds = 1\n");
    TelnetClient playing(server.port());
    CallerScript inHand(playing);
    stakeAndWaitToHold(inHand, "Vera");
    ASSERT_EQ(caller(server, "Vera").account.kbCounter, 50);  // the stake is taken and stored
    playing.mark();
    server.signal(SIGTERM);
    // The caller does not finish the hand.
    EXPECT_TRUE(playing.waitFor("The system is going down: this hand is void, and your stake is given back."))
        << playing.plainSinceMark();
    EXPECT_TRUE(playing.waitFor(goodbye)) << playing.plainSinceMark();
    EXPECT_TRUE(playing.waitForClose());
    const int status = server.wait(30000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto hands = journal(server);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, host::HandState::Void);
    EXPECT_EQ(hands[0].payout, 50);  // the stake, given back
    EXPECT_FALSE(hands[0].settled.empty());
    EXPECT_EQ(caller(server, "Vera").account.kbCounter, 0);
    const std::string log = server.log();
    EXPECT_EQ(countIn(log, "Vera  " + host::voidText(WagerKind::Kb, 50)), 1) << log;
    EXPECT_EQ(countIn(log, "Vera  visit ended: the system is going down"), 1) << log;
    EXPECT_EQ(countIn(log, "forfeited"), 0) << log;
    EXPECT_EQ(countIn(log, "did not end in time"), 0) << log;
    // The report nets the void hand out: what was staked was paid back.
    const ShellResult report =
        shell(std::string(KARVEL_BINARY) + " report --json --data " + quoted(server.dir().string()));
    ASSERT_EQ(report.status, 0) << report.output;
    const auto figures = nlohmann::json::parse(report.output);
    EXPECT_EQ(figures["hands"], 1);
    EXPECT_EQ(figures["forfeited"], 0);
    EXPECT_EQ(figures["kb"]["staked"], 50);
    EXPECT_EQ(figures["kb"]["paid"], 50);
    EXPECT_EQ(figures["kb"]["net"], 0);

    // The next start finds nothing left open to forfeit.
    server.restart();
    EXPECT_EQ(journal(server)[0].state, host::HandState::Void);
    EXPECT_EQ(countIn(server.log(), "forfeited"), 0) << server.log();
}

// A web page's caller is held for the hand as a telnet caller is, and sees its end before the goodbye.
TEST(ServeStop, AWebCallersHandIsPlayedOutToo) {
    ServeProcess server(testName(), 4, "stop_grace_seconds = 60\nweb_listen = \"127.0.0.1:0\"\n");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(server.output, m, std::regex("web page on http://127\\.0\\.0\\.1:([0-9]+)/")))
        << server.output;
    WebSocketClient page(static_cast<std::uint16_t>(std::stoi(m[1])));
    WebCallerScript script(page);
    stakeAndWaitToHold(script, "Wendy");
    page.mark();
    server.signal(SIGTERM);
    EXPECT_TRUE(page.waitFor("The system is going down: this hand is played out, then the visit ends."))
        << page.plainSinceMark();
    page.mark();
    page.type("\x1b[D\r");
    EXPECT_TRUE(page.waitFor(goodbye)) << page.plainSinceMark();
    // The hand's end (the play-again prompt after the draw) reached the page before the goodbye.
    const std::string seen = page.plainSinceMark();
    EXPECT_LT(seen.find("play again"), seen.find(goodbye)) << seen;
    EXPECT_TRUE(page.waitForClose());
    ASSERT_TRUE(WIFEXITED(server.wait(30000)));
    const auto hands = journal(server);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].state, host::HandState::Settled);
    EXPECT_EQ(hands[0].wayIn, "web");
    EXPECT_EQ(caller(server, "Wendy").account.kbCounter, 50 - hands[0].payout);
}

// systemctl reload (SIGHUP) reads karvel.toml again for new callers; the addresses it names are
// the listeners' of the next start, and the log says so.
TEST(ServeStop, AReloadTakesNewAddressesOnlyAtTheNextStart) {
    ServeProcess server(testName());
    writeConfig(server.dir(), 3, "listen = \"127.0.0.1:1\"\n");
    server.signal(SIGHUP);
    ASSERT_TRUE(eventually([&] {
        return server.log().find("configuration re-read: 3 nodes") != std::string::npos;
    })) << server.log();
    EXPECT_EQ(countIn(server.log(),
                      "karvel.toml names other addresses to listen on: they are taken at the next start"),
              1)
        << server.log();
    TelnetClient still(server.port());
    CallerScript script(still);
    EXPECT_TRUE(script.registerAs("Rolf", "rolf-password")) << script.failure;
    // The same file again: nothing to say of the addresses.
    server.signal(SIGHUP);
    ASSERT_TRUE(eventually([&] { return countIn(server.log(), "configuration re-read: 3 nodes") == 2; }));
    EXPECT_EQ(countIn(server.log(), "names other addresses"), 1) << server.log();
}

// Standard output to a pipe (the journal's, `karvel serve | cat`) is buffered: the lines printed
// before the store keeper and the nodes were forked appear once, not again as each child ends.
TEST(ServeStop, StartUpLinesReachAPipeOnce) {
    ServeProcess server(testName());
    {
        TelnetClient client(server.port());
        CallerScript script(client);
        ASSERT_TRUE(script.registerAs("Pia", "pia-password") && script.toMenu()) << script.failure;
    }
    server.signal(SIGTERM);
    ASSERT_NE(server.wait(30000), -1);
    const std::string output = server.outputToEnd();
    for (const char* line : {"karvel: made the account store ", "karvel: started the log ",
                             "karvel: listening on ", "karvel: server stopped"})
        EXPECT_EQ(countIn(output, line), 1) << line << " in:\n" << output;
}

}  // namespace
}  // namespace karvel::test
