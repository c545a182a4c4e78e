// The WebSocket connection: Beast's stream over the caller's socket, driven by one io_context
// that only ever runs what is ready. The waiting itself is a ppoll on the socket with SIGTERM let
// in only while waiting, as for telnet callers, so a shutdown is never missed and an idle page
// costs nothing.
#include "session/websocket_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace karvel::bbs {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct WebSocketConnection::Impl {
    net::io_context ioc{1};
    websocket::stream<tcp::socket> ws{ioc};
    boost::beast::flat_buffer buffer;
    bool rateExceeded = false;
};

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
    : impl_(std::make_unique<Impl>()), peer_(std::move(peer)), limits_(limits), lastFrame_(Clock::now()) {
    boost::system::error_code ec;
    const int fd = socket.get();
    impl_->ws.next_layer().assign(protocolOf(fd), fd, ec);
    if (ec) {
        end(fmt::format("socket not usable: {}", ec.message()));
        return;  // `socket` still owns the descriptor and closes it
    }
    socket.release();
    impl_->ws.read_message_max(limits_.maxMessageBytes);
    impl_->ws.auto_fragment(false);
    // Pings and pongs count against the frame rate like any other frame.
    impl_->ws.control_callback([this](websocket::frame_type, boost::beast::string_view) {
        if (!countFrame()) impl_->rateExceeded = true;
    });
}

WebSocketConnection::~WebSocketConnection() = default;

bool WebSocketConnection::accept(std::string_view request) {
    if (gone_) return false;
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
    lastFrame_ = Clock::now();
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
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            waitMs = static_cast<int>(std::min<long long>(left, 1'000'000));
        }
        const int ready = waitFor(impl_->ws.next_layer().native_handle(), events, waitMs);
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
    return gone_ ? -1 : impl_->ws.next_layer().native_handle();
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
        keys_ += boost::beast::buffers_to_string(impl_->buffer.data());
        impl_->buffer.consume(impl_->buffer.size());
        if (!countFrame() || impl_->rateExceeded)
            return end(fmt::format("more than {} frames in a second", limits_.maxFramesPerSecond));
        startRead();
    });
}

bool WebSocketConnection::countFrame() {
    const auto now = Clock::now();
    lastFrame_ = now;
    frames_.push_back(now);
    while (!frames_.empty() && now - frames_.front() >= std::chrono::seconds(1)) frames_.pop_front();
    return frames_.size() <= static_cast<std::size_t>(limits_.maxFramesPerSecond);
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
    const auto silentUntil = lastFrame_ + std::chrono::milliseconds(limits_.silenceMs);
    if (limits_.silenceMs > 0) deadline = std::min(deadline, silentUntil);
    waitUntil([&] { return !keys_.empty(); }, POLLIN, deadline);
    in += keys_;
    keys_.clear();
    if (shutdownEndsVisit()) return shutdownNow();
    if (!gone_ && limits_.silenceMs > 0 &&
        Clock::now() >= lastFrame_ + std::chrono::milliseconds(limits_.silenceMs))
        end(fmt::format("the page was silent for {} ms", limits_.silenceMs));
    return !gone_;
}

void WebSocketConnection::setSilenceLimit(int ms) {
    limits_.silenceMs = ms;
    lastFrame_ = Clock::now();
}

void WebSocketConnection::end(std::string reason) {
    if (gone_) return;
    gone_ = true;
    endReason_ = std::move(reason);
}

void WebSocketConnection::close() {
    if (!impl_->ws.is_open()) {
        end("closed");
        return;
    }
    bool done = false;
    impl_->ws.async_close(websocket::close_code::normal, [&](boost::system::error_code) { done = true; });
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    impl_->ioc.restart();
    while (!done && impl_->ioc.run_one_until(deadline) > 0) {
    }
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

}  // namespace karvel::bbs
