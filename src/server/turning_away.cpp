// The server parent's words to a caller it turns away, and the log's account of them.
#include "server/turning_away.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;

void send(Socket& socket, std::string_view words) {
    ::send(socket.get(), words.data(), words.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void TurningAway::turnAway(Socket& socket, std::string_view words, const std::string& peer,
                           const std::string& address, const std::string& why) {
    send(socket, words);
    logDue();
    if (counts_.note(address, Clock::now())) log_(fmt::format("caller from {} turned away: {}", peer, why));
}

void TurningAway::refuseForLimit(Socket& socket, std::string_view words, const std::string& peer,
                                 const LimitReached& why) {
    send(socket, words);
    noteLimit(peer, why);
}

void TurningAway::noteLimit(const std::string& peer, const LimitReached& why) {
    // The log opens its file for each line: out of descriptors, it writes on the reserve's.
    const ReserveGap gap(reserve_);
    logDue();
    if (counts_.noteLimit(why.key, why.words, Clock::now()))
        log_(fmt::format("caller from {} turned away: {}", peer, why.words));
}

void TurningAway::logDue() {
    for (const auto& line : counts_.due(Clock::now())) log_(line);
}

int TurningAway::msUntilDue() const {
    const auto next = counts_.nextDue();
    if (!next) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

void TurningAway::logAll() {
    for (const auto& line : counts_.flush()) log_(line);
}

}  // namespace karvel::host
