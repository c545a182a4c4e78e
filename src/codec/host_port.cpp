// The one "address:port" parser: the host part first (bracketed or not), then the port.
#include "codec/host_port.h"

#include <charconv>

namespace karvel::host {

namespace {

HostPortParse refused(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

}  // namespace

std::optional<std::uint16_t> portFromDigits(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned value = 0;
    // from_chars reports a number too big for its type instead of overflowing.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

HostPortParse parseHostPort(std::string_view text, PortZero zero) {
    HostPort address;
    std::string_view portText;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // "[]:23" names no address at all; a listener would fail on it later with a vaguer word.
        if (close == std::string_view::npos || close == 1 || close + 1 >= text.size() ||
            text[close + 1] != ':')
            return refused("expected [IPv6]:PORT");
        address.host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return refused("expected HOST:PORT");
        address.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        if (address.host.find(':') != std::string::npos)
            return refused("write an IPv6 address as [ADDRESS]:PORT");
    }
    const auto port = portFromDigits(portText);
    if (!port) {
        const bool digitsOnly =
            !portText.empty() && portText.find_first_not_of("0123456789") == std::string_view::npos;
        return refused(digitsOnly ? "port above 65535" : "bad port");
    }
    if (*port == 0 && zero == PortZero::Refused) return refused("port 0 is not a port to call");
    address.port = *port;
    return {std::move(address), ""};
}

std::string hostPortText(std::string_view host, std::uint16_t port) {
    const std::string number = std::to_string(port);
    if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + number;
    return std::string(host) + ":" + number;
}

}  // namespace karvel::host
