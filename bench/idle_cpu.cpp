// What a caller sitting at the main menu costs, and how fast a key is answered: the real game
// and node session over a socket pair, with the idle calls waiting on the input until the
// session's next duty (as shipped), capped at a second or at 250 ms, and with a busy-polling idle
// routine, side by side. Wakes are the waits on the input that slept, counted over the time at
// the menu, and saves the session's writes of the caller's record in that time. The shipped wait
// is measured over a window that holds every duty that comes round while a caller sits there: five
// minutes' accounting and the save of the fifth (minutes online are written five at a time), so
// its figures are those of the steady state; the others, whose wakes their cap sets, over a shorter one.
//   bench_idle_cpu [seconds at the menu for the shipped wait, default 310] [for the others, default 10]
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "data/data_folder.h"
#include "lifecycle/entry.h"
#include "session/node_session.h"
#include "support/screen_model.h"
#include "support/socket_line.h"
#include "support/temp_folder.h"

namespace {

using namespace karvel;
using Clock = std::chrono::steady_clock;

// Reads what the session sent until the caller's screen shows `text`.
bool readUntil(int fd, test::ScreenModel& screen, const std::string& text, int quietMs) {
    return test::readScreenUntil(
        fd, screen, [&] { return screen.dump().find(text) != std::string::npos; }, quietMs);
}

void drain(int fd) {
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 20) > 0 && ::read(fd, buffer, sizeof buffer) > 0) {
    }
}

double threadCpuSeconds(std::thread& t) {
    clockid_t id;
    pthread_getcpuclockid(t.native_handle(), &id);
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Figures {
    double cpuPercent = 0;
    double wakesPerMinute = 0;
    double seconds = 0;
    long saves = 0;
    double medianUs = 0, p99Us = 0, worstUs = 0;
};

Figures measure(host::DataFolder& folder, const host::SessionTiming& timing, double menuSeconds) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    std::atomic<long> sleeps{0};
    std::atomic<long> saves{0};
    test::SocketLine connection(fds[0], [&sleeps](int, test::WaitEnd) { ++sleeps; });
    std::thread visit([&] {
        host::NodeSession session(host::NodeSessionSetup{
            .connection = connection,
            .callerName = "Bench",
            .store = *folder.store,
            .config = folder.config,
            .log = *folder.log,
            .systemPath = folder.systemPath(),
            .timing = timing,
            .onSaved = [&saves](const UserAccount&, const UserAccount&, std::int64_t) { ++saves; }});
        session.run(&extensionMain, {"30", "200", "1"});
    });
    const int caller = fds[1];
    test::ScreenModel screen;
    if (!readUntil(caller, screen, "instructions", 5000)) std::abort();
    if (::write(caller, "\r", 1) != 1) std::abort();
    if (!readUntil(caller, screen, "Play for more", 10000)) std::abort();
    drain(caller);

    Figures f;
    const double cpu0 = threadCpuSeconds(visit);
    const long sleeps0 = sleeps;
    const long saves0 = saves;
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(menuSeconds));
    const double cpu1 = threadCpuSeconds(visit);
    const long sleeps1 = sleeps;
    f.saves = saves - saves0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    f.seconds = wall;
    f.cpuPercent = 100.0 * (cpu1 - cpu0) / wall;
    f.wakesPerMinute = 60.0 * static_cast<double>(sleeps1 - sleeps0) / wall;

    // Key to screen: a cursor key moves the menu selection, and the first byte of the redrawn
    // label comes back.
    std::vector<double> us;
    for (int i = 0; i < 200; ++i) {
        const char* key = i % 2 == 0 ? "\x1b[C" : "\x1b[D";
        const auto t0 = Clock::now();
        if (::write(caller, key, 3) != 3) std::abort();
        pollfd p{caller, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) std::abort();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        drain(caller);
    }
    std::sort(us.begin(), us.end());
    f.medianUs = us[us.size() / 2];
    f.p99Us = us[us.size() * 99 / 100];
    f.worstUs = us.back();
    ::close(caller);  // the caller hangs up: the visit ends as a dropped line
    visit.join();
    ::close(fds[0]);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double longSeconds = argc > 1 ? std::atof(argv[1]) : 310.0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const karvel::test::TempFolder dir("bench-idle");
    auto folder = host::openDataFolder(dir.path(), true);
    folder.store->create("Bench", folder.config.defaultLevel, 0, host::today());
    // The caller sits longer than the default inactivity limit: no time-out inside the window.
    folder.config.inactivityMinutes = 60;

    const host::SessionTiming shipped = host::uncappedTiming;
    host::SessionTiming second;
    second.idleWaitMs = 1000;
    host::SessionTiming quarter;  // the session's defaults
    host::SessionTiming busy;
    busy.idleWaitMs = 0;  // the idle call only looks: the game's poll loop never lets go
    busy.pollGuardAfter = 1 << 30;

    const Figures waiting = measure(folder, shipped, longSeconds);
    const Figures oneSecond = measure(folder, second, seconds);
    const Figures quarterSecond = measure(folder, quarter, seconds);
    const Figures spinning = measure(folder, busy, seconds);

    fmt::print("caller at the main menu (the window below), then 200 cursor keys\n");
    fmt::print("{:<34} {:>8} {:>12} {:>10} {:>6} {:>14} {:>12} {:>12}\n", "idle wait", "window",
               "CPU (1 core)", "wakes/min", "saves", "key median", "key p99", "key worst");
    auto row = [](const char* name, const Figures& f) {
        fmt::print("{:<34} {:>6.0f} s {:>11.3f}% {:>10.1f} {:>6} {:>11.0f} us {:>9.0f} us {:>9.0f} us\n",
                   name, f.seconds, f.cpuPercent, f.wakesPerMinute, f.saves, f.medianUs, f.p99Us, f.worstUs);
    };
    row("until the next duty (shipped)", waiting);
    row("capped at 1 s", oneSecond);
    row("capped at 250 ms", quarterSecond);
    row("busy polling", spinning);
    return 0;
}
