// An SSH caller for tests of the server: libssh's client in the test's own process, logged in by
// password, with a pseudo-terminal of a given type and size on its channel, so that `wire` holds
// exactly the terminal stream the server sent (the channel's data, not the encrypted connection).
// Its terminal side answers cursor-position requests like a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/terminal_side.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace karvel::test {

struct SshCallerOptions {
    std::string user;
    std::string password;
    std::string terminalType = "xterm";
    host::Charset shows = host::Charset::Utf8;
};

class SshCaller {
  public:
    // Connects to 127.0.0.1:port, logs in and asks for a terminal and a shell; throws
    // std::runtime_error naming the step and libssh's reason when one fails.
    SshCaller(std::uint16_t port, SshCallerOptions options);
    ~SshCaller();
    SshCaller(const SshCaller&) = delete;
    SshCaller& operator=(const SshCaller&) = delete;

    void type(std::string_view keys);
    // Reads what arrives for up to timeoutMs; false once the server closed the channel.
    bool pump(int timeoutMs);
    bool waitFor(std::string_view text, int timeoutMs = 15000);
    bool waitForClose(int timeoutMs = 15000);
    void mark() { terminal_.mark(); }
    bool closed() const { return closed_; }
    std::string plainSinceMark() const { return terminal_.plainSinceMark(); }

  private:
    TerminalSide terminal_;

  public:
    const std::string& wire;  // the channel's data as received
    ScreenModel& screen;
    std::string errorStream;  // the channel's standard error, which the game never writes

  private:
    std::string where_;
    ssh_session_struct* session_ = nullptr;
    ssh_channel_struct* channel_ = nullptr;
    bool closed_ = false;
};

}  // namespace karvel::test
