// The SSH connection over libssh's server API. The session is made here, in the node process, on
// the socket the parent accepted; the parent never reads a byte of it. libssh runs in non-blocking
// mode while the caller logs in (every wait is ours, bounded by the setup's time and open to the
// shutdown signal) and in blocking mode, with a stall limit, while the visit writes screens.
#include "session/ssh_connection.h"

#include "session/terminal_probe.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "data/host_log.h"

namespace karvel::host {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd (none: only the time or a signal ends it); 1 ready, 0 timed out,
// -1 interrupted by a signal, -2 error or hang-up.
int waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGTERM);
    const int n = ppoll(&p, fd < 0 ? 0 : 1, timeoutMs < 0 ? nullptr : &ts, &mask);
    if (n < 0) return errno == EINTR ? -1 : -2;
    if (n == 0) return 0;
    if ((p.revents & events) != 0) return 1;
    return -2;
}

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

constexpr std::string_view needTerminalText =
    "This system gives its callers a terminal, and nothing else. Connect with a terminal (ssh -t).\r\n";

}  // namespace

const char* sshStartText(SshStart result) {
    switch (result) {
        case SshStart::Ready:
            return "ready";
        case SshStart::TooManyFailures:
            return "too many failed passwords";
        case SshStart::NoTerminal:
            return "no terminal was asked for";
        case SshStart::TimedOut:
            return "the login took too long";
        case SshStart::Gone:
            return "caller hung up";
        case SshStart::ShuttingDown:
            return "the system is going down";
    }
    return "?";
}

struct SshConnection::Impl {
    SshConnection& owner;
    ssh_bind bind = nullptr;
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    ssh_channel channel = nullptr;
    const SshLoginHooks* hooks = nullptr;
    ssh_server_callbacks_struct serverCallbacks{};
    ssh_channel_callbacks_struct channelCallbacks{};
    std::string keys;  // typed bytes not yet handed out
    int passwordFailures = 0;
    bool authenticated = false;
    bool pty = false;
    bool shell = false;
    bool refusedTerminal = false;  // a command, a subsystem or a shell without a pty
    bool channelOver = false;

    explicit Impl(SshConnection& o) : owner(o) {}

