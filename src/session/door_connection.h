// The caller's line as a BBS hands it to a door: standard input and output (a pseudo-terminal of
// the BBS, or plain pipes) or an inherited socket, plain or carrying telnet. The descriptors belong
// to the BBS: they are never closed, shut down or switched to non-blocking here, and a terminal
// gets its mode back on every way out. A hang-up signal counts as the line dropping.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/telnet_codec.h"
#include "session/connection.h"
#include "session/console_connection.h"

namespace karvel::host {

// While one lives, SIGHUP, SIGPIPE and SIGTERM no longer end the process: they mark the line as
// gone and wake any wait of a DoorConnection, so the visit ends as a dropped line, with the
// record written. The handlers in place before are put back afterwards. One at a time.
class HangupWatch {
  public:
    HangupWatch();
    ~HangupWatch();
    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;

    static bool hungUp();
    // Puts the watch's handlers back on top of handlers installed since (a console's own).
    static void reassert();
    // The signal that marked the line gone, 0 for none.
    static int signal();
};

enum class DoorLine { Stdio, Socket };

struct DoorLineSetup {
    DoorLine kind = DoorLine::Stdio;
    int inFd = 0;         // the socket for DoorLine::Socket
    int outFd = 1;        // unused for a socket
    bool telnet = false;  // the bytes carry telnet the BBS negotiated already
};

class DoorConnection final : public Connection {
  public:
    // A terminal on standard input is put into raw mode (keys as data: Ctrl-C is the caller's);
    // throws std::runtime_error when that fails.
    explicit DoorConnection(DoorLineSetup setup);
    ~DoorConnection() override;
    DoorConnection(const DoorConnection&) = delete;
    DoorConnection& operator=(const DoorConnection&) = delete;

    void send(std::string_view bytes) override;
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override { return setup_.inFd; }
    std::string peer() const override { return peer_; }

    bool terminal() const { return console_ != nullptr; }
    // Gives a terminal its mode back now (the destructor does it too).
    void restore();

    // How long a send may wait for a caller who does not read before the line counts as gone.
    static constexpr int sendStallMs = 30'000;

  private:
    // Waits for `events` on fd (or a hang-up signal); 1 ready, 0 timed out, -1 gone.
    int wait(int fd, short events, int timeoutMs);
    bool writeAll(std::string_view bytes);
    void takeKeys(std::string_view bytes, std::string& in);
    // Drops what already waits on the line, without waiting for more.
    void discardTypedAhead();

    DoorLineSetup setup_;
    std::unique_ptr<ConsoleConnection> console_;  // raw mode on a terminal, nothing else
    std::optional<TelnetCodec> telnet_;
    std::string pending_;
    std::string peer_;
    // Plain bytes: the last key was CR, so an LF or NUL after it is dropped. The line starts after
    // the Enter that chose the door, whose LF or NUL may still be on its way.
    bool afterCr_ = true;
    bool gone_ = false;
};

// Whether fd is an open socket of this process.
bool isSocket(int fd);

// A line the door opens itself: a TCP connection to a BBS that listens for its door (ENiGMA½'s
// socket I/O). Unlike an inherited line it is the door's own, and closed when this goes.
class DialedLine {
  public:
    // Connects to "HOST:PORT" ("[v6]:PORT" for an IPv6 address), waiting at most timeoutMs;
    // throws std::runtime_error naming the address and what went wrong.
    static DialedLine dial(std::string_view hostPort, int timeoutMs);
    // Whether `hostPort` has the form dial() takes (the host itself is looked up only by dial).
    static bool isAddress(std::string_view hostPort);
    ~DialedLine();
    DialedLine(DialedLine&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DialedLine& operator=(DialedLine&&) = delete;
    DialedLine(const DialedLine&) = delete;
    DialedLine& operator=(const DialedLine&) = delete;

    int fd() const { return fd_; }

  private:
    explicit DialedLine(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace karvel::host
