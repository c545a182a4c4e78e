// A caller over SSH: the Connection the node session talks through, over one libssh server session
// on a socket the parent accepted. Everything of SSH happens here, in the node's own process: the
// key exchange, the authentication (decided by the node through SshLoginHooks), the session
// channel with its pty and shell, window changes, and the refusal of everything else (commands,
// subsystems, port and agent forwarding). Waits go through ppoll with the shutdown signal let in,
// as on the telnet socket.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/host_key.h"
#include "session/connection.h"
#include "session/telnet_connection.h"

namespace karvel::host {

enum class SshStart {
    Ready,            // authenticated, with a pty and a shell
    TooManyFailures,  // the password failed maxPasswordFailures times
    NoTerminal,       // a shell without a pty, a command or a subsystem: refused with a line
    TimedOut,         // the setup took longer than it may
    Gone,             // the client went away, or spoke bad SSH
    ShuttingDown,     // the node was told to end
};
const char* sshStartText(SshStart result);

struct SshLoginHooks {
    // A password for `user`: true lets the caller in. The node counts, logs and pauses.
    std::function<bool(const std::string& user, const std::string& password)> password;
    // Whether the public key (its base64 blob) may log `user` in; asked before and after the
    // client proves it holds the key.
    std::function<bool(const std::string& user, const std::string& keyBase64)> publicKey;
    // Told of each request refused, in words for the log ("a command (exec)", "port forwarding").
    std::function<void(const std::string& what)> refused;
    // Asked after a password is turned down: how the setup must end now without counting it as a
    // failed password (the check never ran), or nullopt to go on.
    std::function<std::optional<SshStart>()> abandon;
    int maxPasswordFailures = 3;
};

class SshConnection : public Connection {
  public:
    // Takes the connected socket (nothing has been read from it) and the host key.
    SshConnection(Socket socket, std::string peer, SshKey hostKey);
    ~SshConnection() override;
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Runs the key exchange and the authentication and waits for a shell on a pty, all within
    // setupMs. Anything but Ready leaves the connection closed.
    SshStart start(const SshLoginHooks& hooks, int setupMs);

    const std::string& user() const { return user_; }          // as authenticated
    const std::string& authMethod() const { return method_; }  // "password", "public key"
    const std::string& terminalType() const { return term_; }  // TERM of the pty request
    // The locale the client's environment requests name (LANG, LC_ALL, LC_CTYPE, which OpenSSH
    // sends by default), as a program there would take it; "" when none came.
    std::string locale() const;
    int columns() const { return columns_; }  // the caller's window, followed
    int rows() const { return rows_; }
    int windowChanges() const { return windowChanges_; }
    const std::string& failure() const { return failure_; }  // libssh's words when Gone

    // Waits up to ms unless the node is told to end; false then.
    bool pause(int ms);

    void send(std::string_view bytes) override;
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override;  // libssh's socket
    std::string peer() const override { return peer_; }

    static constexpr int sendStallMs = TelnetConnection::sendStallMs;

    struct Impl;

  private:
    bool shutdownNow();
    void close(int exitStatus);

    std::unique_ptr<Impl> impl_;
    std::string peer_;
    std::string user_, method_, term_, failure_;
    std::string lang_, lcAll_, lcCtype_;
    int columns_ = 80, rows_ = 24, windowChanges_ = 0;
    std::string out_;
    bool gone_ = false;
    bool goodbyeSent_ = false;
};

}  // namespace karvel::host