    ~Impl() {
        if (event != nullptr) {
            if (session != nullptr) ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        // ssh_free frees the channel too.
        if (session != nullptr) ssh_free(session);
        if (bind != nullptr) ssh_bind_free(bind);
    }

    void refuse(const std::string& what) {
        if (hooks != nullptr && hooks->refused) hooks->refused(what);
    }

    // --- authentication

    static int onPassword(ssh_session, const char* user, const char* password, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (self.hooks->password && self.hooks->password(user, password)) {
            self.acceptUser(user, "password");
            return SSH_AUTH_SUCCESS;
        }
        if (self.hooks->abandon && self.hooks->abandon()) return SSH_AUTH_DENIED;
        ++self.passwordFailures;
        return SSH_AUTH_DENIED;
    }

    static int onPublicKey(ssh_session, const char* user, ssh_key key, char state, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (state == SSH_PUBLICKEY_STATE_WRONG || !self.hooks->publicKey) return SSH_AUTH_DENIED;
        char* blob = nullptr;
        if (ssh_pki_export_pubkey_base64(key, &blob) != SSH_OK) return SSH_AUTH_DENIED;
        const std::string base64(blob);
        ssh_string_free_char(blob);
        if (!self.hooks->publicKey(user, base64)) return SSH_AUTH_DENIED;
        // A key offered without a signature is only asked about: "yes, prove it" is the answer.
        if (state == SSH_PUBLICKEY_STATE_VALID) self.acceptUser(user, "public key");
        return SSH_AUTH_SUCCESS;
    }

    void acceptUser(const char* user, const char* method) {
        authenticated = true;
        owner.user_ = user;
        owner.method_ = method;
    }

    static ssh_channel onSessionChannel(ssh_session session, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (self.channel != nullptr) {
            self.refuse("a second session channel");
            return nullptr;
        }
        self.channel = ssh_channel_new(session);
        if (self.channel == nullptr) return nullptr;
        ssh_callbacks_init(&self.channelCallbacks);
        self.channelCallbacks.userdata = &self;
        self.channelCallbacks.channel_data_function = onData;
        self.channelCallbacks.channel_eof_function = onEof;
        self.channelCallbacks.channel_close_function = onEof;
        self.channelCallbacks.channel_pty_request_function = onPty;
        self.channelCallbacks.channel_shell_request_function = onShell;
        self.channelCallbacks.channel_pty_window_change_function = onWindowChange;
        self.channelCallbacks.channel_env_request_function = onEnv;
        self.channelCallbacks.channel_exec_request_function = onExec;
        self.channelCallbacks.channel_subsystem_request_function = onSubsystem;
        ssh_set_channel_callbacks(self.channel, &self.channelCallbacks);
        return self.channel;
    }

    // Whatever no callback above takes (forwarding, agent, X11, keyboard-interactive, ...): libssh
    // answers no; this only names it for the log.
    static int onOtherMessage(ssh_session, ssh_message message, void* data) {
        auto& self = *static_cast<Impl*>(data);
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_DIRECT_TCPIP)
            self.refuse("port forwarding (a direct-tcpip channel)");
        else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_AUTH_AGENT)
            self.refuse("agent forwarding (an agent channel)");
        else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_X11)
            self.refuse("X11 forwarding");
        else if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD)
            self.refuse("remote port forwarding (tcpip-forward)");
        else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_X11)
            self.refuse("X11 forwarding");
        else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_UNKNOWN)
            self.refuse("a channel request of another kind (agent forwarding, ...)");
        return 1;  // libssh sends the default answer: refused
    }

    // --- the session channel

    static int onData(ssh_session, ssh_channel, void* bytes, uint32_t length, int isStderr, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (isStderr == 0) self.keys.append(static_cast<const char*>(bytes), length);
        return static_cast<int>(length);
    }

    static void onEof(ssh_session, ssh_channel, void* data) { static_cast<Impl*>(data)->channelOver = true; }

    static int onPty(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
                     void* data) {
        auto& self = *static_cast<Impl*>(data);
        self.pty = true;
        self.owner.term_ = term != nullptr ? term : "";
        if (width > 0) self.owner.columns_ = width;
        if (height > 0) self.owner.rows_ = height;
        return 0;
    }

    static int onWindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (width > 0) self.owner.columns_ = width;
        if (height > 0) self.owner.rows_ = height;
        ++self.owner.windowChanges_;
        return 0;
    }

    static int onShell(ssh_session, ssh_channel channel, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (self.shell || self.refusedTerminal) return -1;
        if (!self.pty) {
            self.refuse("a shell without a terminal (no pty request)");
            self.refuseTerminal(channel);
            return 0;  // taken, so that the client shows the line before the channel closes
        }
        self.shell = true;
        return 0;
    }

    // Only the locale's variables are taken, for the character set; no program runs here to get
    // an environment, and anything else is turned down (quietly: OpenSSH sends them unasked).
    static int onEnv(ssh_session, ssh_channel, const char* name, const char* value, void* data) {
        auto& self = *static_cast<Impl*>(data);
        if (name == nullptr || value == nullptr || std::strlen(value) > maxLocaleLength) return -1;
        const std::string_view which(name);
        std::string* into = which == "LANG"       ? &self.owner.lang_
                            : which == "LC_ALL"   ? &self.owner.lcAll_
                            : which == "LC_CTYPE" ? &self.owner.lcCtype_
                                                  : nullptr;
        if (into == nullptr) return -1;
        *into = value;
        return 0;
    }
    static constexpr std::size_t maxLocaleLength = 64;

    static int onExec(ssh_session, ssh_channel channel, const char* command, void* data) {
        auto& self = *static_cast<Impl*>(data);
        self.refuse("a command (exec \"" + loggedValue(command != nullptr ? command : "") + "\")");
        self.refuseTerminal(channel);
        return 0;
    }

    static int onSubsystem(ssh_session, ssh_channel channel, const char* subsystem, void* data) {
        auto& self = *static_cast<Impl*>(data);
        self.refuse("a subsystem (" + loggedValue(subsystem != nullptr ? subsystem : "") + ")");
        self.refuseTerminal(channel);
        return 0;
    }

    void refuseTerminal(ssh_channel on) {
        refusedTerminal = true;
        ssh_channel_write_stderr(on, needTerminalText.data(), static_cast<uint32_t>(needTerminalText.size()));
    }

    // --- waiting

    // Runs libssh on what has arrived, waiting up to ms for it: false when the client is gone or
    // the shutdown signal came.
    bool pump(int ms) {
        const int ready = waitFor(ssh_get_fd(session), POLLIN, ms);
        // A shutdown signal while the caller's hand is held open only ends the wait.
        if (ready == -1) return nodeShutdownHeld != 0;
        if (ready == 0) return true;
        if (ssh_event_dopoll(event, 0) == SSH_ERROR) return false;
        return ssh_is_connected(session) != 0;
    }
};

