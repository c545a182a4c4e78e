// The telnet protocol as a pure codec: bytes from the client in, the caller's keys and the
// negotiation's findings out; the host's bytes in, wire bytes out. The socket belongs to the
// connection that owns the codec; nothing here does I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace karvel::host {

// A server makes its own offers and answers the client's; a passive codec (a door handed a line
// its BBS negotiated already) offers and answers nothing and sends 8-bit data as the BBS set up.
enum class TelnetRole { Server, Passive };

class TelnetCodec {
  public:
    explicit TelnetCodec(TelnetRole role = TelnetRole::Server);
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // Queues the server's opening offers: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL/DO BINARY,
    // DO TERMINAL-TYPE, DO NAWS.
    void start();

    // Takes bytes as they came off the wire; appends the keys the caller typed to `keys`. Telnet
    // commands never reach `keys`; CR LF and CR NUL arrive as one CR, a lone LF as CR.
    void receive(std::string_view wire, std::string& keys);

    // Queues the host's bytes for the wire: 0xFF doubled, a bare CR followed by NUL unless the
    // client accepted BINARY. A raw (non-telnet) client gets the bytes unchanged.
    void send(std::string_view bytes);

    // Bytes to write to the socket: negotiation replies and encoded output, in order.
    std::string takeOutput();
    bool hasOutput() const { return !output_.empty(); }

    // What the negotiation found out so far.
    bool telnetSeen() const { return telnetSeen_; }  // the client sent at least one telnet command
    bool binaryOut() const { return binaryOut_; }    // client agreed to 8-bit output (DO BINARY)
    bool binaryIn() const { return binaryIn_; }      // client sends 8-bit input (WILL BINARY)
    bool echoing() const { return echoing_; }        // client lets the server echo (DO ECHO)
    bool terminalTypePending() const { return ttypeAsked_ && !ttypeKnown_ && !ttypeRefused_; }
    const std::string& terminalType() const { return terminalType_; }  // lower case; "" unknown
    int columns() const { return columns_; }                           // from NAWS; 0 unknown
    int rows() const { return rows_; }
    // Protocol errors libtelnet reported (broken sequences); the stream goes on after each.
    std::uint64_t protocolErrors() const { return protocolErrors_; }

    // Serves a client that negotiated nothing as raw TCP: output leaves unchanged. Input is still
    // read as telnet, so a client that speaks up late is served as telnet again.
    void setRaw() { raw_ = !telnetSeen_; }
    bool raw() const { return raw_; }

  private:
    static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    void data(std::string_view bytes);

    telnet_t* telnet_ = nullptr;
    std::string output_;
    std::string* keys_ = nullptr;  // where data goes during receive()
    bool afterCr_ = false;         // the last input byte was CR: a following LF or NUL belongs to it
    bool outAfterCr_ = false;      // the last output byte was a bare CR
    bool telnetSeen_ = false;
    bool raw_ = false;
    bool passive_ = false;
    bool binaryOut_ = false;
    bool binaryIn_ = false;
    bool echoing_ = false;
    bool ttypeAsked_ = false;
    bool ttypeKnown_ = false;
    bool ttypeRefused_ = false;  // agreed, then withdrew
    std::string terminalType_;
    int columns_ = 0;
    int rows_ = 0;
    std::uint64_t protocolErrors_ = 0;
};

}  // namespace karvel::host
