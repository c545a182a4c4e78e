// A web page's side of karvel serve --web for tests, without a browser: Beast's WebSocket client
// on a loopback socket, the screen model fed UTF-8 as the page's terminal is, keys sent as the
// page sends them (one text message each). Its steps mirror the telnet test client's, so the
// same caller script drives both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/screen_model.h"

namespace karvel::test {

struct WebSocketClientOptions {
    std::string origin{};  // "": the page's own, http://127.0.0.1:PORT
    std::string path = "/ws";
    std::string forwardedFor{};  // an X-Forwarded-For header, as a proxy in front would send it
    std::string host{};          // the Host header; "": 127.0.0.1:PORT
    std::string from{};          // the loopback address to call from ("127.0.0.2"); "": any
};

class WebSocketClient {
  public:
    // Connects to 127.0.0.1:port and asks for the upgrade; throws std::runtime_error when the
    // server cannot be reached. A refused upgrade leaves closed() true and refusedStatus set.
    explicit WebSocketClient(std::uint16_t port, WebSocketClientOptions options = {}, int timeoutMs = 5000);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Sends keys as one text message.
    void type(std::string_view keys);
    // Sends one message exactly as given (binary or text); false when it could not go out.
    bool sendMessage(std::string_view bytes, bool binary = false);
    // Sends one ping frame; false when it could not go out.
    bool ping();
    // Reads what arrives for up to timeoutMs; false once the server closed the connection.
    bool pump(int timeoutMs);
    // Waits until `text` shows in what arrived since the last mark (escape sequences removed).
    bool waitFor(std::string_view text, int timeoutMs = 15000);
    bool waitForClose(int timeoutMs = 15000);
    void mark() { mark_ = data.size(); }
    // Drops the socket at once, without a close message, like a closed browser tab.
    void hangUp();
    bool closed() const { return closed_; }
    std::string plainSinceMark() const;

    ScreenModel screen;
    std::string data;       // every byte of the server's messages
    int refusedStatus = 0;  // the HTTP status of a refused upgrade
    int binaryMessages = 0, textMessages = 0;
    std::string closeReason;  // how the connection ended, as Beast tells it

  private:
    struct Impl;
    void startRead();
    std::unique_ptr<Impl> impl_;
    bool closed_ = false;
    bool reading_ = false;
    std::size_t mark_ = 0;
};

}  // namespace karvel::test
