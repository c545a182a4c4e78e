// The text of a socket's peer for the log and the node list.
#include "session/peer_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

#include "codec/host_port.h"

namespace karvel::host {

std::string peerName(const sockaddr_storage& addr, std::string* addressOnly) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
        port = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
        port = ntohs(in6.sin6_port);
    }
    if (addressOnly != nullptr) *addressOnly = host;
    return hostPortText(host, port);
}

}  // namespace karvel::host
