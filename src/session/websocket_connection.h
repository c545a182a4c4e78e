// A caller in a web page: the Connection the node session talks through, carried in WebSocket
// messages (Boost.Beast does the HTTP upgrade and the framing). Output goes out as binary messages
// of UTF-8 bytes, input comes in as the page's text messages, as typed. Waits on the socket with
// ppoll, like the telnet connection, so a waiting caller costs no CPU and a shutdown signal is
// seen at once. A page that breaks the limits (message size, frame rate, silence) is gone. Every
// frame counts against the rate as its bytes arrive, control frames and empty continuations
// alike, before Beast acts on it; only the caller's keys count as a sign of life.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "session/connection.h"
#include "session/telnet_connection.h"

namespace karvel::host {

// Counts the frames in the bytes a page sends, from their headers alone (RFC 6455 section 5.2):
// a frame is counted once its header, mask key included, has arrived.
class FrameCounter {
  public:
    // The frames whose headers end in `bytes`, which follow those fed before.
    std::size_t feed(std::string_view bytes);

  private:
    enum class Step { First, Length, ExtendedLength, Mask, Payload };
    Step step_ = Step::First;
    bool masked_ = false;
    int left_ = 0;               // bytes of the extended length or the mask key still to come
    std::uint64_t length_ = 0;   // the extended length read so far
    std::uint64_t payload_ = 0;  // payload bytes still to skip
};

struct WebSocketLimits {
    std::size_t maxMessageBytes = 4096;  // a larger frame or message ends the connection
    int maxFramesPerSecond = 100;        // more frames than this within one second end it
    int silenceMs = 0;                   // no keys for this long end it (0: no limit)
    int handshakeMs = 10'000;            // the answer to the upgrade must be out by then
};

class WebSocketConnection : public Connection {
  public:
    // Takes the connected socket; `peer` names the other end ("127.0.0.1:40512").
    WebSocketConnection(Socket socket, std::string peer, WebSocketLimits limits = {});
    ~WebSocketConnection() override;
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Answers the upgrade request in `request` (the bytes already read from the socket, the
    // whole HTTP request head and anything after it). False, with the reason in endReason(), when
    // it is no good upgrade or the answer could not be sent.
    bool accept(std::string_view request);

    void send(std::string_view bytes) override;
    bool flush() override;
    bool receive(std::string& in, int timeoutMs) override;
    int waitFd() const override;
    std::string peer() const override { return peer_; }

    // Changes the silence limit from now on (the login has a tighter one than the visit).
    void setSilenceLimit(int ms);
    // Ends the connection with a WebSocket close (waits at most a second for it to go out).
    void close();

    bool gone() const { return gone_; }
    // Why the connection ended ("" while it is open): for the log.
    const std::string& endReason() const { return endReason_; }

    static constexpr int sendStallMs = 30'000;

  private:
    struct Impl;
    using Clock = std::chrono::steady_clock;

    // Runs what is ready, then waits up to the deadline for the socket (POLLIN or POLLOUT) until
    // `done` holds; false when the deadline passed, a signal came or the socket failed.
    template <typename Done>
    bool waitUntil(Done done, short events, Clock::time_point deadline);
    void startRead();
    // Counts `frames` that just arrived; false once they are more than the rate allows.
    bool countFrames(std::size_t frames);
    void end(std::string reason);
    bool shutdownNow();

    std::unique_ptr<Impl> impl_;
    std::string peer_;
    WebSocketLimits limits_;
    std::string out_;                       // queued output
    std::string keys_;                      // typed keys not yet handed out
    std::deque<Clock::time_point> frames_;  // the recent frames' arrival, for the rate limit
    Clock::time_point lastKeys_;
    bool reading_ = false;
    bool gone_ = false;
    bool goodbyeSent_ = false;
    std::string endReason_;
};

}  // namespace karvel::host
