// Memory of karvel serve while many callers log in at once: 24 callers who send their passwords
// in the same moment, with password_checks = 2 (or the first argument), checked at the cost real callers'
// hashes have. Sampled from /proc while the logins run: the most node processes seen holding a hash's memory
// at once, and the peak of all nodes' resident memory together.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "data/account_store.h"
#include "data/credentials.h"
#include "support/serve_process.h"
#include "support/telnet_client.h"

namespace {

using namespace karvel::test;
using Clock = std::chrono::steady_clock;

constexpr int callers = 24;
// A node holding an argon2id hash's 64 MiB is well above this; one at its login is far below.
constexpr long hashingKb = 32 * 1024;

long rssKb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

bool arrived(TelnetClient& client, const std::string& text) {
    return client.plainSinceMark().find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    // The limit to run with: 2 unless the command line names another (24 shows the server unbounded).
    const int checksAtOnce = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    try {
        ServeProcess server("login-memory", callers,
                            fmt::format("password_checks = {}\nexempt_loopback = true", checksAtOnce));
        {
            karvel::host::AccountStore store(server.dir() / "karvel.db");
            for (int i = 0; i < callers; ++i) {
                const std::string name = fmt::format("Memory {:02}", i);
                store.create(name, 10, 0, karvel::host::today());
                store.setPasswordHash(name, karvel::host::hashPassword("memory-password"));
            }
        }
        std::vector<std::unique_ptr<TelnetClient>> clients;
        for (int i = 0; i < callers; ++i) {
            auto client = std::make_unique<TelnetClient>(server.port());
            if (!client->waitFor("Your name: ")) throw std::runtime_error("no name prompt");
            client->type(fmt::format("Memory {:02}\r", i));
            if (!client->waitFor("Password: ")) throw std::runtime_error("no password prompt");
            client->mark();
            clients.push_back(std::move(client));
        }
        const auto nodes = server.nodes();
        const auto start = Clock::now();
        for (auto& c : clients) c->type("memory-password\r");
        int mostHashing = 0;
        long peakTotalKb = 0;
        int loggedIn = 0;
        while (loggedIn < callers && Clock::now() - start < std::chrono::minutes(3)) {
            int hashing = 0;
            long totalKb = 0;
            for (pid_t p : nodes) {
                const long kb = rssKb(p);
                totalKb += kb;
                hashing += kb > hashingKb;
            }
            mostHashing = std::max(mostHashing, hashing);
            peakTotalKb = std::max(peakTotalKb, totalKb);
            loggedIn = 0;
            for (auto& c : clients) {
                c->pump(0);
                loggedIn += arrived(*c, "Press Enter to go on");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%d callers logging in at once, password_checks = %d, on %u cores\n", callers,
                    checksAtOnce, std::thread::hardware_concurrency());
        std::printf("  logged in:                         %d of %d in %.1f s\n", loggedIn, callers, seconds);
        std::printf("  most nodes holding a hash at once: %d\n", mostHashing);
        std::printf("  peak resident memory of all nodes: %.1f MiB\n",
                    static_cast<double>(peakTotalKb) / 1024.0);
        return loggedIn == callers ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_login_memory: %s\n", e.what());
        return 1;
    }
}