SshConnection::SshConnection(Socket socket, std::string peer, SshKey hostKey)
    : impl_(std::make_unique<Impl>(*this)), peer_(std::move(peer)) {
    impl_->bind = ssh_bind_new();
    impl_->session = ssh_new();
    if (impl_->bind == nullptr || impl_->session == nullptr)
        throw std::runtime_error("libssh: out of memory");
    const int quiet = SSH_LOG_NOLOG;
    ssh_bind_options_set(impl_->bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet);
    // The bind owns the key from here on.
    if (ssh_bind_options_set(impl_->bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey.release()) != SSH_OK)
        throw std::runtime_error(std::string("libssh: the host key was not taken: ") +
                                 ssh_get_error(impl_->bind));
    ssh_options_set(impl_->session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    const int fd = socket.release();
    if (ssh_bind_accept_fd(impl_->bind, impl_->session, fd) != SSH_OK) {
        ::close(fd);
        throw std::runtime_error(std::string("libssh: the connection was not taken: ") +
                                 ssh_get_error(impl_->bind));
    }
}

std::string SshConnection::locale() const {
    return effectiveLocale(lcAll_, lcCtype_, lang_);
}

SshConnection::~SshConnection() {
    close(0);
}

bool SshConnection::pause(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (nodeShutdownRequested == 0) {
        const int left = msLeft(deadline);
        if (left == 0) return true;
        waitFor(-1, 0, left);
    }
    return false;
}

SshStart SshConnection::start(const SshLoginHooks& hooks, int setupMs) {
    Impl& s = *impl_;
    s.hooks = &hooks;
    const auto deadline = Clock::now() + std::chrono::milliseconds(setupMs);
    auto over = [&](SshStart why) {
        if (why == SshStart::Gone) failure_ = ssh_get_error(s.session);
        close(1);
        return why;
    };

    ssh_callbacks_init(&s.serverCallbacks);
    s.serverCallbacks.userdata = &s;
    s.serverCallbacks.auth_password_function = Impl::onPassword;
    s.serverCallbacks.auth_pubkey_function = Impl::onPublicKey;
    s.serverCallbacks.channel_open_request_session_function = Impl::onSessionChannel;
    ssh_set_server_callbacks(s.session, &s.serverCallbacks);
    ssh_set_message_callback(s.session, Impl::onOtherMessage, &s);
    ssh_set_auth_methods(s.session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    ssh_set_blocking(s.session, 0);

    for (;;) {
        if (nodeShutdownRequested != 0) return over(SshStart::ShuttingDown);
        const int rc = ssh_handle_key_exchange(s.session);
        if (rc == SSH_OK) break;
        if (rc != SSH_AGAIN) return over(SshStart::Gone);
        const int left = msLeft(deadline);
        if (left == 0) return over(SshStart::TimedOut);
        if (waitFor(ssh_get_fd(s.session), POLLIN, left) == -2) return over(SshStart::Gone);
    }

    s.event = ssh_event_new();
    if (s.event == nullptr || ssh_event_add_session(s.event, s.session) != SSH_OK)
        return over(SshStart::Gone);
    while (!(s.authenticated && s.channel != nullptr && (s.shell || s.refusedTerminal))) {
        if (hooks.abandon)
            if (const auto why = hooks.abandon()) {
                if (*why == SshStart::TimedOut)
                    ssh_session_set_disconnect_message(s.session, "The time for logging in is up. Goodbye.");
                return over(*why);
            }
        if (s.passwordFailures >= hooks.maxPasswordFailures) {
            ssh_session_set_disconnect_message(s.session, "Too many failed attempts. Goodbye.");
            return over(SshStart::TooManyFailures);
        }
        if (s.channelOver && s.channel != nullptr) return over(SshStart::Gone);
        const int left = msLeft(deadline);
        if (left == 0) {
            ssh_session_set_disconnect_message(s.session, "The time for logging in is up. Goodbye.");
            return over(SshStart::TimedOut);
        }
        if (!s.pump(left)) return over(nodeShutdownRequested != 0 ? SshStart::ShuttingDown : SshStart::Gone);
    }
    if (s.refusedTerminal) {
        // Let the line reach the client before the channel closes.
        ssh_set_blocking(s.session, 1);
        ssh_blocking_flush(s.session, 2000);
        return over(SshStart::NoTerminal);
    }
    // From here writes block (the client reads screens as fast as it can), each bounded in time.
    const long stall = sendStallMs / 1000;
    ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &stall);
    ssh_set_blocking(s.session, 1);
    return SshStart::Ready;
}

int SshConnection::waitFd() const {
    return impl_->session != nullptr ? ssh_get_fd(impl_->session) : -1;
}

void SshConnection::send(std::string_view bytes) {
    if (!gone_) out_.append(bytes);
}

bool SshConnection::flush() {
    if (gone_) return false;
    if (shutdownEndsVisit()) return shutdownNow();
    Impl& s = *impl_;
    std::string_view rest(out_);
    while (!rest.empty()) {
        const int n = ssh_channel_write(s.channel, rest.data(), static_cast<uint32_t>(rest.size()));
        if (n <= 0) {
            gone_ = true;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    out_.clear();
    return !gone_;
}

bool SshConnection::receive(std::string& in, int timeoutMs) {
    if (gone_) return false;
    if (shutdownEndsVisit()) return shutdownNow();
    if (!flush()) return false;
    Impl& s = *impl_;
    // Bytes already here are handed out without waiting; only look for more.
    const bool here = s.pump(s.keys.empty() ? timeoutMs : 0);
    if (shutdownEndsVisit()) return shutdownNow();
    if (!here || s.channelOver) gone_ = true;
    in += s.keys;
    s.keys.clear();
    return !gone_ || !in.empty();
}

bool SshConnection::shutdownNow() {
    if (!goodbyeSent_ && !gone_) {
        goodbyeSent_ = true;
        // What the visit sent last (a hand played out) goes first.
        out_ += goingDownText;
        const long stall = 1;  // a caller who does not read is not waited for
        ssh_options_set(impl_->session, SSH_OPTIONS_TIMEOUT, &stall);
        ssh_channel_write(impl_->channel, out_.data(), static_cast<uint32_t>(out_.size()));
        out_.clear();
    }
    gone_ = true;
    return false;
}

void SshConnection::close(int exitStatus) {
    Impl& s = *impl_;
    if (s.session == nullptr || ssh_is_connected(s.session) == 0) {
        gone_ = true;
        return;
    }
    // The last packets go out in blocking mode, each waited for a second at most.
    ssh_set_blocking(s.session, 1);
    const long stall = 1;
    ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &stall);
    if (s.channel != nullptr && ssh_channel_is_open(s.channel) != 0) {
        ssh_channel_request_send_exit_status(s.channel, exitStatus);
        ssh_channel_send_eof(s.channel);
        ssh_channel_close(s.channel);
        // The client answers with its own close and then hangs up itself, so that it ends its
        // session cleanly with the exit status sent; a client that does not is waited for a second.
        s.channelOver = false;
        for (int round = 0; round < 10 && !s.channelOver && s.event != nullptr; ++round)
            if (ssh_event_dopoll(s.event, 100) == SSH_ERROR) break;
    }
    ssh_disconnect(s.session);
    s.channel = nullptr;  // libssh frees a session's channels as it disconnects
    gone_ = true;
}

}  // namespace karvel::host
