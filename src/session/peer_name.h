// How the log and the node list name a peer of a socket: its address and port, "127.0.0.1:40512"
// or "[::1]:40512", the same whichever way in or host took the call.
#pragma once

#include <sys/socket.h>

#include <string>

namespace karvel::host {

// The peer as "address:port" (an IPv6 address in brackets); "?:0" for a family other than IPv4 and
// IPv6. `addressOnly`, when given, receives the address alone ("127.0.0.1", "::1", "?").
std::string peerName(const sockaddr_storage& addr, std::string* addressOnly = nullptr);

}  // namespace karvel::host
