// The count of failed logins per address, kept by the server's parent so that it outlives the node
// that saw each failure: nodes report on one pipe (a line per failure, the address alone), the
// parent reads the pipe in its poll loop, and each new node is told how many its caller's address
// had within the window (the login slows those callers down).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "session/telnet_connection.h"

namespace karvel::host {

class LoginFailures {
  public:
    using Clock = std::chrono::steady_clock;

    // Makes the pipe; throws ServerError when it cannot.
    explicit LoginFailures(std::chrono::seconds window);

    int readFd() const { return in_.get(); }     // readable when nodes reported something
    int reportFd() const { return out_.get(); }  // the nodes' end, inherited across the fork
    // Takes every report waiting on the pipe, each counted at `now`.
    void readReports(Clock::time_point now);
    // The failures from `address` within the window before `now`.
    int recent(const std::string& address, Clock::time_point now);

  private:
    std::chrono::seconds window_;
    Socket in_, out_;
    std::string partial_;  // a report not yet ended by its newline
    std::map<std::string, std::deque<Clock::time_point>> byAddress_;
};

// A node's report of one failed login from `address` on the pipe `reportFd` (nothing when < 0).
void reportLoginFailure(int reportFd, const std::string& address);

}  // namespace karvel::host
