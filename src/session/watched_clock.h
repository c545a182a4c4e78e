// A session clock that remembers its readings, so a host can tell how many minutes of a visit the
// session's own time accrual has counted: the whole minutes between the first reading (the one
// the session takes as it starts) and the latest, which is the one its accrual took whenever the
// record is saved from a host call.
#pragma once

#include <cstdint>
#include <optional>

#include "session/node_session.h"

namespace karvel::bbs {

class WatchedClock {
  public:
    explicit WatchedClock(SessionClock inner = realClock()) : inner_(std::move(inner)) {}
    WatchedClock(const WatchedClock&) = delete;
    WatchedClock& operator=(const WatchedClock&) = delete;

    // The clock to give the session; it must not outlive this object.
    SessionClock clock() {
        return {[this] {
                    const std::int64_t now = inner_.nowMs();
                    if (!first_) first_ = now;
                    last_ = now;
                    return now;
                },
                inner_.sleepMs};
    }
    std::int64_t minutesOnline() const { return first_ ? (last_ - *first_) / 60'000 : 0; }

  private:
    SessionClock inner_;
    std::optional<std::int64_t> first_;
    std::int64_t last_ = 0;
};

}  // namespace karvel::bbs
