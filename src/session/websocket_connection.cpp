// The WebSocket connection: Beast's stream over the caller's socket, driven by one io_context
// that only ever runs what is ready. The waiting itself is a ppoll on the socket with SIGTERM let
// in only while waiting, as for telnet callers, so a shutdown is never missed and an idle page
// costs nothing. Between the socket and Beast sits a layer that counts the frames in what was
// read, and fails the read once they come too fast, so no flood is ever answered or parsed.
#include "session/websocket_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace karvel::host {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The caller's socket as Beast reads it: every read's bytes go through the frame counter first,
// and `onFrames` may fail the read.
class CountingSocket {
  public:
    using executor_type = tcp::socket::executor_type;
    explicit CountingSocket(net::io_context& ioc) : socket_(ioc) {}
    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& next_layer() { return socket_; }

    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        socket_.async_read_some(buffers, [this, buffers, handler = std::forward<Handler>(handler)](
                                             boost::system::error_code ec, std::size_t n) mutable {
            std::size_t frames = 0;
            std::size_t left = n;
            for (auto it = net::buffer_sequence_begin(buffers);
                 left > 0 && it != net::buffer_sequence_end(buffers); ++it) {
                const net::mutable_buffer part = *it;
                const std::size_t used = std::min(left, part.size());
                if (onFrames) frames += counter_.feed({static_cast<const char*>(part.data()), used});
                left -= used;
            }
            if (!ec && frames > 0 && !onFrames(frames)) {
                ec = net::error::operation_aborted;
                n = 0;
            }
            std::move(handler)(ec, n);
        });
    }
    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        socket_.async_write_some(buffers, std::forward<Handler>(handler));
    }

    // Set once the upgrade is done: the request head before it is no frames.
    std::function<bool(std::size_t)> onFrames;
    FrameCounter counter_;

  private:
    tcp::socket socket_;
};

// How Beast ends the connection underneath: as for the plain socket.
[[maybe_unused]] void teardown(boost::beast::role_type role, CountingSocket& socket,
                               boost::system::error_code& ec) {
    websocket::teardown(role, socket.next_layer(), ec);
}
template <typename Handler>
void async_teardown(boost::beast::role_type role, CountingSocket& socket, Handler&& handler) {
    websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

}  // namespace

struct WebSocketConnection::Impl {
    net::io_context ioc{1};
    websocket::stream<CountingSocket> ws{ioc};
    boost::beast::flat_buffer buffer;
    tcp::socket& socket() { return ws.next_layer().next_layer(); }
};

std::size_t FrameCounter::feed(std::string_view bytes) {
    std::size_t frames = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        switch (step_) {
            case Step::First:
                step_ = Step::Length;
                ++at;
                break;
            case Step::Length: {
                masked_ = (byte & 0x80) != 0;
                const unsigned length = byte & 0x7f;
                ++at;
                length_ = 0;
                if (length >= 126) {
                    left_ = length == 126 ? 2 : 8;
                    step_ = Step::ExtendedLength;
                    break;
                }
                payload_ = length;
                left_ = masked_ ? 4 : 0;
                step_ = Step::Mask;
                break;
            }
            case Step::ExtendedLength:
                length_ = (length_ << 8) | byte;
                ++at;
                if (--left_ == 0) {
                    payload_ = length_;
                    left_ = masked_ ? 4 : 0;
                    step_ = Step::Mask;
                }
                break;
            case Step::Mask:
            case Step::Payload:
                break;
        }
        if (step_ == Step::Mask) {
            const auto take = std::min<std::size_t>(static_cast<std::size_t>(left_), bytes.size() - at);
            at += take;
            left_ -= static_cast<int>(take);
            if (left_ > 0) break;
            ++frames;  // the header is whole
            step_ = Step::Payload;
        }
        if (step_ == Step::Payload) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_, bytes.size() - at));
            at += take;
            payload_ -= take;
            if (payload_ == 0) step_ = Step::First;
        }
    }
    return frames;
}

