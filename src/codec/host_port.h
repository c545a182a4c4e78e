// "address:port" as every part of our host writes and reads it, as one pure parser: "host:port",
// "[IPv6]:port" (an IPv6 address needs its brackets, or its last group could not be told from the
// port), the port in decimal digits; the listeners, karvel.toml and the door's --connect all read
// their addresses through it, so that they accept the same forms and refuse the same ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvel::host {

struct HostPort {
    std::string host;  // without brackets: "127.0.0.1", "::1", "bbs.example.org"
    std::uint16_t port = 0;
};

// Whether port 0 is a port: to a listener it means "any free one", to a dialer it is nothing.
enum class PortZero { Refused, Allowed };

// The parse: the address, or `problem` in words naming what is wrong ("expected HOST:PORT",
// "port above 65535", ...) for the caller to put after the text it quotes.
struct HostPortParse {
    std::optional<HostPort> address;
    std::string problem;
};

HostPortParse parseHostPort(std::string_view text, PortZero zero = PortZero::Refused);

// The form parseHostPort reads: "127.0.0.1:2323", and an IPv6 address in brackets, "[::1]:2323".
std::string hostPortText(std::string_view host, std::uint16_t port);

// A port number written in decimal digits only, 0 to 65535; nullopt for anything else, however
// many digits it has.
std::optional<std::uint16_t> portFromDigits(std::string_view digits);

}  // namespace karvel::host
