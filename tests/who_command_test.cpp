// karvel who through the binary: the nodes held by live visits of other processes, with what each
// holder says and the node activity record, as a table and as JSON; nothing for numbers let go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "data/node_claim.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/shell.h"
#include "support/telnet_client.h"
#include "support/temp_folder.h"

namespace karvel::test {
namespace {

namespace fs = std::filesystem;

// Fixture for running the binary's who command against a folder of its own. A test claims nodes in
// this process and may write activity records, then reads what the separate who process prints, so
// the two meet only through what lies in the folder. Claims are locals of the test body and are
// let go before TearDown removes the folder.
class Who : public ::testing::Test {
  protected:
    void SetUp() override {}
    void TearDown() override { fs::remove_all(dir); }
    // The text in more is appended as it stands, so it must bring its own leading space, as "
    // --json" does.
    ShellResult who(const std::string& more = "") {
        return shell(std::string(KARVEL_BINARY) + " who --data " + quoted(dir.string()) + more);
    }
    // Writes one fixed record of 31 bytes at (node - 1) * 31, so node 1 starts at byte 0 and node
    // 4 would start at 93. Nodes count from 1; a 0 would give a negative offset.
    void activity(int node, const std::string& text) {
        // Opening for both reading and writing keeps the records already there but fails when the
        // file is missing. Only then is it opened for writing alone, which creates it; doing that
        // every time would wipe the other nodes' records.
        std::fstream f(dir / "TAVREN.ON", std::ios::in | std::ios::out | std::ios::binary);
        if (!f) f.open(dir / "TAVREN.ON", std::ios::out | std::ios::binary);
        std::string record = text;
        // Shorter text is padded with zero bytes and longer text is cut, so a write never runs
        // into the next node's record.
        record.resize(31, '\0');
        f.seekp((node - 1) * 31);
        f.write(record.data(), 31);
    }
    test::TempFolder temp{"who-test"};
    // Must stay declared after temp, since members are initialised in order and this one reads
    // temp's path.
    std::filesystem::path dir = temp.path();
};

TEST_F(Who, NobodyOnSaysSo) {
    { auto gone = host::NodeClaim::claim(dir, 1); }  // a visit that has ended
    const ShellResult r = who();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "Nobody is on.\n");
}

TEST_F(Who, EveryHeldNodeWithItsCallerWayInAndDoing) {
    auto one = host::NodeClaim::claim(dir, 1);
    auto four = host::NodeClaim::claim(dir, 4);
    ASSERT_TRUE(one && four);
    one->setStatus({1, "Tess", "telnet", 1766390400, "hand"});
    // Node 4 has no caller name yet and gets no activity record: the file ends after node 1's 31
    // bytes. It must be listed all the same.
    four->setStatus({4, "", "telnet", 1766390460, "login"});
    activity(1, "Using Karvel 1.1");
    { auto gone = host::NodeClaim::claim(dir, 2); }

    const ShellResult table = who();
    EXPECT_EQ(table.status, 0) << table.output;
    std::istringstream lines(table.output);
    std::string header, first, second, extra;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    // A third row would mean that node 2, claimed and let go above, was still counted.
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_TRUE(header.starts_with("Node  Caller")) << header;
    EXPECT_TRUE(first.starts_with("    1 Tess ")) << first;
    EXPECT_NE(first.find(" telnet "), std::string::npos);
    EXPECT_NE(first.find(" hand "), std::string::npos);
    EXPECT_TRUE(first.ends_with("Using Karvel 1.1")) << first;
    // An empty caller name shows as a dash in the table, while the JSON below keeps it as an empty
    // string.
    EXPECT_TRUE(second.starts_with("    4 - ")) << second;
    EXPECT_NE(second.find(" login"), std::string::npos);
    for (const std::string& line : {header, first, second}) EXPECT_LE(line.size(), 80u) << line;

    const ShellResult json = who(" --json");
    ASSERT_EQ(json.status, 0) << json.output;
    const auto list = nlohmann::json::parse(json.output);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["node"], 1);
    EXPECT_EQ(list[0]["caller"], "Tess");
    EXPECT_EQ(list[0]["way_in"], "telnet");
    EXPECT_EQ(list[0]["doing"], "hand");
    EXPECT_EQ(list[0]["activity"], "Using Karvel 1.1");
    EXPECT_EQ(list[1]["node"], 4);
    EXPECT_EQ(list[1]["caller"], "");
}

TEST_F(Who, ACallerNameIsQuotedInJsonWhateverItHolds) {
    auto node = host::NodeClaim::claim(dir, 3);
    // The name holds a double quote and a backslash, both of which JSON must escape; written raw
    // they would break the parse or change the name.
    node->setStatus({3, "O\"Neil \\ Co", "door DOORS", 1766390400, "menu"});
    const ShellResult json = who(" --json");
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_EQ(nlohmann::json::parse(json.output)[0]["caller"], "O\"Neil \\ Co");
}

