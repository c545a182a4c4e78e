// The peer's name the log and the node list show for every way in, IPv6 in brackets, and the
// address alone that the failure count and the proxy check go by.
#include "session/peer_name.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

namespace karvel::host {
namespace {

// A peer at `text`, IPv6 when it has a colon.
sockaddr_storage peerAt(const char* text, std::uint16_t port) {
    sockaddr_storage addr{};
    if (std::strchr(text, ':') == nullptr) {
        auto& in = reinterpret_cast<sockaddr_in&>(addr);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET, text, &in.sin_addr), 1) << text;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        EXPECT_EQ(inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
    }
    return addr;
}

TEST(PeerName, NamesAddressAndPortWithIpv6InBrackets) {
    struct Case {
        sockaddr_storage addr;
        const char* name;
        const char* address;
    };
    const Case cases[] = {
        {peerAt("127.0.0.1", 40512), "127.0.0.1:40512", "127.0.0.1"},
        {peerAt("203.0.113.9", 23), "203.0.113.9:23", "203.0.113.9"},
        {peerAt("::1", 2323), "[::1]:2323", "::1"},
        {peerAt("2001:db8::17", 65535), "[2001:db8::17]:65535", "2001:db8::17"},
        // An IPv4 caller on a dual-stack listener.
        {peerAt("::ffff:192.0.2.7", 8080), "[::ffff:192.0.2.7]:8080", "::ffff:192.0.2.7"},
    };
    for (const Case& one : cases) {
        std::string address = "left over";
        EXPECT_EQ(peerName(one.addr, &address), one.name);
        EXPECT_EQ(address, one.address) << one.name;
        EXPECT_EQ(peerName(one.addr), one.name);
    }
}

TEST(PeerName, AnotherFamilyIsNamedAsUnknown) {
    sockaddr_storage addr{};
    reinterpret_cast<sockaddr_un&>(addr).sun_family = AF_UNIX;
    std::string address = "left over";
    EXPECT_EQ(peerName(addr, &address), "?:0");
    EXPECT_EQ(address, "?");
}

}  // namespace
}  // namespace karvel::host