namespace {

// Waits for `events` on fd with SIGTERM let through; 1 ready, 0 timed out, -1 a signal, -2 error.
int waitFor(int fd, short events, int timeoutMs) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGTERM);
    pollfd p{fd, events, 0};
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    const int n = ppoll(&p, 1, timeoutMs < 0 ? nullptr : &ts, &mask);
    if (n < 0) return errno == EINTR ? -1 : -2;
    if (n == 0) return 0;
    return (p.revents & events) != 0 ? 1 : -2;
}

tcp protocolOf(int fd) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
}

}  // namespace

WebSocketConnection::WebSocketConnection(Socket socket, std::string peer, WebSocketLimits limits)
    : impl_(std::make_unique<Impl>()), peer_(std::move(peer)), limits_(limits), lastKeys_(Clock::now()) {
    boost::system::error_code ec;
    const int fd = socket.get();
    impl_->socket().assign(protocolOf(fd), fd, ec);
    if (ec) {
        end(fmt::format("socket not usable: {}", ec.message()));
        return;  // `socket` still owns the descriptor and closes it
    }
    socket.release();
    impl_->ws.read_message_max(limits_.maxMessageBytes);
    impl_->ws.auto_fragment(false);
}

WebSocketConnection::~WebSocketConnection() = default;

bool WebSocketConnection::accept(std::string_view request) {
    if (gone_) return false;
    // Frames sent straight after the upgrade request count too.
    if (const auto headEnd = request.find("\r\n\r\n");
        headEnd != std::string_view::npos &&
        !countFrames(impl_->ws.next_layer().counter_.feed(request.substr(headEnd + 4))))
        return false;
    bool done = false;
    boost::system::error_code result;
    impl_->ws.async_accept(net::buffer(request.data(), request.size()), [&](boost::system::error_code ec) {
        done = true;
        result = ec;
    });
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.handshakeMs);
    while (!done && impl_->ioc.run_one_until(deadline) > 0) {
    }
    if (!done) {
        end("no answer to the upgrade in time");
        return false;
    }
    if (result) {
        end(fmt::format("upgrade refused: {}", result.message()));
        return false;
    }
    lastKeys_ = Clock::now();
    impl_->ws.next_layer().onFrames = [this](std::size_t frames) { return countFrames(frames); };
    return true;
}

template <typename Done>
bool WebSocketConnection::waitUntil(Done done, short events, Clock::time_point deadline) {
    auto& ioc = impl_->ioc;
    for (;;) {
        ioc.restart();
        ioc.poll();
        if (done()) return true;
        if (gone_) return false;
        int waitMs = -1;
        if (deadline != Clock::time_point::max()) {
            // Rounded up: a wait that ends a fraction of a millisecond early would only come round
            // again to wait for nothing.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            waitMs = static_cast<int>(std::min<long long>(left, 1'000'000));
        }
        const int ready = waitFor(impl_->socket().native_handle(), events, waitMs);
        if (ready == -1 && nodeShutdownRequested != 0) return false;
        if (ready == -2) {
            // The socket failed or hung up: let Beast see it, then stop waiting.
            ioc.restart();
            ioc.poll();
            if (done()) return true;
            end("the connection failed");
            return false;
        }
    }
}

int WebSocketConnection::waitFd() const {
    return gone_ ? -1 : impl_->socket().native_handle();
}

void WebSocketConnection::startRead() {
    if (reading_ || gone_) return;
    reading_ = true;
    impl_->ws.async_read(impl_->buffer, [this](boost::system::error_code ec, std::size_t) {
        reading_ = false;
        if (ec == websocket::error::closed) return end("the page closed the connection");
        if (ec == websocket::error::message_too_big)
            return end(fmt::format("a message over {} bytes", limits_.maxMessageBytes));
        if (ec) return end(fmt::format("read failed: {}", ec.message()));
        const std::string keys = boost::beast::buffers_to_string(impl_->buffer.data());
        impl_->buffer.consume(impl_->buffer.size());
        if (!keys.empty()) lastKeys_ = Clock::now();
        keys_ += keys;
        startRead();
    });
}

