// The turned-away counts per address.
#include "server/turn_away_log.h"

#include <fmt/format.h>

namespace karvel::host {

bool TurnAwayLog::note(const std::string& address, Clock::time_point now) {
    return noteWindow(address, "", now);
}

bool TurnAwayLog::noteLimit(const std::string& key, const std::string& why, Clock::time_point now) {
    // No address has a colon followed by this word, so limits and addresses never share a window.
    return noteWindow("limit:" + key, why, now);
}

bool TurnAwayLog::noteWindow(const std::string& key, const std::string& why, Clock::time_point now) {
    const auto [it, fresh] = windows_.try_emplace(key, Window{now, 0, why});
    if (fresh) return true;
    ++it->second.counted;
    it->second.why = why;
    return false;
}

std::vector<std::string> TurnAwayLog::due(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto it = windows_.begin(); it != windows_.end();) {
        Window& w = it->second;
        if (now - w.start < window_) {
            ++it;
            continue;
        }
        if (w.counted == 0) {
            // A quiet minute: the next caller from there is logged in full again.
            it = windows_.erase(it);
            continue;
        }
        lines.push_back(summary(it->first, w));
        // An address that keeps calling stays on one line a minute.
        w = Window{now, 0, w.why};
        ++it;
    }
    return lines;
}

std::vector<std::string> TurnAwayLog::flush() {
    std::vector<std::string> lines;
    for (const auto& [address, w] : windows_)
        if (w.counted > 0) lines.push_back(summary(address, w));
    windows_.clear();
    return lines;
}

std::optional<TurnAwayLog::Clock::time_point> TurnAwayLog::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [address, w] : windows_)
        if (!next || w.start + window_ < *next) next = w.start + window_;
    return next;
}

std::string TurnAwayLog::summary(const std::string& key, const Window& w) {
    const char* times = w.counted == 1 ? "time" : "times";
    if (key.starts_with("limit:"))
        return fmt::format("callers turned away {} more {} in the last minute: {}", w.counted, times, w.why);
    return fmt::format("callers from {} turned away {} more {} in the last minute", key, w.counted, times);
}

}  // namespace karvel::host