// Thousands of nodes held, up to the highest number a system may have: each one listed once, in
// order, with its own status and its own record.
TEST_F(Who, ThousandsOfNodesUpToTheHighestAreListedEachWithItsOwn) {
    std::vector<std::uint16_t> numbers;
    for (int n = 7; n <= 32767; n += 11) numbers.push_back(static_cast<std::uint16_t>(n));
    numbers.push_back(32767);
    // Keeps the claims alive while who runs; one left in the loop's own variable would be let go
    // at the end of each pass.
    std::vector<host::NodeClaim> held;
    for (const std::uint16_t n : numbers) {
        auto claim = host::NodeClaim::claim(dir, n);
        ASSERT_TRUE(claim) << n;
        claim->setStatus({n, "Caller " + std::to_string(n), "telnet", 1766390400, "menu"});
        held.push_back(std::move(*claim));
    }
    activity(32767, "At the highest node");
    // The steps of 11 from 7 end at 32765, and 32767 is added by hand, so 32766 is free. Its
    // record lies between those of two held nodes and would show up under one of them if the
    // offset were off by one.
    activity(32766, "Not held, not listed");
    const ShellResult json = who(" --json");
    ASSERT_EQ(json.status, 0) << json.output.substr(0, 500);
    const auto list = nlohmann::json::parse(json.output);
    // Stops the test on a mismatch, so the loop below can't index past the end of the list.
    ASSERT_EQ(list.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(list[i]["node"], numbers[i]) << i;
        ASSERT_EQ(list[i]["caller"], "Caller " + std::to_string(numbers[i])) << i;
    }
    EXPECT_EQ(list.back()["activity"], "At the highest node");
    // This is node 32765, whose record was never written and reads as zero bytes, giving an empty
    // activity.
    EXPECT_EQ(list[list.size() - 2]["activity"], "");
    const ShellResult table = who();
    // The newline ties the match to the start of a row: a five-digit number fills the node column,
    // with no padding before it.
    EXPECT_NE(table.output.find("\n32767 Caller 32767 "), std::string::npos);
}

TEST_F(Who, AFolderThatIsNotThereIsAnError) {
    const ShellResult r =
        shell(std::string(KARVEL_BINARY) + " who --data " + quoted((dir / "none").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "karvel: " + (dir / "none").string() + ": there is no data folder here\n");
}

}  // namespace
}  // namespace karvel::test

namespace karvel::test {
namespace {

// karvel who beside a running server: a caller at the login, then the same caller in the game.
TEST(WhoBesideAServer, SeesTheCallerAtTheLoginThenAtTheMenu) {
    ServeProcess server("who");
    TelnetClient client(server.port(), {.terminalType = "xterm-256color", .shows = host::Charset::Utf8});
    const auto whoJson = [&] {
        const ShellResult r =
            shell(std::string(KARVEL_BINARY) + " who --json --data " + quoted(server.dir().string()));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return the list.
        EXPECT_EQ(r.status, 0) << r.output;
        return nlohmann::json::parse(r.output);
    };
    // Asks who again and again until the single listed node reports the wanted state, at most 200
    // times. When that never comes it returns one last listing, so the checks that follow fail
    // with what was really there.
    const auto waitFor = [&](const std::string& doing) {
        for (int i = 0; i < 200; ++i) {
            client.pump(50);  // the caller's side answers the server as a terminal does
            const auto list = whoJson();
            // The size is tested first because indexing an empty list is not allowed.
            if (list.size() == 1 && list[0]["doing"] == doing) return list;
        }
        return whoJson();
    };
    const auto atLogin = waitFor("login");
    ASSERT_EQ(atLogin.size(), 1u) << atLogin.dump() << server.log();
    EXPECT_EQ(atLogin[0]["node"], 1);
    EXPECT_EQ(atLogin[0]["caller"], "");
    EXPECT_EQ(atLogin[0]["way_in"], "telnet") << server.log() << client.screen.dump();
    CallerScript script(client);
    ASSERT_TRUE(script.registerAs("Wanda Who", "wanda-password")) << script.failure;
    ASSERT_TRUE(script.toMenu()) << script.failure;
    const auto atMenu = waitFor("menu");
    ASSERT_EQ(atMenu.size(), 1u) << atMenu.dump();
    EXPECT_EQ(atMenu[0]["caller"], "Wanda Who");
    EXPECT_EQ(atMenu[0]["activity"], "Using Karvel 1.1");
    ASSERT_TRUE(script.playHand(0, "5")) << script.failure;
    ASSERT_TRUE(script.playAgain(false)) << script.failure;
    // The server is another process and lets the node go in its own time after the caller declines
    // another game, so the list is polled, with up to 200 pauses of 50 ms, about ten seconds plus
    // the runs of who.
    for (int i = 0; i < 200 && !whoJson().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(whoJson().empty());
}

}  // namespace
}  // namespace karvel::test
