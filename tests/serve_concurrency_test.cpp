// Twenty callers on twenty nodes at once, five hands each: afterwards every account holds exactly
// what its hands in the log add up to, every node record is empty, and no two callers shared a
// node number.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "data/account_store.h"
#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/telnet_client.h"

namespace karvel::test {
namespace {

constexpr int callers = 20;
constexpr int hands = 5;
constexpr int stakeKb = 20;

struct Outcome {
    bool ok = false;
    std::string failure;
    int node = 0;
};

TEST(ServeConcurrency, TwentyCallersPlayFiveHandsEachAtTheSameTime) {
    // Every caller calls from this machine: let one address take every node.
    ServeProcess server("concurrency", callers, "exempt_loopback = true");
    std::vector<Outcome> outcomes(callers);
    std::barrier allOnline(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            Outcome& out = outcomes[static_cast<std::size_t>(i)];
            bool arrived = false;
            try {
                TelnetClient client(server.port());
                CallerScript script(client);
                const std::string name = fmt::format("Caller {:02}", i);
                bool ok = script.registerAs(name, "password-" + std::to_string(i)) && script.toMenu();
                std::smatch m;
                const std::string seen = client.data;
                if (std::regex_search(seen, m, std::regex("Karvel BBS, node ([0-9]+)\\.")))
                    out.node = std::stoi(m[1]);
                // Everyone is on before anyone plays: twenty visits at the same time.
                allOnline.arrive_and_wait();
                arrived = true;
                for (int hand = 0; ok && hand < hands; ++hand) {
                    // The first hand picks Kb and types the stake; the rest replay it as Last Bet.
                    ok = hand == 0 ? script.playHand(1, std::to_string(stakeKb)) : script.playHand(0, "");
                    ok = ok && script.playAgain(hand + 1 < hands);
                }
                out.ok = ok;
                out.failure = script.failure;
            } catch (const std::exception& e) {
                out.failure = e.what();
                if (!arrived) allOnline.arrive_and_drop();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < callers; ++i)
        ASSERT_TRUE(outcomes[i].ok) << "caller " << i << ": " << outcomes[i].failure;

    std::set<int> nodes;
    for (const auto& o : outcomes) nodes.insert(o.node);
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(callers)) << "two callers on one node";
    EXPECT_EQ(*nodes.begin(), 1);
    EXPECT_EQ(*nodes.rbegin(), callers);

    // The log's hands, per caller: each charged the stake and credited what it says it won.
    std::map<std::string, int> net;
    std::map<std::string, int> handsLogged;
    const std::regex hand(
        "node +([0-9]+)  (Caller [0-9]+)  Karvel 1\\.1 : User (loses ([0-9]+) Kb|wins ([0-9]+) Kb)");
    for (const auto& line : server.logLines()) {
        std::smatch m;
        if (!std::regex_search(line, m, hand)) continue;
        const std::string who = m[2];
        net[who] += stakeKb - (m[5].matched ? std::stoi(m[5]) : 0);
        if (m[4].matched) {
            EXPECT_EQ(std::stoi(m[4]), stakeKb) << line;
        }
        ++handsLogged[who];
    }
    host::AccountStore store(server.dir() / "karvel.db");
    for (int i = 0; i < callers; ++i) {
        const std::string name = fmt::format("Caller {:02}", i);
        EXPECT_EQ(handsLogged[name], hands) << name;
        const auto record = store.find(name);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->account.kbCounter, net[name]) << name;
    }
    const std::string file = server.nodeFile();
    EXPECT_EQ(file, std::string(static_cast<std::size_t>(callers) * 31, '\0'));
}

}  // namespace
}  // namespace karvel::test
