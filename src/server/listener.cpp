// The listeners: an address read through the one host:port parser, and a socket bound to it.
#include "server/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "codec/host_port.h"

namespace karvel::host {

std::string ListenAddress::text() const {
    return hostPortText(host, port);
}

// Port 0 is any free one (the tests' servers listen that way); the words name the text at fault.
ListenAddress parseListenAddress(std::string_view text) {
    const HostPortParse parse = parseHostPort(text, PortZero::Allowed);
    if (!parse.address) throw ServerError(fmt::format("listen address \"{}\": {}", text, parse.problem));
    return ListenAddress{parse.address->host, parse.address->port};
}

Listener::Listener(const ListenAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw ServerError(fmt::format("listen address {}: {}", address.text(), gai_strerror(rc)));
    std::string why;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (s.get() < 0) continue;
        const int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The system's own bound on the queue of calls not yet taken: a burst of hundreds of callers
        // at once waits there for the server to take each, where a short queue would drop some.
        if (::bind(s.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.get(), SOMAXCONN) != 0) {
            why = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<sockaddr_in&>(bound).sin_port);
        socket_ = std::move(s);
        break;
    }
    ::freeaddrinfo(found);
    if (socket_.get() < 0) throw ServerError(fmt::format("cannot listen on {}: {}", address.text(), why));
}

}  // namespace karvel::host
