// The rlogin handshake (RFC 1282) as a pure codec, for BBSes that link their callers to us: the
// client sends "\0client-user\0server-user\0terminal/speed\0" and the server answers one "\0". BBSes
// put the caller's name in server-user, often as "[TAG]name"; client-user may be empty, the name
// again or a password; the terminal may be a type ("ansi-bbs/38400") or a door code ("xtrn=CODE").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace karvel::host {

struct RloginHello {
    std::string clientUser;
    std::string serverUser;
    std::string terminal;  // as sent, speed included
    std::string rest;      // bytes the caller sent after the handshake: the first keys
};

// The parts of a server-user field: "[TAG]name" or a plain name.
struct RloginName {
    std::string tag;  // "" when the field carries none
    std::string name;
};

// The terminal field's parts: "ansi-bbs/38400" is type "ansi-bbs" and speed 38400; "xtrn=CODE" is
// a door code, which names no terminal type.
struct RloginTerminal {
    std::string type;
    int speed = 0;
    std::string doorCode;
};

class RloginHandshake {
  public:
    static constexpr std::size_t maxHandshakeBytes = 1024;
    static constexpr std::size_t maxUserLength = 64;
    static constexpr std::size_t maxTerminalLength = 64;

    // Takes bytes as they arrive. Once done() or failed(), further bytes are kept as the rest.
    void feed(std::string_view bytes);
    bool done() const { return hello_.has_value(); }
    bool failed() const { return !problem_.empty(); }
    const RloginHello& hello() const { return *hello_; }
    // Why the handshake is refused, in words for the log.
    const std::string& problem() const { return problem_; }
    // The server's one-byte answer once the handshake is accepted.
    static std::string_view answer() { return std::string_view("\0", 1); }

  private:
    void fail(std::string why);

    std::string pending_;
    std::optional<RloginHello> hello_;
    std::string problem_;
};

RloginName splitRloginName(std::string_view serverUser);
RloginTerminal splitRloginTerminal(std::string_view terminal);

}  // namespace karvel::host
