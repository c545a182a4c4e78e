// Load on karvel serve, one run, the figures side by side: the CPU that 200 callers idle at the
// main menu cost the whole server, the time from a key to the first byte of the answer with 50
// callers pressing a key every 100 ms, and the memory (proportional set size) of a node.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/caller_script.h"
#include "support/serve_process.h"
#include "support/telnet_client.h"

namespace {

using namespace karvel::test;
using Clock = std::chrono::steady_clock;

constexpr int idleCallers = 200;
// The typists are the first of the idle callers' own connections, so this may not exceed
// idleCallers.
constexpr int typingCallers = 50;
// Length of both timed windows, the idle one and the typing one.
constexpr int windowSeconds = 10;

// utime + stime of a process, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself hold spaces or a ')', so the split into
    // fields starts after the last ')'. A process whose file can't be read gives an empty string
    // and counts as 0 ticks.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // The text left begins at field 3, the state, so i carries the numbering of proc(5): 14 is
    // utime and 15 is stime. The fields after them, the times of waited-for children, are left
    // out.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

// Proportional set size in kB, each shared page divided among the processes that map it; -1 if the
// file can't be read or has no such line. The colon in the prefix keeps out longer names such as
// Pss_Anon.
long pssKb(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    return -1;
}

}  // namespace

