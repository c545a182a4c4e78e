// The test's WebSocket client: Beast over Asio, each pump running the io_context for a bounded
// time with one read kept pending between pumps.
#include "support/websocket_client.h"

#include <chrono>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include "support/client_wait.h"

namespace karvel::test {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Keeps the Boost types out of the header. The order of the members matters: ws is built from ioc,
// so ioc must come first and is destroyed last.
struct WebSocketClient::Impl {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    boost::beast::flat_buffer buffer;

    // Runs the one operation just started until its handler has run (or 10 s pass); true when it
    // ran and reported no error.
    bool finish(const bool& done, const boost::system::error_code& ec) {
        // An io_context that ran out of work stays stopped; without the restart, run_one_until
        // would return 0 at once and the operation would seem to have failed.
        ioc.restart();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // A read left pending by pump may have its handler run here too, so one handler is no
        // proof that the operation ended; the loop goes on until done is set, the time is up or no
        // work is left.
        while (!done && ioc.run_one_until(deadline) > 0) {
        }
        return done && !ec;
    }
};

WebSocketClient::WebSocketClient(std::uint16_t port, WebSocketClientOptions options, int timeoutMs)
    : impl_(std::make_unique<Impl>()) {
    const std::string host = options.host.empty() ? "127.0.0.1:" + std::to_string(port) : options.host;
    boost::system::error_code ec;
    if (!options.from.empty()) {
        // The caller's address has to be bound before connecting, and binding needs an open
        // socket. Port 0 lets the system pick a free one.
        impl_->ws.next_layer().open(tcp::v4());
        impl_->ws.next_layer().bind(tcp::endpoint(net::ip::make_address(options.from), 0));
    }
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) throw std::runtime_error("cannot connect to " + host + ": " + ec.message());
    const std::string origin = options.origin.empty() ? "http://" + host : options.origin;
    const std::string forwarded = options.forwardedFor;
    // Must be set before the handshake, whose request it fills in. The stream keeps the decorator
    // after the constructor has returned, so the strings are captured by copy.
    impl_->ws.set_option(
        websocket::stream_base::decorator([origin, forwarded](websocket::request_type& request) {
            request.set(boost::beast::http::field::origin, origin);
            if (!forwarded.empty()) request.set("X-Forwarded-For", forwarded);
        }));
    websocket::response_type response;
    bool done = false;
    impl_->ws.async_handshake(response, host, options.path, [&](boost::system::error_code e) {
        ec = e;
        done = true;
    });
    // No other work is pending yet, so this returns as soon as the handshake has ended, well
    // before timeoutMs as a rule.
    impl_->ioc.run_for(std::chrono::milliseconds(timeoutMs));
    if (!done) throw std::runtime_error("no answer to the upgrade from " + host);
    // A refused upgrade is a result to test, not an exception: with a 403, refusedStatus is 403
    // and the object lives on as closed, so later sends and pumps return false.
    if (ec) {
        refusedStatus = static_cast<int>(response.result_int());
        closeReason = ec.message();
        closed_ = true;
    }
}

WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::ping() {
    if (closed_) return false;
    bool done = false;
    boost::system::error_code ec;
    impl_->ws.async_ping({}, [&](boost::system::error_code e) {
        ec = e;
        done = true;
    });
    // True means that the ping frame was written; no pong is waited for.
    return impl_->finish(done, ec);
}

void WebSocketClient::type(std::string_view keys) {
    sendMessage(keys, false);
}

bool WebSocketClient::sendMessage(std::string_view bytes, bool binary) {
    if (closed_) return false;
    // The setting stays on the stream, so it is set anew for each message; otherwise a text
    // message after a binary one would go out as binary.
    impl_->ws.binary(binary);
    bool done = false;
    boost::system::error_code ec;
    impl_->ws.async_write(net::buffer(bytes.data(), bytes.size()),
                          [&](boost::system::error_code e, std::size_t) {
                              ec = e;
                              done = true;
                          });
    return impl_->finish(done, ec);
}

void WebSocketClient::startRead() {
    // Beast allows one read at a time on a stream. A read may outlive the pump that started it, so
    // the next pump must find it through reading_ and not start a second.
    if (reading_ || closed_) return;
    reading_ = true;
    impl_->ws.async_read(impl_->buffer, [this](boost::system::error_code ec, std::size_t) {
        reading_ = false;
        if (ec) {
            closed_ = true;
            closeReason = ec.message();
            return;
        }
        const std::string bytes = boost::beast::buffers_to_string(impl_->buffer.data());
        // Beast appends to the buffer; without this the next message would come with the old one
        // still in front of it.
        impl_->buffer.consume(impl_->buffer.size());
        (impl_->ws.got_binary() ? binaryMessages : textMessages) += 1;
        data += bytes;
        screen.feed(bytes);
        // Starting the next read here lets one pump take in several messages. After an error none
        // is started, so the io_context runs out of work and the pump ends early.
        startRead();
    });
}

bool WebSocketClient::pump(int timeoutMs) {
    if (closed_) return false;
    startRead();
    impl_->ioc.restart();
    impl_->ioc.run_for(std::chrono::milliseconds(timeoutMs));
    return !closed_;
}

std::string WebSocketClient::plainSinceMark() const {
    return withoutEscapes(data, mark_);
}

bool WebSocketClient::waitFor(std::string_view text, int timeoutMs) {
    // The search covers all the data since the mark, not just the newest message, so a text split
    // over two messages is still found.
    return pumpUntil([&] { return plainSinceMark().find(text) != std::string::npos; },
                     [this](int ms) { return pump(ms); }, timeoutMs);
}

bool WebSocketClient::waitForClose(int timeoutMs) {
    return pumpUntil([this] { return closed_; }, [this](int ms) { return pump(ms); }, timeoutMs);
}

void WebSocketClient::hangUp() {
    boost::system::error_code ignored;
    impl_->ws.next_layer().close(ignored);
    // Set by hand because pump does nothing from here on, so the handler of a pending read has no
    // chance to set it there.
    closed_ = true;
}

}  // namespace karvel::test
