// A Connection for whole visits under a virtual clock: the caller's bytes arrive at the virtual
// times a test queues them, a drop can be queued the same way or set to come after a given number
// of the line's calls, everything sent goes into a screen model, and every wait on the input is
// kept, with its time-out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "session/connection.h"
#include "support/screen_model.h"

namespace karvel::test {

class TimedConnection : public host::Connection {
  public:
    // `now` is the virtual clock in milliseconds, shared with the session's clock.
    explicit TimedConnection(std::int64_t& now) : now_(now) {}

    void at(std::int64_t ms, std::string bytes) { script_.push_back({ms, std::move(bytes), false}); }
    void dropAt(std::int64_t ms) { script_.push_back({ms, {}, true}); }
    // The line drops after its n-th call (flush or receive), as a caller who hangs up then.
    void cutAfterCall(long n) { cutAfter_ = n; }
    void cutNow() { cutAfter_ = calls_; }

    void send(std::string_view bytes) override;
    bool flush() override { return !down(); }
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override { return -1; }
    std::string peer() const override { return "timed:1"; }

    // Every wait on the input as the session asked for it: when it began and how long it may last.
    struct Wait {
        std::int64_t atMs;
        int timeoutMs;
    };
    std::vector<Wait> waits;
    std::string sent;
    ScreenModel screen;
    // The bottom row, where the session's notices go, as it stood when each input arrived.
    std::vector<std::string> bottomRowAtInput;

  private:
    struct Chunk {
        std::int64_t atMs;
        std::string bytes;
        bool drop;
    };
    // Counts the call; true once the line has dropped.
    bool down();

    std::int64_t& now_;
    std::deque<Chunk> script_;
    bool dropped_ = false;
    long calls_ = 0;
    long cutAfter_ = 1L << 40;
};

}  // namespace karvel::test
