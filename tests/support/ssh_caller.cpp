// The test's libssh client: login, terminal, channel bytes.
#include "support/ssh_caller.h"

#include <libssh/libssh.h>

#include <stdexcept>

#include "support/client_wait.h"

namespace karvel::test {

// Logs in over libssh while constructing, then drives the channel through pump, which everything
// that waits relies on. Bytes read go to terminal_, whose cursor reports travel back through type,
// and waitFor and waitForClose repeat pump by way of pumpUntil. closed_ is set by a failed read or
// write or by the end of the stream, and is never cleared.
SshCaller::SshCaller(std::uint16_t port, SshCallerOptions options)
    : terminal_(options.shows),
      wire(terminal_.data),
      screen(terminal_.screen),
      where_("ssh " + options.user + "@127.0.0.1:" + std::to_string(port)) {
    session_ = ssh_new();
    // libssh reads the port through a pointer to unsigned int, so the 16-bit value is widened
    // first.
    const unsigned portNumber = port;
    const int quiet = SSH_LOG_NOLOG;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &portNumber);
    ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    // The destructor does not run for a constructor that throws, so this releases channel and
    // session itself. The reason is copied first because its text belongs to the session.
    const auto fail = [this](const std::string& step) {
        const std::string reason = ssh_get_error(session_);
        if (channel_ != nullptr) ssh_channel_free(channel_);
        ssh_disconnect(session_);
        ssh_free(session_);
        throw std::runtime_error(where_ + ": " + step + ": " + reason);
    };
    if (ssh_connect(session_) != SSH_OK) fail("connect");
    if (ssh_userauth_password(session_, options.user.c_str(), options.password.c_str()) != SSH_AUTH_SUCCESS)
        fail("password");
    channel_ = ssh_channel_new(session_);
    if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK) fail("session channel");
    // 80 columns by 24 rows; the terminal is asked for before the shell so that the shell starts
    // on it.
    if (ssh_channel_request_pty_size(channel_, options.terminalType.c_str(), 80, 24) != SSH_OK) fail("pty");
    if (ssh_channel_request_shell(channel_) != SSH_OK) fail("shell");
}

SshCaller::~SshCaller() {
    // The channel belongs to the session, so it goes first.
    ssh_channel_free(channel_);
    ssh_disconnect(session_);
    ssh_free(session_);
}

void SshCaller::type(std::string_view keys) {
    if (closed_ || keys.empty()) return;
    if (ssh_channel_write(channel_, keys.data(), static_cast<std::uint32_t>(keys.size())) == SSH_ERROR)
        closed_ = true;
}

bool SshCaller::pump(int timeoutMs) {
    if (closed_) return false;
    char buffer[8192];
    const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, timeoutMs);
    // Zero is not an error here: it means either a quiet time-out or the end of the stream, which
    // the check at the end of pump tells apart.
    if (n == SSH_ERROR) {
        closed_ = true;
        return false;
    }
    if (n > 0) type(terminal_.feed({buffer, static_cast<std::size_t>(n)}));
    // Standard error, had anything been written there, without waiting.
    const int e = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 1);
    if (e > 0) errorStream.append(buffer, static_cast<std::size_t>(e));
    // Closed once everything before the end of the stream has been read.
    if (n == 0 && (ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0)) closed_ = true;
    return !closed_;
}

bool SshCaller::waitFor(std::string_view text, int timeoutMs) {
    return pumpUntil([&] { return terminal_.arrived(text); }, [this](int ms) { return pump(ms); }, timeoutMs);
}

bool SshCaller::waitForClose(int timeoutMs) {
    return pumpUntil([this] { return closed_; }, [this](int ms) { return pump(ms); }, timeoutMs);
}

}  // namespace karvel::test
