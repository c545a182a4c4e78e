// Turning a caller away from the server's parent: the few words the caller gets on their socket,
// and the log's account of it, kept short by the turned-away log (the first caller from an address
// in full, the rest counted into one line a minute; a limit of the system once a minute).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/system_limits.h"
#include "server/turn_away_log.h"
#include "session/telnet_connection.h"

namespace karvel::host {

class TurningAway {
  public:
    using Log = std::function<void(const std::string& text)>;

    TurningAway(DescriptorReserve& reserve, Log log) : reserve_(reserve), log_(std::move(log)) {}

    // Tells the caller `words` and logs why, unless that address was logged this minute already.
    void turnAway(Socket& socket, std::string_view words, const std::string& peer, const std::string& address,
                  const std::string& why);
    // A caller that one of the system's limits stopped: told to call again later, and logged once a
    // minute for each kind of limit, whoever it was.
    void refuseForLimit(Socket& socket, std::string_view words, const std::string& peer,
                        const LimitReached& why);
    // The same, for a caller the limit stopped before there was a socket to tell them on.
    void noteLimit(const std::string& peer, const LimitReached& why);

    // Logs the counts whose minute is over.
    void logDue();
    // Until the next count is due, for the parent's poll; -1 while nothing is counted.
    int msUntilDue() const;
    // Logs every count still open, at the server's stop.
    void logAll();

  private:
    DescriptorReserve& reserve_;
    Log log_;
    TurnAwayLog counts_;
};

}  // namespace karvel::host
