// How the server's log tells of callers it turned away without letting one address (or one of the
// system's limits, reached again and again) fill the log:
// the first caller from an address is logged in full, later ones from it are only counted, and
// the count goes into one line per address once a minute has passed. Pure book-keeping over time
// points handed in, so a test can run minutes of it in no time.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace karvel::host {

class TurnAwayLog {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TurnAwayLog(Clock::duration window = std::chrono::minutes(1)) : window_(window) {}

    // A caller from `address` was turned away at `now`; true when this one is to be logged in full.
    // Call due() first, so that an ended minute is summed up before a new one is counted.
    bool note(const std::string& address, Clock::time_point now);
    // The same for callers turned away by one of the system's limits, whatever their address: one
    // in full per minute for each kind `key`, the rest summed up as "callers turned away 3 more
    // times in the last minute: WHY".
    bool noteLimit(const std::string& key, const std::string& why, Clock::time_point now);
    // The summing-up lines of the minutes that have ended by `now`, one per address that had
    // callers turned away beyond the one logged in full, e.g.
    // "callers from 10.0.0.9 turned away 12 more times in the last minute".
    std::vector<std::string> due(Clock::time_point now);
    // Every count not summed up yet, as at shutdown.
    std::vector<std::string> flush();
    // When due() next has something to do; nullopt while nothing is counted.
    std::optional<Clock::time_point> nextDue() const;

  private:
    struct Window {
        Clock::time_point start;
        int counted = 0;  // turned away since start and not logged in full
        std::string why;  // a limit's words; empty for an address
    };
    bool noteWindow(const std::string& key, const std::string& why, Clock::time_point now);
    static std::string summary(const std::string& key, const Window& w);

    Clock::duration window_;
    std::map<std::string, Window> windows_;  // by address, or by "limit:" and a limit's key
};

}  // namespace karvel::host
