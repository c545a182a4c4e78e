// A caller on a telnet (or raw TCP) socket: the Connection the node session talks through. Owns
// the socket and the telnet codec; waits on the socket with ppoll so that a waiting caller costs
// no CPU and a shutdown signal is seen at once.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

#include "codec/telnet_codec.h"
#include "session/connection.h"

namespace karvel::host {

// Set by a node's SIGTERM handler: the next wait tells the caller the system is going down and
// reports the caller gone, so the node ends its visit the way it does for a dropped caller.
extern volatile std::sig_atomic_t nodeShutdownRequested;
// Set by the node session while the caller has a hand in play: a shutdown signal then only ends
// the wait it came in, and the session plays the hand out (or voids it once its grace is over)
// before it lets the connection say goodbye.
extern volatile std::sig_atomic_t nodeShutdownHeld;
// Whether the connection is to end the visit for the system's shutdown now.
inline bool shutdownEndsVisit() {
    return nodeShutdownRequested != 0 && nodeShutdownHeld == 0;
}
inline constexpr std::string_view goingDownText = "\r\n\r\nThe system is going down. Goodbye.\r\n";

// A socket descriptor closed when it goes out of scope.
class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_;
};

class TelnetConnection : public Connection {
  public:
    // Takes the connected socket; `peer` names the other end ("127.0.0.1:40512").
    TelnetConnection(Socket socket, std::string peer);

    // Sends the option offers; the answers are read along with the caller's first keys.
    void startNegotiation();
    // Waits up to timeoutMs for the client to answer the terminal-type request, if it agreed to
    // give one; keys typed meanwhile are kept for the next receive.
    void awaitTerminalType(int timeoutMs);

    // No telnet at all from here on: every byte passes unchanged both ways (an rlogin session).
    // Bytes that came before the switch are read as if they came after it.
    void setEightBitClean(std::string typedAhead);
    bool eightBitClean() const { return clean_; }

    void send(std::string_view bytes) override;
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override { return socket_.get(); }
    std::string peer() const override { return peer_; }

    TelnetCodec& codec() { return codec_; }
    bool gone() const { return gone_; }
    int fd() const { return socket_.get(); }

    // How long a send may wait for a client that does not read before the caller counts as gone.
    static constexpr int sendStallMs = 30'000;
    // Keys held for the session at most: more than any caller types ahead of the screen.
    static constexpr std::size_t maxTypeAhead = 4096;
    // Reads of 4 KiB each that one look at the socket takes at most.
    static constexpr int maxReadRounds = 256;

  private:
    // Reads what the socket holds (waiting up to timeoutMs for the first bytes); false when gone,
    // which is also as soon as the caller has closed their side: keys still unread are dropped.
    bool pump(int timeoutMs);
    bool writeAll(std::string_view bytes, int stallMs = sendStallMs);
    bool shutdownNow();

    Socket socket_;
    std::string peer_;
    TelnetCodec codec_;
    std::string keys_;  // typed keys not yet handed out
    bool gone_ = false;
    bool goodbyeSent_ = false;
    bool clean_ = false;
    std::string cleanOut_;
};

}  // namespace karvel::host