int main() {
    try {
        ServeProcess server("bench", idleCallers, "inactivity_minutes = 30\nexempt_loopback = true");
        // Sized before the threads start: each thread then fills slots of its own without a lock,
        // and only the failures list needs one.
        std::vector<std::unique_ptr<TelnetClient>> clients(idleCallers);
        std::vector<std::string> failures;
        // Registration hashes a password per caller: spread over threads.
        const auto setupStart = Clock::now();
        std::vector<std::thread> threads;
        std::mutex failureLock;
        constexpr int setupThreads = 25;
        for (int t = 0; t < setupThreads; ++t) {
            threads.emplace_back([&, t] {
                // Thread t takes every 25th caller: thread 3 registers 3, 28, 53 and so on to 178,
                // eight in all.
                for (int i = t; i < idleCallers; i += setupThreads) {
                    auto client = std::make_unique<TelnetClient>(server.port());
                    CallerScript script(*client);
                    if (!script.registerAs(fmt::format("Load {:03}", i), "load-password") ||
                        !script.toMenu()) {
                        std::lock_guard lock(failureLock);
                        failures.push_back(script.failure);
                    }
                    clients[static_cast<std::size_t>(i)] = std::move(client);
                }
            });
        }
        for (auto& t : threads) t.join();
        if (!failures.empty()) {
            std::fprintf(stderr, "setup failed for %zu callers; first: %s\n", failures.size(),
                         failures[0].c_str());
            return 1;
        }
        const double setupSeconds = std::chrono::duration<double>(Clock::now() - setupStart).count();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // let the last screens settle

        // 1. Idle: every caller at the main menu, nobody typing.
        const auto nodes = server.nodes();
        // The list of nodes is read once, so both sums run over the same processes, the parent and
        // its nodes. This program's own CPU time is not in them.
        const auto sumTicks = [&] {
            long long ticks = cpuTicks(server.pid());
            for (pid_t p : nodes) ticks += cpuTicks(p);
            return ticks;
        };
        const long long before = sumTicks();
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
        const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
        // Ticks to seconds to a share of one core: at 100 ticks a second, 20 ticks over 10 s are
        // 0.2 s, or 2 %. The measured wall time is the divisor because a sleep may overrun.
        const double idleCpuPercent = 100.0 * static_cast<double>(sumTicks() - before) /
                                      static_cast<double>(sysconf(_SC_CLK_TCK)) / idleWall;

        // 2. Memory per node.
        std::vector<long> pss;
        for (pid_t p : nodes) pss.push_back(pssKb(p));
        std::sort(pss.begin(), pss.end());
        double pssMean = 0;
        for (long k : pss) pssMean += static_cast<double>(k);
        pssMean /= static_cast<double>(pss.size());

        // 3. Typing: 50 callers press Right on the menu every 100 ms, staggered.
        for (auto& c : clients) c->pump(0);
        std::vector<double> latencies;
        // One caller's schedule. While waiting is set no further key goes out, so a sample belongs
        // to one key at a time.
        struct Typist {
            TelnetClient* client;
            Clock::time_point next, sent;
            bool waiting = false;
        };
        std::vector<Typist> typists;
        const auto typingStart = Clock::now();
        // First keys are 2 ms apart: caller 0 at 0 ms, caller 1 at 2 ms, caller 49 at 98 ms.
        for (int i = 0; i < typingCallers; ++i)
            typists.push_back({clients[static_cast<std::size_t>(i)].get(),
                               typingStart + std::chrono::microseconds(i * 100'000 / typingCallers),
                               {},
                               false});
        const auto typingEnd = typingStart + std::chrono::seconds(windowSeconds);
        while (Clock::now() < typingEnd) {
            const auto now = Clock::now();
            std::vector<pollfd> fds;
            for (auto& t : typists) {
                if (!t.waiting && now >= t.next) {
                    t.client->type("6");
                    t.sent = Clock::now();
                    t.waiting = true;
                    // Counted from the planned time, not from the moment of sending, so a late key
                    // doesn't push back the ones after it.
                    t.next += std::chrono::milliseconds(100);
                }
                // Rebuilt in the order of typists on each pass; the loop below matches the two by
                // index. The 1 ms timeout of the poll lets keys that fall due go out even when
                // nothing arrives.
                fds.push_back({t.client->fd(), POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 1);
            // Taken once, before any client is pumped, so the work of reading one caller's screen
            // doesn't add to another's latency.
            const auto seen = Clock::now();
            for (std::size_t i = 0; i < typists.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                auto& t = typists[i];
                // Only the first arrival after a key gives a sample; the rest of the answer is
                // just read.
                if (t.waiting) {
                    latencies.push_back(std::chrono::duration<double, std::milli>(seen - t.sent).count());
                    t.waiting = false;
                }
                t.client->pump(0);
            }
        }
        std::sort(latencies.begin(), latencies.end());
        // Needs latencies sorted. With 5000 samples 0.50 picks index 2500 and 0.99 index 4950; the
        // cap at the last index covers a q of 1.
        const auto at = [&](double q) {
            return latencies.empty()
                       ? 0.0
                       : latencies[std::min(
                             latencies.size() - 1,
                             static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
        };

        std::printf("karvel serve under load (%d nodes; %d callers registered in %.1f s)\n\n", idleCallers,
                    idleCallers, setupSeconds);
        std::printf("%-48s %16s   %s\n", "figure", "measured", "goal");
        std::printf("%-48s %14.2f %%   %s\n", "CPU, 200 callers idle at the menu (all processes)",
                    idleCpuPercent, "< 2 % of one core");
        std::printf("%-48s %13.3f ms   %s\n", "key to first byte, p50 (50 callers, 10 keys/s)", at(0.50), "");
        std::printf("%-48s %13.3f ms   %s\n", "key to first byte, p99", at(0.99), "< 5 ms");
        std::printf("%-48s %13.3f ms   (%zu keys)\n", "key to first byte, max",
                    latencies.empty() ? 0.0 : latencies.back(), latencies.size());
        std::printf("%-48s %12.2f MiB   %s\n", "memory per node, PSS mean", pssMean / 1024.0, "< 2 MiB");
        std::printf("%-48s %12.2f MiB\n", "memory per node, PSS max",
                    static_cast<double>(pss.back()) / 1024.0);
        std::printf("%-48s %12.2f MiB\n", "memory of the parent, PSS",
                    static_cast<double>(pssKb(server.pid())) / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server_load: %s\n", e.what());
        return 1;
    }
}