bool WebSocketConnection::countFrames(std::size_t frames) {
    const auto now = Clock::now();
    while (!frames_.empty() && now - frames_.front() >= std::chrono::seconds(1)) frames_.pop_front();
    const auto limit = static_cast<std::size_t>(limits_.maxFramesPerSecond);
    for (std::size_t i = 0; i < frames && frames_.size() <= limit; ++i) frames_.push_back(now);
    if (frames_.size() <= limit) return true;
    end(fmt::format("more than {} frames in a second", limits_.maxFramesPerSecond));
    return false;
}

void WebSocketConnection::send(std::string_view bytes) {
    if (!gone_) out_.append(bytes);
}

bool WebSocketConnection::flush() {
    if (gone_) return false;
    if (shutdownEndsVisit()) return shutdownNow();
    if (out_.empty()) return true;
    bool done = false;
    boost::system::error_code result;
    impl_->ws.binary(true);
    impl_->ws.async_write(net::buffer(out_), [&](boost::system::error_code ec, std::size_t) {
        done = true;
        result = ec;
    });
    const bool written =
        waitUntil([&] { return done; }, POLLOUT, Clock::now() + std::chrono::milliseconds(sendStallMs));
    if (!written) {
        if (!gone_) end(done ? "write failed" : "the page stopped reading");
        return false;
    }
    out_.clear();
    if (result) end(fmt::format("write failed: {}", result.message()));
    return !gone_;
}

bool WebSocketConnection::receive(std::string& in, int timeoutMs) {
    if (gone_) return false;
    if (shutdownEndsVisit()) return shutdownNow();
    if (!flush()) return false;
    startRead();
    auto deadline = keys_.empty() ? (timeoutMs < 0 ? Clock::time_point::max()
                                                   : Clock::now() + std::chrono::milliseconds(timeoutMs))
                                  : Clock::now();
    const auto silentUntil = lastKeys_ + std::chrono::milliseconds(limits_.silenceMs);
    if (limits_.silenceMs > 0) deadline = std::min(deadline, silentUntil);
    waitUntil([&] { return !keys_.empty(); }, POLLIN, deadline);
    in += keys_;
    keys_.clear();
    if (shutdownEndsVisit()) return shutdownNow();
    if (!gone_ && limits_.silenceMs > 0 &&
        Clock::now() >= lastKeys_ + std::chrono::milliseconds(limits_.silenceMs))
        end(fmt::format("the page was silent for {} ms", limits_.silenceMs));
    return !gone_;
}

void WebSocketConnection::setSilenceLimit(int ms) {
    limits_.silenceMs = ms;
    lastKeys_ = Clock::now();
}

void WebSocketConnection::end(std::string reason) {
    if (gone_) return;
    gone_ = true;
    endReason_ = std::move(reason);
}

void WebSocketConnection::close() {
    // A stream that failed (a read refused for the frame rate) has no close handshake left to
    // do: the line itself is closed, so the page hears the end at once.
    boost::system::error_code ignored;
    if (!impl_->ws.is_open()) {
        impl_->socket().close(ignored);
        end("closed");
        return;
    }
    bool done = false;
    impl_->ws.async_close(websocket::close_code::normal, [&](boost::system::error_code) { done = true; });
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    impl_->ioc.restart();
    while (!done && impl_->ioc.run_one_until(deadline) > 0) {
    }
    impl_->socket().close(ignored);
    end("closed by the system");
}

bool WebSocketConnection::shutdownNow() {
    if (!goodbyeSent_ && !gone_) {
        goodbyeSent_ = true;
        // What the visit sent last (a hand played out) goes first.
        out_ += goingDownText;
        bool done = false;
        impl_->ws.binary(true);
        impl_->ws.async_write(net::buffer(out_),
                              [&](boost::system::error_code, std::size_t) { done = true; });
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        impl_->ioc.restart();
        while (!done && impl_->ioc.run_one_until(deadline) > 0) {
        }
        close();
    }
    end("the system is going down");
    return false;
}

}  // namespace karvel::host
