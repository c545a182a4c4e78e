// A telnet caller for tests of the server: a real loopback socket, libtelnet on the client side,
// and a screen model fed as a UTF-8 or CP437 terminal would be. It answers cursor-position
// requests like a terminal and negotiates like a telnet client that gives its terminal type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/ansi_encoder.h"
#include "support/screen_model.h"

struct telnet_t;
union telnet_event_t;

namespace karvel::test {

struct TelnetClientOptions {
    std::string terminalType = "xterm";  // "" declines TERMINAL-TYPE
    host::Charset shows = host::Charset::Utf8;
    bool telnet = true;  // false: a raw TCP client that negotiates nothing
    bool answersCursor = true;
    // The loopback address the call comes from ("": the system's choice, 127.0.0.1), so that a
    // test can call from a second address, e.g. 127.0.0.2.
    std::string from{};
};

class TelnetClient {
  public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot within timeoutMs.
    TelnetClient(std::uint16_t port, TelnetClientOptions options = {}, int timeoutMs = 5000);
    // Takes over a socket that is connected or still connecting (non-blocking), for a program that
    // drives many callers from one event loop and calls readAvailable when the socket is readable.
    struct Adopt {
        int fd;
    };
    explicit TelnetClient(Adopt socket, TelnetClientOptions options = {});
    ~TelnetClient();
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    // Sends keys (0xFF escaped on a telnet line).
    void type(std::string_view keys);
    // Sends bytes exactly as given, telnet or not.
    void sendRaw(std::string_view bytes);
    // Reads what arrives for up to timeoutMs; false once the server closed the line.
    bool pump(int timeoutMs);
    // Takes what the socket holds now without waiting; false once the server closed the line.
    bool readAvailable();
    // Whether `text` shows since the mark, as waitFor sees it, without waiting.
    bool shows(std::string_view text) const { return arrived(text); }
    // Waits until `text` shows in what arrived since the last mark (escape sequences removed),
    // or on the screen once anything arrived since the mark; false on time-out or hang-up.
    bool waitFor(std::string_view text, int timeoutMs = 15000);
    // Waits until the server hangs up; false on time-out.
    bool waitForClose(int timeoutMs = 15000);
    void mark() { mark_ = data.size(); }
    // Closes the socket at once (RST-free, like a caller who hangs up).
    void hangUp();
    bool closed() const { return closed_; }
    int fd() const { return fd_; }
    // What arrived since the mark, without escape sequences.
    std::string plainSinceMark() const;

    ScreenModel screen;
    std::string data;        // every data byte (telnet commands removed) as received
    std::string wire;        // every byte off the socket
    int protocolErrors = 0;  // broken telnet sequences from the server
    int iacCommands = 0;     // negotiation and other telnet commands from the server

  private:
    static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    bool arrived(std::string_view text) const;
    void handle(const telnet_event_t& event);
    void show(std::string_view bytes);
    void writeAll(std::string_view bytes);

    TelnetClientOptions options_;
    int fd_ = -1;
    telnet_t* telnet_ = nullptr;
    bool closed_ = false;
    std::size_t mark_ = 0;
    std::string scan_;  // data not yet shown (a cursor request may be split)
};

}  // namespace karvel::test
