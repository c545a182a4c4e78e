// The node session's end of a socket pair, for tests and benchmarks that run the real session on
// a thread and play the caller on the other end; and the caller's side of reading the screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "session/connection.h"
#include "support/screen_model.h"

namespace karvel::test {

// How one wait on the input ended.
enum class WaitEnd { TimedOut, Input, HangUp };

class SocketLine : public host::Connection {
  public:
    // `onWait` is told of every wait that may sleep (a time-out above 0), with how it ended; it
    // runs on the session's thread.
    using WaitHook = std::function<void(int timeoutMs, WaitEnd how)>;
    explicit SocketLine(int fd, WaitHook onWait = {}) : fd_(fd), onWait_(std::move(onWait)) {}

    void send(std::string_view bytes) override { out_ += bytes; }
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override { return fd_; }
    std::string peer() const override { return "socketpair"; }

  private:
    int fd_;
    WaitHook onWait_;
    std::string out_;
};

// Reads the session's output from `fd` into `screen` until `done` holds; false when the line
// closes or nothing comes for `quietMs` (a guard against a hung run, not a measure of speed).
bool readScreenUntil(int fd, ScreenModel& screen, const std::function<bool()>& done, int quietMs = 30'000);

}  // namespace karvel::test
